#pragma once
// Named data attachments of a device, stored as record 4001 with one record 4002 per entry.

#include <cstdint>
#include <vector>

#include "tools/tools_src/RefHolder.h"

class pStreamW;
class pStreamR;

struct AuxData {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
};

class AuxInfo {
public:
    virtual ~AuxInfo() = default;
    virtual void Save(pStreamW* parent) = 0;
    // The first entry of that name (cut to 251 characters); {null, 0} when there is none.
    virtual AuxData Get(const char* name) = 0;
    // Replaces an entry of that name by a copy of the bytes, appended at the end of the list.
    virtual void Set(const char* name, const uint8_t* data, uint32_t length) = 0;
};

class AuxInfoImpl : public AuxInfo {
public:
    struct Entry {
        char name[252] = {};
        uint32_t length = 0;
        std::vector<uint8_t> data;
    };

    AuxInfoImpl() = default;
    // Reads record 4001 at the parent's cursor.
    explicit AuxInfoImpl(pStreamR* parent);

    void Save(pStreamW* parent) override;
    AuxData Get(const char* name) override;
    void Set(const char* name, const uint8_t* data, uint32_t length) override;

    size_t Count() const { return entries_.size(); }
    const Entry& At(size_t i) const { return *entries_[i]; }

private:
    std::vector<RefHolder<Entry>> entries_;
};
