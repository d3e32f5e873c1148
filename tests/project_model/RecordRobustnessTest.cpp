// Truncated records and records with one byte changed must read without touching memory outside
// the record (checked under the sanitizers) and without runaway allocation.

#include <gtest/gtest.h>

#include <cstring>

#include "project_model/AuxInfo.h"
#include "project_model/ControlBlocks.h"
#include "project_model/DataBlocks.h"
#include "project_model/DeviceHistorySettings.h"
#include "project_model/ModelClock.h"
#include "project_model/PointAddress.h"
#include "project_model/RemoteBlocks.h"
#include "tests/project_model/BlockFixtures.h"

using modeltest::Reader;
using modeltest::Written;

namespace {

// Values that turn counts, lengths and versions into extremes.
const std::vector<uint8_t> kProbeValues = {0x00, 0x01, 0x7F, 0x80, 0xFF};

std::vector<std::vector<uint8_t>> Fixtures() {
    SetBlockIdSource([] { return 7u; });
    std::vector<std::vector<uint8_t>> out;
    TXTFncBlkDef txt("Txt");
    txt.entries.resize(2);
    std::strcpy(txt.entries[0].text, "On");
    out.push_back(blockfix::Saved(&txt));
    RAVFncBlkDef rav("Rav");
    std::strcpy(rav.remote.netHost, "host");
    out.push_back(blockfix::Saved(&rav));
    SNPFncBlkDef snp("Snp");
    RefHolder<MutableNameList> names(CreateMutableNameList());
    names->Add("P1");
    snp.points = names;
    out.push_back(blockfix::Saved(&snp));
    FXFncBlkDef fx("Fx");
    fx.SetFormula("a+b");
    out.push_back(blockfix::Saved(&fx));
    PointAddressList list(2);
    list[0].Init("C", "K", 1, "A");
    list[1].Init("C", "K", 2, "B");
    out.push_back(Written([&](pStreamW* w) { WritePointAddressList(w, list); }));
    AuxInfoImpl aux;
    const uint8_t data[3] = {1, 2, 3};
    aux.Set("x", data, 3);
    out.push_back(Written([&](pStreamW* w) { aux.Save(w); }));
    DeviceHistorySettings hist;
    hist.points.push_back(MakeRef<DeviceHistoryPoint>());
    out.push_back(Written([&](pStreamW* w) { hist.Save(w); }));
    SetBlockIdSource(nullptr);
    return out;
}

// Reads `bytes` as each kind of record; the results are exercised so that nothing is optimised away.
void ReadAll(const std::vector<uint8_t>& bytes) {
    {
        Reader r(bytes);
        std::unique_ptr<FncBlkDef> block(CreateFncBlkDef(r.Cursor()));
        if (block) {
            InputPinList pins;
            block->GetInputPins(&pins);
            std::vector<uint32_t> regs;
            block->GetRegisters(&regs, 1);
            char text[64];
            block->valueFormat.FormatValue(text, true, 1.0f);
            block->valueFormat.FormatValue(text, false, 1.0f);
            (void)Written([&](pStreamW* w) { SaveFncBlkRecord(w, block.get()); });
        }
    }
    {
        Reader r(bytes);
        PointAddressList list;
        ReadPointAddressList(&list, r.Cursor());
        EXPECT_LE(list.size(), bytes.size());
    }
    {
        Reader r(bytes);
        AuxInfoImpl aux(r.Cursor());
        EXPECT_LE(aux.Count(), bytes.size());
    }
    {
        Reader r(bytes);
        DeviceHistorySettings s;
        s.Load(r.Cursor());
        EXPECT_LE(s.points.size(), bytes.size());
    }
}

}  // namespace

TEST(RecordRobustness, TruncationsAndSingleByteChanges) {
    for (const auto& fixture : Fixtures()) {
        testrec::ForEachTruncation(fixture, [](std::vector<uint8_t>& bytes) { ReadAll(bytes); });
        testrec::ForEachByteChange(fixture, kProbeValues,
                                   [](std::vector<uint8_t>& bytes) { ReadAll(bytes); });
    }
}
