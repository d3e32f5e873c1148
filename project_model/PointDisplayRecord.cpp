/*
 * Stores and reads the display settings of one point and converts its names to and from a
 * PointAddress. The device address is kept as text in the record and as a number in the address,
 * so both conversions go through decimal digits. Write and Read must list the fields in the same
 * order.
 */
#include "project_model/PointDisplayRecord.h"

#include <cstdio>
#include <cstdlib>

#include "project_model/PointAddress.h"
#include "project_model/TextFields.h"
#include "tools/tools_src/RecordStream.h"

namespace {
constexpr uint32_t kPointRecordType = 8005;
constexpr uint32_t kPointRecordVersion = 202;
}  // namespace

void PointDisplayRecord::Write(pStreamW* parent) const {
    pStreamWChild w(parent, kPointRecordType, kPointRecordVersion);
    w.WriteString(controllerName);
    w.WriteString(commName);
    w.WriteString(deviceAddress);
    w.WriteString(blockName);
    w.WriteString(units);
    w.WriteI32(formatIndex);
    w.WriteFloat(rangeMin);
    w.WriteFloat(rangeMax);
    w.WriteU8(valueFlag);
    w.WriteString(text);
    w.WriteString(label);
    w.WriteString(secondText);
    w.WriteU8(digital);
    w.WriteU8(secondFlag);
    w.WriteI32(settings.i[0]);
    w.WriteI32(settings.i[1]);
    w.WriteI32(settings.i[2]);
    w.WriteFloat(settings.f[0]);
    w.WriteFloat(settings.f[1]);
    w.WriteU8(thirdFlag);
    w.WriteFloat(timeSpan);
    w.WriteU8(followDefinition);
    w.WriteU8(fourthFlag);
    w.WriteString(thirdText);
    w.WriteU8(flags[0]);
    w.WriteU8(flags[1]);
    // The number of values is not stored, so the length of this array is part of the record's
    // format.
    for (int32_t v : values) w.WriteI32(v);
}

void PointDisplayRecord::Read(pStreamR* parent) {
    pStreamR r(parent);
    r.ReadString(controllerName, sizeof controllerName);
    r.ReadString(commName, sizeof commName);
    r.ReadString(deviceAddress, sizeof deviceAddress);
    r.ReadString(blockName, sizeof blockName);
    r.ReadString(units, sizeof units);
    r.Read32(&formatIndex);
    r.Read32(&rangeMin);
    r.Read32(&rangeMax);
    r.Read8(&valueFlag);
    r.ReadString(text, sizeof text);
    r.ReadString(label, sizeof label);
    r.ReadString(secondText, sizeof secondText);
    r.Read8(&digital);
    r.Read8(&secondFlag);
    // These 20 bytes were written as three integers and two floats, so settings must hold exactly
    // these, in that order and without padding.
    r.ReadBytes(&settings, sizeof settings);
    r.Read8(&thirdFlag);
    r.Read32(&timeSpan);
    r.Read8(&followDefinition);
    r.Read8(&fourthFlag);
    r.ReadString(thirdText, sizeof thirdText);
    r.Read8(&flags[0]);
    r.Read8(&flags[1]);
    // Records before version 201 end without the values, which then keep what they held before the
    // call.
    if (r.Version() >= 201)
        for (int32_t& v : values) r.Read32(&v);
}

void PointDisplayRecord::SetNamesFrom(const PointAddress& address) {
    CopyField(controllerName, address.controllerName);
    CopyField(commName, address.commName);
    char number[16];
    std::snprintf(number, sizeof number, "%d", address.deviceAddress);
    CopyField(deviceAddress, number);
    CopyField(blockName, address.blockName);
}

// Text without leading digits converts to 0, which Init takes as no device. Such a record gives a
// channel-level address without a block name, so it cannot equal a block-level one.
PointAddress PointDisplayRecord::Address() const {
    PointAddress a;
    a.Init(controllerName, commName, static_cast<int32_t>(std::strtol(deviceAddress, nullptr, 10)),
           blockName);
    return a;
}
