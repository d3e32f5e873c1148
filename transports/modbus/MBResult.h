#pragma once
// MBResult: the result of one Modbus transaction, whatever the medium. Every transport, the Modbus TCP
// socket and the device protocol share this one interface and its status values.

#include <cstdint>

// Transaction status values.
enum MBStatus : int32_t {
    kMBComplete = 1,  // a reply (or, without a reply expected, a sent request) is held
    kMBTimeout = 2,   // no reply in time, or refused because the device is busy
    kMBError = 3,     // error on the way: line busy, receive error, reply too long, send failure, ...
    kMBNotSent = 4,   // the request was not sent: transmit error, no connection, failed login
    kMBBadFrame = 5,  // request too long for the frame, reply without a CRC, CRC mismatch
    kMBLineBusy = 6,  // not sent: the line carried others' traffic for the whole reply time-out
    // Not taken: another master asked the device too, and the order of the frames proves no answer ours.
    kMBOtherMaster = 7,
};

class MBResult {
public:
    virtual ~MBResult() = default;
    // The whole reply frame as the transport received it.
    virtual const uint8_t* FrameData() const = 0;
    virtual int32_t FrameLength() const = 0;
    virtual int32_t TransactionId() const = 0;
    // The replying device's address where the frame carries one.
    virtual int32_t UnitId() const = 0;
    // The reply's function code and data.
    virtual const uint8_t* Pdu() const = 0;
    virtual int32_t PduLength() const = 0;
    virtual int32_t Status() const = 0;
    // Empty when complete.
    virtual const char* ErrorText() const = 0;
};

// The result of every failure: a status and a text of at most 255 characters (longer texts are cut).
class MBResultError : public MBResult {
public:
    MBResultError(int32_t status, const char* text);
    const uint8_t* FrameData() const override { return nullptr; }
    int32_t FrameLength() const override { return 0; }
    int32_t TransactionId() const override { return 0; }
    int32_t UnitId() const override { return 0; }
    const uint8_t* Pdu() const override { return nullptr; }
    int32_t PduLength() const override { return 0; }
    int32_t Status() const override { return static_cast<int32_t>(status_); }
    const char* ErrorText() const override { return text_; }

private:
    char text_[256];
    uint32_t status_;
};
