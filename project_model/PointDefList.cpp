/*
 * Holds named point definitions in memory, packs them into one block of bytes and reads them back
 * through a checked view. The packed form is a 12-byte header (version, count, offset of the
 * definitions), then the flat name list, then 72 bytes for each definition. PointDefListBlobSize
 * gives the room that WritePointDefListBlob fills, so the list must not change between the two
 * calls. A device's blocks can serve as such a list too, their definitions being made on request.
 */
#include "project_model/PointDefList.h"

#include <cstring>

#include "project_model/DeviceDef.h"
#include "project_model/TextFields.h"
#include "tools/tools_src/TextBasics.h"

namespace {

constexpr uint32_t kPackedVersion = 100;

// Builds the value from single bytes, lowest first, so p needs no alignment: 10 01 00 00 in
// hexadecimal gives 272.
uint32_t GetU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

template <size_t N>
void PutText(uint8_t* field, const char* text) {
    char buf[N];
    CopyField(buf, text);
    std::memcpy(field, buf, N);
}

}  // namespace

// The body holds units in bytes 0 to 51, the format index at 52, the minimum at 56 and the maximum
// at 60. FormatIndex and Max read from these same offsets.
OVPointDef OVPointDef::Analog(int32_t index, const char* units, int32_t formatIndex, float min, float max) {
    OVPointDef d;
    d.kind = kAnalog;
    d.index = index;
    PutText<52>(d.body, units);
    std::memcpy(d.body + 52, &formatIndex, 4);
    std::memcpy(d.body + 56, &min, 4);
    std::memcpy(d.body + 60, &max, 4);
    return d;
}

OVPointDef OVPointDef::Digital(int32_t index, const char* onLabel, const char* offLabel) {
    OVPointDef d;
    d.kind = kDigital;
    d.index = index;
    PutText<32>(d.body, onLabel);
    PutText<32>(d.body + 32, offLabel);
    return d;
}

OVPointDef OVPointDef::MultiState(int32_t index, const char* text) {
    OVPointDef d;
    d.kind = kMultiState;
    d.index = index;
    PutText<64>(d.body, text);
    return d;
}

int32_t OVPointDef::FormatIndex() const {
    int32_t v;
    std::memcpy(&v, body + 52, 4);
    return v;
}

float OVPointDef::Max() const {
    float v;
    std::memcpy(&v, body + 60, 4);
    return v;
}

// There is no range check here, unlike in the packed view: i must be from 0 to Count() - 1.
OVPointDef* MutableOVPointDefListImpl::Def(OVPointDef* out, int32_t i) {
    *out = entries_[static_cast<size_t>(i)].def;
    return out;
}

void MutableOVPointDefListImpl::AddList(OVPointDefList* other) {
    OVPointDef d;
    for (int32_t i = 0; i < other->Count(); ++i) Add(other->Name(i), *other->Def(&d, i));
}

// A null name counts as the empty name, so the list holds at most one unnamed entry. The
// definition's own index is kept as given, not renumbered to its position.
void MutableOVPointDefListImpl::Add(const char* entryName, const OVPointDef& def) {
    const char* n = entryName ? entryName : "";
    for (const Entry& e : entries_)
        if (e.name == n) return;
    entries_.push_back({n, def});
}

// Members are set only after every check has passed, so a rejected block leaves the count at 0.
OVPointDefListWraper::OVPointDefListWraper(const uint8_t* packed, uint32_t size) {
    if (!packed || size < 16) return;
    const uint32_t count = GetU32(packed + 4);
    const uint32_t defsOffset = GetU32(packed + 8);
    if (defsOffset < 12 || defsOffset > size) return;
    // The offset was checked against size first, so the subtraction cannot go below zero. The
    // product needs 64 bits: 59652324 definitions take 4294967328 bytes, which would wrap to 32.
    if (static_cast<uint64_t>(count) * sizeof(OVPointDef) > size - defsOffset) return;
    std::unique_ptr<NameList> names(CreateNameListOverFlat(packed + 12, defsOffset - 12, RefHolder<Blob>()));
    if (!names || static_cast<uint32_t>(names->Count()) != count) return;
    packed_ = packed;
    names_ = packed + 12;
    defs_ = packed + defsOffset;
    count_ = static_cast<int32_t>(count);
    nameList_ = std::move(names);
}

const char* OVPointDefListWraper::Name(int32_t i) {
    if (!nameList_ || i < 0 || i >= count_) return "";
    return nameList_->Name(i);
}

OVPointDef* OVPointDefListWraper::Def(OVPointDef* out, int32_t i) {
    *out = OVPointDef();
    // The names before the definitions can have any length, so a definition may start at an
    // unaligned address and is copied as bytes.
    if (defs_ && i >= 0 && i < count_)
        std::memcpy(out, defs_ + static_cast<size_t>(i) * sizeof(OVPointDef), 72);
    return out;
}

OVPointDefListCopy::OVPointDefListCopy(OVPointDefList* source) {
    packed_.resize(PointDefListBlobSize(source));
    WritePointDefListBlob(source, packed_.data());
    // The view keeps pointers into packed_, so it is made after the bytes are written, and packed_
    // must not be resized later.
    view_ = std::make_unique<OVPointDefListWraper>(packed_.data(), static_cast<uint32_t>(packed_.size()));
}

OVPointDef* EmptyOVPointDefList::Def(OVPointDef* out, int32_t) {
    *out = OVPointDef();
    return out;
}

uint32_t PointDefListBlobSize(OVPointDefList* list) {
    OVPointDefListNameListImpl names(list);
    return 12 + NameListFlatSize(&names) +
           static_cast<uint32_t>(sizeof(OVPointDef)) * static_cast<uint32_t>(list->Count());
}

void WritePointDefListBlob(OVPointDefList* list, uint8_t* dst) {
    OVPointDefListNameListImpl names(list);
    const uint32_t namesSize = NameListFlatSize(&names);
    PutU32(dst, kPackedVersion);
    PutU32(dst + 4, static_cast<uint32_t>(list->Count()));
    // Until the names are in place the offset is 0, which the view rejects as below 12.
    PutU32(dst + 8, 0);
    WriteNameListFlat(dst + 12, &names);
    PutU32(dst + 8, 12 + namesSize);
    uint8_t* defs = dst + 12 + namesSize;
    OVPointDef d;
    for (int32_t i = 0; i < list->Count(); ++i)
        std::memcpy(defs + static_cast<size_t>(i) * 72, list->Def(&d, i), 72);
}

MutableOVPointDefListImpl* MakeMutablePointDefList(OVPointDefList* a, OVPointDefList* b) {
    auto* out = new MutableOVPointDefListImpl;
    if (a) out->AddList(a);
    if (b) out->AddList(b);
    return out;
}

MutableOVPointDefListImpl* MakeMutablePointDefListSubset(OVPointDefList* list,
                                                         const std::vector<int32_t>& indexes) {
    auto* out = new MutableOVPointDefListImpl;
    OVPointDef d;
    for (int32_t i : indexes)
        if (i >= 0 && i < list->Count()) out->Add(list->Name(i), *list->Def(&d, i));
    return out;
}

const char* DevOVPointDefList::Name(int32_t i) {
    BlockHandle block;
    device_->BlockAt(&block, indexes_[static_cast<size_t>(i)]);
    return block ? block->GetName() : "";
}

// The index stored is the position in this list, not the device's block index: with indexes 4 and
// 9, point 1 describes block 9 and carries index 1. Digital is tested first, so a digital block
// that has states still gets the On and Off labels.
OVPointDef* DevOVPointDefList::Def(OVPointDef* out, int32_t i) {
    BlockHandle block;
    device_->BlockAt(&block, indexes_[static_cast<size_t>(i)]);
    if (!block)
        *out = OVPointDef();
    else if (block->IsDigital())
        *out = OVPointDef::Digital(i, "On", "Off");
    else if (!block->valueFormat.states.empty())
        *out = OVPointDef::MultiState(i, "");
    else
        *out = OVPointDef::Analog(i, block->valueFormat.units, block->valueFormat.formatIndex,
                                  block->valueFormat.min, block->valueFormat.max);
    return out;
}

// The first blank name ends the path: ("A", "COM1", "", "T") gives depth 2 and drops "T". The
// parts are cleared before copying, so the arguments must not point into this path.
void PointNamePath::Set(const char* p0, const char* p1, const char* p2, const char* p3) {
    std::memset(part, 0, sizeof part);
    const char* parts[4] = {p0, p1, p2, p3};
    depth = 4;
    for (int k = 0; k < 4; ++k) {
        if (IsBlankText(parts[k])) {
            depth = k;
            return;
        }
        CopyField(part[k], parts[k]);
    }
}

bool PointNamePath::Equals(const PointNamePath& a, const PointNamePath& b) {
    if (a.depth != b.depth) return false;
    if (a.depth == 0) return true;
    if (a.depth < 1 || a.depth > 4) return false;
    for (int k = 0; k < a.depth; ++k)
        if (std::strcmp(a.part[k], b.part[k]) != 0) return false;
    return true;
}

// Equal paths give equal sums, but so do different ones, such as "AB" and "BA" (both 131), so a
// match still needs Equals. The cast fixes the sign of bytes above 127 on every platform: 233 adds
// -23.
int64_t PointNamePath::Hash() const {
    if (depth < 1) return 0;
    int64_t sum = 0;
    const int n = depth < 4 ? depth : 4;
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < 48 && part[k][j]; ++j) sum += static_cast<int8_t>(part[k][j]);
    return sum;
}
