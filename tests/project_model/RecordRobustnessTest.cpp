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
        testrec::ForEachByteChange(fixture, testrec::kProbeValues,
                                   [](std::vector<uint8_t>& bytes) { ReadAll(bytes); });
    }
}

#include "project_model/CommDef.h"
#include "project_model/ControllerDef.h"
#include "project_model/DeviceCopy.h"
#include "project_model/IOBlocks.h"

namespace {

// A channel record (version 108) with an ordinary device of two blocks and a copy of it.
std::vector<uint8_t> ChannelFixture() {
    SetBlockIdSource([] { return 9u; });
    SetModelClock([] { return 133000000000000000ull; });
    CommDefImpl comm(kPortSerial, 0, "Line1");
    auto* d = new DeviceDefImpl(20, "Dev", 3, 0);
    d->AddBlock(BlockHandle(new AIFncBlkDef("AI1", 1, 1u)));
    auto* rav = new RAVFncBlkDef("R");
    std::strcpy(rav->remote.comm, "Line1");
    d->AddBlock(BlockHandle(rav));
    comm.InsertDevice(DeviceHandle(d), -1);
    comm.InsertDevice(DeviceHandle(new DeviceDefCopyImpl("Copy", 3, 4)), -1);
    auto bytes = Written([&](pStreamW* w) { comm.Save(w, true); });
    SetBlockIdSource(nullptr);
    SetModelClock(nullptr);
    return bytes;
}

void ReadChannel(const std::vector<uint8_t>& bytes) {
    Reader r(bytes);
    CommDefImpl comm(r.Cursor());
    EXPECT_LE(comm.DeviceCount(), 64);
    for (int32_t i = 0; i < comm.DeviceCount(); ++i) {
        DeviceDef* d = comm.DeviceAt(i);
        EXPECT_GE(d->CountBlocks(63), 0);
        PointAddress a;
        d->DisplayName(*d->MakeBlockPointAddress(&a, 0));
        RemoteDeviceMap targets;
        d->CollectCommRemoteTargets(&targets);
    }
    (void)Written([&](pStreamW* w) { comm.Save(w, true); });
}

void ReadController(const std::vector<uint8_t>& bytes) {
    Reader r(bytes);
    ControllerDefImpl c(r.Cursor());
    EXPECT_LE(c.CommCount(), 64);
    (void)Written([&](pStreamW* w) { c.Save(w, true); });
}

}  // namespace

TEST(RecordRobustness, ChannelsWithDevicesAndCopies) {
    auto fixture = ChannelFixture();
    testrec::ForEachTruncation(fixture, [](std::vector<uint8_t>& bytes) { ReadChannel(bytes); });
    // Headers and counts sit in the first bytes of each record; changing every byte of the device part
    // reaches all of them (the port record after it is made of fixed-size fields).
    std::vector<uint8_t> values = {0x00, 0x7F, 0xFF};
    for (size_t i = 0; i < fixture.size(); ++i) {
        for (uint8_t v : values) {
            if (fixture[i] == v) continue;
            std::vector<uint8_t> changed = fixture;
            changed[i] = v;
            ReadChannel(changed);
        }
    }
}

TEST(RecordRobustness, ControllerRecordTruncations) {
    std::unique_ptr<ControllerDef> c(CreateDefaultController(kModeLocal, 1, "Ctl"));
    auto bytes = Written([&](pStreamW* w) { c->Save(w, true); });
    // Every cut inside the fixed header fields, then every cut from the channel list on.
    for (size_t n = 0; n < bytes.size(); n += (n < 600 || n > 8800) ? 1 : 97) {
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        ReadController(cut);
    }
}
