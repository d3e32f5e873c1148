/*
 * Keeps named byte blobs in a list that is searched from the front by exact name. Loading and
 * saving mirror each other: a list record holds the count, followed by one child record per entry
 * with a fixed-size name, a length and the bytes. A damaged list yields the entries read before
 * the damage.
 */
#include "project_model/AuxInfo.h"

#include <cstring>

#include "project_model/RecordReading.h"
#include "project_model/TextFields.h"
#include "tools/tools_src/RecordStream.h"
#include "tools/tools_src/TextBasics.h"

namespace {
constexpr uint32_t kAuxListRecord = 4001;
constexpr uint32_t kAuxEntryRecord = 4002;
constexpr uint32_t kAuxVersion = 101;
// What Get returns for an entry of zero length, so that "found" and "not found" stay apart.
const uint8_t kNoBytes[1] = {0};
}  // namespace

AuxInfoImpl::AuxInfoImpl(pStreamR* parent) {
    pStreamR list(parent);
    uint32_t count = 0;
    if (!list.Read32(&count)) return;
    for (uint32_t i = 0; i < count; ++i) {
        if (!CountedRecordFollows(list, count, i, "entries")) break;
        pStreamR r(&list);
        auto entry = MakeRef<Entry>();
        char raw[252] = {};
        r.ReadBytes(raw, sizeof raw);
        std::memcpy(entry->name, raw, sizeof raw);
        // The stored name may fill all 252 bytes, and the strcmp calls in Get and Set need a
        // terminator.
        entry->name[251] = 0;
        uint32_t length = 0;
        r.Read32(&length);
        if (length > r.Remaining()) length = 0;  // a length past the record: keep the entry without data
        // Resized only after the check against the record, so a damaged length cannot demand
        // gigabytes.
        entry->data.resize(length);
        if (length) r.ReadBytes(entry->data.data(), static_cast<int32_t>(length));
        entry->length = length;
        entries_.push_back(entry);
    }
}

void AuxInfoImpl::Save(pStreamW* parent) {
    pStreamWChild list(parent, kAuxListRecord, kAuxVersion);
    list.WriteU32(static_cast<uint32_t>(entries_.size()));
    for (const auto& e : entries_) {
        pStreamWChild w(&list, kAuxEntryRecord, kAuxVersion);
        w.WriteBytes(e->name, sizeof e->name);
        w.WriteU32(e->length);
        if (e->length) w.WriteBytes(e->data.data(), static_cast<int32_t>(e->length));
    }
}

// The result points into the entry's own storage, so it must not be used after a Set has replaced
// that entry.
AuxData AuxInfoImpl::Get(const char* name) {
    char key[252];
    // Set passes its names through the same copy, so both sides compare names in the same form.
    CopyField(key, name);
    for (const auto& e : entries_) {
        if (std::strcmp(e->name, key) == 0) return {e->length ? e->data.data() : kNoBytes, e->length};
    }
    return {};
}

void AuxInfoImpl::Set(const char* name, const uint8_t* data, uint32_t length) {
    char key[252];
    CopyField(key, name);
    // The bytes may come from the entry being replaced (a Get of the same name): copy them first.
    auto entry = MakeRef<Entry>();
    std::memcpy(entry->name, key, sizeof key);
    if (data && length) entry->data.assign(data, data + length);
    // Null data stores an empty entry whatever the length says: null with length 5 is kept as
    // length 0.
    entry->length = data ? length : 0;
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (std::strcmp(entries_[i]->name, key) == 0) {
            entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    // A replaced entry moves to the end: setting A in A, B, C leaves B, C, A, which is also the
    // order Save writes.
    entries_.push_back(entry);
}
