#pragma once
// The Modbus TCP client: requests framed in the MBAP header over one TCP connection, replies assembled
// by ModbusRecieveBuffer and handed out as MBResult objects.

#include <cstdint>

#include "tools/tools_src/StatusText.h"
#include "transports/modbus/MBResult.h"
#include "transports/sockets/TcpSocket.h"

class pStreamR;

inline constexpr int32_t kMbapHeaderSize = 7;
inline constexpr int32_t kModbusTcpFrameMax = 512;
inline constexpr int32_t kModbusTcpPduMax = kModbusTcpFrameMax - kMbapHeaderSize;  // 505

// Assembles one Modbus TCP frame: the 7-byte header, then the bytes its length field announces.
class ModbusRecieveBuffer : public RecieveBuffer, public ErrorHandler {
public:
    enum State : uint32_t { kEmpty = 0, kHeaderPart = 1, kDataPending = 2, kComplete = 3 };

    void Reset() override;
    const char* ErrorText() override { return ErrorHandler::ErrorText(); }
    bool IsComplete() override { return state_ == kComplete; }
    uint8_t* WritePointer() override { return frame_ + received_; }
    uint32_t BytesNeeded() override;
    bool Add(uint32_t n) override;

    uint16_t TransactionId() const { return static_cast<uint16_t>(frame_[0] << 8 | frame_[1]); }
    uint8_t UnitId() const { return frame_[6]; }
    const uint8_t* Pdu() const { return frame_ + kMbapHeaderSize; }
    int32_t PduLength() const { return LengthField() - 1; }
    const uint8_t* Frame() const { return frame_; }
    uint32_t Received() const { return received_; }
    uint32_t State() const { return state_; }
    // Takes over a frame of up to 512 bytes as a complete one (a stored result).
    void AdoptComplete(const uint8_t* frame, uint32_t length);

private:
    int32_t LengthField() const { return frame_[4] << 8 | frame_[5]; }
    bool CheckHeader();

    uint8_t frame_[kModbusTcpFrameMax] = {};
    uint32_t received_ = 0;
    uint32_t state_ = kEmpty;
};

// A complete reply.
class MBResultComplete : public MBResult {
public:
    explicit MBResultComplete(const ModbusRecieveBuffer& buffer) : buffer_(buffer) {}
    const uint8_t* FrameData() const override { return buffer_.Frame(); }
    int32_t FrameLength() const override { return static_cast<int32_t>(buffer_.Received()); }
    int32_t TransactionId() const override { return buffer_.TransactionId(); }
    int32_t UnitId() const override { return buffer_.UnitId(); }
    const uint8_t* Pdu() const override { return buffer_.Pdu(); }
    int32_t PduLength() const override { return buffer_.PduLength(); }
    int32_t Status() const override { return kMBComplete; }
    const char* ErrorText() const override { return ""; }

private:
    ModbusRecieveBuffer buffer_;
};

class MBResultNetTimeout : public MBResultError {
public:
    MBResultNetTimeout() : MBResultError(kMBTimeout, "TCPIP Network Time-out") {}
};

// What arrived of a reply that failed, and why.
class MBResultNetError : public MBResult {
public:
    MBResultNetError(const ModbusRecieveBuffer& partial, const char* text);
    const uint8_t* FrameData() const override { return buffer_.Frame(); }
    int32_t FrameLength() const override { return static_cast<int32_t>(buffer_.Received()); }
    int32_t TransactionId() const override { return 0; }
    int32_t UnitId() const override { return 0; }
    const uint8_t* Pdu() const override { return nullptr; }
    int32_t PduLength() const override { return 0; }
    int32_t Status() const override { return kMBError; }
    const char* ErrorText() const override { return text_; }

private:
    ModbusRecieveBuffer buffer_;
    char text_[1024];
};

// Told of frames in the asynchronous mode, on the socket's receive thread.
class MBFrameReceiver {
public:
    virtual ~MBFrameReceiver() = default;
    virtual void OnFrame(uint16_t transactionId, uint8_t unitId, const uint8_t* pdu, int32_t pduLength) = 0;
    virtual void OnError(const char* text) = 0;
    virtual void OnClosed() = 0;
};

// The frame a send put on the wire.
struct MBSentFrame {
    uint8_t frame[kModbusTcpFrameMax];
    uint32_t length;
};

class MBSocket {
public:
    virtual ~MBSocket() = default;
    // Frames the PDU and sends it whole; a PDU above 505 bytes fails with "invalid Modbus PUD length".
    // The frame is copied to `sent` when given.
    virtual bool Send(uint16_t transactionId, uint8_t unitId, const uint8_t* pdu, int32_t length,
                      const char** err, MBSentFrame* sent) = 0;
    // Switches to the asynchronous mode: complete frames go to the receiver.
    virtual void SetReceiver(MBFrameReceiver* receiver) = 0;
    virtual void Stop() = 0;
    // One reply within the time: complete, MBResultNetTimeout or MBResultNetError. Owned by the caller.
    virtual MBResult* Receive(uint32_t timeoutMs) = 0;
    // Whether the peer closed the connection (TcpSocket::PeerClosed); true without one.
    virtual bool PeerClosed() = 0;
    // Whether the last Receive failed on a reset of the connection before any byte came: the peer's
    // side of it was gone (a peer restarted, or one that closed with what we sent unread).
    virtual bool ResetBeforeAnyByte() const { return false; }
};

// Takes over the connected socket.
MBSocket* CreateMBSocket(TcpSocket* connected);

// A stored result: the record at the parent's cursor holds u32 n and n frame bytes; n = 0 gives
// status 2, "TimeOut"; a frame that is cut or whose header does not match its size gives status 3.
MBResult* ReadMBResult(pStreamR* parent);
