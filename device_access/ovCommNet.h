#pragma once
// The proxy a comm port puts in front of its transport: while the port uploads a program to one device
// or flashes its firmware, every other request to that device is refused at once, so that nothing
// interleaves with the upload. Program pages pass.

#include <atomic>
#include <memory>

#include "device_access/ovNet.h"

class ovCommNet : public ovNet {
public:
    static constexpr int32_t kNoBusyAddress = 9999;

    explicit ovCommNet(std::unique_ptr<ovNet> behind);

    // Set by the owning comm port from its own thread; read by every thread that transacts here.
    void SetBusyAddress(int32_t address) { busyAddress_.store(address); }
    ovNet* Behind() const { return behind_.get(); }

    MBResult* Exchange(int32_t address, const uint8_t* pdu, int32_t length, uint8_t expectReply,
                       int32_t timeoutMs) override;
    const uint8_t* LastTx(int32_t* length) override { return behind_->LastTx(length); }
    const uint8_t* LastRx(int32_t* length) override { return behind_->LastRx(length); }
    void Close() override { behind_->Close(); }
    void Lock() override { behind_->Lock(); }
    void Unlock() override { behind_->Unlock(); }
    const char* Describe() override { return behind_->Describe(); }

private:
    std::unique_ptr<ovNet> behind_;
    std::atomic<int32_t> busyAddress_{kNoBusyAddress};
};
