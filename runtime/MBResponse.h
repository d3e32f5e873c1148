#pragma once
// The check of one Modbus reply against the function code that was asked, shared by the Modbus scan
// and write managers, and the small result codes both managers use.

#include <cstdint>

#include "tools/tools_src/StatusText.h"
#include "transports/modbus/MBResult.h"

// Codes of one manager step.
constexpr int32_t kMBOk = 0;
constexpr int32_t kMBReport = 100;   // a failure to report
constexpr int32_t kMBNoReply = 101;  // the device did not answer (also: the reply was refused)
constexpr int32_t kMBQuiet = 102;    // a failure not reported, or the device is held off

// A device that did not answer is left alone this long, for all its records.
constexpr double kMBHoldOffSeconds = 60.0;
// Report throttle: the first failure after a success, then every eleventh in a row.
constexpr int32_t kMBThrottleReset = 10;

class MBResponse : public ErrorHandler {
public:
    // Checks `result` (not owned) against `expectedCode`; status() is 0 for a good reply.
    MBResponse(MBResult* result, int32_t expectedCode);
    int32_t Status() const { return status_; }
    bool Ok() const { return status_ == 0; }
    const uint8_t* Pdu() const { return pdu_; }
    int32_t PduLength() const { return length_; }
    // Requires at least `n` PDU bytes; sets status 101 and "MB %s invalid response length" otherwise.
    bool RequireLength(int32_t n);
    // Status 101 with a text, when still good.
    void Refuse(const char* format, ...) __attribute__((format(printf, 2, 3)));
    const char* FunctionName() const;

private:
    int32_t expected_;
    const uint8_t* pdu_ = nullptr;
    int32_t length_ = 0;
    int32_t status_ = 0;
};

// now - seconds, as a FILETIME.
uint64_t MBTimeBefore(uint64_t seconds);
