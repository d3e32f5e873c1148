#pragma once
// The transport of the Ondrel comm kind: a serial transport of its own, always at 19200 baud, no parity
// and a 500 ms reply time-out, named by a port and a 16-bit identifier.

#include <memory>

#include "device_access/CommNetImpl.h"
#include "tools/tools_src/StatusText.h"

class OndrelNet : public ovNet {
public:
    virtual void Configure(const char* portName, int32_t identifier) = 0;
};

class OndrelNetImpl : public OndrelNet, public ErrorHandler {
public:
    // The serial transport behind it; null makes a CommNetImpl.
    OndrelNetImpl(const char* portName, int32_t identifier, std::unique_ptr<CommNet> serial = nullptr);

    void Configure(const char* portName, int32_t identifier) override;
    MBResult* Exchange(int32_t address, const uint8_t* pdu, int32_t length, uint8_t expectReply,
                       int32_t timeoutMs) override {
        return serial_->Transact(address, pdu, length, expectReply, timeoutMs);
    }
    const uint8_t* LastTx(int32_t* length) override { return serial_->LastTx(length); }
    const uint8_t* LastRx(int32_t* length) override { return serial_->LastRx(length); }
    void Close() override { serial_->Close(); }
    void Lock() override { serial_->Lock(); }
    void Unlock() override { serial_->Unlock(); }
    // "Ondrel(%s/%04x)".
    const char* Describe() override;

private:
    std::unique_ptr<CommNet> serial_;
    char description_[256] = {};
    char portName_[256] = {};
    int32_t identifier_ = 0;
};
