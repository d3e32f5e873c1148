#pragma once
// Hand-built block records for the function block tests: the definition record, the base record
// 1007 with its version gates, and helpers to read a block back from bytes.

#include <memory>
#include <string>

#include "project_model/FncBlkDef.h"
#include "tests/project_model/ModelTestSupport.h"

namespace blockfix {

struct BaseFields {
    const char* name = "B1";
    int32_t reg = kNoRegister;
    const char* units = "";
    int32_t formatIndex = 0;
    float min = 0.0f;
    float max = 100.0f;
    uint32_t word1 = 0, word2 = 0;
    uint8_t flagA = 0, flagB = 0;
    uint32_t regMode = 0;
    const char* text1 = "";
    uint8_t flagC = 0;
    uint32_t blockId = 0x12345678;
    uint8_t flagD = 0, flagE = 0;
    const char* text2 = "";
};

// Record 3000 (empty definition name, flag 0) and record 1007 of the given version.
inline void Base(testrec::RecordBuilder& b, const BaseFields& f = BaseFields(), uint32_t version = 126) {
    b.Begin(3000, 101).TextRecord("").U8(0).End();
    b.Begin(1007, version).Name16(f.name).I32(f.reg);
    b.Begin(1002, 126).Fixed(f.units, 16).I32(f.formatIndex).F32(f.min).F32(f.max).End();
    b.U32(f.word1).U32(f.word2);
    if (version >= 101) b.U8(f.flagA);
    if (version >= 105) b.U8(f.flagB);
    if (version >= 114) b.U32(f.regMode).TextRecord(f.text1);
    if (version >= 115) b.U8(f.flagC);
    if (version >= 119) b.U32(f.blockId);
    if (version >= 121) b.U8(f.flagD).U8(f.flagE);
    if (version >= 122) b.TextRecord(f.text2);
    b.End();
}

// Record 1003 of an input (version 126: value as f32).
inline void Input(testrec::RecordBuilder& b, const char* source, float value, uint8_t connected,
                  uint8_t aux = 0) {
    b.Begin(1003, 126).Name16(source).F32(value).U8(connected).U8(aux).End();
}

inline void Kind(testrec::RecordBuilder& b, int32_t kind) {
    b.Begin(1006, 126).I32(kind).End();
}

// Reads the first block record of the container held in `bytes`.
inline std::unique_ptr<FncBlkDef> Read(const std::vector<uint8_t>& bytes) {
    modeltest::Reader r(bytes);
    return std::unique_ptr<FncBlkDef>(CreateFncBlkDef(r.Cursor()));
}

// The container bytes of a block saved in its block record.
inline std::vector<uint8_t> Saved(FncBlkDef* block) {
    return modeltest::Written([&](pStreamW* w) { SaveFncBlkRecord(w, block); });
}

template <typename T>
T* As(const std::unique_ptr<FncBlkDef>& block) {
    return dynamic_cast<T*>(block.get());
}

}  // namespace blockfix
