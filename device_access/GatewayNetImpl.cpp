#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "device_access/GatewayNet.h"
#include "device_access/OwedAnswer.h"
#include "device_access/ReadOnlyRequest.h"
#include "device_access/ReplyDeadline.h"
#include "device_access/StoppableNet.h"
#include "device_access/TcpTransportLink.h"
#include "tools/tools_src/Clock.h"
#include "tools/tools_src/StatusText.h"
#include "transports/modbus_tcp/ModbusTcp.h"

namespace {

constexpr uint32_t kConnectLimitMs = 2000;
constexpr uint32_t kReplyWaitMs = 5000;
// The exception a gateway answers with when the device behind it gave no answer in the gateway's time.
constexpr uint8_t kGatewayTargetNoAnswer = 0x0B;

// The gateway's own reply that the device did not answer: the device may still answer later.
bool IsGatewayNoAnswer(const MBResult& reply) {
    return reply.PduLength() >= 2 && (reply.Pdu()[0] & 0x80) && reply.Pdu()[1] == kGatewayTargetNoAnswer;
}

class GatewayNetImpl : public GatewayNet, public ErrorHandler, private OwedAnswer::Link {
public:
    GatewayNetImpl() {
        endpoint_.Set("localhost", 502);
        const char* ignored = nullptr;
        endpoint_.Resolve(&ignored);
    }
    ~GatewayNetImpl() override { Drop(); }

    void Configure(const char* host, int32_t port) override {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        // What one gateway showed says nothing of another.
        if (std::strcmp(host ? host : "", endpoint_.Host()) != 0 || port != endpoint_.Port()) owed_.Forget();
        endpoint_.Set(host, port);
        connected_ = false;
    }

    // Connects before the request goes out, which may take up to 2 s; the job's stop ends the connect.
    MBResult* Prepare(const PendingRequest& request, WaitableEvent*) override {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        // A raw frame is not offered: nothing to ready.
        if (request.address < 0) return nullptr;
        if (MBResult* refused = Refusal(request.address, request.pdu, request.length, request.expectReply))
            return refused;
        return Connect() ? nullptr : new MBResultError(kMBNotSent, ErrorText());
    }

    // The time-out argument is not used: every reply is waited for 5000 ms.
    MBResult* Exchange(int32_t address, const uint8_t* pdu, int32_t length, uint8_t expectReply,
                       int32_t) override {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        if (MBResult* refused = Refusal(address, pdu, length, expectReply != 0)) return refused;
        if (!expectReply) {
            owed_.SentWithoutReply(address, pdu, length);
            return Ask(address, pdu, length, false);
        }
        if (!owed_.Guarding()) return AskOnce(address, pdu, length);
        return owed_.Transact(*this, address, pdu, length);
    }

    uint32_t DroppedFrames() override {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        return droppedFrames_;
    }

    const uint8_t* LastTx(int32_t* length) override {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        if (length) *length = static_cast<int32_t>(tx_.length);
        return tx_.frame;
    }
    const uint8_t* LastRx(int32_t* length) override {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        if (length) *length = rxLength_;
        return rx_;
    }
    // The connection stays.
    void Close() override {}
    void Lock() override { lock_.lock(); }
    void Unlock() override { lock_.unlock(); }
    const char* Describe() override {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        return endpoint_.DottedText();
    }

private:
    // A request the transport does not send: the failure; null for one it may send.
    MBResult* Refusal(int32_t address, const uint8_t* pdu, int32_t length, bool expectReply) {
        if (!TransportAddressAllowed(address, expectReply ? 1 : 0)) {
            SetError(address == 0
                         ? "Gateway(%s:%d) Address 0 is a broadcast, which gets no reply: nothing was sent"
                         : "Gateway(%s:%d) Device address %d is outside 1 to 247: nothing was sent",
                     endpoint_.Host(), endpoint_.Port(), address);
            return new MBResultError(kMBNotSent, ErrorText());
        }
        if (length < 0 || length > kModbusTcpPduMax || (length > 0 && !pdu)) {
            SetError("Gateway(%s:%d) Put Error:invalid Modbus PUD length", endpoint_.Host(),
                     endpoint_.Port());
            return new MBResultError(kMBError, ErrorText());
        }
        return nullptr;
    }

    // Sends the request once and, when `expectReply`, takes the reply with its transaction id: the
    // reply, a time-out or a failure, after which the connection is dropped (the stream may hold the
    // rest of a late reply: the next request connects anew). Null when no reply is expected. A
    // connection the gateway closed while it was idle is seen before the request goes out, and the
    // request goes on a new one. So does a read whose connection turns out dead only when the request
    // reaches the gateway's side (a gateway restarted without a close, or one that closed with the
    // request unread answers it with a reset, before anything else came): no gateway took it. A
    // write is not sent again: a gateway that ends a connection with a reset after it took the
    // request cannot be told from one that never took it.
    MBResult* Ask(int32_t address, const uint8_t* pdu, int32_t length, bool expectReply) {
        const uint32_t droppedBefore = droppedFrames_;
        resetBeforeAnyByte_ = false;
        MBResult* result = AskOnConnection(address, pdu, length, expectReply);
        if (!resetBeforeAnyByte_ || droppedFrames_ != droppedBefore || !IsReadOnlyRequest(pdu, length))
            return result;
        delete result;
        return AskOnConnection(address, pdu, length, expectReply);
    }

    MBResult* AskOnConnection(int32_t address, const uint8_t* pdu, int32_t length, bool expectReply) {
        if (!Connect()) return new MBResultError(kMBNotSent, ErrorText());
        if (socket_->PeerClosed()) {
            Drop();
            if (!Connect()) return new MBResultError(kMBNotSent, ErrorText());
        }
        const uint16_t id = nextId_;
        nextId_ = NextMbapTransactionId(nextId_);
        const char* error = nullptr;
        rxLength_ = 0;
        if (expectReply) askedMs_ = ActiveClock().SteadyMs();
        if (!socket_->Send(id, static_cast<uint8_t>(address), pdu, length, &error, &tx_)) {
            SetError("Gateway(%s:%d) Put Error:%s", endpoint_.DottedText(), endpoint_.Port(), error);
            Drop();
            return new MBResultError(kMBError, ErrorText());
        }
        if (!expectReply) return nullptr;
        MBResult* result = AwaitReply(id);
        rxLength_ = std::min(result->FrameLength(), kModbusTcpFrameMax);
        if (rxLength_ > 0) std::memcpy(rx_, result->FrameData(), static_cast<size_t>(rxLength_));
        if (result->Status() != kMBComplete) {
            SetError("%s", result->ErrorText());
            resetBeforeAnyByte_ = socket_->ResetBeforeAnyByte();
            Drop();
            // The device's answer may still come, and a gateway may hand it to a later request.
            if (result->Status() == kMBTimeout) owed_.NoReplyInOurTime(address, pdu, length);
        }
        askedId_ = id;
        return result;
    }

    // A frame of another transaction id answers another request (a late or repeated reply, the answer
    // to a request sent without a wait): dropped, and the wait goes on within the one reply time. One
    // with the id of the request answered before shows a gateway that sends a request more than one
    // reply. The frame with this request's id is its reply, judged as every reply is.
    MBResult* AwaitReply(uint16_t id) {
        const ReplyDeadline deadline(kReplyWaitMs);
        for (;;) {
            const uint32_t left = deadline.LeftMs();
            if (left == 0) return new MBResultNetTimeout;
            MBResult* result = socket_->Receive(left);
            if (result->Status() != kMBComplete || result->TransactionId() == id) return result;
            ++droppedFrames_;
            if (result->TransactionId() == askedId_) owed_.HandOverSeen();
            delete result;
        }
    }

    // Sends the request and takes its reply. What a complete reply tells of the gateway: its "did not
    // answer" leaves an answer owed; a read answered may go with a later request; a reply under this
    // request's id that does not answer it (Transact fails it as a bad frame) leaves a gateway not
    // trusted with the next request.
    MBResult* AskOnce(int32_t address, const uint8_t* pdu, int32_t length) override {
        MBResult* result = Ask(address, pdu, length, true);
        taken_ = result->Status() == kMBComplete ? Taken::kGatewayReply : Taken::kFailure;
        if (result->Status() != kMBComplete) return result;
        if (!ReplyAnswers(address, pdu, length, *result)) {
            Drop();
            owed_.HandOverSeen();
        } else if (IsGatewayNoAnswer(*result)) {
            // Under this request's id: the gateway had no late answer in hand to give it.
            taken_ = Taken::kOwnNoAnswer;
            owed_.GatewaySaidNoAnswer(address, pdu, length, askedMs_);
        } else if (!(result->Pdu()[0] & 0x80)) {
            owed_.Answered(askedMs_);
            if (IsReadOnlyRequest(pdu, length)) owed_.RememberRead(address, pdu, length);
        }
        return result;
    }
    Taken LastTaken() const override { return taken_; }
    // A reply's transaction id tells a stray one: it is dropped in the next request's wait.
    void DropWhatFollowsTheFirstReply() override {}
    void FrameDropped() override { ++droppedFrames_; }
    MBResult* Failure(int32_t status, const char* text) override {
        SetError("Gateway(%s:%d) %s", endpoint_.DottedText(), endpoint_.Port(), text);
        if (status == kMBOtherMaster) Drop();
        return new MBResultError(status, ErrorText());
    }

    // A connect looks at the job's stop before it starts and while it waits: once the stop is set
    // it fails "Stopped: not sent".
    bool Connect() {
        if (socket_ && connected_) return true;
        Drop();
        WaitableEvent* stop = StopOfThisRequest();
        if (StopIsSet(stop)) {
            SetError("%s", kStoppedNotSentText);
            return false;
        }
        if (endpoint_.Port() < 1 || endpoint_.Port() > 65535) {
            SetError("Gateway(%s:%d) Connect Error:the TCP port must be 1 to 65535", endpoint_.Host(),
                     endpoint_.Port());
            return false;
        }
        const char* error = nullptr;
        if (!endpoint_.Resolve(&error)) {
            SetError("Connect Error: %s", error);
            return false;
        }
        const int fd = endpoint_.Connect(kConnectLimitMs, stop, &error);
        if (fd < 0) {
            if (StopIsSet(stop))
                SetError("%s", kStoppedNotSentText);
            else
                SetError("Gateway(%s:%d) Connect Error:%s", endpoint_.DottedText(), endpoint_.Port(), error);
            return false;
        }
        socket_.reset(CreateMBSocket(CreateTcpSocket(fd)));
        connected_ = true;
        return true;
    }

    void Drop() {
        socket_.reset();
        connected_ = false;
    }

    std::recursive_mutex lock_;
    std::unique_ptr<MBSocket> socket_;
    TransportEndpoint endpoint_;
    uint8_t rx_[kModbusTcpFrameMax] = {};
    int32_t rxLength_ = 0;
    MBSentFrame tx_ = {};
    uint16_t nextId_ = 1;
    // The id of the last request that awaited its reply, and when it went out (active clock).
    uint16_t askedId_ = 0;
    uint64_t askedMs_ = 0;
    uint32_t droppedFrames_ = 0;
    // The last reply wait ended on a reset before any byte came.
    bool resetBeforeAnyByte_ = false;
    bool connected_ = false;
    OwedAnswer owed_;
    Taken taken_ = Taken::kFailure;  // what AskOnce took last
};

}  // namespace

GatewayNet* CreateGatewayNet() {
    return new GatewayNetImpl;
}
