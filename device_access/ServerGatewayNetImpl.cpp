#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device_access/CopiedResult.h"
#include "device_access/OwedAnswer.h"
#include "device_access/ReadOnlyRequest.h"
#include "device_access/ReplyDeadline.h"
#include "device_access/ReplyFit.h"
#include "device_access/ServerGatewayNet.h"
#include "device_access/StoppableNet.h"
#include "device_access/TcpTransportLink.h"
#include "tools/tools_src/ByteOrder.h"
#include "tools/tools_src/Clock.h"
#include "tools/tools_src/Md5Hash.h"
#include "tools/tools_src/PeerText.h"
#include "tools/tools_src/StatusText.h"
#include "tools/tools_src/TextBasics.h"
#include "tools/tools_src/WaitableEvent.h"
#include "transports/shp/ShpFrame.h"
#include "transports/shp/ShpSocket.h"

namespace {

constexpr uint32_t kServerConnectLimitMs = 2000;
constexpr uint32_t kServerReplyWaitMs = 5000;
// After a reply time-out, what any connection brings within this time is dropped before the next
// request goes out: a gateway's late answer, which a gateway that writes to its newest client
// sends on the new connection. Long enough for a gateway that waits out its own line time-out after
// ours; a reply later still cannot be told from the next request's.
constexpr uint32_t kLateReplyDrainMs = 2000;
// A reply that may be a late answer handed over is followed by a wait for a second one (the
// request's own, sent after it): twice as long as the slowest answer the gateway gave, at least this
// long; this long while no answer was timed.
constexpr uint64_t kFollowCheckMinMs = 20;
constexpr uint64_t kFollowCheckUntimedMs = 500;
// How often a stop is looked at while late answers are waited out.
constexpr uint64_t kStopLookMs = 50;
constexpr size_t kServerTextMax = 255;
constexpr size_t kDigestSize = 16;
constexpr size_t kSaltMin = 8;
// The login digest covers this many characters of salt and password together. The salt's share is
// fixed, so whether a salt is refused never depends on the password.
constexpr size_t kDigestInputMax = 255;
constexpr size_t kSaltMax = 64;
constexpr size_t kPasswordMax = kDigestInputMax - kSaltMax;

bool AnswersARequest(uint32_t type) {
    return type == kSgwReply || type == kSgwDeviceTimeout || type == kSgwDeviceCrcError ||
           type == kSgwDeviceError;
}

class ServerGatewayNetImpl : public ServerGatewayNet, public ErrorHandler, private OwedAnswer::Link {
public:
    explicit ServerGatewayNetImpl(SHPSocket* connected = nullptr) : socket_(connected) {
        endpoint_.Set("localhost", 2020);
        const char* ignored = nullptr;
        endpoint_.Resolve(&ignored);
    }
    ~ServerGatewayNetImpl() override {
        Drop();
        explicit_bzero(password_, sizeof password_);
    }

    void Configure(const char* host, int32_t port, const char* userName, const char* password,
                   uint32_t networkId) override {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        host = host ? host : "";
        userName = userName ? userName : "";
        password = password ? password : "";
        // Another gateway or another user must not go on over the connection and login of the old one.
        if (std::strcmp(host, endpoint_.Host()) != 0 || port != endpoint_.Port() ||
            std::strncmp(userName, userName_, kServerTextMax) != 0 ||
            std::strncmp(password, password_, kServerTextMax) != 0)
            Drop();
        // What one gateway showed says nothing of another.
        if (std::strcmp(host, endpoint_.Host()) != 0 || port != endpoint_.Port()) owed_.Forget();
        endpoint_.Set(host, port);
        configured_ = true;
        CopyText(userName_, userName);
        explicit_bzero(password_, sizeof password_);
        CopyText(password_, password);
        networkId_ = networkId;
    }

    // Connects, logs in and waits out a late reply before the request goes out. A stop is looked at
    // between the steps and ends the connect and the wait for a late reply; each login step keeps
    // its own time-out.
    MBResult* Prepare(const PendingRequest& request, WaitableEvent* stop) override {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        // A raw frame is not offered: nothing to ready.
        if (request.address < 0) return nullptr;
        if (MBResult* refused = Refusal(request.address, request.pdu, request.length, request.expectReply))
            return refused;
        if (IsLastProgramPage(request.pdu, request.length)) StartAfresh();
        if (ConnectInStep(stop) || Stopped(stop)) return nullptr;
        return new MBResultError(kMBNotSent, ErrorText());
    }

    // The time-out argument is not used: every reply is waited for 5000 ms.
    MBResult* Exchange(int32_t address, const uint8_t* pdu, int32_t length, uint8_t expectReply,
                       int32_t) override {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        if (MBResult* refused = Refusal(address, pdu, length, expectReply != 0)) return refused;
        // The last page of a program goes on a connection of its own: its acknowledgement, the
        // upload's outcome, then cannot be one owed to an earlier page.
        if (IsLastProgramPage(pdu, length)) StartAfresh();
        if (!expectReply) return SendWithoutWait(address, pdu, length);
        if (owed_.Guarding()) {
            // Replies proved so are no reference for a repeat.
            lastRequest_.clear();
            lastReply_.clear();
            return owed_.Transact(*this, address, pdu, length);
        }
        const int32_t kept = std::min(length, kSgwPayloadMax);
        for (bool retried = false;; retried = true) {
            MBResult* result = AskOnce(address, pdu, length);
            if (result->Status() != kMBComplete || !ReplyAnswers(address, pdu, length, *result))
                return result;
            if (retried || !MayBeTheLastAnswerAgain(pdu, kept)) {
                lastRequest_.assign(pdu, pdu + kept);
                lastReply_.assign(rx_, rx_ + rxLength_);
                return result;
            }
            // The previous request's answer once more, or this request's own one that happens to read
            // the same: a read is asked again where nothing earlier can come first.
            delete result;
            ++droppedFrames_;
            Drop();
        }
    }

    // Without the lock: it may be watched while a request waits.
    uint32_t DroppedFrames() override { return droppedFrames_; }

    const uint8_t* LastTx(int32_t* length) override {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        if (length) *length = static_cast<int32_t>(tx_.size());
        return tx_.data();
    }
    const uint8_t* LastRx(int32_t* length) override {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        if (length) *length = rxLength_;
        return rx_;
    }
    void Close() override {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        Drop();
    }
    void Lock() override { lock_.lock(); }
    void Unlock() override { lock_.unlock(); }
    const char* Describe() override {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        FormatText(description_, sizeof description_, "(%s:%d)", endpoint_.DottedText(), endpoint_.Port());
        return description_;
    }

private:
    static bool Stopped(WaitableEvent* stop) { return stop && stop->IsSet(); }

    // A request the transport does not send: the failure, not sent; null for one it may send.
    MBResult* Refusal(int32_t address, const uint8_t* pdu, int32_t length, bool expectReply) {
        if (!TransportAddressAllowed(address, expectReply ? 1 : 0)) {
            SetError(address == 0 ? "TCP/IP Server Gateway(%s:%d) Address 0 is a broadcast, which gets no "
                                    "reply: nothing was sent"
                                  : "TCP/IP Server Gateway(%s:%d) Device address %d is outside 1 to 247: "
                                    "nothing was sent",
                     endpoint_.Host(), endpoint_.Port(), address);
            return new MBResultError(kMBNotSent, ErrorText());
        }
        if (length < 0 || (length > 0 && !pdu)) {
            SetError("TCP/IP Server Gateway(%s:%d) Put Error:invalid Modbus PDU length %d", endpoint_.Host(),
                     endpoint_.Port(), length);
            return new MBResultError(kMBNotSent, ErrorText());
        }
        if (std::strlen(password_) > kPasswordMax) {
            SetError(
                "TCP/IP Server Gateway(%s:%d) Authentication Error:the password has %d characters, at "
                "most %d can be used: set a shorter one",
                endpoint_.Host(), endpoint_.Port(), static_cast<int>(std::strlen(password_)),
                static_cast<int>(kPasswordMax));
            return new MBResultError(kMBNotSent, ErrorText());
        }
        return nullptr;
    }

    const char* Dotted() const { return endpoint_.DottedText(); }
    int Port() const { return endpoint_.Port(); }

    // A connect looks at the job's stop before it starts and while it waits: once the stop is set
    // it fails "Stopped: not sent".
    bool Connect() {
        if (socket_) return true;
        WaitableEvent* stop = StopOfThisRequest();
        if (Stopped(stop)) {
            SetError("%s", kStoppedNotSentText);
            return false;
        }
        if (endpoint_.Port() < 1 || endpoint_.Port() > 65535) {
            SetError("TCP/IP Server Gateway(%s:%d) Connect Error:the TCP port must be 1 to 65535",
                     endpoint_.Host(), endpoint_.Port());
            return false;
        }
        const char* error = nullptr;
        if (configured_ && !endpoint_.Resolve(&error)) {
            SetError("TCP/IP Server Gateway(%s:%d) Connect Error:%s", endpoint_.Host(), endpoint_.Port(),
                     error);
            return false;
        }
        configured_ = false;
        const int fd = endpoint_.Connect(kServerConnectLimitMs, stop, &error);
        if (fd < 0) {
            if (Stopped(stop))
                SetError("%s", kStoppedNotSentText);
            else
                SetError("TCP/IP Server Gateway(%s:%d) Connect Error:%s", Dotted(), Port(), error);
            return false;
        }
        socket_.reset(CreateSHPSocketFromTcp(CreateTcpSocket(fd)));
        loggedIn_ = false;
        return true;
    }

    // A set `stop` (may be null) is looked at between the two steps.
    bool LogIn(WaitableEvent* stop) {
        if (loggedIn_) return true;
        if (!SendFrame(kSgwSaltRequest, nullptr, 0)) {
            SetError("TCP/IP Server Gateway(%s:%d) AuthenticationSault Error:%s", Dotted(), Port(),
                     sendError_);
            return false;
        }
        if (!ReceiveLoginFrame()) return false;
        if (lastType_ != kSgwSalt) return Unexpected();
        const std::string salt = RawRxText();
        // A short salt makes the digest little more than the password's own hash, which a peer that
        // only poses as a gateway could look up. A long one pushes the password's end out of the
        // digest: such a peer, sending ever longer salts, would find the password a character at a
        // time.
        if (salt.size() < kSaltMin) {
            SetError(
                "TCP/IP Server Gateway(%s:%d) Authentication Error:the gateway's salt has %d "
                "characters, at least %d are needed: check that the address names a server gateway",
                Dotted(), Port(), static_cast<int>(salt.size()), static_cast<int>(kSaltMin));
            Drop();
            return false;
        }
        if (salt.size() > kSaltMax) {
            SetError(
                "TCP/IP Server Gateway(%s:%d) Authentication Error:the gateway's salt has %d "
                "characters, at most %d are taken: check that the address names a server gateway",
                Dotted(), Port(), static_cast<int>(salt.size()), static_cast<int>(kSaltMax));
            Drop();
            return false;
        }

        if (Stopped(stop)) {
            Drop();
            return false;
        }
        const std::string digestInput = salt + password_;
        std::unique_ptr<Hash> digest(CreateMD5Hash(digestInput.c_str()));
        const size_t nameLength = std::strlen(userName_);
        std::vector<uint8_t> login(kDigestSize + nameLength + 1, 0);
        std::memcpy(login.data(), digest->Digest(), std::min<size_t>(kDigestSize, digest->DigestSize()));
        std::memcpy(login.data() + kDigestSize, userName_, nameLength);
        const bool sent = SendFrame(kSgwLogin, login.data(), static_cast<uint32_t>(login.size()));
        std::fill(login.begin(), login.begin() + kDigestSize, 0);
        if (!sent) return false;

        if (!ReceiveLoginFrame()) return false;
        if (lastType_ == kSgwLoginRefused) {
            SetError("TCP/IP Server Gateway(%s:%d) Authorization Error:%s", Dotted(), Port(),
                     RxText().c_str());
            // A new salt on the same connection would be one more digest for a peer that only poses
            // as a gateway: the next login starts on a new connection.
            Drop();
            return false;
        }
        if (lastType_ != kSgwLoginAccepted) return Unexpected();
        loggedIn_ = true;
        return true;
    }

    // A login step that got no frame, or an error, drops the connection: an answer may still come and
    // would then be taken for the answer to the next step, and a peer that only poses as a gateway
    // gets one salt and one digest per connection. A late answer to a request, come while late answers
    // are dropped or one is owed, is no answer to the step.
    bool ReceiveLoginFrame() {
        const ReplyDeadline deadline(kServerReplyWaitMs);
        for (;;) {
            if (!ReceiveFrame(std::max<uint32_t>(deadline.LeftMs(), 1))) {
                Drop();
                return false;
            }
            if (!AnswersARequest(lastType_) || (!DrainingLateReplies() && !owed_.Guarding())) return true;
            ++droppedFrames_;
        }
    }

    bool Unexpected() {
        SetError("TCP/IP Server Gateway(%s:%d) Unexpected RSP ID:%d", Dotted(), Port(),
                 static_cast<int>(lastType_));
        Drop();
        return false;
    }

    // A connection, logged in, on which nothing has come that no request asked for: after a frame
    // like that the stream cannot be trusted to be in step, so it starts again. After a request went
    // unanswered, the late answer is waited out first. A set `stop` (may be null) ends it early, false
    // between the steps and true in the wait for a late answer, which the next request waits out.
    bool ConnectInStep(WaitableEvent* stop) {
        if (!Connect() || Stopped(stop) || !LogIn(stop)) return false;
        if (DrainLateReplies(stop) && DropEarlierReplies()) return true;
        return !Stopped(stop) && Connect() && !Stopped(stop) && LogIn(stop) && DrainLateReplies(stop);
    }

    void DrainLateReplyFromNowOn() { drainUntilMs_ = ActiveClock().SteadyMs() + kLateReplyDrainMs; }
    bool DrainingLateReplies() const { return ActiveClock().SteadyMs() < drainUntilMs_; }

    // Drops every frame the connection brings until the drain period is over, or until `stop` (may be
    // null) is set; false (the connection dropped) when it fails meanwhile.
    bool DrainLateReplies(WaitableEvent* stop) {
        for (;;) {
            const uint64_t now = ActiveClock().SteadyMs();
            if (now >= drainUntilMs_ || Stopped(stop)) return true;
            // The stop is looked at between slices of the wait.
            const uint64_t waitMs = stop ? std::min(drainUntilMs_ - now, kStopLookMs) : drainUntilMs_ - now;
            std::unique_ptr<SHPResult> frame(socket_->Receive(static_cast<uint32_t>(waitMs)));
            if (frame && frame->Status() == kSHPTimeout) continue;
            if (!frame || frame->Status() != kSHPComplete) {
                SetError("TCP/IP Server Gateway(%s:%d) Response Error:%s", Dotted(), Port(),
                         frame ? frame->ErrorText() : "no frame");
                Drop();
                return false;
            }
            ++droppedFrames_;
        }
    }

    // Sends the request and takes its reply: the gateway's reply, its failure or our time-out. What
    // the readying found may have changed since (a late reply on the connection): the job's stop is
    // looked at in a new connect and login too. A time-out or the gateway's "did not answer" leaves an
    // answer owed; a read answered may go with a later request; a reply that does not answer the
    // request (Transact fails it as a bad frame) ends the connection, as the real answer may still
    // come on it. A read whose connection turns out dead only when the request reaches the
    // gateway's side (a gateway restarted without a close, or one that closed with the request unread
    // answers it with a reset, before anything else came) goes out once more on a new connection: no
    // gateway took it. A write is not sent again: a gateway that ends a connection with a reset after
    // it took the request cannot be told from one that never took it.
    MBResult* AskOnce(int32_t address, const uint8_t* pdu, int32_t length) override {
        const uint32_t droppedBefore = droppedFrames_;
        resetBeforeAnyByte_ = false;
        MBResult* result = AskOnConnection(address, pdu, length);
        if (!resetBeforeAnyByte_ || droppedFrames_ != droppedBefore || !IsReadOnlyRequest(pdu, length))
            return result;
        delete result;
        return AskOnConnection(address, pdu, length);
    }

    MBResult* AskOnConnection(int32_t address, const uint8_t* pdu, int32_t length) {
        const int32_t kept = std::min(length, kSgwPayloadMax);
        taken_ = Taken::kFailure;
        if (!owed_.Guarding()) owedAfterOurTimeOut_ = false;
        WaitableEvent* stop = StopOfThisRequest();
        if (!ConnectInStep(stop))
            return new MBResultError(kMBNotSent, Stopped(stop) ? kStoppedNotSentText : ErrorText());
        const uint64_t sentMs = ActiveClock().SteadyMs();
        if (!SendRequest(address, pdu, kept)) return new MBResultError(kMBNotSent, ErrorText());
        rxLength_ = 0;
        if (!AwaitReply()) {
            resetBeforeAnyByte_ = socket_ && socket_->ResetBeforeAnyByte();
            Drop();
            if (timedOut_) {
                DrainLateReplyFromNowOn();
                owed_.NoReplyInOurTime(address, pdu, kept);
                owedAfterOurTimeOut_ = true;
            }
            return new MBResultError(kMBError, ErrorText());
        }
        taken_ = Taken::kGatewayReply;
        if (lastType_ != kSgwReply || rxLength_ < 1) {
            // With no request id, only a gateway that has not missed our time-out proves its "did
            // not answer" this request's: one that has may still send it for the request that timed
            // out.
            if (lastType_ == kSgwDeviceTimeout && !owedAfterOurTimeOut_) {
                taken_ = Taken::kOwnNoAnswer;
                owed_.GatewaySaidNoAnswer(address, pdu, kept, sentMs);
            }
            return FailedReply();
        }
        auto* result = new MBResultServerGatewayNetComplete(rx_, rxLength_);
        if (!ReplyAnswers(address, pdu, length, *result)) {
            Drop();
            owed_.HandOverSeen();
            return result;
        }
        if (!owed_.Guarding()) {
            slowestAnswerMs_ = std::max(slowestAnswerMs_, ActiveClock().SteadyMs() - sentMs);
            answerTimed_ = true;
        }
        if (!(result->Pdu()[0] & 0x80)) {
            owed_.Answered(sentMs);
            if (IsReadOnlyRequest(pdu, kept)) owed_.RememberRead(address, pdu, kept);
        }
        return result;
    }
    Taken LastTaken() const override { return taken_; }
    // What comes within twice the slowest answer the gateway gave (at least 20 ms; 500 ms before any
    // answer was timed) is dropped, on a new connection when a failure ended the last (a gateway that
    // writes to its newest client sends it there); a stop ends the wait. A frame that comes shows a
    // gateway that hands answers over.
    void DropWhatFollowsTheFirstReply() override {
        WaitableEvent* stop = StopOfThisRequest();
        if (!socket_ && !ConnectInStep(stop)) return;
        const uint64_t waitMs =
            answerTimed_ ? std::max(kFollowCheckMinMs, 2 * slowestAnswerMs_) : kFollowCheckUntimedMs;
        const ReplyDeadline deadline(static_cast<uint32_t>(std::min<uint64_t>(waitMs, kServerReplyWaitMs)));
        while (socket_ && !Stopped(stop)) {
            const uint32_t left = deadline.LeftMs();
            if (left == 0) return;
            std::unique_ptr<SHPResult> frame(
                socket_->Receive(stop ? std::min<uint32_t>(left, kStopLookMs) : left));
            if (frame && frame->Status() == kSHPTimeout) continue;
            if (!frame || frame->Status() != kSHPComplete) {
                Drop();
                return;
            }
            ++droppedFrames_;
            owed_.HandOverSeen();
        }
    }
    void FrameDropped() override { ++droppedFrames_; }
    MBResult* Failure(int32_t status, const char* text) override {
        SetError("TCP/IP Server Gateway(%s:%d) %s", Dotted(), Port(), text);
        if (status == kMBOtherMaster) Drop();
        return new MBResultError(status, ErrorText());
    }

    MBResult* SendWithoutWait(int32_t address, const uint8_t* pdu, int32_t length) {
        WaitableEvent* stop = StopOfThisRequest();
        if (!ConnectInStep(stop))
            return new MBResultError(kMBNotSent, Stopped(stop) ? kStoppedNotSentText : ErrorText());
        if (!SendRequest(address, pdu, std::min(length, kSgwPayloadMax)))
            return new MBResultError(kMBNotSent, ErrorText());
        rxLength_ = 0;
        owed_.SentWithoutReply(address, pdu, length);
        // The gateway answers every addressed request; that answer is not the next request's.
        if (address != 0) ++owedReplies_;
        return new MBResultServerGatewayNetComplete(rx_, 0);
    }

    void StartAfresh() {
        if (carriedRequests_) Drop();
    }

    bool SendRequest(int32_t address, const uint8_t* pdu, int32_t kept) {
        uint8_t request[5 + kSgwPayloadMax];
        PutU32LE(networkId_, request);
        request[4] = static_cast<uint8_t>(address);
        if (kept > 0) std::memcpy(request + 5, pdu, static_cast<size_t>(kept));
        if (!SendFrame(kSgwRequest, request, static_cast<uint32_t>(kept + 5))) return false;
        carriedRequests_ = true;
        return true;
    }

    // The gateway answers requests in the order they came: the answers owed to requests sent without
    // a wait come first and are dropped. The first frame after them is the reply, judged as every
    // reply is. The wait goes on within the one reply time.
    bool AwaitReply() {
        const ReplyDeadline deadline(kServerReplyWaitMs);
        for (;;) {
            if (!ReceiveFrame(std::max<uint32_t>(deadline.LeftMs(), 1))) return false;
            if (!AnswersARequest(lastType_) || owedReplies_ == 0) return true;
            --owedReplies_;
            ++droppedFrames_;
        }
    }

    // The protocol carries no request id: an answer to another read that reads byte for byte as the
    // previous answer on this connection may be that answer sent again, late or repeated.
    bool MayBeTheLastAnswerAgain(const uint8_t* pdu, int32_t kept) const {
        return IsReadOnlyRequest(pdu, kept) && !lastReply_.empty() &&
               lastReply_.size() == static_cast<size_t>(rxLength_) &&
               std::equal(lastReply_.begin(), lastReply_.end(), rx_) &&
               !(lastRequest_.size() == static_cast<size_t>(kept) &&
                 std::equal(lastRequest_.begin(), lastRequest_.end(), pdu));
    }

    // The error reply of the gateway, or a reply that names no device. Any of them ends the
    // connection: the next request logs in on a new one, where nothing the gateway still sends for
    // this one can come.
    MBResult* FailedReply() {
        switch (lastType_) {
            case kSgwReply:
                SetError("TCP/IP Server Gateway(%s:%d) Error:the reply names no device", Dotted(), Port());
                break;
            case kSgwDeviceTimeout:
                SetError("TCP/IP Server Gateway(%s:%d) Timeout:%s", Dotted(), Port(), RxText().c_str());
                break;
            case kSgwDeviceCrcError:
                SetError("TCP/IP Server Gateway(%s:%d) CRC Error:%s", Dotted(), Port(), RxText().c_str());
                break;
            case kSgwDeviceError:
                SetError("TCP/IP Server Gateway(%s:%d) Error:%s", Dotted(), Port(), RxText().c_str());
                break;
            default:
                SetError("TCP/IP Server Gateway(%s:%d) Unexpected RSP ID:%d", Dotted(), Port(),
                         static_cast<int>(lastType_));
                break;
        }
        Drop();
        return new MBResultError(kMBError, ErrorText());
    }

    // What came before the request goes out cannot answer it, yet taken from the stream after the
    // request it would be read as its answer. The answers owed to requests sent without a wait are
    // dropped; any other frame (a repeated or late reply, a frame cut short, the connection closed)
    // ends the connection: false.
    bool DropEarlierReplies() {
        for (;;) {
            std::unique_ptr<SHPResult> frame(socket_->Receive(0));
            if (frame && frame->Status() == kSHPTimeout) return true;
            if (frame && frame->Status() == kSHPComplete) ++droppedFrames_;
            if (!frame || frame->Status() != kSHPComplete || !AnswersARequest(frame->Type()) ||
                owedReplies_ == 0) {
                // A reply that no request is owed: a late or repeated answer.
                if (frame && frame->Status() == kSHPComplete && AnswersARequest(frame->Type()))
                    owed_.HandOverSeen();
                Drop();
                return false;
            }
            --owedReplies_;
        }
    }

    bool ReceiveFrame(uint32_t waitMs = kServerReplyWaitMs) {
        lastType_ = 0;
        rxLength_ = 0;
        std::unique_ptr<SHPResult> frame(socket_->Receive(waitMs));
        timedOut_ = frame && frame->Status() == kSHPTimeout;
        if (!frame || frame->Status() != kSHPComplete) {
            SetError("TCP/IP Server Gateway(%s:%d) Response Error:%s", Dotted(), Port(),
                     frame ? frame->ErrorText() : "no frame");
            return false;
        }
        const uint32_t arrived = std::min(frame->PayloadSize(), static_cast<uint32_t>(frame->Size()));
        rxLength_ = static_cast<int32_t>(std::min(arrived, static_cast<uint32_t>(kSgwPayloadMax)));
        if (rxLength_ > 0) std::memcpy(rx_, frame->Data(), static_cast<size_t>(rxLength_));
        // A frame the socket could not take in whole: the stream holds nothing more to trust.
        if (frame->Type() == kShpTypeError) {
            SetError("TCP/IP Server Gateway(%s:%d) Response Error:%s", Dotted(), Port(), RxText().c_str());
            return false;
        }
        lastType_ = frame->Type();
        if (lastType_ == kSgwErrorResponse) {
            SetError("TCP/IP Server Gateway(%s:%d) Error Response:%s", Dotted(), Port(), RxText().c_str());
            return false;
        }
        return true;
    }

    bool SendFrame(uint32_t type, const uint8_t* payload, uint32_t length) {
        tx_.assign(payload, payload + length);
        const char* error = nullptr;
        if (socket_->SendFrame(type, length, payload, length, &error)) return true;
        CopyText(sendError_, error ? error : "");
        SetError("TCP/IP Server Gateway(%s:%d) Put Error:%s", Dotted(), Port(), sendError_);
        Drop();
        return false;
    }

    // The received payload as text: up to its first 0 byte, within what arrived.
    std::string RawRxText() const {
        const auto* text = reinterpret_cast<const char*>(rx_);
        return std::string(text, strnlen(text, static_cast<size_t>(rxLength_)));
    }
    // The same, fit for a message.
    std::string RxText() const { return PeerText(rx_, static_cast<size_t>(rxLength_)); }

    void Drop() {
        socket_.reset();
        loggedIn_ = false;
        owedReplies_ = 0;
        carriedRequests_ = false;
        lastRequest_.clear();
        lastReply_.clear();
    }

    std::recursive_mutex lock_;
    std::unique_ptr<SHPSocket> socket_;
    bool loggedIn_ = false;
    uint32_t owedReplies_ = 0;
    bool carriedRequests_ = false;
    // The last request answered on this connection and its answer.
    std::vector<uint8_t> lastRequest_;
    std::vector<uint8_t> lastReply_;
    std::atomic<uint32_t> droppedFrames_{0};
    // Until when (active clock) late answers are dropped before a request goes out.
    uint64_t drainUntilMs_ = 0;
    OwedAnswer owed_;
    Taken taken_ = Taken::kFailure;  // what AskOnce took last
    // Our own reply time-out is among the signs of the answer owed.
    bool owedAfterOurTimeOut_ = false;
    // The longest a reply took while nothing was owed, from the request, once one was timed.
    uint64_t slowestAnswerMs_ = 0;
    bool answerTimed_ = false;
    // The last reply wait ended on a reset before any byte came.
    bool resetBeforeAnyByte_ = false;
    bool configured_ = false;
    TransportEndpoint endpoint_;
    char userName_[kServerTextMax + 1] = {};
    char password_[kServerTextMax + 1] = {};
    uint32_t networkId_ = 0;
    std::vector<uint8_t> tx_;
    uint32_t lastType_ = 0;
    bool timedOut_ = false;  // the last receive had no frame in its time
    uint8_t rx_[kSgwPayloadMax] = {};
    int32_t rxLength_ = 0;
    char sendError_[256] = {};
    char description_[300] = {};
};

}  // namespace

ServerGatewayNet* CreateServerGatewayNet() {
    return new ServerGatewayNetImpl;
}

ServerGatewayNet* CreateServerGatewayNetOn(SHPSocket* connected) {
    return new ServerGatewayNetImpl(connected);
}
