#pragma once
// Modbus to the field devices behind an ESP32-based controller: each request travels as the Dev32
// command BlocksDoMbTransaction, so everything written for a serial line works through the controller.

#include "device_access/ovNet.h"

class Dev32IntfImpl;

class ESP32ovNetImpl : public ovNet {
public:
    // The interface is not owned and must outlive the transport.
    explicit ESP32ovNetImpl(Dev32IntfImpl* intf) : intf_(intf) {}

    // The controller is told timeoutMs + 500 for its own line. A time-out comes back as status 2
    // with its text, a reply that cannot be told from another request's answer as status 7, a request
    // a stop kept back as status 4, any other failure as status 3.
    MBResult* Exchange(int32_t address, const uint8_t* pdu, int32_t length, uint8_t expectReply,
                       int32_t timeoutMs) override;
    MBResult* RawTransact(const uint8_t*, int32_t, uint8_t, int32_t) override { return nullptr; }
    const uint8_t* LastTx(int32_t* length) override;
    const uint8_t* LastRx(int32_t* length) override;
    void Close() override {}
    void Lock() override {}
    void Unlock() override {}
    const char* Describe() override { return "network controller"; }

private:
    int32_t FailureStatus() const;

    Dev32IntfImpl* intf_;
};
