#pragma once
// The serial-line transport: Modbus RTU over a local serial port, one transaction at a time.

#include <mutex>

#include "device_access/ovNet.h"
#include "tools/tools_src/CommPort.h"
#include "tools/tools_src/MsgBase.h"
#include "tools/tools_src/RefHolder.h"
#include "tools/tools_src/StatusText.h"
#include "tools/tools_src/WaitableEvent.h"

// The default reply time-out of a serial transport until it is configured.
int32_t DefaultSerialReplyTimeoutMs();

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
    // The silence that ends a reply.
    static constexpr int32_t kReplySilenceMs = 25;
    // How long a frame that may be a write's echo or its answer waits for a second frame: a device
    // starts its answer within this time after the request.
    static constexpr int32_t kEchoAnswerWindowMs = 4 * kReplySilenceMs;

    CommNetImpl();
    ~CommNetImpl() override;

    MBResult* Transact(int32_t address, const uint8_t* pdu, int32_t length, uint8_t expectReply,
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

    int32_t ReplyTimeoutMs() const { return replyTimeoutMs_; }

private:
    // Sends the transmit buffer and, when asked, waits for the reply; leaves the status in status_.
    void SendAndWait(bool expectReply, int32_t extraTimeoutMs);
    MBResult* MakeResult(bool expectReply);
    // Records a failure: the transport's last error, a diagnostic record, the transaction's status.
    void Fail(uint32_t category, int32_t status, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    void StartReading();
    // Leaves out the echo of the request at the start of a burst (an RS-485 adapter repeats what it
    // sends); false when the burst held nothing else, so the reply is still to come.
    bool DropEcho(const uint8_t** data, uint32_t* count);
    // Functions whose normal answer repeats the request byte for byte.
    bool ReplyMayRepeatRequest() const;
    // A copy of such a request on a line not known to echo: the echo, or the answer.
    bool MayBeEchoOrAnswer(const uint8_t* data, uint32_t count) const;
    // Takes the frame in rx_ as the reply.
    void TakeReply();

    RefHolder<CommPort> port_;
    bool portOpen_ = false;
    WaitableEvent errorEvent_{false, false};
    WaitableEvent replyEvent_{false, false};
    WaitableEvent candidateEvent_{false, false};
    std::recursive_mutex transactionLock_;
    std::recursive_mutex stateLock_;
    bool lineBusy_ = false;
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
    // Until the reply or the echo is taken, what arrives may begin with the request itself.
    bool echoPossible_ = false;
    // The line has been seen to repeat a request: a copy of a request that a device would answer
    // with the same bytes is then the echo too.
    bool lineEchoes_ = false;
    // rx_ holds a copy of a write that is its echo or its answer, on a line not yet known to echo.
    bool echoCandidate_ = false;
};
