/*
 * Keeps lists of names in several forms behind one interface and converts between them: a growable
 * list of strings, the fixed-width items of a stored record, and a flat block of offsets and
 * terminated texts. Bytes that come from outside are checked once, when a list is made from them,
 * and the list classes then read them without further checks. Input that fails gives an empty
 * list, not a null pointer. The flat form is written in two passes, one to size the block and one
 * to fill it, and both must treat null names alike.
 */
#include "tools/tools_src/NameList.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Words are copied with memcpy because a block may start at any address; they are in the machine's
// own byte order.
uint32_t GetWord(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void PutWord(uint8_t* p, uint32_t v) {
    std::memcpy(p, &v, 4);
}

// An empty list that keeps a blob alive (a flat block that failed its check).
class EmptyNameListBlob : public EmptyNameList {
public:
    explicit EmptyNameListBlob(RefHolder<Blob> blob) : blob_(std::move(blob)) {}

private:
    RefHolder<Blob> blob_;
};

class MutableNameListImpl : public MutableNameList {
public:
    int32_t Count() const override { return static_cast<int32_t>(names_.size()); }
    // The pointer is into the list's own string, so it holds only until the list is next changed.
    // An index out of range gives an empty text here, not null.
    const char* Name(int32_t i) const override {
        if (i < 0 || i >= Count()) return "";
        return names_[static_cast<size_t>(i)].c_str();
    }
    void AddList(const NameList* other) override {
        if (!other) return;
        // The count is taken before the loop, so a list added to itself is doubled once and the
        // loop ends. Null names arrive as empty texts through Add.
        const int32_t count = other->Count();
        for (int32_t i = 0; i < count; ++i) Add(other->Name(i));
    }
    void Add(const char* name) override { names_.emplace_back(name ? name : ""); }
    void AddFrompStream(pStreamR* parent) override {
        // A record that is not a whole name list comes back as an empty list, so nothing is
        // appended. The names are copied before the temporary list is freed.
        std::unique_ptr<NameList> stored(CreateNameListFrompStream(parent));
        AddList(stored.get());
    }
    void RemoveAt(int32_t i) override {
        if (i < 0 || i >= Count()) return;
        names_.erase(names_.begin() + i);
    }

private:
    std::vector<std::string> names_;
};

// The stored form, kept as it was read.
class NameListFrompStream : public NameList {
public:
    // Copies the items, so the list does not depend on the record after this. The caller has made
    // sure that each item contains a terminator, which Name relies on.
    NameListFrompStream(int32_t count, uint32_t itemSize, const uint8_t* items)
        : count_(count), itemSize_(itemSize), items_(items, items + uint64_t{itemSize} * count) {}

    int32_t Count() const override { return count_; }
    const char* Name(int32_t i) const override {
        if (count_ == 0) return "";
        // An index out of range is moved to the nearest end, unlike in the other lists: with 3
        // names, 7 gives the last and -1 the first.
        if (i < 0) i = 0;
        if (i >= count_) i = count_ - 1;
        return reinterpret_cast<const char*>(items_.data() + uint64_t{itemSize_} * static_cast<uint32_t>(i));
    }
    // Writes the items back byte for byte with their old width, so even bytes after a terminator
    // survive a load and save; the base class would recompute the width.
    void Save(pStreamW* parent) const override {
        pStreamWChild record(parent, kNameListRecordType, kNameListRecordVersion);
        record.WriteU32(static_cast<uint32_t>(count_));
        record.WriteU32(itemSize_);
        if (!items_.empty()) record.WriteBytes(items_.data(), static_cast<int32_t>(items_.size()));
    }

private:
    int32_t count_;
    uint32_t itemSize_;
    std::vector<uint8_t> items_;
};

// A list over a flat block already checked.
class NameListBlob : public NameList {
public:
    // The block must have passed CheckNameListFlat and lie in memory that the blob keeps alive,
    // since Count and Name follow its words unchecked.
    NameListBlob(RefHolder<Blob> blob, const uint8_t* block) : blob_(std::move(blob)), block_(block) {}
    int32_t Count() const override { return static_cast<int32_t>(GetWord(block_)); }
    const char* Name(int32_t i) const override {
        if (i < 0 || i >= Count()) return "";
        return reinterpret_cast<const char*>(block_ + GetWord(block_ + 4 + 4 * static_cast<uint32_t>(i)));
    }

private:
    RefHolder<Blob> blob_;
    const uint8_t* block_;
};

}  // namespace

void NameList::Save(pStreamW* parent) const {
    const int32_t count = Count();
    // The width is that of the longest name plus its terminator: "A" and "PUMP" give 5, so the
    // items take 10 bytes. It stays 1 for an empty list.
    uint32_t itemSize = 1;
    for (int32_t i = 0; i < count; ++i) {
        const char* name = Name(i);
        const auto length = static_cast<uint32_t>(name ? std::strlen(name) : 0);
        if (length + 1 > itemSize) itemSize = length + 1;
    }
    pStreamWChild record(parent, kNameListRecordType, kNameListRecordVersion);
    record.WriteU32(static_cast<uint32_t>(count));
    record.WriteU32(itemSize);
    std::vector<char> item(itemSize);
    for (int32_t i = 0; i < count; ++i) {
        // Cleared for each name, or the tail of a longer previous name would be left behind a
        // shorter one.
        std::fill(item.begin(), item.end(), 0);
        const char* name = Name(i);
        if (name) std::memcpy(item.data(), name, std::strlen(name));
        record.WriteBytes(item.data(), static_cast<int32_t>(itemSize));
    }
}

int32_t NameList::IndexOf(const char* name) const {
    if (!name) return -1;
    const int32_t count = Count();
    for (int32_t i = 0; i < count; ++i) {
        const char* candidate = Name(i);
        if (candidate && std::strcmp(candidate, name) == 0) return i;
    }
    return -1;
}

MutableNameList* CreateMutableNameList() {
    return new MutableNameListImpl;
}

NameList* CreateEmptyNameList() {
    return new EmptyNameList;
}

NameList* CreateNameListFrompStream(pStreamR* parent) {
    if (!parent) return new EmptyNameList;
    pStreamR record(parent);
    if (record.IsEmpty() || record.Type() != kNameListRecordType) return new EmptyNameList;
    uint32_t count = 0, itemSize = 0;
    if (!record.Read32(&count) || !record.Read32(&itemSize)) return new EmptyNameList;
    // Sizes come from the file: the items must fit in what the record holds, and every item must
    // carry its terminator.
    const uint64_t itemBytes = uint64_t{count} * itemSize;
    // The product is formed in 64 bits because 65536 items of 65536 bytes would wrap to 0 in 32
    // and pass this test.
    if (count > INT32_MAX || itemBytes > record.Remaining()) return new EmptyNameList;
    if (count > 0 && itemSize == 0) return new EmptyNameList;
    // A copy taken before the items are read, so that damage is noted at the place where they
    // start.
    const pStreamR itemsStart = record;
    const uint8_t* items = record.ReadInPlace(static_cast<uint32_t>(itemBytes));
    if (!items) return new EmptyNameList;
    for (uint32_t i = 0; i < count; ++i) {
        if (std::memchr(items + uint64_t{i} * itemSize, 0, itemSize)) continue;
        // The items were read: a list dropped here without a word would lose every name in it.
        itemsStart.NoteDamage("name " + std::to_string(i + 1) + " of the " + std::to_string(count) +
                              " of a name list has no terminator in its " + std::to_string(itemSize) +
                              " bytes; the list is read as empty");
        return new EmptyNameList;
    }
    return new NameListFrompStream(static_cast<int32_t>(count), itemSize, items);
}

uint32_t NameListFlatSize(const NameList* list) {
    const int32_t count = list ? list->Count() : 0;
    uint64_t size = 4 + 4 * uint64_t(count > 0 ? count : 0);
    for (int32_t i = 0; i < count; ++i) {
        const char* name = list->Name(i);
        // A null name counts as an empty one, 1 byte, just as WriteNameListFlat stores it.
        size += (name ? std::strlen(name) : 0) + 1;
    }
    return static_cast<uint32_t>(size);
}

void WriteNameListFlat(uint8_t* dst, const NameList* list) {
    const int32_t count = list ? list->Count() : 0;
    const uint32_t n = count > 0 ? static_cast<uint32_t>(count) : 0;
    PutWord(dst, n);
    // Names follow the offset table directly. For "A" and "PUMP" the offsets are 12 and 14, and
    // the block ends at 19, the size NameListFlatSize gives.
    uint32_t offset = 4 + 4 * n;
    for (uint32_t i = 0; i < n; ++i) {
        const char* name = list->Name(static_cast<int32_t>(i));
        if (!name) name = "";
        const size_t size = std::strlen(name) + 1;
        PutWord(dst + 4 + 4 * i, offset);
        std::memcpy(dst + offset, name, size);
        offset += static_cast<uint32_t>(size);
    }
}

void PutNameListFlat(const NameList* list, uint8_t* dst) {
    WriteNameListFlat(dst, list);
}

bool CheckNameListFlat(const uint8_t* block, uint32_t size) {
    if (!block || size < 4) return false;
    const uint32_t count = GetWord(block);
    // A name needs at least 5 bytes, 4 for its offset and 1 for its terminator. This bounds the
    // count before the loop reads the offset table.
    if (count > INT32_MAX || 4 + 5 * uint64_t{count} > size) return false;
    const uint64_t namesStart = 4 + 4 * uint64_t{count};
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t offset = GetWord(block + 4 + 4 * uint64_t{i});
        // An offset into the count or the table is refused. Offsets need not ascend, and two names
        // may share the same bytes.
        if (offset < namesStart || offset >= size) return false;
        if (!std::memchr(block + offset, 0, size - offset)) return false;
    }
    return true;
}

NameList* CreateNameListOverFlat(const uint8_t* block, uint32_t size, RefHolder<Blob> keeper) {
    if (!CheckNameListFlat(block, size)) return new EmptyNameListBlob(std::move(keeper));
    return new NameListBlob(std::move(keeper), block);
}

NameList* CreateNameListBlob(const NameList* list) {
    const uint32_t size = NameListFlatSize(list);
    auto* flat = static_cast<BlobImpl*>(CreateBlob(size));
    if (!flat) return new EmptyNameList;
    // The writable pointer is taken from the BlobImpl here, because the list afterwards holds the
    // bytes only as a Blob.
    uint8_t* bytes = flat->MutableData();
    RefHolder<Blob> blob(flat);
    WriteNameListFlat(bytes, list);
    return CreateNameListOverFlat(bytes, size, std::move(blob));
}

bool NameListsEqual(const NameList* a, const NameList* b) {
    if (!a || !b) return a == b;
    const int32_t count = a->Count();
    if (count != b->Count()) return false;
    for (int32_t i = 0; i < count; ++i) {
        const char* x = a->Name(i);
        const char* y = b->Name(i);
        // A null name equals only another null name, not an empty text; strcmp is reached only
        // when both are present.
        if (!x || !y ? x != y : std::strcmp(x, y) != 0) return false;
    }
    return true;
}

std::vector<int32_t> IndexesOfNames(const NameList* list, const NameList* names) {
    std::vector<int32_t> indexes;
    if (!list || !names) return indexes;
    const int32_t count = names->Count();
    for (int32_t i = 0; i < count; ++i) {
        // Duplicates in `names` repeat their index, while a duplicate in `list` is found at its
        // first place: A, B, C searched for C, X, A, C gives 2, 0, 2.
        const int32_t index = list->IndexOf(names->Name(i));
        if (index >= 0) indexes.push_back(index);
    }
    return indexes;
}
