/*
 * Loads, saves and rewires the selector, test, gate and delay blocks of a project. Loading runs
 * the base part first, then opens a nested record and reads the block's inputs and parameters in a
 * fixed order, branching on a version number where the layout changed. Saving writes one layout
 * without branches, so a field added or moved there needs a matching version branch in the loading
 * constructor. The pin and rename methods work on the same input members that loading fills.
 */
#include "project_model/LogicBlocks.h"

#include "project_model/ControlBlocks.h"
#include "tools/tools_src/RecordStream.h"

using namespace blockrec;

namespace {
// Shared by the Save methods here, so the tag alone does not tell which block's fields follow.
constexpr uint32_t kLogicTag = 1117;
}  // namespace

// --- SEL ---

SELFncBlkDef::SELFncBlkDef(const char* n) : SELFncBlkDef(kBlockSEL, n) {}

SELFncBlkDef::SELFncBlkDef(BlockType type, const char* n)
    : FncBlkDef(type, n), input1(kNoSource, 0.0, 1), input2(kNoSource, 0.0, 1) {}

SELFncBlkDef::SELFncBlkDef(pStreamR* blockRecord) : FncBlkDef(blockRecord) {
    // The selectors gate on the block record's version.
    if (blockRecord->Version() < 103) return;
    // Fields carry no names in the record, so these reads must keep the order in which
    // WriteSelection writes them.
    pStreamR own(blockRecord);
    ReadInput(&own, &input1);
    ReadInput(&own, &input2);
    ReadName16(&own, select);
    own.Read32(&param);
}

void SELFncBlkDef::Save(pStreamW* parent) {
    FncBlkDef::Save(parent);
    pStreamWChild w(parent, kLogicTag, kVersion);
    WriteSelection(&w);
}

// Takes an already open record so that SELD can append its own field after the shared ones.
void SELFncBlkDef::WriteSelection(pStreamW* own) {
    WriteInput(own, input1);
    WriteInput(own, input2);
    WriteName16(own, select);
    own->WriteU32(param);
}

void SELFncBlkDef::GetInputPins(InputPinList* out) {
    SetPins(out, {{1, 0.33, input1}, {1, 0.66, input2}, {4, 0.5, select}});
}

void SELFncBlkDef::RenameInputSource(const char* oldName, const char* newName) {
    RenameInputSources({&input1, &input2}, oldName, newName);
    // The select input is a bare name rather than an input reference, so it needs its own rename
    // call.
    RenamePlainSource(select, oldName, newName);
}

SELDFncBlkDef::SELDFncBlkDef(pStreamR* blockRecord) : SELFncBlkDef(kBlockSELD, blockRecord) {
    // Set ahead of the version check, so a block record older than 103 leaves both inputs at
    // kNoSource with value 0.
    input1 = BlockInputRef(kNoSource, 0.0, 1);
    input2 = BlockInputRef(kNoSource, 0.0, 1);
    const int32_t v = blockRecord->Version();
    if (v < 103) return;
    pStreamR own(blockRecord);
    if (v < 104) {
        ReadLegacyInput(&own, &input1);
        ReadLegacyInput(&own, &input2);
    } else {
        ReadInput(&own, &input1);
        ReadInput(&own, &input2);
    }
    ReadName16(&own, select);
    own.Read32(&param);
    if (v >= 105) own.Read32(&param2);
}

void SELDFncBlkDef::Save(pStreamW* parent) {
    // Calls the base Save directly: SELFncBlkDef::Save would open and fill a record of its own,
    // while param2 has to follow param in the same one.
    FncBlkDef::Save(parent);
    pStreamWChild w(parent, kLogicTag, kVersion);
    WriteSelection(&w);
    w.WriteU32(param2);
}

// --- TST ---

TSTFncBlkDef::TSTFncBlkDef(const char* n)
    : FncBlkDef(kBlockTST, n),
      input1(kNoSource, 0.0, 1),
      input2(kNoSource, 0.0, 1),
      input3("", 0.0, 0),
      input4("", 0.0, 0),
      input5("", 0.0, 0, 2),
      input6("", 1.0, 0) {}

// input6 starts at 1.0 here so that a failed read of the old constant below leaves a value of 1.
TSTFncBlkDef::TSTFncBlkDef(pStreamR* blockRecord) : FncBlkDef(blockRecord), input6("", 1.0, 0) {
    pStreamR own(blockRecord);
    const int32_t v = own.Version();
    ReadInput(&own, &input1);
    ReadInput(&own, &input2);
    ReadInput(&own, &input3);
    ReadInputWithKind(&own, &input5);
    // Before version 110 input6 was a plain 32-bit integer, so a stored 5 becomes the value 5 with
    // no source name.
    if (v < 110) {
        int32_t constant;
        if (own.Read32(&constant)) input6.value = constant;
    } else {
        ReadInput(&own, &input6);
    }
    // Version 110 alone holds an extra input here and no param. The input must still be read, or
    // input4 would be taken from the wrong position. For example, 109 reads param, 110 discards an
    // input and sets param to 0, and 111 reads param again.
    if (v == 110) {
        BlockInputRef dropped;
        ReadInput(&own, &dropped);
        param = 0;
    } else if (v >= 105) {
        own.Read32(&param);
    }
    // Older records hold no input4, so it takes the value of input3; a source name on input3 is
    // not carried over.
    if (v >= 110)
        ReadInput(&own, &input4);
    else
        input4.value = input3.value;
}

void TSTFncBlkDef::Save(pStreamW* parent) {
    FncBlkDef::Save(parent);
    pStreamWChild w(parent, kLogicTag, kVersion);
    WriteInput(&w, input1);
    WriteInput(&w, input2);
    WriteInput(&w, input3);
    WriteInputWithKind(&w, input5);
    WriteInput(&w, input6);
    w.WriteU32(param);
    // input4 goes last, after param, because the constructor reads it there.
    WriteInput(&w, input4);
}

void TSTFncBlkDef::GetInputPins(InputPinList* out) {
    SetPins(out, {{1, 0.5, input1},
                  {4, 0.33, input2},
                  {4, 0.66, input3},
                  {4, 0.66, input4},
                  {4, 0.82, input5},
                  {8, 0.82, input6}});
}

void TSTFncBlkDef::RenameInputSource(const char* oldName, const char* newName) {
    RenameInputSources({&input1, &input2, &input3, &input4, &input5}, oldName, newName);
}

// --- AND, OR ---

GateFncBlkDef::GateFncBlkDef(BlockType type, const char* n) : FncBlkDef(type, n) {}

GateFncBlkDef::GateFncBlkDef(pStreamR* blockRecord) : FncBlkDef(blockRecord) {
    pStreamR own(blockRecord);
    // The version tested is that of the nested record, whereas the selectors test the enclosing
    // block record's.
    if (own.Version() < 104) {
        ReadLegacyInput(&own, &input1);
        ReadLegacyInput(&own, &input2);
    } else {
        ReadInput(&own, &input1);
        ReadInput(&own, &input2);
    }
    own.Read32(&param);
}

void GateFncBlkDef::Save(pStreamW* parent) {
    FncBlkDef::Save(parent);
    pStreamWChild w(parent, kLogicTag, kVersion);
    WriteInput(&w, input1);
    WriteInput(&w, input2);
    w.WriteU32(param);
}

void GateFncBlkDef::GetInputPins(InputPinList* out) {
    SetPins(out, {{1, 0.33, input1}, {1, 0.66, input2}});
}

void GateFncBlkDef::RenameInputSource(const char* oldName, const char* newName) {
    RenameInputSources({&input1, &input2}, oldName, newName);
}

// --- DLY ---

DLYFncBlkDef::DLYFncBlkDef(const char* n)
    : FncBlkDef(kBlockDLY, n), input2("", 1.0, 0, 2), input3("", 1.0, 0, 2) {}

DLYFncBlkDef::DLYFncBlkDef(pStreamR* blockRecord) : FncBlkDef(blockRecord) {
    pStreamR own(blockRecord);
    // Only input1 changed its layout at 104; the other two are read with their kind in every
    // version.
    if (own.Version() < 104)
        ReadLegacyInput(&own, &input1);
    else
        ReadInput(&own, &input1);
    ReadInputWithKind(&own, &input2);
    ReadInputWithKind(&own, &input3);
    // Records before 105 have no param, so the member keeps its initial value.
    if (own.Version() >= 105) own.Read32(&param);
}

void DLYFncBlkDef::Save(pStreamW* parent) {
    FncBlkDef::Save(parent);
    pStreamWChild w(parent, kLogicTag, kVersion);
    WriteInput(&w, input1);
    WriteInputWithKind(&w, input2);
    WriteInputWithKind(&w, input3);
    w.WriteU32(param);
}

void DLYFncBlkDef::GetInputPins(InputPinList* out) {
    SetPins(out, {{1, 0.5, input1}, {4, 0.33, input2}, {4, 0.66, input3}});
}

void DLYFncBlkDef::RenameInputSource(const char* oldName, const char* newName) {
    RenameInputSources({&input1, &input2, &input3}, oldName, newName);
}
