#pragma once
// Name lists: indexed lists of names (points, devices, blocks, pages), their stored form (record
// 20002, version 100: u32 count, u32 item size, count zero-padded items) and their flat in-memory
// form (u32 count, u32 offset of each name from the block start, the terminated names).

#include <cstdint>
#include <vector>

#include "tools/tools_src/Blob.h"
#include "tools/tools_src/RecordStream.h"
#include "tools/tools_src/RefHolder.h"
#include "tools/tools_src/TokenLists.h"

inline constexpr uint32_t kNameListRecordType = 20002;
inline constexpr uint32_t kNameListRecordVersion = 100;

class NameList : public ITokens {
public:
    const char* Token(int32_t i) const override { return Name(i); }
    virtual const char* Name(int32_t i) const = 0;
    // Writes the list as a child record 20002 of `parent`.
    virtual void Save(pStreamW* parent) const;

    // Index of the first name equal to `name` (exact), -1 when none.
    int32_t IndexOf(const char* name) const;
};

class MutableNameList : public NameList {
public:
    virtual void AddList(const NameList* other) = 0;
    virtual void Add(const char* name) = 0;
    // Reads a name-list record at the parent's cursor and appends its names.
    virtual void AddFrompStream(pStreamR* parent) = 0;
    // Removes the name at i, keeping the order of the rest; ignored when i is out of range.
    virtual void RemoveAt(int32_t i) = 0;
};

// A list without names; Name and Token give null.
class EmptyNameList : public NameList {
public:
    int32_t Count() const override { return 0; }
    const char* Name(int32_t) const override { return nullptr; }
};

// An empty list to which names can be added. The caller owns it.
MutableNameList* CreateMutableNameList();
// The list stored in the record at the parent's cursor (the cursor moves past it); an empty list
// when the record is not a whole, well-formed name list. The caller owns it.
NameList* CreateNameListFrompStream(pStreamR* parent);
// The flat form of `list` in a new blob, as a list. The caller owns it.
NameList* CreateNameListBlob(const NameList* list);
// A list over a flat block that came from elsewhere: every offset and terminator is checked, and
// a block that fails gives an empty list. `keeper` keeps the bytes alive for the list's lifetime.
NameList* CreateNameListOverFlat(const uint8_t* block, uint32_t size, RefHolder<Blob> keeper);
// A list without names; Name and Token give null.
NameList* CreateEmptyNameList();

bool NameListsEqual(const NameList* a, const NameList* b);
// For each name of `names` in order, its index in `list`; names not found are left out.
std::vector<int32_t> IndexesOfNames(const NameList* list, const NameList* names);

// Bytes of the flat form of `list`: 4 + 4 x count + the sum of (length + 1).
uint32_t NameListFlatSize(const NameList* list);
// Writes the flat form into `dst` of NameListFlatSize(list) bytes.
void WriteNameListFlat(uint8_t* dst, const NameList* list);
void PutNameListFlat(const NameList* list, uint8_t* dst);
// True when `block` of `size` bytes is a whole flat list: the count fits, every offset points
// inside the names area and every name ends before the block does.
bool CheckNameListFlat(const uint8_t* block, uint32_t size);
