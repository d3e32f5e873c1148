/*
 * Stores a device's history options as a settings record with one nested record per history point
 * between its own fields. Saving writes the newest layout in full; loading takes the version from
 * each record's header and reads later fields only when that version has them. Both sides must
 * keep the same field order, so a new field goes last, with its own version test.
 */
#include "project_model/DeviceHistorySettings.h"

#include <cstring>

#include "project_model/FncBlkDef.h"
#include "project_model/RecordReading.h"
#include "tools/tools_src/RecordStream.h"

namespace {
constexpr uint32_t kSettingsRecord = 2003;
constexpr uint32_t kSettingsVersion = 109;
constexpr uint32_t kPointRecord = 2002;
constexpr uint32_t kPointVersion = 108;
}  // namespace

void DeviceHistoryPoint::Save(pStreamW* parent) const {
    pStreamWChild w(parent, kPointRecord, kPointVersion);
    blockrec::WriteName16(&w, blockName);
    w.WriteBytes(secondText, 16);
    w.WriteU8(optionA);
    w.WriteU8(optionB);
    w.WriteU8(optionD);
    w.WriteU8(optionE);
    w.WriteU8(optionC);
}

void DeviceHistoryPoint::Load(pStreamR* parent) {
    std::memset(blockName, 0, sizeof blockName);
    optionD = 0;
    pStreamR r(parent);
    const int32_t v = r.Version();
    blockrec::ReadName16(&r, blockName);
    // Records up to version 100 hold 4 bytes of text. Since raw starts zeroed, such a text is
    // padded with 12 zero bytes; a short read leaves secondText as it was.
    const int32_t textBytes = v <= 100 ? 4 : 16;
    char raw[16] = {};
    if (r.ReadBytes(raw, textBytes) == textBytes) {
        std::memcpy(secondText, raw, 16);
        secondText[15] = 0;
    }
    r.Read8(&optionA);
    r.Read8(&optionB);
    if (v >= 103) r.Read8(&optionD);
    optionE = 0;
    if (v >= 104) r.Read8(&optionE);
    // Set before the version test, so that a record below version 108 gives 1 even when the point
    // held another value.
    optionC = 1;
    if (v >= 108) r.Read8(&optionC);
}

void DeviceHistorySettings::Save(pStreamW* parent) const {
    pStreamWChild w(parent, kSettingsRecord, kSettingsVersion);
    w.WriteU8(option1);
    w.WriteU32(value1);
    w.WriteU32(static_cast<uint32_t>(points.size()));
    for (const auto& p : points) p->Save(&w);
    w.WriteU8(option2);
    w.WriteU32(value2);
    w.WriteU8(option3);
    w.WriteU32(value3);
    w.WriteU8(option4);
    w.WriteU8(option5);
    w.WriteU32(value4);
    w.WriteU8(option6);
    w.WriteU8(option7);
    w.WriteU8(option8);
    w.WriteU8(option9);
}

void DeviceHistorySettings::Load(pStreamR* parent) {
    pStreamR r(parent);
    if (r.IsEmpty()) return;
    const int32_t v = r.Version();
    r.Read8(&option1);
    r.Read32(&value1);
    int32_t n = 0;
    r.Read32(&n);
    points.clear();
    for (int32_t i = 0; i < n; ++i) {
        if (!CountedRecordFollows(r, static_cast<uint32_t>(n), i, "history points")) break;
        auto point = MakeRef<DeviceHistoryPoint>();
        point->Load(&r);
        points.push_back(point);
    }
    // A version 105 record, for example, fills the fields up to option4 and leaves option5, value4
    // and the later options untouched.
    if (v >= 102) {
        r.Read8(&option2);
        r.Read32(&value2);
    }
    if (v >= 105) {
        r.Read8(&option3);
        r.Read32(&value3);
        r.Read8(&option4);
    }
    if (v >= 106) {
        r.Read8(&option5);
        r.Read32(&value4);
    }
    if (v >= 107) r.Read8(&option6);
    if (v >= 108) {
        r.Read8(&option7);
        r.Read8(&option8);
    }
    if (v >= 109) r.Read8(&option9);
}
