/*
 * Plays a Modbus transport in memory. Exchange notes the request, then the scripted failure
 * counters, the expectReply flag and the handler of the address decide the result, in that order.
 * It holds the mutex while it touches the handlers and notes, but not while a handler runs. The
 * result is a new object returned by raw pointer.
 */
#include "tests/support/runtime/ScriptedOvNet.h"

namespace rttest {

namespace {

// A completed exchange that owns its bytes. Frame and PDU are the same buffer, with no unit id or
// checksum around it, and the pointers last as long as the object.
class ReplyResult : public MBResult {
public:
    ReplyResult(int32_t address, std::vector<uint8_t> pdu) : address_(address), pdu_(std::move(pdu)) {}
    const uint8_t* FrameData() const override { return pdu_.data(); }
    int32_t FrameLength() const override { return static_cast<int32_t>(pdu_.size()); }
    int32_t TransactionId() const override { return 0; }
    int32_t UnitId() const override { return address_; }
    const uint8_t* Pdu() const override { return pdu_.data(); }
    int32_t PduLength() const override { return static_cast<int32_t>(pdu_.size()); }
    int32_t Status() const override { return kMBComplete; }
    const char* ErrorText() const override { return ""; }

private:
    int32_t address_;
    std::vector<uint8_t> pdu_;
};

}  // namespace

void ScriptedOvNet::Answer(int32_t address, Handler handler) {
    std::lock_guard<std::mutex> guard(lock_);
    handlers_[address] = std::move(handler);
}

MBResult* ScriptedOvNet::Exchange(int32_t address, const uint8_t* pdu, int32_t length, uint8_t expectReply,
                                  int32_t) {
    std::vector<uint8_t> request(pdu, pdu + (length > 0 ? length : 0));
    Handler handler;
    {
        std::lock_guard<std::mutex> guard(lock_);
        sent_.push_back({address, request});
        lastTx_ = request;
        auto it = handlers_.find(address);
        // Copied out so that it runs without the lock: a handler may call Answer or Sent without a
        // deadlock.
        if (it != handlers_.end()) handler = it->second;
    }
    // Each failing call uses up one count. With notSent 1 and lineBusy 1, the first call is not
    // sent, the second finds the line busy and the third goes on. The last reply stays as it was.
    if (notSent.load() > 0) {
        --notSent;
        return new MBResultError(kMBNotSent, "not sent (scripted)");
    }
    if (lineBusy.load() > 0) {
        --lineBusy;
        return new MBResultError(kMBLineBusy, "RS485 line is busy");
    }
    if (otherMaster.load() > 0) {
        --otherMaster;
        return new MBResultError(kMBOtherMaster, "another master asked too");
    }
    if (!expectReply) return new ReplyResult(address, {});
    std::vector<uint8_t> reply = handler ? handler(request) : std::vector<uint8_t>();
    std::lock_guard<std::mutex> guard(lock_);
    lastRx_ = reply;
    // An address without a handler ends here too.
    if (reply.empty()) return new MBResultError(kMBTimeout, "no reply (scripted)");
    return new ReplyResult(address, std::move(reply));
}

const uint8_t* ScriptedOvNet::LastTx(int32_t* length) {
    *length = static_cast<int32_t>(lastTx_.size());
    return lastTx_.data();
}

const uint8_t* ScriptedOvNet::LastRx(int32_t* length) {
    *length = static_cast<int32_t>(lastRx_.size());
    return lastRx_.data();
}

std::vector<NetExchange> ScriptedOvNet::Sent() {
    std::lock_guard<std::mutex> guard(lock_);
    return sent_;
}

}  // namespace rttest
