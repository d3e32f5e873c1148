#pragma once
// A complete reply that holds its own copy of the frame and the PDU, so it stays valid after the
// transport's next transaction.

#include <cstdint>
#include <vector>

#include "transports/modbus/MBResult.h"

class MBResultCopied : public MBResult {
public:
    MBResultCopied(const uint8_t* frame, int32_t frameLength, int32_t unitId, const uint8_t* pdu,
                   int32_t pduLength);
    const uint8_t* FrameData() const override { return frame_.data(); }
    int32_t FrameLength() const override { return static_cast<int32_t>(frame_.size()); }
    int32_t TransactionId() const override { return 1; }
    int32_t UnitId() const override { return unitId_; }
    const uint8_t* Pdu() const override { return pdu_.data(); }
    int32_t PduLength() const override { return static_cast<int32_t>(pdu_.size()); }
    int32_t Status() const override { return kMBComplete; }
    const char* ErrorText() const override { return ""; }

private:
    std::vector<uint8_t> frame_;
    std::vector<uint8_t> pdu_;
    int32_t unitId_;
};

// A server gateway's reply payload: the device address, then the PDU.
class MBResultServerGatewayNetComplete : public MBResultCopied {
public:
    MBResultServerGatewayNetComplete(const uint8_t* payload, int32_t length)
        : MBResultCopied(payload, length, length > 0 ? payload[0] : 0, length > 0 ? payload + 1 : nullptr,
                         length > 0 ? length - 1 : 0) {}
};

// The HTTP service's decoded reply and the device its frame names (the Modbus TCP unit on the device
// route, the RTU address on the driver route).
class MBResultTarselNetComplete : public MBResultCopied {
public:
    MBResultTarselNetComplete(const uint8_t* frame, int32_t frameLength, int32_t unitId, const uint8_t* pdu,
                              int32_t pduLength)
        : MBResultCopied(frame, frameLength, unitId, pdu, pduLength) {}
};
