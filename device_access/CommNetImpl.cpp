#include "device_access/CommNetImpl.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "device_access/ReadOnlyRequest.h"
#include "device_access/ReplyFit.h"
#include "device_access/RtuBurst.h"
#include "device_access/StoppableNet.h"
#include "tools/tools_src/CpuSpin.h"
#include "tools/tools_src/MsgRecord.h"
#include "tools/tools_src/TextBasics.h"
#include "transports/modbus/DeviceAddress.h"
#include "transports/modbus/ModbusCrc16.h"
#include "transports/modbus/ModbusFunctions.h"

MBResultCommNetComplete::MBResultCommNetComplete(const uint8_t* frame, int32_t length)
    : length_(std::clamp(length, 0, static_cast<int32_t>(sizeof frame_))) {
    if (length_ > 0) std::memcpy(frame_, frame, static_cast<size_t>(length_));
}

CommNetImpl::CommNetImpl() : MsgBase("CommNetImpl"), replyTimeoutMs_(DefaultSerialReplyTimeoutMs()) {
    port_ = RefHolder<CommPort>(CreateCommPort());
    if (port_) {
        port_->Configure("COM1", 19200, 'N', 8, 1, 10);
        NoteLineGap();
        port_->Open();
        StartReading();
    }
    portOpen_ = true;
}

CommNetImpl::~CommNetImpl() {
    // The receive thread calls into this object: end it before anything else goes.
    if (port_) {
        port_->StopRead();
        port_->Close();
    }
    port_.Release();
}

void CommNetImpl::StartReading() {
    if (port_) port_->StartRead(this, 0, kReplySilenceMs);
}

void CommNetImpl::Fail(uint32_t category, int32_t status, const char* format, ...) {
    std::lock_guard<std::recursive_mutex> state(stateLock_);
    va_list args;
    va_start(args, format);
    SetErrorV(format, args);
    va_end(args);
    PostMsg(category, "%s", ErrorText());
    status_ = status;
}

const char* CommNetImpl::Describe() {
    return port_ ? port_->Description() : "no serial port";
}

void CommNetImpl::Configure(const char* portName, int32_t baud, int32_t replyTimeoutMs, uint8_t parity) {
    std::lock_guard<std::recursive_mutex> transaction(transactionLock_);
    replyTimeoutMs_ = replyTimeoutMs;
    {
        // The port is opened anew: an adapter of another kind may stand behind it, under the same name
        // too. What its devices showed holds for as long as the port keeps its name.
        std::lock_guard<std::recursive_mutex> state(stateLock_);
        ForgetLineBeliefs();
        if (std::strncmp(echoPort_, portName ? portName : "", sizeof echoPort_ - 1) != 0) {
            requestsSent_.Clear();
            owedAnswer_.ForgetDevices();
            CopyText(echoPort_, portName ? portName : "");
        }
        owedAnswer_.Forget();
        otherMasters_.Clear();
    }
    if (port_) port_->Configure(portName, static_cast<uint32_t>(baud), static_cast<char>(parity), 8, 1, 10);
    {
        std::lock_guard<std::recursive_mutex> state(stateLock_);
        NoteLineGap();
    }
    OpenPort();
}

void CommNetImpl::OpenPort() {
    std::lock_guard<std::recursive_mutex> state(stateLock_);
    if (!portOpen_) ForgetLineBeliefs();
    lineBusy_ = false;
    receiveState_ = 0;
    if (port_) port_->Open();
    StartReading();
    portOpen_ = true;
}

void CommNetImpl::ClosePort() {
    if (port_) port_->Close();
    portOpen_ = false;
}

void CommNetImpl::SetPortName(const char* name) {
    CopyText(portName_, name);
}

const uint8_t* CommNetImpl::LastTx(int32_t* length) {
    if (length) *length = txLength_;
    return tx_;
}

const uint8_t* CommNetImpl::LastRx(int32_t* length) {
    if (length) *length = rxLength_;
    return rx_;
}

MBResult* CommNetImpl::Exchange(int32_t address, const uint8_t* pdu, int32_t length, uint8_t expectReply,
                                int32_t timeoutMs) {
    std::lock_guard<std::recursive_mutex> transaction(transactionLock_);
    if (!IsLineAddress(address)) {
        Fail(kMsgError, kMBNotSent, "%s", AddressRefusalText(address, true).c_str());
        return new MBResultError(kMBNotSent, ErrorText());
    }
    // Compared before adding the frame's three bytes, which would overflow for a huge length.
    if (length < 0 || length > kBufferSize - 3 || (length > 0 && pdu == nullptr)) {
        Fail(kMsgError, kMBBadFrame, "COMM Modbus command(len=%lld), exceeds max length",
             static_cast<long long>(length) + 3);
        return new MBResultError(kMBBadFrame, ErrorText());
    }
    Outgoing request;
    request.frame[0] = static_cast<uint8_t>(address);
    if (length > 0) std::memcpy(request.frame + 1, pdu, static_cast<size_t>(length));
    ModbusCrc16::Append(request.frame, length + 1);
    request.length = length + 3;
    // Broadcasts get no reply; anything else must come from the addressed device.
    request.expectedAddress = address == 0 ? -1 : static_cast<uint8_t>(address);
    SendAndWait(request, expectReply != 0, timeoutMs);

    if (expectReply && status_ == kMBComplete) {
        if (rxLength_ < 2) {
            Fail(kMsgWarning, kMBBadFrame, "COMM RX error (len=%d, no CRC found)", rxLength_);
        } else if (rxLength_ < 4) {
            // Address and CRC without a function code: no PDU to hand out.
            Fail(kMsgWarning, kMBBadFrame, "COMM RX error (len=%d, frame too short)", rxLength_);
        } else if (!ModbusCrc16::Check(rx_, rxLength_)) {
            Fail(kMsgWarningReport, kMBBadFrame, "COMM RX error (CRC does not match)");
        }
    }
    return MakeResult(expectReply != 0);
}

MBResult* CommNetImpl::RawTransact(const uint8_t* frame, int32_t length, uint8_t expectReply,
                                   int32_t timeoutMs) {
    std::lock_guard<std::recursive_mutex> transaction(transactionLock_);
    if (length < 0 || length > kBufferSize || (length > 0 && frame == nullptr)) {
        Fail(kMsgError, kMBBadFrame, "COMM command(len=%d), exceeds max length", length);
        return new MBResultError(kMBBadFrame, ErrorText());
    }
    Outgoing request;
    if (length > 0) std::memcpy(request.frame, frame, static_cast<size_t>(length));
    request.length = length;
    request.raw = true;
    SendAndWait(request, expectReply != 0, timeoutMs);
    return MakeResult(expectReply != 0);
}

MBResult* CommNetImpl::MakeResult(bool expectReply) {
    std::lock_guard<std::recursive_mutex> state(stateLock_);
    if (status_ != kMBComplete) return new MBResultError(status_, ErrorText());
    return new MBResultCommNetComplete(rx_, expectReply ? rxLength_ : 0);
}

CommNetImpl::LineEcho CommNetImpl::EchoOfLine() {
    std::lock_guard<std::recursive_mutex> state(stateLock_);
    return lineEcho_;
}

void CommNetImpl::ReopenPortIfFailed() {
    bool portFailed = false;
    {
        std::lock_guard<std::recursive_mutex> state(stateLock_);
        portFailed = receiveState_ == 2;
    }
    // After a port error the descriptor may be dead (an adapter unplugged, a pty closed): close it and
    // open the port again by name, which finds a line that came back. The close waits for the receive
    // thread, so it runs without the state lock that thread takes.
    if (portFailed) ClosePort();
    if (!portOpen_) OpenPort();
}

MBResult* CommNetImpl::Prepare(const PendingRequest& request, WaitableEvent* stop) {
    std::lock_guard<std::recursive_mutex> transaction(transactionLock_);
    ReopenPortIfFailed();
    if (request.expectReply && request.address > 0)
        owedAnswer_.AwaitBefore(request.address, request.pdu, request.length, OthersOnTheLine(), stop);
    // As long as the request itself would wait for a busy line.
    const uint64_t untilMs =
        ActiveClock().SteadyMs() + static_cast<uint64_t>(std::max(0, replyTimeoutMs_ + request.timeoutMs));
    for (;;) {
        int64_t gapLeftNs = 0;
        {
            std::lock_guard<std::recursive_mutex> state(stateLock_);
            if (LineQuiet()) return nullptr;
            gapLeftNs = GapLeftNs();
        }
        // Looked at between the slices of the wait, each at most a read interval.
        if (stop && stop->IsSet()) return nullptr;
        if (!WaitOnBusyLine(gapLeftNs, untilMs)) return MakeResult(true);
    }
}

int64_t ModbusGapNs(uint32_t baud, int32_t bitsPerCharacter) {
    constexpr int64_t kFastLineGapNs = 1750000;
    if (baud > 19200) return kFastLineGapNs;
    return int64_t{bitsPerCharacter} * 7 * 1000000000 / (2 * std::max<int64_t>(1, baud));
}

int32_t CommNetImpl::BitsPerCharacter() {
    if (!port_) return 0;
    const CommPortSettings& settings = port_->Settings();
    // Start, data, parity and stop bits.
    return static_cast<int32_t>(1 + settings.dataBits + (settings.parity != kParityNone ? 1 : 0) +
                                (settings.stopBits == kTwoStopBits ? 2 : 1));
}

int64_t CommNetImpl::CharacterNs() {
    return port_ ? int64_t{BitsPerCharacter()} * 1000000000 / std::max<uint32_t>(1, port_->Settings().baud)
                 : 0;
}

void CommNetImpl::NoteLineGap() {
    lineGapNs_ = port_ ? ModbusGapNs(port_->Settings().baud, BitsPerCharacter()) : 0;
}

bool CommNetImpl::LineQuiet() {
    return !lineBusy_ && SteadyNowNs() - burstEndNs_ >= lineGapNs_;
}

const uint8_t* CommNetImpl::JudgedRequest(int32_t* length) {
    if (receiveState_ != 1) {
        const uint8_t* owed = owedAnswer_.OwedRequest(length);
        if (owed) return owed;
    }
    *length = txLength_;
    return tx_;
}

bool CommNetImpl::KeptBackBy(WaitableEvent* stop) {
    if (!stop || !stop->IsSet()) return false;
    std::lock_guard<std::recursive_mutex> state(stateLock_);
    SetError("%s", kStoppedNotSentText);
    status_ = kMBNotSent;
    return true;
}

bool CommNetImpl::ArmReceive(const Outgoing& request, bool expectReply, uint64_t untilMs,
                             WaitableEvent* stop) {
    for (;;) {
        int64_t gapLeftNs = 0;
        {
            std::lock_guard<std::recursive_mutex> state(stateLock_);
            status_ = kMBComplete;
            if (receiveState_ == 1) {
                Fail(kMsgWarningReport, kMBError, "Transaction in progress");
                return false;
            }
            // Bytes the line held before the request was written never answer it: they are dropped
            // once the line is quiet.
            if (LineQuiet() && (!port_ || port_->PurgeInput())) {
                std::memcpy(tx_, request.frame, static_cast<size_t>(request.length));
                txLength_ = request.length;
                rxLength_ = 0;
                expectedAddress_ = request.expectedAddress;
                raw_ = request.raw;
                // Clear the events before a reply can be taken, so that nothing stale answers this request.
                errorEvent_.Reset();
                replyEvent_.Reset();
                receiveState_ = expectReply ? 1 : 0;
                if (expectReply && !request.raw && request.expectedAddress > 0)
                    otherMasters_.BeginTurn(request.frame, request.length, ActiveClock().SteadyMs());
                int32_t owedLength = 0;
                const uint8_t* owed = owedAnswer_.OwedRequest(&owedLength);
                answerMayBeLate_ = owed && request.expectedAddress > 0 && owed[0] == request.expectedAddress;
                requestsSent_.Note(request.frame, request.length);
                CountRequestForOthers();
                if (lineJammed_) {
                    lineJammed_ = false;
                    PostMsg(kMsgWarning, "COMM line %s is quiet again: requests go out",
                            port_->Settings().name);
                }
                unframedBytes_ = 0;
                sentNs_ = 0;  // not yet: bytes taken before it goes out were on the line before it
                quietSeenNs_ = 0;
                quietSeenBursts_ = 0;
                onWireUntilNs_ = 0;
                echoDue_ = false;
                copySeen_ = false;
                echoDropped_ = false;
                heardDevice_ = false;
                answerInsideFrame_ = false;
                answerOrRequestHeld_.clear();
                lateOrOursHeld_.clear();
                sameMaybeEcho_ = false;
                copyOnBelief_ = false;
                settleCopy_ = false;
                heldCopy_ = false;
                heldCopyUntilNs_ = 0;
                heldCopyTurnaroundNs_ = -1;
                copyHeldEvent_.Reset();
                return true;
            }
            gapLeftNs = GapLeftNs();
        }
        if (KeptBackBy(stop) || !WaitOnBusyLine(gapLeftNs, untilMs)) return false;
    }
}

int64_t CommNetImpl::GapLeftNs() {
    // Under the state lock, so that the end of the burst now arriving cannot pass unseen.
    burstEndEvent_.Reset();
    return lineBusy_ ? 0 : lineGapNs_ - (SteadyNowNs() - burstEndNs_);
}

bool CommNetImpl::WaitOnBusyLine(int64_t gapLeftNs, uint64_t untilMs) {
    const uint64_t nowMs = ActiveClock().SteadyMs();
    if (nowMs >= untilMs) {
        std::lock_guard<std::recursive_mutex> state(stateLock_);
        if (!lineJammed_) {
            lineJammed_ = true;
            Fail(kMsgWarningReport, kMBLineBusy, "RS485 line is busy");
        } else {
            // Told when the jam began; every request it keeps back still fails with the same text.
            SetError("RS485 line is busy");
            status_ = kMBLineBusy;
        }
        return false;
    }
    if (gapLeftNs > 0) {
        std::this_thread::sleep_for(std::chrono::nanoseconds(gapLeftNs));
    } else {
        // Bytes of others are arriving: wait for their burst to end, a read interval at a time.
        const uint64_t sliceMs = std::min<uint64_t>(untilMs - nowMs, kReplySilenceMs);
        WaitForEvent(&burstEndEvent_, static_cast<uint32_t>(sliceMs));
    }
    return true;
}

void CommNetImpl::SendAndWait(const Outgoing& request, bool expectReply, int32_t extraTimeoutMs) {
    std::lock_guard<std::recursive_mutex> transaction(transactionLock_);
    ReopenPortIfFailed();
    // What the readying found may have changed since: the job's stop is looked at in these waits too.
    WaitableEvent* stop = StopOfThisRequest();
    if (expectReply && request.expectedAddress > 0)
        owedAnswer_.AwaitBefore(request.expectedAddress, request.frame + 1, request.length - 3,
                                OthersOnTheLine(), stop);
    if (KeptBackBy(stop)) return;
    const int32_t waitMs = std::max(0, replyTimeoutMs_ + extraTimeoutMs);
    // A busy line is waited for as long as the request's reply would be.
    if (!ArmReceive(request, expectReply, ActiveClock().SteadyMs() + static_cast<uint64_t>(waitMs), stop))
        return;
    const bool timed = BaudRateTimesTheLine();
    {
        // The request is on the wire for as long as its characters take at the line's speed.
        std::lock_guard<std::recursive_mutex> state(stateLock_);
        sentNs_ = SteadyNowNs();
        echoDue_ = lineEcho_ != LineEcho::kSilent && !request.raw;
        onWireUntilNs_ = timed ? sentNs_ + int64_t{txLength_} * CharacterNs() : 0;
    }
    const char* writeError = nullptr;
    if (!port_ || !port_->Write(tx_, static_cast<uint32_t>(txLength_), &writeError)) {
        std::lock_guard<std::recursive_mutex> state(stateLock_);
        receiveState_ = 2;
        EndOthersTurn();
        txFailing_ = true;
        Fail(kMsgError, kMBNotSent, "COMM TX error (%s)", writeError ? writeError : "no serial port");
        return;
    }
    {
        // The log that told of the line's loss tells of its return, once.
        std::lock_guard<std::recursive_mutex> state(stateLock_);
        if (txFailing_) PostMsg(kMsgWarning, "COMM TX works again on %s", port_->Settings().name);
        txFailing_ = false;
    }
    if (!expectReply) return;
    WaitForReply(waitMs);
    bool settle = false;
    {
        std::lock_guard<std::recursive_mutex> state(stateLock_);
        settle = settleCopy_;
        settleCopy_ = false;
    }
    if (settle) SettleCopyByProbe(waitMs);
}

namespace {

// The read that asks the device of a write whose answer repeats it for what it holds: the coil or the
// register written (a refusal serves as well). Its answer never repeats it, so a copy is the echo.
std::vector<uint8_t> EchoProbePdu(const uint8_t* writePdu, int32_t length) {
    const bool named =
        length >= 3 && (writePdu[0] == kModbusWriteSingleCoil || writePdu[0] == kModbusWriteSingleRegister ||
                        writePdu[0] == kModbusMaskWriteRegister);
    const uint8_t function =
        writePdu[0] == kModbusWriteSingleCoil ? kModbusReadCoils : kModbusReadHoldingRegisters;
    return {function, named ? writePdu[1] : uint8_t{0}, named ? writePdu[2] : uint8_t{0}, 0x00, 0x01};
}

}  // namespace

void CommNetImpl::SettleCopyByProbe(int32_t waitMs) {
    Outgoing write;
    Outgoing probe;
    int64_t writeSentNs = 0;
    {
        std::lock_guard<std::recursive_mutex> state(stateLock_);
        writeSentNs = sentNs_;
        settlingWrite_.assign(tx_, tx_ + txLength_);
        writeAnswerWhileSettling_.clear();
        std::memcpy(write.frame, tx_, static_cast<size_t>(txLength_));
        write.length = txLength_;
        write.expectedAddress = expectedAddress_;
        const std::vector<uint8_t> pdu = EchoProbePdu(tx_ + 1, txLength_ - 3);
        probe.frame[0] = tx_[0];
        std::memcpy(probe.frame + 1, pdu.data(), pdu.size());
        probe.length = static_cast<int32_t>(pdu.size()) + 3;
        ModbusCrc16::Append(probe.frame, probe.length - 2);
        probe.expectedAddress = expectedAddress_;
        PostMsg(kMsgInfo,
                "COMM RX only a copy of the write came from device %d: one read tells whether line %s "
                "repeats what is sent",
                expectedAddress_, echoPort_);
        probing_ = true;
        copySeen_ = false;
    }
    SendAndWait(probe, true, 0);
    SettlingReadEnded();
    // A burst that began in the instant after the read's answer (the device answering twice) is let end
    // before the read is judged, as one that began a moment later would have ended unjudged: bytes still
    // arriving tell nothing either way.
    AwaitBurstInProgress(waitMs);
    std::unique_lock<std::recursive_mutex> state(stateLock_);
    probing_ = false;
    const bool echoed = copySeen_;
    // Nothing that tells: the read not sent, a port error, a burst still arriving, or bytes as long as
    // the read that make no frame (its echo, spoilt).
    const bool told = echoed || (status_ == kMBComplete && !lineBusy_ && unframedBytes_ < txLength_);
    // The write is what LastTx shows and what bytes still due are judged against.
    std::memcpy(tx_, write.frame, static_cast<size_t>(write.length));
    txLength_ = write.length;
    expectedAddress_ = write.expectedAddress;
    settlingWrite_.clear();
    if (!writeAnswerWhileSettling_.empty()) {
        // The device answered the write (a second copy, a refusal) while the read went on: the copy held
        // was the line's echo.
        LearnEcho(LineEcho::kEchoes);
        PostMsg(kMsgInfo, "COMM RX device %d answered the write behind its echo", expectedAddress_);
        std::memcpy(rx_, writeAnswerWhileSettling_.data(), writeAnswerWhileSettling_.size());
        rxLength_ = static_cast<int32_t>(writeAnswerWhileSettling_.size());
        writeAnswerWhileSettling_.clear();
        status_ = kMBComplete;
        return;
    }
    const int64_t leftMs = (writeSentNs + int64_t{waitMs} * 1'000'000 - SteadyNowNs()) / 1'000'000;
    if (echoed && writeSentNs > 0 && leftMs > 0) {
        // The line echoes, so the copy held was its echo: the device's answer to the write may still come
        // in the write's own reply time-out.
        receiveState_ = 1;
        errorEvent_.Reset();
        replyEvent_.Reset();
        rxLength_ = 0;
        status_ = kMBComplete;
        sentNs_ = writeSentNs;
        onWireUntilNs_ = 0;
        copySeen_ = true;
        echoDropped_ = true;
        echoDue_ = false;
        heldCopy_ = false;
        copyOnBelief_ = false;
        heardDevice_ = false;
        answerInsideFrame_ = false;
        answerOrRequestHeld_.clear();
        state.unlock();
        WaitForReply(static_cast<int32_t>(leftMs), waitMs);
        return;
    }
    if (told && !echoed) {
        LearnEcho(LineEcho::kSilent);
        PostMsg(kMsgInfo, "COMM RX the read came back without its copy: the copy of the write is its answer");
        std::memcpy(rx_, write.frame, static_cast<size_t>(write.length));
        rxLength_ = write.length;
        status_ = kMBComplete;
        return;
    }
    rxLength_ = 0;
    Fail(kMsgWarningReport, kMBTimeout, "COMM Receive timeout after(%dms).", waitMs);
}

void CommNetImpl::AwaitBurstInProgress(int32_t waitMs) {
    const uint64_t untilMs = ActiveClock().SteadyMs() + static_cast<uint64_t>(std::max(0, waitMs));
    for (;;) {
        {
            // Under the state lock, so that the end of the burst now arriving cannot pass unseen.
            std::lock_guard<std::recursive_mutex> state(stateLock_);
            if (!lineBusy_) return;
            burstEndEvent_.Reset();
        }
        const uint64_t nowMs = ActiveClock().SteadyMs();
        if (nowMs >= untilMs) return;
        WaitForEvent(&burstEndEvent_,
                     static_cast<uint32_t>(std::min<uint64_t>(untilMs - nowMs, kReplySilenceMs)));
    }
}

void CommNetImpl::WaitForReply(int32_t waitMs, int32_t toldMs) {
    const int64_t untilNs = SteadyNowNs() + int64_t{waitMs} * 1'000'000;
    WaitableEvent* events[3] = {&errorEvent_, &replyEvent_, &copyHeldEvent_};
    for (;;) {
        int64_t endNs = untilNs;
        {
            std::lock_guard<std::recursive_mutex> state(stateLock_);
            if (receiveState_ != 1) return;
            if (heldCopy_ && heldCopyUntilNs_ > 0) {
                // Nothing followed the copy while bytes of the device may still be on their way in.
                if (SteadyNowNs() >= heldCopyUntilNs_ && !lineBusy_ &&
                    (!port_ || port_->LineEmptyNow(nullptr))) {
                    // Whether the line echoes, one read of the device tells at once.
                    receiveState_ = 0;
                    heldCopy_ = false;
                    EndOthersTurn();
                    settleCopy_ = true;
                    return;
                }
                constexpr int64_t kLookAgainNs = 1'000'000;
                endNs = std::min(endNs, std::max(heldCopyUntilNs_, SteadyNowNs() + kLookAgainNs));
            }
            const int64_t lookNs = NextLookAtLineNs();
            if (lookNs > 0) endNs = std::min(endNs, lookNs);
        }
        const int64_t leftNs = endNs - SteadyNowNs();
        if (leftNs > 0) {
            const int32_t got =
                WaitForEvents(events, 3, false, static_cast<uint32_t>((leftNs + 999'999) / 1'000'000));
            if (got == 0 || got == 1) return;
            continue;
        }
        if (SteadyNowNs() >= untilNs) {
            EndWait(toldMs >= 0 ? toldMs : waitMs);
            return;
        }
    }
}

int64_t CommNetImpl::NextLookAtLineNs() {
    if (quietSeenNs_ > 0 || sentNs_ == 0) return 0;
    const int64_t dueNs = sentNs_ + ReceiveWindowNs();
    const int64_t nowNs = SteadyNowNs();
    if (nowNs < dueNs) return dueNs;
    uint64_t begun = 0;
    if (port_ && port_->LineEmptyNow(&begun)) {
        quietSeenNs_ = nowNs;
        quietSeenBursts_ = begun;
        LineSeenQuietAfterTheRequest();
        return 0;
    }
    // Bytes are on their way in: the line is looked at again once they may have been read.
    constexpr int64_t kLookAgainNs = 1'000'000;
    return nowNs + kLookAgainNs;
}

int64_t CommNetImpl::ReceiveWindowNs() const {
    return std::max(lineGapNs_, kReceiveDelayNs);
}

bool CommNetImpl::BaudRateTimesTheLine() {
    return port_ && port_->BaudRateIsReal();
}

void CommNetImpl::EndWait(int32_t waitMs) {
    std::lock_guard<std::recursive_mutex> state(stateLock_);
    // A reply or a failure stored in the instant after the wait ended still counts.
    if (receiveState_ != 1) return;
    receiveState_ = 0;
    if (probing_) {
        // Nothing came that tells: the read's own caller judges.
        EndOthersTurn();
        NoteAnswerMayStillCome();
        return;
    }
    if (heldCopy_ || (copyOnBelief_ && !heardDevice_)) {
        // Only a copy of the write came: its echo, or its answer on a line that no longer echoes.
        heldCopy_ = false;
        EndOthersTurn();
        settleCopy_ = true;
        return;
    }
    if (!lateOrOursHeld_.empty()) {
        // One answer to two requests, ours and the one before: none is proved ours, and ours may still
        // come. The device most likely answered the one before late: its next request waits for its own.
        lateOrOursHeld_.clear();
        EndOthersTurn();
        owedAnswer_.TakeHeldLate(expectedAddress_);
        owedAnswer_.NoteUnanswered(tx_, txLength_, replyTimeoutMs_);
        Fail(kMsgWarningReport, kMBTimeout, "COMM Receive timeout after(%dms).", waitMs);
        return;
    }
    if (!answerOrRequestHeld_.empty()) {
        TakeHeldAnswerOrRequest(true);
        return;
    }
    const bool contested = otherMasters_.Contested() && otherMasters_.OursMayHaveCome();
    EndOthersTurn();
    if (answerInsideFrame_) {
        // One reading of the line's bytes gave an answer, another none: no answer is proved ours.
        Fail(kMsgWarningReport, kMBOtherMaster,
             "COMM bytes from device %d read two ways, one of them its answer: no reply is proved ours",
             expectedAddress_);
        return;
    }
    if (contested) {
        // Not counted against the device: it may well have answered, but no answer is proved ours.
        Fail(kMsgWarningReport, kMBOtherMaster,
             "COMM another master asked device %d too: no reply is proved ours", expectedAddress_);
        return;
    }
    NoteAnswerMayStillCome();
    Fail(kMsgWarningReport, kMBTimeout, "COMM Receive timeout after(%dms).", waitMs);
}

bool CommNetImpl::KeepAnswerOfSettlingWrite(const uint8_t* frame, int32_t length) {
    if (settlingWrite_.empty() || length < 4 || frame[0] != settlingWrite_[0]) return false;
    const auto writeLength = static_cast<int32_t>(settlingWrite_.size());
    const bool answers = CheckReplyFit(settlingWrite_.data() + 1, writeLength - 3, frame + 1, length - 3) ==
                         ReplyFit::kAnswers;
    if (!answers || !writeAnswerWhileSettling_.empty()) return false;
    writeAnswerWhileSettling_.assign(frame, frame + length);
    return true;
}

bool CommNetImpl::HoldWhileEarlierAnswerDue(const uint8_t* frame, int32_t length) {
    if (!answerMayBeLate_) return false;
    // Only a frame that answers the owed request as well may be its answer.
    int32_t owedLength = 0;
    const uint8_t* owed = owedAnswer_.OwedRequest(&owedLength);
    if (!owed || owed[0] != frame[0] || owedLength < 4 ||
        CheckReplyFit(owed + 1, owedLength - 3, frame + 1, length - 3) != ReplyFit::kAnswers) {
        if (lateOrOursHeld_.empty()) return false;
    }
    // A write asked again as it was, after its time-out (a program page sent once more): its answer is
    // the same to both, so the first is taken, and a device silent until now costs nothing more. A read
    // asked again is not: the late answer holds an older value.
    if (lateOrOursHeld_.empty() && owedLength == txLength_ &&
        std::memcmp(owed, tx_, static_cast<size_t>(owedLength)) == 0 &&
        !IsReadOnlyRequest(tx_ + 1, txLength_ - 3))
        return false;
    if (lateOrOursHeld_.empty()) {
        lateOrOursHeld_.assign(frame, frame + length);
        PostMsg(kMsgInfo,
                "COMM RX device %d answered while its answer to the request before may still come: the next "
                "frame tells whose",
                frame[0]);
        return true;
    }
    // The device answered twice: the first was the late answer of the request before.
    lateOrOursHeld_.clear();
    answerMayBeLate_ = false;
    owedAnswer_.TakeHeldLate(frame[0]);
    return false;
}

void CommNetImpl::NoteAnswerMayStillCome() {
    // A device that said nothing may still answer; one that sent a reply that did not fit has answered.
    if (expectedAddress_ <= 0 || heardDevice_) return;
    owedAnswer_.NoteUnanswered(tx_, txLength_, replyTimeoutMs_);
}

bool CommNetImpl::IsCopyOfRequest(const uint8_t* frame, int32_t length) {
    return burstJudge_.IsCopy(frame, length, Awaited());
}

void CommNetImpl::OnFirstChar() {
    std::lock_guard<std::recursive_mutex> state(stateLock_);
    lineBusy_ = true;
    burstStartNs_ = SteadyNowNs();
    burstIndex_ = port_ ? port_->BurstsBegun() : 0;
}

bool CommNetImpl::BurstComplete(const uint8_t* data, uint32_t count) {
    std::lock_guard<std::recursive_mutex> state(stateLock_);
    if (raw_ || count > static_cast<uint32_t>(kBufferSize)) return false;
    int32_t requestLength = 0;
    const uint8_t* request = JudgedRequest(&requestLength);
    return burstJudge_.EndsNow(data, static_cast<int32_t>(count), {request, requestLength, expectedAddress_},
                               receiveState_ == 1, othersSeen_);
}

int64_t CommNetImpl::SilenceThatEndsBurstNs(const uint8_t* data, uint32_t count) {
    std::lock_guard<std::recursive_mutex> state(stateLock_);
    if (raw_ || count > static_cast<uint32_t>(kBufferSize)) return 0;
    int32_t requestLength = 0;
    const uint8_t* request = JudgedRequest(&requestLength);
    return burstJudge_.SilenceThatEnds(data, static_cast<int32_t>(count),
                                       {request, requestLength, expectedAddress_}, receiveState_ == 1,
                                       lineGapNs_);
}

void CommNetImpl::NoteAnswerInsideFrame(const uint8_t* frame, int32_t length) {
    if (burstJudge_.AnswerInside(frame, length, Awaited()) == 0) return;
    answerInsideFrame_ = true;
    PostMsg(kMsgWarning,
            "COMM RX a frame of %d bytes from device %d also reads as its answer and a stray zero", length,
            frame[0]);
}

void CommNetImpl::NoteAnswerOrRequest(const uint8_t* frame, int32_t length, OtherMasters::Order order) {
    // Taken for the request, the device's answers that follow are judged with it; where none is proved
    // ours the request fails as one whose bytes read two ways. Where it is the first word of the device
    // in the turn and answers no request another master asked it in the turn, it is held: had it been
    // another master's request, the device's answer to ours would still follow it.
    if (!answerInsideFrame_ && !otherMasters_.AnswersOthersInTurn(frame, length))
        answerOrRequestHeld_.assign(frame, frame + length);
    answerInsideFrame_ = true;
    PostMsg(kMsgWarning,
            "COMM RX a frame from device %d reads both as its answer and as a request of another master",
            frame[0]);
    // It shows another master only once the device's next frame proves it a request (below).
    NoteOthersRequest(frame, length, order, false);
}

bool CommNetImpl::JudgeBesideHeld(const uint8_t* frame, int32_t length) {
    const std::vector<uint8_t>& held = answerOrRequestHeld_;
    // The same bytes again: whether the first were the answer (and these a repeat) or another master's
    // request (and these the answer to ours), the answer is these bytes.
    if (static_cast<size_t>(length) == held.size() && std::memcmp(frame, held.data(), held.size()) == 0) {
        PostMsg(kMsgInfo,
                "COMM RX device %d sent the frame that read as its answer and as a request again: "
                "it is the answer",
                frame[0]);
        TakeHeldAnswerOrRequest(false);
        return true;
    }
    // The device spoke again, answering ours or the held bytes read as a request: the held frame is
    // judged by the order with the rest. Another master's request to it, or an answer to one, tells
    // nothing of the held bytes.
    const bool answersHeld =
        length >= 4 && CheckReplyFit(held.data() + 1, static_cast<int32_t>(held.size()) - 3, frame + 1,
                                     length - 3) == ReplyFit::kAnswers;
    if (answersHeld || IsAnswer(frame, length)) {
        // Either way the device answered twice in our turn: another master asked it.
        answerOrRequestHeld_.clear();
        ShowOthers();
    }
    return false;
}

void CommNetImpl::TakeHeldAnswerOrRequest(bool atTheReplyTimeOut) {
    const std::vector<uint8_t> held = std::move(answerOrRequestHeld_);
    answerOrRequestHeld_.clear();
    otherMasters_.Withdraw(held.data(), static_cast<int32_t>(held.size()));
    if (atTheReplyTimeOut) {
        PostMsg(kMsgInfo,
                "COMM RX device %d said nothing after the frame that read as its answer and as a request of "
                "another master until the reply time-out: it was the answer",
                held[0]);
    }
    TakeAnswer(held.data(), static_cast<int32_t>(held.size()), false);
}

bool CommNetImpl::IsAnswer(const uint8_t* frame, int32_t length) {
    return burstJudge_.IsAnswer(frame, length, Awaited());
}

void CommNetImpl::LearnEcho(LineEcho echo) {
    if (lineEcho_ == echo) return;
    lineEcho_ = echo;
    PostMsg(kMsgInfo,
            echo == LineEcho::kEchoes ? "COMM line %s repeats what is sent (local echo)"
                                      : "COMM line %s does not repeat what is sent",
            echoPort_);
}

uint64_t CommNetImpl::DueUntilMs() {
    return ActiveClock().SteadyMs() + static_cast<uint64_t>(std::max(0, replyTimeoutMs_));
}

void CommNetImpl::EndOthersTurn() {
    otherMasters_.EndTurn();
    // A copy of our request on a line believed silent, taken for the echo of an adapter put in under the
    // same name, may have been another master asking the very same: its answer may still be due. The next
    // request's own echo shows which.
    if (sameMaybeEcho_) {
        otherMasters_.NoteRequest(tx_, txLength_, DueUntilMs(), OtherMasters::Order::kAfterOurs, true);
    }
    sameMaybeEcho_ = false;
}

void CommNetImpl::TakeReply() {
    // The line's echo comes before any answer.
    echoDue_ = false;
    heldCopy_ = false;
    receiveState_ = 0;
    EndOthersTurn();
    replyEvent_.Set();
}

void CommNetImpl::NoteAnswerTime(int64_t turnaroundNs) {
    if (expectedAddress_ <= 0 || sentNs_ == 0 || turnaroundNs < 0) return;
    owedAnswer_.NoteAnswer(tx_, txLength_, sentNs_, turnaroundNs, ReceiveWindowNs(), replyTimeoutMs_);
}

void CommNetImpl::TakeAnswer(const uint8_t* frame, int32_t length, bool inThisBurst) {
    // The burst began once the answer had come: a copy of the request in front (the line's echo) changes
    // nothing of that, and tells that the request had gone out.
    if (inThisBurst && sentNs_ > 0) NoteAnswerTime(burstStartNs_ - sentNs_);
    // Behind a copy of a request whose answer never repeats it: the copy may have been another master
    // asking the very same, whose answer the device still owes.
    if (inThisBurst && copySeen_ && expectedAddress_ > 0 && sentNs_ > 0 &&
        !AnswerRepeatsRequest(tx_ + 1, txLength_ - 3)) {
        int32_t owedLength = 0;
        if (!owedAnswer_.OwedRequest(&owedLength)) {
            // Its answer would follow ours in about the time ours took; where another master asking the
            // same has shown itself, it is waited for as long as a reply, however late it comes.
            const int64_t dueNs = 2 * (burstStartNs_ - sentNs_) + ReceiveWindowNs();
            const int64_t dueMs = (std::max<int64_t>(0, dueNs) + 999'999) / 1'000'000;
            owedAnswer_.NoteAnswerBehindCopy(
                tx_, txLength_,
                owedAnswer_.OthersAskTheSame() ? replyTimeoutMs_ : std::min<int64_t>(replyTimeoutMs_, dueMs));
        }
    }
    burstJudge_.NoteAnswer(frame, length, Awaited());
    std::memcpy(rx_, frame, static_cast<size_t>(length));
    rxLength_ = length;
    TakeReply();
}

void CommNetImpl::TakeCopy(const uint8_t* frame, int32_t length, bool startsBurst,
                           OtherMasters::Order order) {
    const uint8_t* pdu = tx_ + 1;
    const int32_t pduLength = txLength_ - 3;
    copySeen_ = true;
    echoDue_ = false;
    // A copy that came while the request was still going out, or of a request whose answer never
    // repeats it, can only be the line's echo.
    const bool provedEcho = startsBurst && burstStartNs_ < onWireUntilNs_;
    if (!AnswerRepeatsRequest(pdu, pduLength) || provedEcho) {
        if (echoDropped_ && !provedEcho && !probing_) {
            // The line's echo came already: another master asked the very same.
            PostMsg(kMsgWarning, "COMM RX another master asked device %d the same as we did", frame[0]);
            ShowOthers();
            otherMasters_.NoteRequest(frame, length, DueUntilMs(), order);
            return;
        }
        if (lineEcho_ == LineEcho::kEchoes) {
            // Believed and seen again: earlier copies that may have been another master's were the echo.
            otherMasters_.ForgetMaybeEchoes(frame[0]);
        } else if (lineEcho_ == LineEcho::kSilent && !provedEcho && !probing_) {
            sameMaybeEcho_ = true;
        }
        LearnEcho(LineEcho::kEchoes);
        echoDropped_ = true;
        if (probing_) {
            // All the read was for: the line still echoes. The device's answer is not waited for.
            PostMsg(kMsgInfo, "COMM RX the read came back as the line's echo: so did the write");
            NoteAnswerMayStillCome();
            TakeReply();
            return;
        }
        PostMsg(kMsgInfo, "COMM RX echo of the request dropped, waiting for the reply");
        return;
    }
    if (heldCopy_) {
        PostMsg(kMsgInfo, "COMM RX a second copy of the write followed the first: it is the answer");
        // A device that answers twice repeats itself on a silent line; otherwise the first was the echo.
        if (lineEcho_ == LineEcho::kUnknown) LearnEcho(LineEcho::kEchoes);
        heldCopy_ = false;
    } else if (lineEcho_ == LineEcho::kEchoes && !echoDropped_) {
        echoDropped_ = true;
        copyOnBelief_ = true;
        otherMasters_.ForgetMaybeEchoes(frame[0]);
        PostMsg(kMsgInfo, "COMM RX echo of the request dropped, waiting for the reply");
        return;
    } else if (lineEcho_ == LineEcho::kUnknown) {
        // The echo or the answer: the device may still refuse after it.
        HoldCopy(frame, length);
        return;
    }
    // On a line that has shown no echo, the copy is the answer: an adapter that echoes can come in
    // only through a port error or a reopen, after which the echo is learnt anew.
    TakeAnswer(frame, length, true);
}

void CommNetImpl::HoldCopy(const uint8_t* frame, int32_t length) {
    std::memcpy(rx_, frame, static_cast<size_t>(length));
    rxLength_ = length;
    heldCopy_ = true;
    heldCopyTurnaroundNs_ = sentNs_ > 0 ? std::max<int64_t>(0, burstStartNs_ - sentNs_) : -1;
    heldCopyUntilNs_ = CopySettledAtNs();
    copyHeldEvent_.Set();
}

int64_t CommNetImpl::CopySettledAtNs() {
    // Were the copy the line's echo, the device's answer or refusal would follow it as soon as the device
    // answers this kind of request: twice the longest of its last such answers after the request went
    // out. Before it has answered one, twice the copy's own time, the read interval at least.
    const int64_t ownNs = owedAnswer_.OwnTurnaroundNs(tx_, txLength_);
    const int64_t refusalDueNs =
        ownNs >= 0 ? 2 * ownNs
                   : std::max<int64_t>(int64_t{kReplySilenceMs} * 1'000'000, 2 * heldCopyTurnaroundNs_);
    const int64_t fromNs = sentNs_ > 0 ? sentNs_ : SteadyNowNs();
    return std::max(fromNs + refusalDueNs, SteadyNowNs()) + lineGapNs_;
}

bool CommNetImpl::OthersOnTheLine() {
    std::lock_guard<std::recursive_mutex> state(stateLock_);
    return othersSeen_;
}

void CommNetImpl::ShowOthers() {
    if (!othersSeen_) PostMsg(kMsgWarning, "COMM line %s has another master", echoPort_);
    othersSeen_ = true;
    requestsSinceOthersShown_ = 0;
}

void CommNetImpl::CountRequestForOthers() {
    if (!othersSeen_ || ++requestsSinceOthersShown_ < kOthersForgottenAfter) return;
    othersSeen_ = false;
    requestsSinceOthersShown_ = 0;
    PostMsg(kMsgInfo,
            "COMM line %s has shown no other master for %d requests: answers are taken as they come",
            echoPort_, kOthersForgottenAfter);
}

void CommNetImpl::ForgetLineBeliefs() {
    if (lineEcho_ != LineEcho::kUnknown) {
        PostMsg(kMsgInfo, "COMM line %s opened again: whether it repeats what is sent is learnt anew",
                echoPort_);
    }
    lineEcho_ = LineEcho::kUnknown;
    othersSeen_ = false;
    requestsSinceOthersShown_ = 0;
}

void CommNetImpl::JudgeForeignAnswer(const uint8_t* frame, int32_t length) {
    // A device answers each request once: a second answer to the request just answered, other than the
    // first, answered someone else's (unless the device owed an earlier one, which came late).
    const bool secondAnswer =
        receiveState_ == 0 && status_ == kMBComplete && rxLength_ > 0 && !raw_ &&
        frame[0] == expectedAddress_ && !answerMayBeLate_ &&
        !(length == rxLength_ && std::memcmp(frame, rx_, static_cast<size_t>(length)) == 0) &&
        !IsCopyOfRequest(frame, length) &&
        CheckReplyFit(tx_ + 1, txLength_ - 3, frame + 1, length - 3) == ReplyFit::kAnswers;
    if (secondAnswer) {
        PostMsg(kMsgWarning, "COMM RX device %d sent a second, different answer to our request", frame[0]);
        ShowOthers();
    } else if (requestsSent_.AnswersNoneOfOurs(frame, length)) {
        PostMsg(kMsgWarning, "COMM RX answer of device %d to a request we never made", frame[0]);
        ShowOthers();
    }
}

void CommNetImpl::NoteOthersRequest(const uint8_t* frame, int32_t length, OtherMasters::Order order,
                                    bool shown) {
    if (shown) ShowOthers();
    otherMasters_.NoteRequest(frame, length, DueUntilMs(), order);
    PostMsg(kMsgWarning, "COMM RX request of another master to device %d seen", frame[0]);
}

bool CommNetImpl::TakeOthersAnswer(const uint8_t* frame, int32_t length) {
    if (!otherMasters_.TakeAnswer(frame, length, ActiveClock().SteadyMs())) return false;
    PostMsg(kMsgWarning, "COMM RX answer of device %d to another master dropped", frame[0]);
    return true;
}

void CommNetImpl::TakeUnclaimed(const uint8_t* frame, int32_t length, const char* where) {
    if (KeepAnswerOfSettlingWrite(frame, length)) return;
    if (TakeOthersAnswer(frame, length)) {
        owedAnswer_.NoteAnsweredByOthers(frame[0]);
        return;
    }
    // A copy of our last request is its echo only while that may still come; otherwise another master
    // asked the same, and its answer is still due.
    const bool ourEcho = echoDue_ && IsCopyOfRequest(frame, length);
    if (ourEcho) echoDue_ = false;
    // Of our requests only one whose answer is still owed may take a frame of a request's shape for its
    // answer; the answered one only for a repeat of the answer it took.
    int32_t owedLength = 0;
    const uint8_t* owed = owedAnswer_.OwedRequest(&owedLength);
    const bool repeat = length == rxLength_ && std::memcmp(frame, rx_, static_cast<size_t>(length)) == 0;
    const uint8_t* request = owed ? owed : repeat ? tx_ : nullptr;
    const int32_t requestLength = owed ? owedLength : txLength_;
    // The answer owed to a write repeats the write: its copy is that answer.
    const bool owedCopy = owed && owedLength == length &&
                          std::memcmp(frame, owed, static_cast<size_t>(length)) == 0 &&
                          AnswerRepeatsRequest(owed + 1, owedLength - 3);
    // A late answer to an earlier request of ours is ours; a second, different answer to the last one is
    // not, whatever it reads as.
    const bool lateForEarlier = !owed && !repeat && requestsSent_.Answers(frame, length) &&
                                !IsAnswer(frame, length) && !IsCopyOfRequest(frame, length);
    if (!ourEcho && !owedCopy && !lateForEarlier &&
        IsOtherMastersRequest(frame, length, request, requestLength)) {
        NoteOthersRequest(frame, length);
    } else if (!owedAnswer_.TakeLate(frame[0])) {
        if (!ourEcho) JudgeForeignAnswer(frame, length);
        PostMsg(kMsgWarning, "COMM RX frame from address %d %s, dropped", frame[0], where);
    }
}

bool CommNetImpl::JudgeContested(const uint8_t* frame, int32_t length, bool inThisBurst) {
    OtherMasters::Frame ours;
    switch (otherMasters_.Judge(frame, length, &ours)) {
        case OtherMasters::Verdict::kNoFit:
            return false;
        case OtherMasters::Verdict::kUndecided:
            heardDevice_ = true;
            PostMsg(
                kMsgWarning,
                "COMM RX device %d answered while another master asked it too: the next answers tell whose",
                frame[0]);
            return true;
        case OtherMasters::Verdict::kOurs:
            break;
    }
    const bool thisFrame =
        ours.size() == static_cast<size_t>(length) && std::memcmp(ours.data(), frame, ours.size()) == 0;
    TakeFittingAnswer(ours.data(), static_cast<int32_t>(ours.size()), inThisBurst && thisFrame);
    return true;
}

void CommNetImpl::TakeFittingAnswer(const uint8_t* frame, int32_t length, bool inThisBurst) {
    // A held copy of the write with its answer behind it was the line's echo.
    if (heldCopy_) {
        LearnEcho(LineEcho::kEchoes);
        PostMsg(kMsgInfo, "COMM RX the copy of the write was its echo: the answer followed it");
    }
    TakeAnswer(frame, length, inThisBurst);
}

OtherMasters::Order CommNetImpl::OrderBesideRequest(const RtuPiece& piece) {
    // A frame taken before the request was written, or the first of a burst that began before, was on the
    // line before it.
    if (sentNs_ == 0 || (piece.begin == 0 && burstStartNs_ < sentNs_))
        return OtherMasters::Order::kBeforeOurs;
    // One that came in soon after may have been on the line, whole, before it: bytes reach the program a
    // while after they were on the line (an adapter hands a whole frame over when its latency timer runs
    // out), and the receive thread reads them when it gets to run, which a loaded machine delays by any
    // time. Only a burst that began after the line was seen empty, once that delay had passed since the
    // request went out, came after it; of any other nothing tells.
    const bool afterEmptyLine = quietSeenNs_ >= sentNs_ + ReceiveWindowNs() && burstIndex_ > quietSeenBursts_;
    return afterEmptyLine ? OtherMasters::Order::kAfterOurs : OtherMasters::Order::kUnknown;
}

void CommNetImpl::DropFrame(const uint8_t* frame, int32_t length, OtherMasters::Order order) {
    // An answer to a request we made (late, or repeated by the device) is never another master's
    // request, whatever else its bytes read as.
    const bool ours = requestsSent_.Answers(frame, length);
    if (!ours && IsOtherMastersRequest(frame, length, tx_, txLength_)) {
        NoteOthersRequest(frame, length, order);
        return;
    }
    if (!owedAnswer_.TakeLate(frame[0]) && !ours && requestsSent_.AnswersNoneOfOurs(frame, length)) {
        PostMsg(kMsgWarning, "COMM RX answer of device %d to a request we never made", frame[0]);
        ShowOthers();
    }
    if (expectedAddress_ >= 0 && frame[0] != expectedAddress_) {
        // Not the addressed device's answer (another device, a stray echo): keep waiting for it.
        PostMsg(kMsgWarning, "COMM RX frame from address %d ignored, waiting for %d", frame[0],
                expectedAddress_);
        return;
    }
    heardDevice_ = true;
    char why[128];
    DescribeMisfit(tx_ + 1, txLength_ - 3, frame + 1, length - 3, why, sizeof why);
    PostMsg(kMsgWarning, "COMM RX frame from address %d does not answer the request (%s), ignored", frame[0],
            why);
}

void CommNetImpl::TakeBeforeRequest(const uint8_t* frame, int32_t length) {
    // No answer to the request, nor its echo: a frame with a request's shape is another master's
    // request, asked first, whatever answer of ours it would also read as.
    if (HasRequestStructure(frame, length)) {
        // Another master shows itself only where the frame is no late answer of ours too.
        int32_t owedLength = 0;
        const uint8_t* owed = owedAnswer_.OwedRequest(&owedLength);
        NoteOthersRequest(
            frame, length, OtherMasters::Order::kBeforeOurs,
            IsOtherMastersRequest(frame, length, owed, owedLength) && !requestsSent_.Answers(frame, length));
    } else {
        TakeUnclaimed(frame, length, "before the request went out");
    }
}

void CommNetImpl::TakeBurst(const uint8_t* data, uint32_t count) {
    const int32_t total = static_cast<int32_t>(count);
    const RtuPiece* unreadable = nullptr;
    const std::vector<RtuPiece> pieces = burstJudge_.Cut(data, total, Awaited());
    for (const RtuPiece& piece : pieces) {
        const uint8_t* frame = data + piece.begin;
        if (receiveState_ != 1) {
            // Behind the reply: another master's request there is remembered as any other.
            if (piece.frame) TakeUnclaimed(frame, piece.length, "after the reply");
            continue;
        }
        if (!piece.frame) {
            unframedBytes_ += piece.length;
            if (!unreadable && (expectedAddress_ < 0 || frame[0] == expectedAddress_)) unreadable = &piece;
            continue;
        }
        if (probing_ && KeepAnswerOfSettlingWrite(frame, piece.length)) continue;
        const OtherMasters::Order order = OrderBesideRequest(piece);
        const RtuBurstJudge::Reading reading =
            burstJudge_.Read(frame, piece.length, Awaited(), order == OtherMasters::Order::kBeforeOurs);
        if (reading == RtuBurstJudge::Reading::kBeforeTheRequest) {
            TakeBeforeRequest(frame, piece.length);
            continue;
        }
        if (!answerOrRequestHeld_.empty() && frame[0] == expectedAddress_ &&
            JudgeBesideHeld(frame, piece.length))
            continue;
        if (reading == RtuBurstJudge::Reading::kCopy) {
            TakeCopy(frame, piece.length, piece.begin == 0, order);
            continue;
        }
        // A frame that is not the request, with no copy of it in front (noise shorter than the
        // request aside): the line does not echo.
        const bool noCopyInFront = !copySeen_ && unframedBytes_ < txLength_;
        if (noCopyInFront) LearnEcho(LineEcho::kSilent);
        NoteAnswerInsideFrame(frame, piece.length);
        if ((reading == RtuBurstJudge::Reading::kAnswer ||
             reading == RtuBurstJudge::Reading::kAnswerOrRequest) &&
            frame[0] == expectedAddress_ && HoldWhileEarlierAnswerDue(frame, piece.length))
            continue;
        // Where no other master has shown itself, an answer is not taken for one's request.
        if (reading == RtuBurstJudge::Reading::kAnswerOrRequest && othersSeen_) {
            NoteAnswerOrRequest(frame, piece.length, order);
            continue;
        }
        if (frame[0] == expectedAddress_ && otherMasters_.Contested()) {
            if (JudgeContested(frame, piece.length, true)) continue;
        } else if (reading == RtuBurstJudge::Reading::kAnswer ||
                   reading == RtuBurstJudge::Reading::kAnswerOrRequest) {
            if (burstJudge_.OtherAnswerBehind(data, pieces, piece, Awaited())) {
                FailOnTwoAnswers(frame[0]);
                continue;
            }
            TakeFittingAnswer(frame, piece.length, true);
            continue;
        } else if (TakeOthersAnswer(frame, piece.length)) {
            continue;
        }
        DropFrame(frame, piece.length, order);
    }
    // Bytes that form no frame but come from the device: a reply spoilt on the way, which the
    // CRC check reports.
    if (receiveState_ == 1 && unreadable) TakeAnswer(data + unreadable->begin, unreadable->length, false);
}

void CommNetImpl::FailOnTwoAnswers(uint8_t address) {
    heardDevice_ = true;
    receiveState_ = 0;
    EndOthersTurn();
    Fail(kMsgWarningReport, kMBOtherMaster,
         "COMM device %d sent two different answers to one request at once: no reply is proved ours",
         address);
    errorEvent_.Set();
}

void CommNetImpl::TakeRawBurst(const uint8_t* data, uint32_t count) {
    // The echo of the request in front of the reply is the line's, not the reply.
    const uint32_t sent = static_cast<uint32_t>(txLength_);
    if (sent > 0 && count >= sent && std::memcmp(data, tx_, sent) == 0) {
        data += sent;
        count -= sent;
        if (count == 0) return;
    }
    std::memcpy(rx_, data, count);
    rxLength_ = static_cast<int32_t>(count);
    TakeReply();
}

void CommNetImpl::DropUnclaimed(const uint8_t* data, uint32_t count) {
    // A reply that arrives while no transaction waits (after a time-out, a repeated one) is dropped;
    // a late answer ends the wait of the next request to its device.
    int32_t requestLength = 0;
    const uint8_t* request = JudgedRequest(&requestLength);
    for (const RtuPiece& piece : SplitRtuBurst(data, static_cast<int32_t>(count), request, requestLength)) {
        if (piece.frame) TakeUnclaimed(data + piece.begin, piece.length, "came with no request waiting");
    }
}

void CommNetImpl::OnData(const uint8_t* data, uint32_t count) {
    std::lock_guard<std::recursive_mutex> state(stateLock_);
    const bool awaited = receiveState_ == 1;
    if (receiveState_ == 1) {
        if (count > static_cast<uint32_t>(kBufferSize)) {
            Fail(kMsgWarning, kMBError, "Response too long, len=%d", static_cast<int>(count));
            receiveState_ = 2;
            EndOthersTurn();
            errorEvent_.Set();
        } else if (raw_) {
            TakeRawBurst(data, count);
        } else {
            TakeBurst(data, count);
        }
    } else if (receiveState_ == 0 && count <= static_cast<uint32_t>(kBufferSize)) {
        DropUnclaimed(data, count);
    }
    if (receiveState_ == 0 || receiveState_ == 1) StartReading();
    // The awaited reply ends its device's turn; any other burst may have more behind it, which the
    // next request waits the Modbus gap for.
    if (!awaited || receiveState_ == 1) burstEndNs_ = SteadyNowNs();
    lineBusy_ = false;
    burstEndEvent_.Set();
}

void CommNetImpl::OnError(int32_t code, const char* text) {
    std::lock_guard<std::recursive_mutex> state(stateLock_);
    if (receiveState_ == 0) {
        receiveState_ = 2;
    } else if (receiveState_ == 1) {
        receiveState_ = 2;
        EndOthersTurn();
        // The port's text may end in its own period or a line break: the message stays one line with one.
        std::string said = text ? text : "";
        while (!said.empty() && std::strchr(" .\r\n", said.back())) said.pop_back();
        Fail(kMsgError, kMBError, "RX COMM ERROR(%d):%s.", code, said.c_str());
        errorEvent_.Set();
    }
    lineBusy_ = false;
    burstEndEvent_.Set();
}
