/*
 * Assembles Modbus TCP replies from the bytes a socket delivers and frames outgoing requests. The
 * buffer says how many bytes it still needs and moves from header to data to complete as Add
 * counts them in, so a frame never takes bytes of the next one. The socket class fills one such
 * buffer in both modes: a blocking receive returns a result with its own copy, the asynchronous
 * mode passes each complete frame to a receiver. Stored frames are checked by the same buffer
 * type.
 */
#include "transports/modbus_tcp/ModbusTcp.h"

#include <cstring>
#include <memory>

#include "tools/tools_src/RecordStream.h"
#include "tools/tools_src/TextBasics.h"

// The old bytes stay in the frame; with a count of 0 the next reply is written over them.
void ModbusRecieveBuffer::Reset() {
    received_ = 0;
    state_ = kEmpty;
}

uint32_t ModbusRecieveBuffer::BytesNeeded() {
    switch (state_) {
        case kEmpty:
            return kMbapHeaderSize;
        case kHeaderPart:
            return kMbapHeaderSize - received_;
        case kDataPending:
            // The length field counts from the unit id on, so the 6 bytes before it are added: a
            // field of 6 means a frame of 12 bytes, of which 5 remain after the 7-byte header.
            return static_cast<uint32_t>(LengthField() + 6) - received_;
        default:
            return 0;
    }
}

bool ModbusRecieveBuffer::CheckHeader() {
    // These two bytes are the protocol identifier of the MBAP header, which is 0 for Modbus.
    if (frame_[2] != 0 || frame_[3] != 0) {
        SetError("Bad Modbus header start word.");
        return false;
    }
    // A unit id without a function code is no reply; more than 512 bytes do not fit.
    if (LengthField() < 2 || LengthField() > kModbusTcpPduMax + 1) {
        SetError("Bad Modbus header length=%d", LengthField());
        return false;
    }
    // From here the announced frame is at most 506 + 6 = 512 bytes, exactly the size of the array.
    state_ = kDataPending;
    return true;
}

bool ModbusRecieveBuffer::Add(uint32_t n) {
    // A complete buffer needs 0 bytes, so there any n above 0 is refused here and only n = 0
    // reaches the kComplete case below.
    if (n > BytesNeeded()) {
        SetError("Attempt to add more data than the frame holds.");
        return false;
    }
    switch (state_) {
        case kEmpty:
        case kHeaderPart:
            received_ += n;
            if (received_ < static_cast<uint32_t>(kMbapHeaderSize)) {
                state_ = kHeaderPart;
                return true;
            }
            return CheckHeader();
        case kDataPending:
            received_ += n;
            if (received_ == static_cast<uint32_t>(LengthField() + 6)) state_ = kComplete;
            return true;
        case kComplete:
            SetError("Attempt to add data to completed buffer.");
            return false;
        default:
            SetError("Undefined buffer state.");
            return false;
    }
}

// Callers must test IsComplete afterwards: a length outside 8 to 512 leaves the buffer empty, and
// a header that does not match leaves the bytes in place but the state kEmpty.
void ModbusRecieveBuffer::AdoptComplete(const uint8_t* frame, uint32_t length) {
    Reset();
    if (length < static_cast<uint32_t>(kMbapHeaderSize) + 1 || length > sizeof frame_) return;
    std::memcpy(frame_, frame, length);
    received_ = length;
    // Only a frame whose header announces exactly these bytes counts as complete.
    if (frame_[2] == 0 && frame_[3] == 0 && static_cast<uint32_t>(LengthField() + 6) == length)
        state_ = kComplete;
}

MBResultNetError::MBResultNetError(const ModbusRecieveBuffer& partial, const char* text) : buffer_(partial) {
    CopyText(text_, text);
}

namespace {

class MBSocketImpl : public MBSocket, public TcpReceiver {
public:
    explicit MBSocketImpl(TcpSocket* socket) : socket_(socket) {}
    ~MBSocketImpl() override {
        // The receive thread calls into this object: end it before anything else goes.
        if (socket_) socket_->Stop();
    }

    bool Send(uint16_t transactionId, uint8_t unitId, const uint8_t* pdu, int32_t length, const char** err,
              MBSentFrame* sent) override {
        if (length < 0 || length > kModbusTcpPduMax || (length > 0 && !pdu)) {
            if (err) *err = "invalid Modbus PUD length";
            return false;
        }
        MBSentFrame local;
        // The frame is built right in the caller's copy when there is one, so `sent` is filled
        // even when the send then fails; only a refused length leaves it untouched.
        MBSentFrame* frame = sent ? sent : &local;
        // The field counts the unit id besides the PDU: 5 PDU bytes give a field of 6 and 12 bytes
        // on the wire.
        const uint16_t lengthField = static_cast<uint16_t>(length + 1);
        const uint8_t header[kMbapHeaderSize] = {
            static_cast<uint8_t>(transactionId >> 8), static_cast<uint8_t>(transactionId), 0,     0,
            static_cast<uint8_t>(lengthField >> 8),   static_cast<uint8_t>(lengthField),   unitId};
        std::memcpy(frame->frame, header, sizeof header);
        if (length > 0) std::memcpy(frame->frame + kMbapHeaderSize, pdu, static_cast<size_t>(length));
        frame->length = static_cast<uint32_t>(length + kMbapHeaderSize);
        if (!socket_) {
            if (err) *err = "no connection";
            return false;
        }
        return socket_->Send(frame->frame, frame->length, err);
    }

    void SetReceiver(MBFrameReceiver* receiver) override {
        // Stored before the socket is told, because the receive thread may call back from then on.
        receiver_ = receiver;
        if (socket_) socket_->SetReceiver(&buffer_, this);
    }

    void Stop() override {
        if (socket_) socket_->Stop();
    }

    MBResult* Receive(uint32_t timeoutMs) override {
        const char* err = "no connection";
        const uint32_t code = socket_ ? socket_->Receive(&buffer_, timeoutMs, &err) : kTcpClosed;
        // Set anew by each Receive, so it describes the latest one alone.
        resetBeforeAnyByte_ = code == kTcpReset && buffer_.Received() == 0;
        if (code == kTcpComplete) return new MBResultComplete(buffer_);
        if (code == kTcpTimeout) return new MBResultNetTimeout;
        return new MBResultNetError(buffer_, err);
    }

    bool PeerClosed() override { return !socket_ || socket_->PeerClosed(); }
    bool ResetBeforeAnyByte() const override { return resetBeforeAnyByte_; }

    bool WaitForStart(WaitableEvent*) override { return true; }
    void OnComplete() override {
        if (receiver_)
            receiver_->OnFrame(buffer_.TransactionId(), buffer_.UnitId(), buffer_.Pdu(), buffer_.PduLength());
        // The PDU given to OnFrame points into this buffer, so a receiver must copy what it wants
        // to keep before it returns.
        buffer_.Reset();
    }
    void OnError(int32_t, const char* text) override {
        if (receiver_) receiver_->OnError(text);
    }
    void OnClosed() override {
        if (receiver_) receiver_->OnClosed();
    }

private:
    std::unique_ptr<TcpSocket> socket_;
    ModbusRecieveBuffer buffer_;
    MBFrameReceiver* receiver_ = nullptr;
    bool resetBeforeAnyByte_ = false;
};

}  // namespace

MBSocket* CreateMBSocket(TcpSocket* connected) {
    return new MBSocketImpl(connected);
}

MBResult* ReadMBResult(pStreamR* parent) {
    pStreamR record(parent);
    uint32_t n = 0;
    record.Read32(&n);
    uint8_t frame[kModbusTcpFrameMax];
    ModbusRecieveBuffer buffer;
    if (n == 0) return new MBResultError(kMBTimeout, "TimeOut");
    // The size is tested before the read, so a stored count above 512 never reaches the array.
    if (n <= sizeof frame && record.ReadBytes(frame, static_cast<int32_t>(n)) == static_cast<int32_t>(n)) {
        buffer.AdoptComplete(frame, n);
        if (buffer.IsComplete()) return new MBResultComplete(buffer);
    }
    return new MBResultError(kMBError, "Damaged stored Modbus TCP frame");
}
