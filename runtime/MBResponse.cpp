#include "runtime/MBResponse.h"

#include <cstdio>

#include "tools/tools_src/Clock.h"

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
    if (code < 0x80) {
        if (code != expected_) Refuse("MB %s Wrong response function code=0x%x", FunctionName(), code);
        return;
    }
    if (length_ < 2)
        Refuse("MB %s Bad Response", FunctionName());
    else
        Refuse("MB %s Exception:%s", FunctionName(), MBExceptionText(pdu_[1]));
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
    return MBFunctionText(static_cast<uint32_t>(expected_));
}

const char* MBFunctionText(uint32_t code) {
    static const char* const names[] = {"Undefined Function 00", "READ_COIL",
                                        "READ_DISCRETE_INPUT",   "READ_HOLDING_REG",
                                        "READ_INPUT_REG",        "WRITE_SINGLE_COIL",
                                        "WRITE_SINGLE_REG",      "Undefined Function 07",
                                        "Undefined Function 08", "Undefined Function 09",
                                        "Undefined Function 10", "Undefined Function 11",
                                        "Undefined Function 12", "Undefined Function 13",
                                        "Undefined Function 14", "Undefined Function 15",
                                        "WRITE_MULTIPLE_REG"};
    if (code < sizeof(names) / sizeof(names[0])) return names[code];
    if (code == 70) return "OVELTA_CMD";
    return "Unknown Function code";
}

const char* MBExceptionText(uint32_t code) {
    static const char* const names[] = {
        "Unknown Exception 00", "ILLEGAL FUNCTION",     "ILLEGAL DATA ADDRESS",     "ILLEGAL DATA VALUE",
        "SLAVE DEVICE FAILURE", "ACKNOWLEDGE",          "SLAVE DEVICE BUSY",        "Unknown Exception 07",
        "MEMORY PARITY ERROR",  "Unknown Exception 09", "GATEWAY PATH UNAVAILABLE", "No Responce"};
    if (code < sizeof(names) / sizeof(names[0])) return names[code];
    return "Unknown Exception code";
}

double MBSecondsSince(uint64_t fileTime) {
    return (static_cast<double>(ActiveClock().NowFileTime()) - static_cast<double>(fileTime)) / 1e7;
}

uint64_t MBTimeBefore(uint64_t seconds) {
    return ActiveClock().NowFileTime() - seconds * 10000000ull;
}
