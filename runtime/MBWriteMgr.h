#pragma once
// The Modbus write manager of a comm port: remote-value write blocks subscribe a write record (one
// coil or one holding register of any slave on the port) and hand it values; the port's scanner
// calls WriteStep in the write phase of each cycle, and each step writes at most one due record.
//
// The record list changes under the manager's leaf mutex, never held while a request is on the line.

#include <cstdint>

#include "device_access/ovNet.h"

struct MBWriteKey {
    int32_t device = 0;      // 0 is the broadcast address
    int32_t function = 6;    // 5 write single coil, 6 write single register
    int32_t mbRegister = 1;  // counting from 1
    int32_t formatCode = 0;
    char comm[256] = {};
    // Broadcast (device 0) is written only when the definition asks for it with this flag.
    uint8_t allowBroadcast = 0;
};

bool SameMBWriteKey(const MBWriteKey& a, const MBWriteKey& b);

// The value of a record that has not been given one.
constexpr int32_t kMBNoWriteValue = static_cast<int32_t>(0x80000002u);

class MBWriteMgr {
public:
    virtual ~MBWriteMgr() = default;
    // One step; false when this cycle's pass is over.
    virtual bool WriteStep(ovNet* net) = 0;
    // A key whose function is not 5 or 6, or a broadcast key without allowBroadcast, is refused with
    // a message and writes nothing.
    virtual void Subscribe(uint32_t subscriber, const MBWriteKey* key) = 0;
    virtual void Unsubscribe(uint32_t subscriber) = 0;
    // False when no record holds the key.
    virtual bool SetValue(int32_t value, const MBWriteKey* key) = 0;
    // False (outputs untouched) when no record holds the key.
    virtual bool GetState(uint8_t* done, uint64_t* time, const MBWriteKey* key) = 0;
};

MBWriteMgr* CreateMBWriteMgr();

// Checks the echo of a write of `value` to `mbRegister` with `function`; 0 good, else 101 with the
// reason in *text (256 bytes). Exposed for the fuzz target.
int32_t CheckMBWriteEcho(MBResult* result, int32_t function, int32_t mbRegister, int32_t value, char* text);
