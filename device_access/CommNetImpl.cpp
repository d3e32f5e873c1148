#include "device_access/CommNetImpl.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "device_access/DeviceAddress.h"
#include "tools/tools_src/ModbusCrc16.h"
#include "tools/tools_src/MsgRecord.h"
#include "tools/tools_src/TextBasics.h"

MBResultCommNetComplete::MBResultCommNetComplete(const uint8_t* frame, int32_t length)
    : length_(std::clamp(length, 0, static_cast<int32_t>(sizeof frame_))) {
    if (length_ > 0) std::memcpy(frame_, frame, static_cast<size_t>(length_));
}

CommNetImpl::CommNetImpl() : MsgBase("CommNetImpl"), replyTimeoutMs_(DefaultSerialReplyTimeoutMs()) {
    port_ = RefHolder<CommPort>(CreateCommPort());
    if (port_) {
        port_->Configure("COM1", 19200, 'N', 8, 1, 10);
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
        std::lock_guard<std::recursive_mutex> state(stateLock_);
        lineEchoes_ = false;  // perhaps another line
    }
    if (port_) port_->Configure(portName, static_cast<uint32_t>(baud), static_cast<char>(parity), 8, 1, 10);
    OpenPort();
}

void CommNetImpl::OpenPort() {
    std::lock_guard<std::recursive_mutex> state(stateLock_);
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

MBResult* CommNetImpl::Transact(int32_t address, const uint8_t* pdu, int32_t length, uint8_t expectReply,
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
    tx_[0] = static_cast<uint8_t>(address);
    if (length > 0) std::memcpy(tx_ + 1, pdu, static_cast<size_t>(length));
    ModbusCrc16::Append(tx_, length + 1);
    rxLength_ = 0;
    txLength_ = length + 3;
    // Broadcasts get no reply; anything else must come from the addressed device.
    expectedAddress_ = address == 0 ? -1 : static_cast<uint8_t>(address);

    SendAndWait(expectReply != 0, timeoutMs);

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
    if (length > 0) std::memcpy(tx_, frame, static_cast<size_t>(length));
    rxLength_ = 0;
    txLength_ = length;
    expectedAddress_ = -1;
    SendAndWait(expectReply != 0, timeoutMs);
    return MakeResult(expectReply != 0);
}

MBResult* CommNetImpl::MakeResult(bool expectReply) {
    std::lock_guard<std::recursive_mutex> state(stateLock_);
    if (status_ != kMBComplete) return new MBResultError(status_, ErrorText());
    return new MBResultCommNetComplete(rx_, expectReply ? rxLength_ : 0);
}

void CommNetImpl::SendAndWait(bool expectReply, int32_t extraTimeoutMs) {
    std::lock_guard<std::recursive_mutex> transaction(transactionLock_);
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
    {
        std::lock_guard<std::recursive_mutex> state(stateLock_);
        status_ = kMBComplete;
        if (lineBusy_) {
            Fail(kMsgWarningReport, kMBError, "RS485 line is busy");
            return;
        }
        if (receiveState_ == 1) {
            Fail(kMsgWarningReport, kMBError, "Transaction in progress");
            return;
        }
        // Clear the events before a reply can be taken, so that nothing stale answers this request.
        errorEvent_.Reset();
        replyEvent_.Reset();
        candidateEvent_.Reset();
        receiveState_ = 1;
        echoPossible_ = expectReply;
        echoCandidate_ = false;
    }
    const char* writeError = nullptr;
    if (!port_ || !port_->Write(tx_, static_cast<uint32_t>(txLength_), &writeError)) {
        std::lock_guard<std::recursive_mutex> state(stateLock_);
        receiveState_ = 2;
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
    if (!expectReply) {
        std::lock_guard<std::recursive_mutex> state(stateLock_);
        receiveState_ = 0;
        return;
    }
    const int32_t waitMs = std::max(0, replyTimeoutMs_ + extraTimeoutMs);
    WaitableEvent* events[3] = {&errorEvent_, &replyEvent_, &candidateEvent_};
    const int32_t woken = WaitForEvents(events, 3, false, static_cast<uint32_t>(waitMs));
    if (woken == 2) {
        // A refused write answers after its echo: only when nothing follows is the copy the answer.
        if (WaitForEvents(events, 2, false, kEchoAnswerWindowMs) >= 0) return;
        std::lock_guard<std::recursive_mutex> state(stateLock_);
        if (receiveState_ == 1 && echoCandidate_) TakeReply();
        return;
    }
    if (woken < 0) {
        std::lock_guard<std::recursive_mutex> state(stateLock_);
        // A reply or a failure stored in the instant after the wait ended still counts.
        if (receiveState_ == 1 && echoCandidate_) {
            TakeReply();
        } else if (receiveState_ == 1) {
            receiveState_ = 0;
            Fail(kMsgWarningReport, kMBTimeout, "COMM Receive timeout after(%dms).", waitMs);
        }
    }
}

void CommNetImpl::OnFirstChar() {
    std::lock_guard<std::recursive_mutex> state(stateLock_);
    lineBusy_ = true;
}

bool CommNetImpl::ReplyMayRepeatRequest() const {
    // Write single coil, write single register, diagnostics.
    return txLength_ > 1 && (tx_[1] == 5 || tx_[1] == 6 || tx_[1] == 8);
}

bool CommNetImpl::DropEcho(const uint8_t** data, uint32_t* count) {
    const uint32_t sent = static_cast<uint32_t>(txLength_);
    if (!echoPossible_ || sent == 0 || *count < sent || std::memcmp(*data, tx_, sent) != 0) return true;
    // The request alone may also be the device's own answer; it is the echo where the line is known
    // to echo or where no answer repeats the request.
    if (*count == sent && ReplyMayRepeatRequest() && !lineEchoes_) return true;
    lineEchoes_ = true;
    echoPossible_ = false;
    *data += sent;
    *count -= sent;
    return *count > 0;
}

bool CommNetImpl::MayBeEchoOrAnswer(const uint8_t* data, uint32_t count) const {
    return !lineEchoes_ && !echoCandidate_ && echoPossible_ && ReplyMayRepeatRequest() &&
           count == static_cast<uint32_t>(txLength_) && std::memcmp(data, tx_, count) == 0;
}

void CommNetImpl::TakeReply() {
    echoPossible_ = false;
    echoCandidate_ = false;
    receiveState_ = 0;
    replyEvent_.Set();
}

void CommNetImpl::OnData(const uint8_t* data, uint32_t count) {
    std::lock_guard<std::recursive_mutex> state(stateLock_);
    if (receiveState_ == 1) {
        if (!DropEcho(&data, &count)) {
            PostMsg(kMsgInfo, "COMM RX echo of the request dropped, waiting for the reply");
        } else if (count > static_cast<uint32_t>(kBufferSize)) {
            Fail(kMsgWarning, kMBError, "Response too long, len=%d", static_cast<int>(count));
            receiveState_ = 2;
            errorEvent_.Set();
        } else if (expectedAddress_ >= 0 && count > 0 && data[0] != expectedAddress_) {
            // Not the addressed device's answer (another device, a stray echo): keep waiting for it.
            PostMsg(kMsgWarning, "COMM RX frame from address %d ignored, waiting for %d", data[0],
                    expectedAddress_);
        } else if (MayBeEchoOrAnswer(data, count)) {
            std::memcpy(rx_, data, count);
            rxLength_ = static_cast<int32_t>(count);
            echoCandidate_ = true;
            candidateEvent_.Set();
        } else {
            if (echoCandidate_) {
                lineEchoes_ = true;
                PostMsg(kMsgInfo, "COMM RX echo of the request dropped, the answer followed it");
            }
            std::memcpy(rx_, data, count);
            rxLength_ = static_cast<int32_t>(count);
            TakeReply();
        }
    }
    // A reply that arrives while no transaction waits (after a time-out) is dropped here.
    if (receiveState_ == 0 || receiveState_ == 1) StartReading();
    lineBusy_ = false;
}

void CommNetImpl::OnError(int32_t code, const char* text) {
    std::lock_guard<std::recursive_mutex> state(stateLock_);
    if (receiveState_ == 0) {
        receiveState_ = 2;
    } else if (receiveState_ == 1) {
        receiveState_ = 2;
        // The port's text may end in its own period or a line break: the message stays one line with one.
        std::string said = text ? text : "";
        while (!said.empty() && std::strchr(" .\r\n", said.back())) said.pop_back();
        Fail(kMsgError, kMBError, "RX COMM ERROR(%d):%s.", code, said.c_str());
        errorEvent_.Set();
    }
    lineBusy_ = false;
}
