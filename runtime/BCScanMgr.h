#pragma once
// The BC scan manager of a physical comm port: devices whose remote-value blocks take their value from
// a block of the controller's internal device subscribe those bindings while they are scanned; in the
// BC phase of each cycle the port sends one binding per step as an unanswered device write (function
// 70, sub-command 13) from the controller's own address. A binding that several devices need is sent
// once per pass.
//
// The entry list changes under the manager's leaf mutex, never held while a value is read or sent.

#include <cstdint>
#include <vector>

#include "device_access/ovNet.h"

class RTdata;

struct BCBinding {
    uint32_t source = 0;  // the source device's address; 0 is the controller's internal device
    char comm[256] = {};
    char block[256] = {};
    uint32_t reg = 0;  // only the low 16 bits are sent
};

bool SameBCBinding(const BCBinding& a, const BCBinding& b);
using BCBindingList = std::vector<BCBinding>;

class BCScanMgr {
public:
    virtual ~BCScanMgr() = default;
    // Sends at most one binding; false when the pass over the entries is complete (the next step
    // starts the next pass). True also when the binding could not be read or sent.
    virtual bool ScanStep(ovNet* net) = 0;
    // Adds the subscriber to every given binding, making entries for new ones.
    virtual void SubscribeAll(uint32_t id, const BCBindingList& bindings) = 0;
    // Removes the subscriber everywhere; entries nobody needs any more go.
    virtual void Unsubscribe(uint32_t id) = 0;
};

// `rtdata` reads the source values and the controller's own address; it may be null.
BCScanMgr* CreateBCScanMgr(RTdata* rtdata);

class DeviceDef;
// One binding for every remote-value block of the device whose source is an internal-device block.
BCBindingList CollectBCBindings(DeviceDef* def);

// The request that sends `value` to register `reg` (8 bytes).
void MakeBCWritePdu(uint32_t reg, float value, uint8_t pdu[8]);
