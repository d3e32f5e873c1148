#pragma once
// The parts of a stand-in transport that a test or fuzz target has no use for: no frame trace, nothing
// to close and no lock. `Interface` is ovNet or one of its extensions (CommNet).

#include <cstdint>

#include "device_access/ovNet.h"

template <class Interface = ovNet>
class TracelessNet : public Interface {
public:
    const uint8_t* LastTx(int32_t* length) override {
        *length = 0;
        return nullptr;
    }
    const uint8_t* LastRx(int32_t* length) override {
        *length = 0;
        return nullptr;
    }
    void Close() override {}
    void Lock() override {}
    void Unlock() override {}
};
