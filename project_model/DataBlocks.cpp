/*
 * Loads and saves function blocks that carry tables or texts, and reports the inputs and registers
 * some of them use. Each reading constructor lets FncBlkDef take its part from the block record,
 * then opens the next child record for its own fields. Save writes the same two parts in the same
 * order, so a field moved in one must move in the other. Text and point lists sit in a further
 * nested record, and pins and renaming work on the source names held in the block.
 */
#include "project_model/DataBlocks.h"

#include <cstring>
#include <memory>

#include "project_model/RecordReading.h"
#include "project_model/TextFields.h"
#include "tools/tools_src/RecordStream.h"
#include "tools/tools_src/TextBasics.h"
#include "tools/tools_src/vlString.h"

using namespace blockrec;

namespace {

constexpr uint32_t kListRecord = 1005;
constexpr uint32_t kListVersion = 101;

// The number of entries of `entrySize` bytes that a list record can hold, whatever its count says.
uint32_t BoundedCount(pStreamR& list, uint32_t entrySize) {
    uint32_t count = 0;
    if (!list.Read32(&count)) return 0;
    uint32_t fit = list.Remaining() / entrySize;
    // With a count of 1000, 520 bytes left and 260-byte entries this gives 2, so a damaged count
    // cannot cause a huge resize.
    return count < fit ? count : fit;
}

}  // namespace

TXTFncBlkDef::TXTFncBlkDef(pStreamR* blockRecord) : FncBlkDef(blockRecord) {
    pStreamR own(blockRecord);
    ReadInput(&own, &input);
    pStreamR list(&own);
    // An entry is a 4-byte float followed by a fixed 256-byte text, as Save writes it.
    uint32_t n = BoundedCount(list, 4 + 256);
    entries.resize(n);
    for (TextEntry& e : entries) {
        list.Read32(&e.value);
        ReadFixedText(list, e.text);
    }
    // listText is not stored in the record, so it has to be derived once the entries are in.
    RebuildStates();
}

void TXTFncBlkDef::RebuildStates() {
    // Clearing first makes an empty entry list yield an empty text instead of the previous one.
    std::memset(listText, 0, sizeof listText);
    size_t used = 0;
    for (const TextEntry& e : entries) {
        // The last byte is kept for the terminator; entries that no longer fit stay in the vector
        // but get no state.
        if (used >= sizeof listText - 1) break;
        // A value of 1.5 with the text On becomes "1.500000,  On" and a line end.
        FormatText(listText + used, sizeof listText - used, "%f,  %s\r\n", static_cast<double>(e.value),
                   e.text);
        used = std::strlen(listText);
    }
    valueFormat.ParseStates(listText);
}

void TXTFncBlkDef::Save(pStreamW* parent) {
    FncBlkDef::Save(parent);
    pStreamWChild w(parent, 1129, kVersion);
    WriteInput(&w, input);
    pStreamWChild list(&w, kListRecord, kListVersion);
    list.WriteU32(static_cast<uint32_t>(entries.size()));
    for (const TextEntry& e : entries) {
        list.WriteFloat(e.value);
        list.WriteBytes(e.text, 256);
    }
}

void TXTFncBlkDef::GetInputPins(InputPinList* out) {
    out->clear();
    AddPin(out, 1, 0.5, input);
}

void TXTFncBlkDef::RenameInputSource(const char* oldName, const char* newName) {
    ::RenameInputSource(input, oldName, newName);
}

TBLFncBlkDef::TBLFncBlkDef(pStreamR* blockRecord) : FncBlkDef(blockRecord) {
    pStreamR own(blockRecord);
    ReadName16(&own, source);
    pStreamR list(&own);
    // Each point is two 4-byte floats, x before y.
    points.resize(BoundedCount(list, 8));
    for (TablePoint& p : points) {
        list.Read32(&p.x);
        list.Read32(&p.y);
    }
}

void TBLFncBlkDef::Save(pStreamW* parent) {
    FncBlkDef::Save(parent);
    pStreamWChild w(parent, 1123, kVersion);
    WriteName16(&w, source);
    pStreamWChild list(&w, kListRecord, kListVersion);
    list.WriteU32(static_cast<uint32_t>(points.size()));
    for (const TablePoint& p : points) {
        list.WriteFloat(p.x);
        list.WriteFloat(p.y);
    }
}

void TBLFncBlkDef::GetInputPins(InputPinList* out) {
    out->clear();
    AddPin(out, 1, 0.5, source);
}

void TBLFncBlkDef::RenameInputSource(const char* oldName, const char* newName) {
    RenamePlainSource(source, oldName, newName);
}

CLKFncBlkDef::CLKFncBlkDef(pStreamR* blockRecord) : FncBlkDef(blockRecord) {
    pStreamR own(blockRecord);
    // Fields are read one by one, so struct padding never enters the format: 7 + 130 + 1 + 4 + 4 =
    // 146 bytes an entry, 1022 for all seven.
    for (ClockEntry& e : entries) {
        for (uint8_t& d : e.days) own.Read8(&d);
        own.ReadBytes(e.quarterHours, sizeof e.quarterHours);
        own.Read8(&e.flag);
        own.Read32(&e.value1);
        own.Read32(&e.value2);
    }
}

void CLKFncBlkDef::Save(pStreamW* parent) {
    FncBlkDef::Save(parent);
    pStreamWChild w(parent, 1125, kVersion);
    for (const ClockEntry& e : entries) {
        for (uint8_t d : e.days) w.WriteU8(d);
        w.WriteBytes(e.quarterHours, sizeof e.quarterHours);
        w.WriteU8(e.flag);
        w.WriteI32(e.value1);
        w.WriteI32(e.value2);
    }
}

SCHFncBlkDef::SCHFncBlkDef(pStreamR* blockRecord) : FncBlkDef(blockRecord) {
    pStreamR own(blockRecord);
    // On and off values alternate in the record, one pair per index, rather than one array after
    // the other.
    for (int i = 0; i < 7; ++i) {
        own.Read32(&onMinute[i]);
        own.Read32(&offMinute[i]);
    }
}

void SCHFncBlkDef::Save(pStreamW* parent) {
    FncBlkDef::Save(parent);
    pStreamWChild w(parent, 1133, kVersion);
    for (int i = 0; i < 7; ++i) {
        w.WriteI32(onMinute[i]);
        w.WriteI32(offMinute[i]);
    }
}

bool SCHFncBlkDef::UsesRegister(int32_t r) {
    if (reg < 0) return false;
    // The block takes 15 registers in a row: reg 100 covers 100 to 114. The sum is done in 64 bits
    // so a reg near the int32 limit cannot overflow. GetRegisters must list the same 15.
    return r >= reg && static_cast<int64_t>(r) <= static_cast<int64_t>(reg) + 14;
}

void SCHFncBlkDef::GetRegisters(std::vector<uint32_t>* out, int32_t base) {
    out->clear();
    for (uint32_t i = 0; i < 15; ++i) out->push_back(static_cast<uint32_t>(base) + i);
}

SNPFncBlkDef::SNPFncBlkDef(pStreamR* blockRecord) : FncBlkDef(blockRecord) {
    pStreamR own(blockRecord);
    own.Read32(&count);
    own.Read32(&param);
    ReadName16(&own, trigger);
    // The type is peeked at through a copy of the cursor, so own still stands before the list
    // record when the name list is created from it. With another record or none, points stays
    // null.
    pStreamR probe = own;
    pStreamR list(&probe);
    if (!list.IsEmpty() && list.Type() == kNameListRecordType)
        points = RefHolder<NameList>(CreateNameListFrompStream(&own));
}

void SNPFncBlkDef::Save(pStreamW* parent) {
    FncBlkDef::Save(parent);
    pStreamWChild w(parent, 1126, kVersion);
    w.WriteU32(count);
    w.WriteU32(param);
    WriteName16(&w, trigger);
    if (points) {
        points->Save(&w);
    } else {
        // An empty list is written in place of a null one, so the name list record is present in
        // either case.
        std::unique_ptr<MutableNameList> none(CreateMutableNameList());
        none->Save(&w);
    }
}

int64_t SNPFncBlkDef::RegisterSpan() const {
    // A count of 10 with 3 points spans 10 * (3 + 6) = 90 registers.
    return static_cast<int64_t>(count) * (static_cast<int64_t>(PointCount()) + 6);
}

bool SNPFncBlkDef::UsesRegister(int32_t r) {
    if (reg < 0) return false;
    return r >= reg && static_cast<int64_t>(r) < static_cast<int64_t>(reg) + RegisterSpan();
}

void SNPFncBlkDef::GetRegisters(std::vector<uint32_t>* out, int32_t base) {
    out->clear();
    // A register number never passes 65535; a larger span from a damaged count is not listed beyond it.
    int64_t span = RegisterSpan();
    if (span > 65536) span = 65536;
    for (int64_t i = 0; i < span; ++i) out->push_back(static_cast<uint32_t>(base) + static_cast<uint32_t>(i));
}

void SNPFncBlkDef::GetInputPins(InputPinList* out) {
    out->clear();
    AddPin(out, 1, 0.5, trigger);
    const int32_t n = PointCount();
    // Pins are spread evenly inside the edge: three points sit at 0.25, 0.5 and 0.75. A null
    // points gives n = 0, so it is not dereferenced.
    for (int32_t i = 0; i < n; ++i) AddPin(out, 8, (i + 1.0) / (n + 1.0), points->Name(i));
}

void SNPFncBlkDef::RenameInputSource(const char* oldName, const char* newName) {
    if (EqualsNoCase(trigger, oldName)) CopyField(trigger, newName);
    if (!points) return;
    RefHolder<MutableNameList> renamed(CreateMutableNameList());
    // The list is rebuilt in order. A blank new name drops the point, which moves later points up
    // and shrinks RegisterSpan: from 90 to 80 when one of 3 points goes at a count of 10.
    for (int32_t i = 0; i < points->Count(); ++i) {
        const char* p = points->Name(i);
        if (EqualsNoCase(p, oldName)) {
            if (!IsBlankText(newName)) renamed->Add(newName);
        } else {
            renamed->Add(p);
        }
    }
    points = renamed;
}

EMFncBlkDef::EMFncBlkDef(pStreamR* blockRecord) : FncBlkDef(blockRecord) {
    pStreamR own(blockRecord);
    // Records before version 117 hold the message in a fixed 256-byte field and have one more such
    // field after the recipients, which must be consumed to reach the subject.
    if (own.Version() < 117) {
        char raw[256];
        if (own.ReadBytes(raw, 256) == 256) {
            // The stored field may fill all 256 bytes, so it is terminated before being copied as
            // text.
            raw[255] = 0;
            CopyField(message, raw);
        }
        ReadFixedText(own, recipients);
        char skipped[256];
        own.ReadBytes(skipped, 256);
    } else {
        vlString text(&own);
        CopyField(message, text.Text());
        ReadFixedText(own, recipients);
    }
    ReadFixedText(own, subject);
    ReadName16(&own, trigger);
    own.Read32(&param);
}

void EMFncBlkDef::Save(pStreamW* parent) {
    FncBlkDef::Save(parent);
    pStreamWChild w(parent, 1138, kVersion);
    // The message goes out in the variable-length form that the constructor expects from version
    // 117 on, so kVersion must not fall below that.
    vlString(message).Write(&w);
    w.WriteBytes(recipients, 256);
    w.WriteBytes(subject, 256);
    WriteName16(&w, trigger);
    w.WriteU32(param);
}

void EMFncBlkDef::GetInputPins(InputPinList* out) {
    out->clear();
    AddPin(out, 4, 0.5, trigger);
}

void EMFncBlkDef::RenameInputSource(const char* oldName, const char* newName) {
    RenamePlainSource(trigger, oldName, newName);
}
