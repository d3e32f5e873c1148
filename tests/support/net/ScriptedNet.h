/*
 * Queues canned outcomes and hands them out in order, one for each exchange, while keeping a copy
 * of what was asked. A test fills the script through Reply and Fail before the code under test
 * calls Exchange, then inspects `sent`. Replies come back as ScriptedResult, failures and an
 * exhausted script as MBResultError.
 */
#pragma once
// A transport that answers from a script, for checking how the device protocol builds requests and
// reads replies without a line. Real-line tests use fieldsim and libmodbus peers.

#include <deque>
#include <string>
#include <vector>

#include "device_access/ovNet.h"
#include "tests/support/net/TracelessNet.h"

struct SentRequest {
    int32_t address;
    std::vector<uint8_t> pdu;
    int32_t timeoutMs;
};

// A reply PDU held as a complete result.
class ScriptedResult : public MBResult {
public:
    explicit ScriptedResult(std::vector<uint8_t> pdu) : pdu_(std::move(pdu)) {}
    // The frame is the bare PDU with no transport header around it, so both views share the same
    // bytes and length.
    const uint8_t* FrameData() const override { return pdu_.data(); }
    int32_t FrameLength() const override { return static_cast<int32_t>(pdu_.size()); }
    int32_t TransactionId() const override { return 1; }
    int32_t UnitId() const override { return 0; }
    const uint8_t* Pdu() const override { return pdu_.data(); }
    int32_t PduLength() const override { return static_cast<int32_t>(pdu_.size()); }
    int32_t Status() const override { return kMBComplete; }
    const char* ErrorText() const override { return ""; }

private:
    std::vector<uint8_t> pdu_;
};

class ScriptedNet : public TracelessNet<> {
public:
    void Reply(std::vector<uint8_t> pdu) { script_.push_back({kMBComplete, std::move(pdu), ""}); }
    void Fail(int32_t status, const char* text) { script_.push_back({status, {}, text}); }

    MBResult* Exchange(int32_t address, const uint8_t* pdu, int32_t length, uint8_t,
                       int32_t timeoutMs) override {
        // Recorded before the script is consulted, so an exchange that fails is listed too; the
        // bytes are copied and outlast the caller's buffer.
        sent.push_back({address, std::vector<uint8_t>(pdu, pdu + length), timeoutMs});
        // With one Reply queued, a second exchange ends here as a timeout, without waiting.
        if (script_.empty()) return new MBResultError(kMBTimeout, "script ended");
        Step step = script_.front();
        script_.pop_front();
        if (step.status != kMBComplete) return new MBResultError(step.status, step.text.c_str());
        return new ScriptedResult(step.pdu);
    }
    const char* Describe() override { return "script"; }

    std::vector<SentRequest> sent;

private:
    struct Step {
        int32_t status;
        std::vector<uint8_t> pdu;
        std::string text;
    };
    std::deque<Step> script_;
};
