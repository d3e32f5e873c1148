#pragma once
// The whole command set of an ESP32-based device as one object: settings, status, identity,
// firmware, block values and images. It is destroyed through this class (or BlocksIntf).

#include "network_controller/esp32/BlocksIntf.h"
#include "network_controller/esp32/Dev32ConfigIntf.h"
#include "network_controller/esp32/Dev32OtaIntf.h"
#include "network_controller/esp32/Dev32StatusIntf.h"

class DEV32Net;

class Dev32Intf : public qdConfigIntf,
                  public qdStatusIntf,
                  public qdDevIDIntf,
                  public qdOtaIntf,
                  public BlocksIntf,
                  public qdOtaPICIntf {
public:
    ~Dev32Intf() override = default;

    // Keeps the transport (taking ownership, releasing the previous one) and receives its frames.
    virtual void SetTransport(DEV32Net* net) = 0;
    // The alive probe with a short wait; null when the device does not answer.
    virtual const AliveStatusRecord* IsAlive(const char** err) = 0;
};
