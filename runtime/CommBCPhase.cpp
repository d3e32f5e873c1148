// The scanner's BC phase: one binding per step. The source value is read through the controller
// before the port's comm lock is taken (the internal device has its own port lock, and two port
// locks are never held together), so the line is locked for the send alone.

#include "runtime/CommPortCore.h"

namespace {

// The port's line with its comm lock taken around each transaction.
class CommLockedNet : public ovNet {
public:
    CommLockedNet(ovNet* line, std::mutex& commLock) : line_(line), commLock_(commLock) {}

    MBResult* Exchange(int32_t address, const uint8_t* pdu, int32_t length, uint8_t expectReply,
                       int32_t timeoutMs) override {
        CommLockHold hold(commLock_);
        return line_->Transact(address, pdu, length, expectReply, timeoutMs);
    }
    MBResult* RawTransact(const uint8_t* frame, int32_t length, uint8_t expectReply,
                          int32_t timeoutMs) override {
        CommLockHold hold(commLock_);
        return line_->RawTransact(frame, length, expectReply, timeoutMs);
    }
    const uint8_t* LastTx(int32_t* length) override { return line_->LastTx(length); }
    const uint8_t* LastRx(int32_t* length) override { return line_->LastRx(length); }
    void Close() override { line_->Close(); }
    void Lock() override { line_->Lock(); }
    void Unlock() override { line_->Unlock(); }
    const char* Describe() override { return line_->Describe(); }

private:
    ovNet* line_;
    std::mutex& commLock_;
};

}  // namespace

bool CommPortCore::StepBCScan() {
    if (!transport_) return bcScan->ScanStep(nullptr);
    CommLockedNet line(transport_.get(), commLock);
    return bcScan->ScanStep(&line);
}
