#pragma once
// Register values of a Modbus read reply, taken from its PDU (function code, byte count, values).

#include <cstdint>

// A view of a reply PDU; it must not outlive the result that holds the PDU.
class MBRegResponse {
public:
    MBRegResponse(const uint8_t* pdu, int32_t length) : pdu_(pdu), length_(pdu ? length : 0) {}
    virtual ~MBRegResponse() = default;
    // The value at an index; 0 when the reply does not hold it.
    virtual int32_t Value(int32_t index) const = 0;

protected:
    // The big-endian 16 bits at PDU bytes `at` and `at` + 1; false when the reply is shorter.
    bool Word(int64_t at, uint16_t* word) const;

private:
    const uint8_t* pdu_;
    int32_t length_;
};

// Coils and discrete inputs: unsigned 16 bits from PDU bytes i + 2 and i + 3.
class MBReadCoilRegResponse : public MBRegResponse {
public:
    using MBRegResponse::MBRegResponse;
    int32_t Value(int32_t index) const override;
};
class MBReadDiscreteRegResponse : public MBReadCoilRegResponse {
public:
    using MBReadCoilRegResponse::MBReadCoilRegResponse;
};

// Holding and input registers: signed 16 bits from PDU bytes 2i + 2 and 2i + 3.
class MBReadHoldingRegResponse : public MBRegResponse {
public:
    using MBRegResponse::MBRegResponse;
    int32_t Value(int32_t index) const override;
};
class MBReadInputRegResponse : public MBReadHoldingRegResponse {
public:
    using MBReadHoldingRegResponse::MBReadHoldingRegResponse;
};
