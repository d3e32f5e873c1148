#pragma once
// A project stand-in for page tests, and hand-built page and item records.

#include <cstring>
#include <map>
#include <string>

#include "project_model/PageDef.h"
#include "tests/project_model/ModelTestSupport.h"

namespace pagetest {

// Counts changes and answers block lookups from a table of dotted addresses.
class FakePageParent : public PageDefParent {
public:
    void Modified() override { ++changes; }
    FncBlkDef* FindBlock(PointAddress address) override {
        lastLookup = address;
        auto it = blocks.find(address.FormatPath(kLevelBlock));
        return it == blocks.end() ? nullptr : it->second;
    }
    int changes = 0;
    PointAddress lastLookup;
    std::map<std::string, FncBlkDef*> blocks;
};

// A point record 8005 with every field set to a distinct value, as a production writer lays it out.
inline void PointRecord(testrec::RecordBuilder& b, const char* controller, const char* comm,
                        const char* device, const char* block, uint32_t version = 202) {
    b.Begin(8005, version).String(controller).String(comm).String(device).String(block).String("degC");
    b.I32(2).F32(-5.0f).F32(55.0f).U8(1).String("text").String("label").String("second");
    b.U8(1).U8(2).I32(3).I32(4).I32(5).F32(6.5f).F32(7.5f).U8(8).F32(900.0f).U8(0).U8(9);
    b.String("third").U8(10).U8(11);
    if (version >= 201) b.I32(12).I32(13).I32(14);
    b.End();
}

// The base record of an item.
inline void Base(testrec::RecordBuilder& b, int32_t kind, int32_t r0 = 1, uint8_t flag = 0,
                 uint32_t version = 201) {
    b.Begin(static_cast<uint32_t>(kind), version).I32(r0).I32(2).I32(3).I32(4).I32(kind);
    if (version >= 201) b.U8(flag);
    b.End();
}

inline std::string Text(const char* field) {
    return std::string(field);
}

}  // namespace pagetest
