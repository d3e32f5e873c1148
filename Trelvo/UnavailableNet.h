#pragma once
// The transport of a communication method that this build does not carry yet: every request fails
// at once with a text that says so, and nothing is sent anywhere.

#include <string>

#include "device_access/ovNet.h"

class UnavailableNet : public ovNet {
public:
    // `what` names the transport: "The Ethernet gateway transport".
    explicit UnavailableNet(const char* what);
    MBResult* Transact(int32_t address, const uint8_t* pdu, int32_t length, uint8_t expectReply,
                       int32_t timeoutMs) override;
    const uint8_t* LastTx(int32_t* length) override;
    const uint8_t* LastRx(int32_t* length) override;
    void Close() override {}
    void Lock() override {}
    void Unlock() override {}
    const char* Describe() override { return text_.c_str(); }

private:
    std::string text_;
};
