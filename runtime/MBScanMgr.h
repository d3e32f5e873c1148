#pragma once
// The Modbus scan manager of a comm port: remote-value blocks subscribe plain Modbus reads (a coil,
// a discrete input, a holding or an input register of any slave on the port); the port's scanner
// calls ScanStep again and again in the Modbus phase of each cycle, and each step reads one record.
// Readers fetch the last value and its time at any time.
//
// The record list changes under the manager's leaf mutex, never held while a request is on the line.

#include <cstdint>
#include <set>

#include "device_access/ovNet.h"

struct MBScanKey {
    int32_t device = 0;
    int32_t function = 3;    // 1 coils, 2 discrete inputs, 3 holding registers, 4 input registers
    int32_t mbRegister = 1;  // counting from 1
    int32_t formatCode = 0;
    char comm[256] = {};
    uint8_t registerFlag = 0;  // 1: stop reading once the device has had a comm error
};

// Comm name, device, function and register name a record; format code and flag do not.
bool SameMBScanKey(const MBScanKey& a, const MBScanKey& b);
struct MBScanKeyLess {
    bool operator()(const MBScanKey& a, const MBScanKey& b) const;
};
using MBScanKeySet = std::set<MBScanKey, MBScanKeyLess>;

// True for the read functions 1-4, the only ones a scan record sends.
bool IsMBReadFunction(int32_t function);

class MBScanMgr {
public:
    virtual ~MBScanMgr() = default;
    // One step; false when this cycle's pass is over.
    virtual bool ScanStep(ovNet* net) = 0;
    // A key whose function is not a read (1-4) is refused with a message and reads nothing.
    virtual void Subscribe(uint32_t subscriber, MBScanKey key) = 0;
    virtual void SubscribeAll(uint32_t subscriber, const MBScanKeySet& keys) = 0;
    virtual void Unsubscribe(uint32_t subscriber) = 0;
    // False (outputs untouched) when no record holds the key. *time is 0 until a reply has given the
    // record a value, so that a register never read is not taken for a fresh 0.
    virtual bool GetValue(int32_t* value, uint64_t* time, const MBScanKey* key) = 0;
};

MBScanMgr* CreateMBScanMgr();

// Decodes a read reply for `function` into *value; 0 good, else 101 with the reason in *text
// (256 bytes). Exposed for the fuzz target.
int32_t DecodeMBReadReply(MBResult* result, int32_t function, int32_t* value, char* text);
