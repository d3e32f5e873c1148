#pragma once
// What the remote value blocks share: binding a target block to a point address, the Modbus target's
// checks, and the register scale of a value format code.

#include <cstdint>

#include "project_model/PointAddress.h"

class DeviceDef;
struct RemoteInput;
struct StatusText;

// The point address of a target block. A target on the internal comm (any letter case), or any
// target of a device of hardware type 14, is addressed by name and is bound whether it exists or
// not; otherwise it is the block of that name on the sibling device of that address. False (out
// blank) when the sibling or its block is missing.
bool BindRemotePoint(DeviceDef* device, const RemoteInput& target, PointAddress* out);

// A Modbus target the managers can serve: a real register (they count from 1) on one device (address
// 0 would broadcast). False with the reason in *why (code 101005) otherwise.
bool CheckModbusTarget(const RemoteInput& target, const char* label, StatusText* why);

// The register scale factor of a value format code; 1 for a code outside the table.
float RegisterScaleOf(int32_t formatCode);

// Whole seconds from a time in a definition's unit (0 hours, 1 minutes, other seconds): hours and
// minutes capped at 200,000,000 s, seconds truncated toward zero and held inside 32 bits.
int32_t RemoteSecondsInUnit(float value, uint32_t unit);
// The maximum age of a value whose input has none.
constexpr int32_t kRemoteUnlimitedSeconds = 200000000;
