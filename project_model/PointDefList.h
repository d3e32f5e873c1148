#pragma once
// Point definition lists (named points with 72-byte definitions), their packed form, the list over a
// device's blocks, and four-level name paths.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/tools_src/NameList.h"
#include "tools/tools_src/RefHolder.h"

class DeviceDef;

// 72 bytes, the same in memory and in the packed list.
struct OVPointDef {
    enum Kind : int32_t { kNone = 0, kAnalog = 1, kDigital = 2, kMultiState = 3 };
    int32_t kind = kNone;
    int32_t index = 0;
    uint8_t body[64] = {};

    // Kind 1: units (51 characters), format index, range.
    static OVPointDef Analog(int32_t index, const char* units, int32_t formatIndex, float min, float max);
    // Kind 2: the two labels (31 characters each).
    static OVPointDef Digital(int32_t index, const char* onLabel, const char* offLabel);
    // Kind 3: a text (63 characters).
    static OVPointDef MultiState(int32_t index, const char* text);

    const char* Units() const { return reinterpret_cast<const char*>(body); }
    int32_t FormatIndex() const;
    float Max() const;
    const char* OnLabel() const { return reinterpret_cast<const char*>(body); }
    const char* OffLabel() const { return reinterpret_cast<const char*>(body + 32); }
};
static_assert(sizeof(OVPointDef) == 72, "the point definition is stored as 72 bytes");

class OVPointDefList {
public:
    virtual ~OVPointDefList() = default;
    virtual int32_t Count() = 0;
    virtual const char* Name(int32_t i) = 0;
    virtual OVPointDef* Def(OVPointDef* out, int32_t i) = 0;
};

class MutableOVPointDefList : public OVPointDefList {
public:
    virtual void AddList(OVPointDefList* other) = 0;
    // Appends unless an entry of exactly that name is there.
    virtual void Add(const char* name, const OVPointDef& def) = 0;
};

class MutableOVPointDefListImpl : public MutableOVPointDefList {
public:
    int32_t Count() override { return static_cast<int32_t>(entries_.size()); }
    const char* Name(int32_t i) override { return entries_[static_cast<size_t>(i)].name.c_str(); }
    OVPointDef* Def(OVPointDef* out, int32_t i) override;
    void AddList(OVPointDefList* other) override;
    void Add(const char* name, const OVPointDef& def) override;

private:
    struct Entry {
        std::string name;
        OVPointDef def;
    };
    std::vector<Entry> entries_;
};

// A read-only view over a packed list someone else owns. Offsets are checked when the view is made; a
// block that fails the check reads as an empty list.
class OVPointDefListWraper : public OVPointDefList {
public:
    OVPointDefListWraper(const uint8_t* packed, uint32_t size);
    int32_t Count() override { return count_; }
    const char* Name(int32_t i) override;
    OVPointDef* Def(OVPointDef* out, int32_t i) override;

private:
    const uint8_t* packed_ = nullptr;
    const uint8_t* names_ = nullptr;
    const uint8_t* defs_ = nullptr;
    int32_t count_ = 0;
    std::unique_ptr<NameList> nameList_;
};

// Owns a packed copy of another list and answers through a view over it.
class OVPointDefListCopy : public OVPointDefList {
public:
    explicit OVPointDefListCopy(OVPointDefList* source);
    int32_t Count() override { return view_->Count(); }
    const char* Name(int32_t i) override { return view_->Name(i); }
    OVPointDef* Def(OVPointDef* out, int32_t i) override { return view_->Def(out, i); }
    const std::vector<uint8_t>& Packed() const { return packed_; }

private:
    std::vector<uint8_t> packed_;
    std::unique_ptr<OVPointDefListWraper> view_;
};

class EmptyOVPointDefList : public OVPointDefList {
public:
    int32_t Count() override { return 0; }
    const char* Name(int32_t) override { return ""; }
    OVPointDef* Def(OVPointDef* out, int32_t) override;
};

// The names of a point list as a name list (the list is not owned).
class OVPointDefListNameListImpl : public NameList {
public:
    explicit OVPointDefListNameListImpl(OVPointDefList* list) : list_(list) {}
    int32_t Count() const override { return list_->Count(); }
    const char* Name(int32_t i) const override { return list_->Name(i); }

private:
    OVPointDefList* list_;
};

uint32_t PointDefListBlobSize(OVPointDefList* list);
// Writes the packed form into dst (PointDefListBlobSize bytes).
void WritePointDefListBlob(OVPointDefList* list, uint8_t* dst);
// All entries of a, then those of b; the first definition of a name wins. The caller owns the result.
MutableOVPointDefListImpl* MakeMutablePointDefList(OVPointDefList* a, OVPointDefList* b);
// The entries at the given indexes, in their order; indexes outside the list are skipped.
MutableOVPointDefListImpl* MakeMutablePointDefListSubset(OVPointDefList* list,
                                                         const std::vector<int32_t>& indexes);

// Chosen blocks of one device as a point list; the device must outlive the list.
class DevOVPointDefList : public OVPointDefList {
public:
    DevOVPointDefList(DeviceDef* device, std::vector<int32_t> blockIndexes)
        : device_(device), indexes_(std::move(blockIndexes)) {}
    int32_t Count() override { return static_cast<int32_t>(indexes_.size()); }
    const char* Name(int32_t i) override;
    OVPointDef* Def(OVPointDef* out, int32_t i) override;

private:
    DeviceDef* device_;
    std::vector<int32_t> indexes_;
};

// Up to four names (controller, comm channel, device address, block).
struct PointNamePath {
    int32_t depth = 0;
    char part[4][48] = {};

    void Set(const char* p0, const char* p1, const char* p2, const char* p3);
    static bool Equals(const PointNamePath& a, const PointNamePath& b);
    int64_t Hash() const;
};
