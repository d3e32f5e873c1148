/*
 * Builds filled-in scan and write keys, so that a test spells out only the device, function and
 * register it is about, with the comm name printed into the key's own buffer within that buffer's
 * size.
 */
#pragma once
// Scan and write keys of the Modbus managers' tests.

#include <cstdio>

#include "runtime/MBScanMgr.h"
#include "runtime/MBWriteMgr.h"
#include "tools/tools_src/TextBasics.h"

namespace rttest {

inline MBScanKey ScanKey(int32_t device, int32_t function, int32_t reg, const char* comm = "COM1",
                         uint8_t flag = 0) {
    MBScanKey key;
    key.device = device;
    key.function = function;
    key.mbRegister = reg;
    FormatText(key.comm, sizeof(key.comm), "%s", comm);
    key.registerFlag = flag;
    return key;
}

// Write keys sit on COM1 here; only scan keys can name another line.
inline MBWriteKey WriteKey(int32_t device, int32_t function, int32_t reg, uint8_t allowBroadcast = 0) {
    MBWriteKey key;
    key.device = device;
    key.function = function;
    key.mbRegister = reg;
    FormatText(key.comm, sizeof(key.comm), "%s", "COM1");
    key.allowBroadcast = allowBroadcast;
    return key;
}

}  // namespace rttest
