#pragma once
// Reading the definitions' records: fixed-width text fields, and looking ahead for a nested record
// before a count is trusted.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "tools/tools_src/RecordStream.h"

// Reads the N bytes of a fixed-width text field and ends it with a zero in its last byte. When the
// record holds fewer than N bytes the field keeps what it held.
template <size_t N>
void ReadFixedText(pStreamR& r, char (&field)[N]) {
    char raw[N];
    if (r.ReadBytes(raw, N) != static_cast<int32_t>(N)) return;
    std::memcpy(field, raw, N);
    field[N - 1] = 0;
}

// Reads a fixed-width text field that must hold its text whole: a stored text that fills all N bytes
// (no terminator) is longer than the field keeps, so it is not taken cut; the field is left empty and
// the reader told of the damage. False then, or when the record holds fewer than N bytes.
template <size_t N>
bool ReadWholeFixedText(pStreamR& r, char (&field)[N], const char* what) {
    char stored[N];
    if (!r.Peek(stored, N)) return false;
    if (!std::memchr(stored, 0, N)) {
        r.NoteDamage(std::string(what) + " of " + std::to_string(N) +
                     " characters or more is longer than the " + std::to_string(N - 1) +
                     " characters it may hold");
        r.ReadInPlace(N);
        field[0] = 0;
        return false;
    }
    r.ReadBytes(field, N);
    return true;
}

// What holds a field: "the device" and its name, told as `the device "Boiler"`; no name, the kind alone.
struct FieldHolder {
    const char* kind;
    const char* name = nullptr;
};

// Tells of a value that is not one of a closed set, as damage at `at` (where the field or record that
// holds it starts): "<holder> (record T) holds <what> V, which is not <set>". Nothing when it is one.
inline void TellValueOutsideSet(const pStreamR& at, uint32_t recordType, int64_t value, FieldHolder holder,
                                const char* what, bool (*inSet)(int64_t), const char* set) {
    if (inSet(value)) return;
    std::string told = holder.kind;
    if (holder.name) told += std::string(" \"") + holder.name + "\"";
    at.NoteDamage(told + " (record " + std::to_string(recordType) + ") holds " + what + " " +
                  std::to_string(value) + ", which is not " + set);
}

// Reads a 32-bit field that holds one of a closed set of values. A value outside the set is one no
// file the program writes holds: damage, told at the field as TellValueOutsideSet says. The field
// keeps the value read.
template <typename T>
void ReadSetField(pStreamR& r, T* field, FieldHolder holder, const char* what, bool (*inSet)(int64_t),
                  const char* set) {
    static_assert(sizeof(T) == 4, "a 32-bit field");
    const pStreamR at = r;
    if (r.ReadBytes(field, sizeof *field) != sizeof *field) return;
    TellValueOutsideSet(at, r.Type(), *field, holder, what, inSet, set);
}

// Opens the nested record at the parent's cursor as a definition's reader does; a record of another
// type there is damage that the reader is told of (`what` names the record expected). The record is
// opened whatever its type.
inline pStreamR OpenRecordOfType(pStreamR* parent, uint32_t type, const char* what) {
    const pStreamR before = *parent;
    pStreamR record(parent);
    if (!record.IsEmpty() && record.Type() != type)
        before.NoteDamage("a record of type " + std::to_string(record.Type()) + " stands where " + what +
                          " (type " + std::to_string(type) + ") should be");
    return record;
}

// True when a nested record starts at the cursor; the cursor does not move.
inline bool NextRecordFollows(const pStreamR& cursor) {
    pStreamR probe = cursor;
    return !pStreamR(&probe).IsEmpty();
}

// Any record type will do where CountedRecordFollows is asked for one.
inline constexpr int64_t kAnyRecordType = -1;

// True when the next of `count` records (`found` read so far) follows, and is of `type` when one is
// given; when not, the count is told to the reader as damage of the record that holds it.
inline bool CountedRecordFollows(const pStreamR& cursor, uint64_t count, uint64_t found, const char* what,
                                 int64_t type = kAnyRecordType) {
    pStreamR probe = cursor;
    const pStreamR next(&probe);
    if (!next.IsEmpty() && (type == kAnyRecordType || next.Type() == type)) return true;
    cursor.NoteDamage("the record (type " + std::to_string(cursor.Type()) + ") counts " +
                      std::to_string(count) + " " + what + " but holds " + std::to_string(found));
    return false;
}

// Opens `view` over what is left of `record`'s body, as a cursor that tells the file's reader nothing:
// for looking ahead past bodies not yet read, which would otherwise count as stepped over.
inline void LookAhead(const pStreamR& record, pStreamReader* view) {
    view->OpenRestOf(record);
}

// The type of the last record nested directly in what is left of `record`'s body (0 when it holds
// none); nothing is read from `record` itself.
inline uint32_t LastNestedRecordType(const pStreamR& record) {
    if (record.IsEmpty()) return 0;
    pStreamReader body;
    LookAhead(record, &body);
    uint32_t last = 0;
    for (pStreamR nested(&body); !nested.IsEmpty(); nested = pStreamR(&body)) last = nested.Type();
    return last;
}
