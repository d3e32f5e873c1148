#pragma once
// The serial-line transport: Modbus RTU over a local serial port, one transaction at a time.
//
// A reply counts only when it answers the request (address, function, shape: device_access/ReplyFit)
// and arrived after the request was written; when a burst ends and what its frames may be to the request
// is judged in device_access/RtuBurstJudge: as soon as its frames are whole and no longer frame may
// begin with them, at the Modbus gap after a frame with a good CRC otherwise (where no structure tells
// its length, only at the length the request's last answer had), or after 25 ms of silence. A request waits
// for a busy line to fall quiet before it goes out. When another master asks the same device, the order of
// the frames decides whose answer is whose (device_access/OtherMasters); where it cannot, the request fails
// with status 7.

#include <cstdint>
#include <mutex>
#include <vector>

#include "device_access/OtherMasters.h"
#include "device_access/RtuBurstJudge.h"
#include "device_access/SerialLineOwedAnswer.h"
#include "device_access/SerialLineRequestsSent.h"
#include "device_access/ovNet.h"
#include "tools/tools_src/MsgBase.h"
#include "tools/tools_src/RefHolder.h"
#include "tools/tools_src/StatusText.h"
#include "tools/tools_src/WaitableEvent.h"
#include "transports/serial_port/CommPort.h"

// The default reply time-out of a serial transport until it is configured.
int32_t DefaultSerialReplyTimeoutMs();

// The silence that ends a Modbus RTU frame: 3.5 characters of `bitsPerCharacter` bits at `baud`,
// 1.75 ms above 19200 baud.
int64_t ModbusGapNs(uint32_t baud, int32_t bitsPerCharacter);

// A copy of a received RTU frame: address, PDU, CRC.
class MBResultCommNetComplete : public MBResult {
public:
    MBResultCommNetComplete(const uint8_t* frame, int32_t length);
    const uint8_t* FrameData() const override { return frame_; }
    int32_t FrameLength() const override { return length_; }
    int32_t TransactionId() const override { return 1; }
    int32_t UnitId() const override { return 0; }
    // A frame too short to hold a PDU (the empty frame of a request without reply) has none.
    const uint8_t* Pdu() const override { return length_ > 3 ? frame_ + 1 : nullptr; }
    int32_t PduLength() const override { return length_ > 3 ? length_ - 3 : 0; }
    int32_t Status() const override { return kMBComplete; }
    const char* ErrorText() const override { return ""; }

private:
    uint8_t frame_[1024];
    int32_t length_;
};

class CommNetImpl : public CommNet, public CommSink, public ErrorHandler, public MsgBase {
public:
    static constexpr int32_t kBufferSize = 1024;
    // The silence that ends a reply whose length its structure does not fix.
    static constexpr int32_t kReplySilenceMs = 25;
    // How long after they were on the line bytes may reach the program: a USB adapter holds them for
    // its latency timer (16 ms by default), then the kernel and the receive thread. A request of another
    // master that comes in so soon after ours went out may have been asked first. The Modbus gap of a
    // slower line is longer and counts instead.
    static constexpr int64_t kReceiveDelayNs = 20'000'000;

    CommNetImpl();
    ~CommNetImpl() override;

    // Waits out, before the request, what would keep it back: the late answer of the device asked and
    // a line busy with others' traffic. The request waits again only for traffic that came since, and
    // a stop of its job (StopOfThisRequest) ends that wait too.
    MBResult* Prepare(const PendingRequest& request, WaitableEvent* stop) override;
    MBResult* Exchange(int32_t address, const uint8_t* pdu, int32_t length, uint8_t expectReply,
                       int32_t timeoutMs) override;
    MBResult* RawTransact(const uint8_t* frame, int32_t length, uint8_t expectReply,
                          int32_t timeoutMs) override;
    const uint8_t* LastTx(int32_t* length) override;
    const uint8_t* LastRx(int32_t* length) override;
    void Close() override { ClosePort(); }
    void Lock() override {}
    void Unlock() override {}
    const char* Describe() override;

    void Configure(const char* portName, int32_t baud, int32_t replyTimeoutMs, uint8_t parity) override;
    void ClosePort() override;
    void OpenPort() override;
    char* PortName() override { return portName_; }
    void SetPortName(const char* name) override;

    void OnFirstChar() override;
    void OnData(const uint8_t* data, uint32_t count) override;
    void OnError(int32_t code, const char* text) override;
    bool BurstComplete(const uint8_t* data, uint32_t count) override;
    int64_t SilenceThatEndsBurstNs(const uint8_t* data, uint32_t count) override;

    int32_t ReplyTimeoutMs() const { return replyTimeoutMs_; }

    // What the transport believes of its line: whether it repeats what is sent (an RS-485 adapter's
    // local echo). Learnt from frames that leave no doubt, and kept until the port is configured, fails
    // or is opened again after a close.
    enum class LineEcho { kUnknown, kEchoes, kSilent };
    LineEcho EchoOfLine();

protected:
    // Whether the line's bytes take the baud rate's time, so that a copy of the request that comes
    // back before the request can have gone out is known to be the line's echo.
    virtual bool BaudRateTimesTheLine();
    // How long after they were on the line bytes may have been read: the adapter's delay or the Modbus
    // gap, whichever is longer.
    virtual int64_t ReceiveWindowNs() const;
    // Told when the line was found empty once the receive window after the request had passed: bytes
    // that begin after this came after the request.
    virtual void LineSeenQuietAfterTheRequest() {}
    // Told when the read that settles a write's copy has ended, before what the line showed is judged.
    virtual void SettlingReadEnded() {}

private:
    // A request frame as it will go out, and whose reply it takes.
    struct Outgoing {
        uint8_t frame[kBufferSize];
        int32_t length = 0;
        int32_t expectedAddress = -1;  // -1: any frame is the reply
        bool raw = false;
    };
    // Sends the request and, when asked, waits for the reply; leaves the status in status_.
    void SendAndWait(const Outgoing& request, bool expectReply, int32_t extraTimeoutMs);
    MBResult* MakeResult(bool expectReply);
    // Records a failure: the transport's last error, a diagnostic record, the transaction's status.
    void Fail(uint32_t category, int32_t status, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    void StartReading();
    // After a port error the descriptor may be dead: opens the port again, as it is when closed.
    void ReopenPortIfFailed();
    // Waits until the line is quiet for the Modbus gap (at most until `untilMs`, active clock), then
    // drains it and readies the receive side for the request; false with the status set otherwise, and
    // when the job's `stop` (may be null) is set meanwhile.
    bool ArmReceive(const Outgoing& request, bool expectReply, uint64_t untilMs, WaitableEvent* stop);
    // True, with the request failed as not sent, when the job's `stop` (may be null) is set.
    bool KeptBackBy(WaitableEvent* stop);
    // Under the state lock, the line not quiet: the Modbus gap still to pass, 0 while others' burst is
    // arriving; its end is awaited from now on.
    int64_t GapLeftNs();
    // One wait of a line that is not quiet: the gap left, or up to a read interval for the burst now
    // arriving to end. False, the line failed as jammed, once `untilMs` (active clock) has come.
    bool WaitOnBusyLine(int64_t gapLeftNs, uint64_t untilMs);
    // Under the state lock: the line has carried nothing for the Modbus gap and holds nothing now.
    bool LineQuiet();
    // Under the state lock: the Modbus gap of the line as configured.
    void NoteLineGap();
    int32_t BitsPerCharacter();
    int64_t CharacterNs();
    // The request that bytes on the line are judged against: the awaited one, else the one whose
    // answer is late.
    const uint8_t* JudgedRequest(int32_t* length);
    // Waits for the reply, a port error or the reply time-out; a copy of a write held on a line whose
    // echo is not known yet is settled by one read once its settle time passes with nothing behind it.
    // `toldMs`: the wait the time-out's text names, where it is longer than this one; -1: `waitMs`.
    void WaitForReply(int32_t waitMs, int32_t toldMs = -1);
    void EndWait(int32_t waitMs);
    // Under the state lock: once the receive window has passed since the request went out, looks whether
    // the line is empty (every burst read later came after the request); the moment to look again, 0
    // when no look is due any more.
    int64_t NextLookAtLineNs();

    // Under the state lock: the device asked may still answer the request that waited in vain; the
    // next request to it waits for that answer where it has answered late before.
    void NoteAnswerMayStillCome();
    // Under the state lock, while a write's lone copy is settled by a read: true when the frame is the
    // device's answer to that write (a second copy, a refusal), kept for it.
    bool KeepAnswerOfSettlingWrite(const uint8_t* frame, int32_t length);
    // Under the state lock: an answer of the device asked while its answer to the request before, not
    // waited for, may still come. The first is held (true); a second one makes the first that late
    // answer (false: the frame is judged as ours).
    bool HoldWhileEarlierAnswerDue(const uint8_t* frame, int32_t length);
    // The write's wait ended with one copy of it and nothing else: its echo or its answer. An echoing
    // adapter repeats every frame at once, so one read of the same device tells which: its copy in front
    // shows the echo (the write fails), anything else (an answer, a refusal, nothing) a silent line,
    // which makes the copy the write's answer.
    void SettleCopyByProbe(int32_t waitMs);
    // Waits until a burst the line is carrying has ended, for at most `waitMs`.
    void AwaitBurstInProgress(int32_t waitMs);
    // Under the state lock: a copy of the write is kept until the line says whether it was the echo.
    void HoldCopy(const uint8_t* frame, int32_t length);
    // Under the state lock: when a copy of the write held with nothing behind it is settled by a read.
    int64_t CopySettledAtNs();
    // Under the state lock: the device asked began its answer `turnaroundNs` after the request went out.
    void NoteAnswerTime(int64_t turnaroundNs);

    // The receive side, under the state lock.
    void TakeBurst(const uint8_t* data, uint32_t count);
    void TakeRawBurst(const uint8_t* data, uint32_t count);
    void DropUnclaimed(const uint8_t* data, uint32_t count);
    // A copy of the request on the line: its echo, or the answer of a write that repeats it.
    void TakeCopy(const uint8_t* frame, int32_t length, bool startsBurst, OtherMasters::Order order);
    // `inThisBurst`: the frame is of the burst now taken, which tells when the answer began.
    void TakeAnswer(const uint8_t* frame, int32_t length, bool inThisBurst);
    void DropFrame(const uint8_t* frame, int32_t length, OtherMasters::Order order);
    // Where a frame of the burst now taken stands beside the awaited request on the line.
    OtherMasters::Order OrderBesideRequest(const RtuPiece& piece);
    // Another master's request to a device on the line.
    // `shown`: the frame proves another master on the line (it reads as nothing else of ours).
    void NoteOthersRequest(const uint8_t* frame, int32_t length,
                           OtherMasters::Order order = OtherMasters::Order::kAfterOurs, bool shown = true);
    // True when the frame, from a device outside our turn, answers another master's request seen.
    bool TakeOthersAnswer(const uint8_t* frame, int32_t length);
    // A frame no request of ours waits for (`where` says when it came): dropped, but what it tells of
    // others' requests and late answers is kept.
    void TakeUnclaimed(const uint8_t* frame, int32_t length, const char* where);
    // A frame of the addressed device while another master asked it too; false when it answers nothing
    // asked in the turn.
    bool JudgeContested(const uint8_t* frame, int32_t length, bool inThisBurst);
    // An answer that fits the request, taken; a copy of the write held in front of it was the echo.
    void TakeFittingAnswer(const uint8_t* frame, int32_t length, bool inThisBurst);
    // Under the state lock: a frame that does not answer the awaited request, but whose bytes without
    // its trailing zeros would (another master's request that ends in 0x00, or the answer and a stray
    // zero): the bytes read two ways, and the request cannot end with its answer proved.
    void NoteAnswerInsideFrame(const uint8_t* frame, int32_t length);
    // Under the state lock: a frame that answers the awaited request and has the shape of another
    // master's request too: taken for the request, and the awaited one ends with an answer only where a
    // later one is proved its own.
    void NoteAnswerOrRequest(const uint8_t* frame, int32_t length, OtherMasters::Order order);
    // Under the state lock: the frame held as the answer or another master's request, with nothing of
    // the device behind it until the reply time-out, or the same bytes again, is the answer.
    void TakeHeldAnswerOrRequest(bool atTheReplyTimeOut);
    // Under the state lock: a frame of the device asked while one is held as its answer or a request;
    // true when it settled the held frame as the answer.
    bool JudgeBesideHeld(const uint8_t* frame, int32_t length);
    // Under the state lock: a frame whose bytes came before the request went out.
    void TakeBeforeRequest(const uint8_t* frame, int32_t length);
    // Under the state lock: ends the awaited request with status 7, neither answer taken.
    void FailOnTwoAnswers(uint8_t address);
    // Under the state lock: the last request sent, as the burst judge weighs bytes against it.
    RtuBurstJudge::Request Awaited() const { return {tx_, txLength_, expectedAddress_}; }
    // Under the state lock: the frame is the request as sent, byte for byte.
    bool IsCopyOfRequest(const uint8_t* frame, int32_t length);
    // Under the state lock: the frame (not a copy of the request) answers the awaited request.
    bool IsAnswer(const uint8_t* frame, int32_t length);
    void LearnEcho(LineEcho echo);
    void TakeReply();
    // Under the state lock: the turn of the awaited request among other masters' requests is over.
    void EndOthersTurn();
    // Until when a request seen now may be answered (active clock).
    uint64_t DueUntilMs();
    // Under the state lock: the line showed another master (a request, or an answer, that is nothing of
    // ours).
    void ShowOthers();
    // Whether another master has shown itself on the line lately.
    bool OthersOnTheLine();
    // Under the state lock: a request of ours goes out; a line that has shown no other master for some
    // tens of them is believed to have none again.
    void CountRequestForOthers();
    // Under the state lock: a device's frame that no request of ours waits for and that answers none of
    // ours, or is a second, different answer to the one just taken, shows another master.
    void JudgeForeignAnswer(const uint8_t* frame, int32_t length);
    // Under the state lock: the port was opened again after it failed or was closed: an adapter of
    // another kind may stand behind the same name, and what the line showed is learnt anew.
    void ForgetLineBeliefs();

    RefHolder<CommPort> port_;
    bool portOpen_ = false;
    WaitableEvent errorEvent_{false, false};
    WaitableEvent replyEvent_{false, false};
    WaitableEvent burstEndEvent_{false, false};
    std::recursive_mutex transactionLock_;
    std::recursive_mutex stateLock_;
    bool lineBusy_ = false;
    int64_t burstEndNs_ = 0;  // when the last burst was delivered
    // Kept here for the receive thread, which must not read the port's settings while they change.
    int64_t lineGapNs_ = 0;
    int32_t receiveState_ = 0;  // 0 idle, 1 waiting for a reply, 2 port error
    bool txFailing_ = false;    // the last request could not be sent
    char portName_[32] = {};
    int32_t replyTimeoutMs_;
    uint8_t rx_[kBufferSize] = {};
    int32_t rxLength_ = 0;
    uint8_t tx_[kBufferSize] = {};
    int32_t txLength_ = 0;
    int32_t status_ = kMBComplete;
    // The address the awaited reply must come from; -1 when any frame is the reply.
    int32_t expectedAddress_ = -1;
    // A raw request: its reply is taken as it comes, unchecked.
    bool raw_ = false;

    // The line's echo, and the port it was learnt on.
    LineEcho lineEcho_ = LineEcho::kUnknown;
    char echoPort_[40] = {};
    // Of the request now awaiting its answer.
    int64_t onWireUntilNs_ = 0;  // when its last byte has left at the line's baud rate; 0: unknown
    int64_t burstStartNs_ = 0;   // when the first byte of the burst now arriving came
    uint64_t burstIndex_ = 0;    // the port's number of that burst
    // When the line was seen empty after the receive window, and how many bursts had begun by then;
    // 0: not yet.
    int64_t quietSeenNs_ = 0;
    uint64_t quietSeenBursts_ = 0;
    int64_t sentNs_ = 0;         // when it was handed to the port; 0: not yet
    int32_t unframedBytes_ = 0;  // bytes that made no frame, since it was written
    bool copySeen_ = false;      // a copy of it came back
    bool echoDue_ = false;       // the line may still repeat it: it may echo, and no copy or answer came
    // A copy of it came on a line believed silent: the echo of an adapter put in under the same name,
    // or another master asking the very same.
    bool sameMaybeEcho_ = false;
    bool echoDropped_ = false;        // its echo has been seen and dropped
    bool heardDevice_ = false;        // the device sent something, if nothing that answers
    bool answerInsideFrame_ = false;  // a frame read two ways, one of them the answer
    // The device's first frame, which reads both as the answer and as another master's request: the
    // answer unless the device says more before the reply time-out. Empty: none held.
    std::vector<uint8_t> answerOrRequestHeld_;
    bool copyOnBelief_ = false;  // a copy of the write was dropped as the echo of a line believed to echo
    bool settleCopy_ = false;    // the wait ended with a lone copy of the write: a read settles it
    bool probing_ = false;       // the request is that read
    // rx_ holds a copy of a write on a line whose echo is not known yet: its echo or its answer. A
    // refusal or a second copy behind it makes it the echo; with nothing behind it until its settle
    // time, one read decides.
    bool heldCopy_ = false;
    int64_t heldCopyUntilNs_ = 0;        // 0: until the reply time-out
    int64_t heldCopyTurnaroundNs_ = -1;  // how long after the request the held copy began; -1: unknown
    WaitableEvent copyHeldEvent_{false, false};
    // The answer a device may still owe, and how soon each device answers each kind of request.
    SerialLineOwedAnswer owedAnswer_{*this, stateLock_};
    // Other masters' requests whose answer has not come, and our turn among them.
    OtherMasters otherMasters_;
    // When a burst ends and what its frames may be to the request; keeps the lengths of answers that
    // no structure gives.
    RtuBurstJudge burstJudge_;
    // Others' bytes kept the last request back: told once, and once more when one goes out again.
    bool lineJammed_ = false;
    // Another master has shown itself on the line lately (a request or an answer that is nothing of
    // ours): only then may a frame of ours be one of its requests. Forgotten once that many of our
    // requests have gone out with none shown.
    bool othersSeen_ = false;
    static constexpr int32_t kOthersForgottenAfter = 32;
    int32_t requestsSinceOthersShown_ = 0;
    // The last requests we sent each device: what answers one of them is ours, late or repeated.
    SerialLineRequestsSent requestsSent_;
    // The device asked still owed an answer to an earlier request when this one went out: a second
    // answer may be that one, late.
    bool answerMayBeLate_ = false;
    // The first answer that came while that may be so: its answer, or ours. Empty: none held.
    std::vector<uint8_t> lateOrOursHeld_;
    // The write whose lone copy a read settles (empty: none), and its answer when that came meanwhile.
    std::vector<uint8_t> settlingWrite_;
    std::vector<uint8_t> writeAnswerWhileSettling_;
};
