/*
 * Judges one Modbus reply in stages: no result, a failed transfer, an empty PDU, then a wrong
 * function code or an exception. The first failure sets the status and the text, and later
 * refusals leave both alone, so RequireLength can follow the constructor without a check in
 * between.
 */
#include "runtime/MBResponse.h"

#include <cstdio>

#include "tools/tools_src/Clock.h"
#include "transports/modbus/ModbusValues.h"

MBResponse::MBResponse(MBResult* result, int32_t expectedCode) : expected_(expectedCode) {
    if (result == nullptr) {
        status_ = kMBError;
        SetError("MB %s Response Error: %s", FunctionName(), "no result");
        return;
    }
    if (result->Status() != kMBComplete) {
        status_ = result->Status();
        SetError("MB %s Response Error: %s", FunctionName(), result->ErrorText());
        return;
    }
    pdu_ = result->Pdu();
    length_ = pdu_ ? result->PduLength() : 0;
    if (length_ < 1) {
        Refuse("MB %s Zero length response", FunctionName());
        return;
    }
    uint8_t code = pdu_[0];
    // A set top bit marks an exception reply, 0x83 for function 3 for example, and the next byte
    // holds the exception code.
    if (code < 0x80) {
        if (code != expected_) Refuse("MB %s Wrong response function code=0x%x", FunctionName(), code);
        return;
    }
    if (length_ < 2)
        Refuse("MB %s Bad Response", FunctionName());
    else
        Refuse("MB %s Exception:%s", FunctionName(), ModbusExceptionName(pdu_[1]));
}

bool MBResponse::RequireLength(int32_t n) {
    if (status_ == 0 && length_ < n) Refuse("MB %s invalid response length", FunctionName());
    return status_ == 0;
}

void MBResponse::Refuse(const char* format, ...) {
    if (status_ != 0) return;
    status_ = kMBNoReply;
    va_list args;
    va_start(args, format);
    SetErrorV(format, args);
    va_end(args);
}

const char* MBResponse::FunctionName() const {
    return ModbusFunctionName(static_cast<uint32_t>(expected_));
}

uint64_t MBTimeBefore(uint64_t seconds) {
    // A FILETIME counts units of 100 ns, so 60 seconds subtract 600,000,000.
    return ActiveClock().NowFileTime() - seconds * 10000000ull;
}
