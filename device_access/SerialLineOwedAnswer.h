#pragma once
// The answer a device on a serial line may still owe us, and the answer times that tell when it does.
// A request that waited in vain may yet be answered; an answer that came much sooner than the device's
// answers to such requests do (device_access/AnswerTimes) may have been a stray, the device's own still
// to come. Either way the next request to that device waits for the answer owed, or for its time to
// pass, so that it cannot take that answer for its own; the answer, when it comes, is dropped as late.
// A soon answer with nothing behind it shows that the device does answer that soon, and the next one
// as soon is not waited for.
//
// Every call but AwaitBefore is made under the transport's state lock, which its receive thread takes
// too; AwaitBefore takes it itself around what it reads.

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "device_access/AnswerTimes.h"
#include "tools/tools_src/MsgBase.h"
#include "tools/tools_src/WaitableEvent.h"

class SerialLineOwedAnswer {
public:
    // Posts its lines through `log` (the transport's), and reads its state under `stateLock`.
    SerialLineOwedAnswer(MsgBase& log, std::recursive_mutex& stateLock) : log_(log), stateLock_(stateLock) {}

    // Nothing is owed any more: the port was configured anew.
    void Forget() { address_ = -1; }
    // The port takes another name: no device on it has answered late yet.
    void ForgetDevices() { lateShown_.fill(false); }
    // Before a request to `address` (its PDU `pdu`, may be null) that awaits a reply: waits for the
    // answer the device owes until it comes or its time passes. A request that waited in vain is waited
    // for only where the device has answered late before, where another master is on the line
    // (`othersOnTheLine`: its answers would be taken for the late one), or where its late answer could
    // not be cut from the bytes of the next request's answer (a device-protocol reply of a length no
    // structure gives, beside a request of another kind). A set `stop` (may be null) ends the wait
    // early, the answer still owed.
    void AwaitBefore(int32_t address, const uint8_t* pdu, int32_t length, bool othersOnTheLine,
                     WaitableEvent* stop);

    // An answer to `request` (the frame as sent: address, PDU, CRC) was taken that began `turnaroundNs`
    // after the request went out at `sentNs`. When it came much sooner than the device's answers to such
    // requests do, and at least `minimumGainNs` sooner (the line's receive delay), the device's own may
    // follow: it is owed until twice the usual time after the request, a reply time-out at most.
    void NoteAnswer(const uint8_t* request, int32_t length, int64_t sentNs, int64_t turnaroundNs,
                    int64_t minimumGainNs, int32_t replyTimeoutMs);
    // `request` waited in vain: its device may still answer, up to `waitMs` from now. The next request
    // to it waits for that answer only where the device has answered late before: an absent device
    // costs its reply time-out a request, and a late answer that comes while another device is asked
    // is still known for one.
    void NoteUnanswered(const uint8_t* request, int32_t length, int64_t waitMs);
    // `request` was answered behind a copy of it: the line's echo, or another master asking the very
    // same, whose answer the device then still owes, up to `waitMs` from now. Until the line has shown
    // its copies to be echoes (two such answers in a row with nothing behind them, and never one
    // behind), the next request to the device waits for that answer, so that it cannot take it.
    void NoteAnswerBehindCopy(const uint8_t* request, int32_t length, int64_t waitMs);
    // Whether the device answered a copy of our request as another master's, since the program started.
    bool OthersAskTheSame() const { return copyAnswered_; }
    // Whether copies of requests on this line are its echo beyond doubt, as above.
    bool CopiesAreEchoes() const { return !copyAnswered_ && copiesUnanswered_ >= kEchoTurns; }
    // A frame of `address` was taken as the answer to another master's request: where that device owes
    // an answer to a copy, this was it.
    void NoteAnsweredByOthers(uint8_t address);
    // A frame of `address` that no request of ours takes: when the device owes an answer, the frame is
    // that answer, dropped with a line in the log, and true is returned.
    bool TakeLate(uint8_t address);
    // The device answered twice while its answer to an earlier request was due: the first was that
    // answer, dropped as late whether or not it is still owed.
    void TakeHeldLate(uint8_t address);
    // The request whose answer is owed; null when none is.
    const uint8_t* OwedRequest(int32_t* length) const;
    // How long the device asked by `request` has lately taken at most to begin an answer to that kind
    // of request; -1 while it has answered none.
    int64_t OwnTurnaroundNs(const uint8_t* request, int32_t length) const {
        return times_.LongestRecentNs(request, length);
    }

private:
    // The device asked by `request` owes its answer for `waitMs` from now; `soonTurnaroundNs` is the
    // time of the answer that made it owed and `usualNs` the device's usual time (both -1 after a
    // request that waited in vain).
    void Owe(const uint8_t* request, int32_t length, int64_t waitMs, int64_t soonTurnaroundNs,
             int64_t usualNs, bool told);
    // The owed answer did not come in its time: where a soon answer made it owed, that answer was the
    // device's own.
    void Settle();

    MsgBase& log_;
    std::recursive_mutex& stateLock_;
    AnswerTimes times_;
    // The device that owes an answer (-1: none), until when it may come (active clock), and the request
    // frame it answers.
    int32_t address_ = -1;
    uint64_t untilMs_ = 0;
    std::vector<uint8_t> request_;
    // Where a soon answer made it owed: that answer's time, and the usual time it was judged against;
    // -1 after a request that waited in vain.
    int64_t soonTurnaroundNs_ = -1;
    int64_t usualNs_ = -1;
    bool told_ = true;     // the wait for it is told in the log
    bool awaited_ = true;  // the next request to the device waits for it
    // Per address: the device has answered late (after its request's reply time-out).
    std::array<bool, 256> lateShown_{};
    // Owed for a copy of the request (another master's very same request, or the echo).
    bool copy_ = false;
    // Answers behind a copy in a row whose owed answer did not come; whether one ever came.
    static constexpr int kEchoTurns = 2;
    int copiesUnanswered_ = 0;
    bool copyAnswered_ = false;
    WaitableEvent cameEvent_{false, false};
};
