/*
 * Loads and saves the value-carrying function blocks and fills in their units and ranges. Each
 * load constructor lets FncBlkDef read first and then opens a reader on the same block record for
 * the fields of its class. Save mirrors this: the base goes first, then a child record under the
 * same parent. The fields carry no names in the record, so the order of reads and writes must stay
 * the same on both sides.
 */
#include "project_model/ValueBlocks.h"

#include "project_model/RecordReading.h"
#include "project_model/TextFields.h"
#include "tools/tools_src/RecordStream.h"
#include "tools/tools_src/TextBasics.h"

using namespace blockrec;

namespace {

// Format index 1 is "%4.1f", so 21.46 shows as 21.5. The states are left alone.
void SetWeatherDefaults(ValueFormat& f) {
    CopyField(f.units, "oC");
    f.formatIndex = 1;
    f.min = -20.0f;
    f.max = 30.0f;
}

}  // namespace

AVFncBlkDef::AVFncBlkDef(pStreamR* blockRecord) : FncBlkDef(blockRecord) {
    pStreamR own(blockRecord);
    own.Read8(&flag);
    own.Read32(&param);
}

void AVFncBlkDef::Save(pStreamW* parent) {
    FncBlkDef::Save(parent);
    pStreamWChild w(parent, 1105, kVersion);
    w.WriteU8(flag);
    w.WriteU32(param);
}

DVFncBlkDef::DVFncBlkDef(pStreamR* blockRecord) : FncBlkDef(blockRecord) {
    pStreamR own(blockRecord);
    own.Read8(&flag1);
    own.Read8(&flag2);
}

void DVFncBlkDef::Save(pStreamW* parent) {
    FncBlkDef::Save(parent);
    pStreamWChild w(parent, 1106, kVersion);
    w.WriteU8(flag1);
    w.WriteU8(flag2);
}

SYSFncBlkDef::SYSFncBlkDef(pStreamR* blockRecord) : FncBlkDef(blockRecord) {
    pStreamR own(blockRecord);
    own.Read32(&diagIndex);
}

void SYSFncBlkDef::Save(pStreamW* parent) {
    FncBlkDef::Save(parent);
    pStreamWChild w(parent, 1113, kVersion);
    w.WriteI32(diagIndex);
}

// Copies the scale field by field and keeps the block's states, unlike Assign. A point without a
// scale changes just the index. kDeviceAddressDiagPoint, for example, gives empty units, format 0,
// range 1 to 254 and index 0.
void SYSFncBlkDef::SetDiagPoint(const DiagPoint& point) {
    if (point.index < 0) return;
    if (point.scale) {
        CopyField(valueFormat.units, point.scale->units);
        valueFormat.formatIndex = point.scale->formatIndex;
        valueFormat.min = point.scale->min;
        valueFormat.max = point.scale->max;
    }
    diagIndex = point.index;
}

RTCFncBlkDef::RTCFncBlkDef(pStreamR* blockRecord) : FncBlkDef(blockRecord) {
    pStreamR own(blockRecord);
    own.Read32(&timeField);
}

void RTCFncBlkDef::Save(pStreamW* parent) {
    FncBlkDef::Save(parent);
    pStreamWChild w(parent, 1132, kVersion);
    w.WriteU32(timeField);
}

// The field number is the position in kScales, so the rows must keep their order. Field 3 gives
// "Hr" from 0 to 23; fields 7 and 8 cover a whole day in minutes (1440) and seconds (86400).
void RTCFncBlkDef::SetTimeField(uint32_t field) {
    struct FieldScale {
        const char* units;
        float min, max;
    };
    static const FieldScale kScales[9] = {{"Yr", 2000, 2050}, {"Mo", 1, 12},    {"Day", 1, 31},
                                          {"Hr", 0, 23},      {"Min", 0, 59},   {"Sec", 0, 59},
                                          {"WDay", 1, 7},     {"Min", 0, 1440}, {"Sec", 0, 86400}};
    if (field >= 9) return;
    // Assign replaces the whole format, so named states the block had are dropped.
    valueFormat.Assign(ValueFormat(kScales[field].units, 0, kScales[field].min, kScales[field].max));
    timeField = field;
}

WVFncBlkDef::WVFncBlkDef(const char* n) : FncBlkDef(kBlockWV, n) {
    SetWeatherDefaults(valueFormat);
}

WVFncBlkDef::WVFncBlkDef(pStreamR* blockRecord) : FncBlkDef(blockRecord) {
    pStreamR own(blockRecord);
    own.Read32(&selector);
    ReadFixedText(own, location);
    // Records below version 112 end without the flag, which then keeps its default of 0.
    if (own.Version() >= 112) own.Read8(&flag);
}

void WVFncBlkDef::Save(pStreamW* parent) {
    FncBlkDef::Save(parent);
    pStreamWChild w(parent, 1127, kVersion);
    w.WriteU32(selector);
    // The whole field is written, padding included, so the flag after it stays at a fixed place.
    w.WriteBytes(location, 64);
    w.WriteU8(flag);
}

WFVFncBlkDef::WFVFncBlkDef(const char* n) : FncBlkDef(kBlockWFV, n) {
    SetWeatherDefaults(valueFormat);
}

WFVFncBlkDef::WFVFncBlkDef(pStreamR* blockRecord) : FncBlkDef(blockRecord) {
    pStreamR own(blockRecord);
    own.Read32(&selector);
    ReadFixedText(own, location);
    // Stored after the location, although the class declares it before.
    own.Read32(&selector2);
    if (own.Version() >= 112) own.Read8(&flag);
}

void WFVFncBlkDef::Save(pStreamW* parent) {
    FncBlkDef::Save(parent);
    // The tag does not tell the two layouts apart: this one holds four more bytes, selector2,
    // ahead of the flag. The reader has to know the block type beforehand.
    pStreamWChild w(parent, 1127, kVersion);  // written under WV's tag
    w.WriteU32(selector);
    w.WriteBytes(location, 64);
    w.WriteU32(selector2);
    w.WriteU8(flag);
}
