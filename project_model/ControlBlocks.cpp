/*
 * Loads, saves, wires and renames the inputs of the computing blocks. A loading constructor lets
 * FncBlkDef read the common part first, then opens the block's own record and reads its fields in
 * file order, with version tests around the fields that were added later. Save writes the common
 * part and then the own record in the same order, so a change to one side needs the same change on
 * the other. GetInputPins lists the inputs for drawing and wiring, and RenameInputSource keeps
 * them pointing at a block whose name changes.
 */
#include "project_model/ControlBlocks.h"

#include <cstring>
#include <string>

#include "fx_compiler/FxParser.h"
#include "project_model/RecordReading.h"
#include "project_model/TextFields.h"
#include "tools/tools_src/RecordStream.h"
#include "tools/tools_src/TextBasics.h"

using namespace blockrec;

namespace {

// Words the formula compiler reads as keywords; none of them names an input.
bool IsFormulaKeyword(const char* word) {
    // Compared without regard to case, so an input called Min or DT is taken for a keyword and
    // gets no pin.
    static const char* const kWords[] = {"not",  "or",  "and", "if",  "dt",  "dv",  "sin", "cos",
                                         "sqrt", "min", "max", "mod", "exp", "log", "pow", "bit"};
    for (const char* k : kWords)
        if (EqualsNoCase(word, k)) return true;
    return false;
}

}  // namespace

void ReadInputWithKind(pStreamR* own, BlockInputRef* input) {
    ReadInput(own, input);
    // The version tested is that of the block's own record, not that of the input record just
    // read. The kind follows directly after its input, so skipping it wrongly would shift all
    // later reads.
    if (own->Version() >= 110)
        ReadKind(own, input);
    else
        input->kind = 2;
}

// Writes the kind without a condition, so the enclosing record has to carry version 110 or later;
// with a lower number the reader would take the kind for the next field.
void WriteInputWithKind(pStreamW* own, const BlockInputRef& input) {
    WriteInput(own, input);
    WriteKind(own, input);
}

// --- FX ---

FXFncBlkDef::FXFncBlkDef(pStreamR* blockRecord) : FncBlkDef(blockRecord) {
    pStreamR own(blockRecord);
    ReadWholeFixedText(own, formula, "a formula");
    // Records before 111 end after the formula, and their blocks stay not settable.
    if (own.Version() >= 111) own.Read8(&settable);
}

bool FXFncBlkDef::SetFormula(const char* text, std::string* error) {
    const size_t length = text ? std::strlen(text) : 0;
    // The closing zero needs a byte of the 1024, so a text of 1023 characters is accepted and one
    // of 1024 is refused.
    if (length >= sizeof formula) {
        if (error)
            *error = "the formula is " + std::to_string(length) +
                     " characters long; a formula may hold at most " + std::to_string(sizeof formula - 1);
        return false;
    }
    CopyField(formula, text);
    return true;
}

// Both FX types share this layout and differ only in the tag, 1107 or 1131. The version has to be
// at least 111, or the settable byte would be written but not read back.
void FXFncBlkDef::SaveOwn(pStreamW* parent, uint32_t tag) {
    FncBlkDef::Save(parent);
    pStreamWChild w(parent, tag, 111);
    // The whole field goes out, however short the text is, so the size of the array is part of the
    // file format.
    w.WriteBytes(formula, sizeof formula);
    w.WriteU8(settable);
}

void FXFncBlkDef::Save(pStreamW* parent) {
    SaveOwn(parent, 1107);
}

void FXDFncBlkDef::Save(pStreamW* parent) {
    SaveOwn(parent, 1131);
}

// Rebuilds inputNames from the formula: each distinct identifier that is not a keyword becomes one
// input, in order of first appearance. For "a + b * A" that is a and b, with pins at 1/3 and 2/3.
void FXFncBlkDef::GetInputPins(InputPinList* out) {
    out->clear();
    inputNames.clear();
    FxParserImpl parser(formula);
    // Fetches the first token; the loop tests the current token before it moves on.
    parser.NextToken();
    while (parser.TokenKind() != kFxpEnd) {
        if (parser.TokenKind() == kFxpIdentifier && !IsFormulaKeyword(parser.TokenText())) {
            InputName n;
            // The name is cut to its 15-character field before the search for duplicates, so two
            // identifiers that share their first 15 characters become one input.
            CopyField(n.text, parser.TokenText());
            bool known = false;
            for (const InputName& k : inputNames) known = known || EqualsNoCase(k.text, n.text);
            if (!known) inputNames.push_back(n);
        }
        parser.NextToken();
    }
    // Pins wait until the list is complete: the spacing needs the final count, and a growing
    // vector would move the texts. The count is a double because an integer division would turn
    // the fractions into 0.
    const double count = static_cast<double>(inputNames.size());
    for (size_t i = 0; i < inputNames.size(); ++i)
        AddPin(out, 1, (static_cast<double>(i) + 1) / (count + 1), inputNames[i].text);
}

// Replaces whole words only: renaming T1 to T2 turns "T1+T10" into "T2+T10". The search goes on
// behind each match in the old text, so an inserted name is not searched again.
void FXFncBlkDef::RenameInputSource(const char* oldName, const char* newName) {
    // An empty old name has length 0, and a match on it would not move the search forward.
    if (!oldName || !*oldName) return;
    const std::string work = formula;
    const char* text = work.c_str();
    const size_t oldLength = std::strlen(oldName);
    std::string result;
    const char* rest = text;
    while (const char* p = FindWholeWord(rest, oldName)) {
        result.append(rest, p);
        // A null new name removes the word from the formula.
        result += newName ? newName : "";
        rest = p + oldLength;
    }
    result += rest;
    // The stored formula keeps within its field; a longer result is cut.
    CopyField(formula, result.c_str());
}

// --- PID ---

PIDFncBlkDef::PIDFncBlkDef(const char* n)
    : FncBlkDef(kBlockPID, n),
      input1(kNoSource, 0.0, 1),
      input2(kNoSource, 0.0, 1),
      input3("", 1.0, 0),
      input4("", 0.1, 0),
      input5("", 0.0, 0),
      input6("", 1.0, 0),
      input7("", 1.0, 0),
      input8("", 0.0, 0),
      input9("", 100.0, 0),
      input10(kNoSource, 0.0, 1) {
    CopyField(valueFormat.units, "%");
    valueFormat.formatIndex = 0;
    valueFormat.min = 0.0f;
    valueFormat.max = 100.0f;
}

// input9 and input10 get their starting values here because records before 104 do not contain them
// and would otherwise leave them without these defaults.
PIDFncBlkDef::PIDFncBlkDef(pStreamR* blockRecord)
    : FncBlkDef(blockRecord), input9("", 100.0, 0), input10(kNoSource, 0.0, 1) {
    pStreamR own(blockRecord);
    const int32_t v = own.Version();
    for (BlockInputRef* in : {&input1, &input2, &input3, &input4, &input5, &input6}) ReadInput(&own, in);
    if (v < 110) {
        // Before version 110 input8 was a bare 32-bit integer and not an input record: a stored 7
        // becomes the value 7.0. The variable is used only when the read succeeds.
        int32_t constant;
        if (own.Read32(&constant)) input8.value = constant;
    } else {
        ReadInput(&own, &input8);
    }
    // These fields came before the change to input8, so a record of version 104 to 109 has them
    // together with an integer input8.
    if (v >= 104) {
        ReadInput(&own, &input9);
        ReadInput(&own, &input10);
        own.Read32(&param);
        own.Read32(&factor);
        own.Read8(&flag);
    }
    // Added last, so it stands at the end of the record, after the flag, and not between input6
    // and input8. Save keeps that place.
    if (v >= 110) ReadInput(&own, &input7);
}

void PIDFncBlkDef::Save(pStreamW* parent) {
    FncBlkDef::Save(parent);
    pStreamWChild w(parent, 1108, kVersion);
    for (const BlockInputRef* in :
         {&input1, &input2, &input3, &input4, &input5, &input6, &input8, &input9, &input10})
        WriteInput(&w, *in);
    w.WriteI32(param);
    w.WriteFloat(factor);
    w.WriteU8(flag);
    WriteInput(&w, input7);
}

void PIDFncBlkDef::GetInputPins(InputPinList* out) {
    SetPins(out, {{1, 0.5, input1},
                  {4, 0.5, input2},
                  {4, 0.75, input10},
                  {8, 0.167, input3},
                  {8, 0.334, input4},
                  {8, 0.501, input5},
                  {8, 0.668, input6},
                  {4, 0.7, input7},
                  {8, 0.8, input9},
                  {8, 0.835, input8}});
}

void PIDFncBlkDef::RenameInputSource(const char* oldName, const char* newName) {
    RenameInputSources({&input1, &input2, &input3, &input4, &input5, &input6, &input7}, oldName, newName);
}

// --- PWM, LVD, PUL ---

PWMFncBlkDef::PWMFncBlkDef(const char* n)
    : FncBlkDef(kBlockPWM, n), input1(kNoSource, 0.0, 1), input2("", 10.0, 0) {}

PWMFncBlkDef::PWMFncBlkDef(pStreamR* blockRecord) : FncBlkDef(blockRecord) {
    pStreamR own(blockRecord);
    ReadInput(&own, &input1);
    ReadInputWithKind(&own, &input2);
    // Absent before version 105; param then stays 0.
    if (own.Version() >= 105) own.Read32(&param);
}

void PWMFncBlkDef::Save(pStreamW* parent) {
    FncBlkDef::Save(parent);
    pStreamWChild w(parent, 1109, kVersion);
    WriteInput(&w, input1);
    WriteInputWithKind(&w, input2);
    w.WriteU32(param);
}

void PWMFncBlkDef::GetInputPins(InputPinList* out) {
    SetPins(out, {{1, 0.5, input1}, {4, 0.5, input2}});
}

void PWMFncBlkDef::RenameInputSource(const char* oldName, const char* newName) {
    RenameInputSources({&input1, &input2}, oldName, newName);
}

LVDFncBlkDef::LVDFncBlkDef(const char* n)
    : FncBlkDef(kBlockLVD, n), input1(kNoSource, 0.0, 1), input2("", 0.0, 0) {}

LVDFncBlkDef::LVDFncBlkDef(pStreamR* blockRecord) : FncBlkDef(blockRecord) {
    pStreamR own(blockRecord);
    ReadInput(&own, &input1);
    ReadInput(&own, &input2);
    if (own.Version() >= 105) own.Read32(&param);
}

void LVDFncBlkDef::Save(pStreamW* parent) {
    FncBlkDef::Save(parent);
    pStreamWChild w(parent, 1110, kVersion);
    WriteInput(&w, input1);
    WriteInput(&w, input2);
    w.WriteU32(param);
}

void LVDFncBlkDef::GetInputPins(InputPinList* out) {
    SetPins(out, {{1, 0.5, input1}, {4, 0.5, input2}});
}

void LVDFncBlkDef::RenameInputSource(const char* oldName, const char* newName) {
    RenameInputSources({&input1, &input2}, oldName, newName);
}

PULFncBlkDef::PULFncBlkDef(const char* n)
    : FncBlkDef(kBlockPUL, n), input1(kNoSource, 0.0, 1), input2("", 10.0, 0) {}

PULFncBlkDef::PULFncBlkDef(pStreamR* blockRecord) : FncBlkDef(blockRecord) {
    pStreamR own(blockRecord);
    // Records before 104 hold the first input in an older form, while the fields after it are laid
    // out alike in both cases.
    if (own.Version() < 104)
        ReadLegacyInput(&own, &input1);
    else
        ReadInput(&own, &input1);
    ReadInputWithKind(&own, &input2);
    own.Read32(&param1);
    own.Read32(&param2);
}

void PULFncBlkDef::Save(pStreamW* parent) {
    FncBlkDef::Save(parent);
    pStreamWChild w(parent, 1110, kVersion);  // written under LVD's tag
    WriteInput(&w, input1);
    WriteInputWithKind(&w, input2);
    w.WriteU32(param1);
    w.WriteU32(param2);
}

void PULFncBlkDef::GetInputPins(InputPinList* out) {
    SetPins(out, {{1, 0.5, input1}, {4, 0.5, input2}});
}

void PULFncBlkDef::RenameInputSource(const char* oldName, const char* newName) {
    RenameInputSources({&input1, &input2}, oldName, newName);
}

// --- CTR ---

CTRFncBlkDef::CTRFncBlkDef(pStreamR* blockRecord) : FncBlkDef(blockRecord) {
    pStreamR own(blockRecord);
    // The two inputs are bare 16-byte names, with no constant value or connected mark beside them.
    // That is why they are renamed with RenamePlainSource and not with the list form used by other
    // blocks.
    ReadName16(&own, input1);
    ReadName16(&own, input2);
    own.Read32(&param1);
    own.Read32(&param2);
    if (own.Version() >= 118) own.Read8(&settable);
}

void CTRFncBlkDef::Save(pStreamW* parent) {
    FncBlkDef::Save(parent);
    pStreamWChild w(parent, 1112, kVersion);
    WriteName16(&w, input1);
    WriteName16(&w, input2);
    w.WriteU32(param1);
    w.WriteU32(param2);
    w.WriteU8(settable);
}

void CTRFncBlkDef::GetInputPins(InputPinList* out) {
    SetPins(out, {{1, 0.5, input1}, {4, 0.5, input2}});
}

void CTRFncBlkDef::RenameInputSource(const char* oldName, const char* newName) {
    RenamePlainSource(input1, oldName, newName);
    RenamePlainSource(input2, oldName, newName);
}

// --- SCAN ---

SCANFncBlkDef::SCANFncBlkDef(pStreamR* blockRecord) : FncBlkDef(blockRecord) {
    pStreamR own(blockRecord);
    ReadInput(&own, &input1);
    // Older scan records have one input; the other two then keep the values 1.0 and 2.0 from the
    // class definition.
    if (own.Version() >= 108) {
        ReadInput(&own, &input2);
        ReadInput(&own, &input3);
    }
}

void SCANFncBlkDef::Save(pStreamW* parent) {
    FncBlkDef::Save(parent);
    pStreamWChild w(parent, 1130, kVersion);
    WriteInput(&w, input1);
    WriteInput(&w, input2);
    WriteInput(&w, input3);
}

void SCANFncBlkDef::GetInputPins(InputPinList* out) {
    SetPins(out, {{1, 0.33, input1}, {8, 0.2, input2}, {8, 0.4, input3}});
}

void SCANFncBlkDef::RenameInputSource(const char* oldName, const char* newName) {
    RenameInputSources({&input1, &input2, &input3}, oldName, newName);
}

// --- STA ---

STAFncBlkDef::STAFncBlkDef(pStreamR* blockRecord) : FncBlkDef(blockRecord) {
    pStreamR own(blockRecord);
    ReadInput(&own, &input1);
    ReadInputWithKind(&own, &input2);
    ReadInputWithKind(&own, &input3);
    // The stages are interleaved in the file as A0, B0, A1, B1 and so on, not as one array after
    // the other.
    for (int i = 0; i < 16; ++i) {
        ReadInput(&own, &stageInputA[i]);
        ReadInput(&own, &stageInputB[i]);
    }
    ReadInputWithKind(&own, &input4);
    ReadInput(&own, &input5);
    ReadInput(&own, &input6);
    for (uint8_t& f : stageFlags) own.Read8(&f);
    // Older records leave the trigger empty and param at 0. Save writes both and so states version
    // 122.
    if (own.Version() >= 122) {
        ReadName16(&own, trigger);
        own.Read32(&param);
    }
}

void STAFncBlkDef::Save(pStreamW* parent) {
    FncBlkDef::Save(parent);
    pStreamWChild w(parent, 1141, 122);
    WriteInput(&w, input1);
    WriteInputWithKind(&w, input2);
    WriteInputWithKind(&w, input3);
    for (int i = 0; i < 16; ++i) {
        WriteInput(&w, stageInputA[i]);
        WriteInput(&w, stageInputB[i]);
    }
    WriteInputWithKind(&w, input4);
    WriteInput(&w, input5);
    WriteInput(&w, input6);
    for (uint8_t f : stageFlags) w.WriteU8(f);
    WriteName16(&w, trigger);
    w.WriteU32(param);
}

void STAFncBlkDef::GetInputPins(InputPinList* out) {
    SetPins(out, {{1, 0.1, input1},
                  {8, 0.4, input2},
                  {8, 0.6, input3},
                  {8, 0.8, input4},
                  {8, 0.9, input5},
                  {8, 0.95, input6},
                  {4, 0.9, trigger}});
    // Only stage inputs that are connected and name a source get a pin, so the number of pins
    // varies from block to block.
    auto used = [](const BlockInputRef& in) { return in.connected && in.source[0]; };
    int a = 0, b = 0;
    for (int i = 0; i < 16; ++i) {
        // A true result adds 1. This first pass has to finish before any pin is placed, since the
        // spacing depends on the totals.
        a += used(stageInputA[i]);
        b += used(stageInputB[i]);
    }
    int ka = 0, kb = 0;
    for (int i = 0; i < 16; ++i) {
        // With three used A inputs the step is 1/4, giving 0.275, 0.5 and 0.725. Three used B
        // inputs land 0.1 lower, at 0.175, 0.4 and 0.625. Unused stages leave no gap because the
        // counters move only for used ones.
        if (used(stageInputA[i])) AddPin(out, 1, ++ka * (1.0 / (a + 1)) * 0.9 + 0.05, stageInputA[i]);
        if (used(stageInputB[i])) AddPin(out, 4, ++kb * (1.0 / (b + 1)) * 0.9 - 0.05, stageInputB[i]);
    }
}

void STAFncBlkDef::RenameInputSource(const char* oldName, const char* newName) {
    RenameInputSources({&input1, &input2, &input3, &input4, &input5, &input6}, oldName, newName);
    // The leading :: is needed: inside this class the plain name means the member function, which
    // hides the free function that renames one input.
    for (int i = 0; i < 16; ++i) {
        ::RenameInputSource(stageInputA[i], oldName, newName);
        ::RenameInputSource(stageInputB[i], oldName, newName);
    }
    RenamePlainSource(trigger, oldName, newName);
}
