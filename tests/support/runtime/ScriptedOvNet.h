#pragma once
// A transport for run-time tests: each device address answers through a handler (or stays silent),
// every transaction is written down, and any thread may use it. Line-level tests use fieldsim and
// the libmodbus peers instead.

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "device_access/ovNet.h"

namespace rttest {

struct NetExchange {
    int32_t address;
    std::vector<uint8_t> pdu;
};

class ScriptedOvNet : public ovNet {
public:
    // The reply PDU for a request; an empty reply is a time-out.
    using Handler = std::function<std::vector<uint8_t>(const std::vector<uint8_t>& request)>;

    void Answer(int32_t address, Handler handler);
    MBResult* Exchange(int32_t address, const uint8_t* pdu, int32_t length, uint8_t expectReply,
                       int32_t timeoutMs) override;
    const uint8_t* LastTx(int32_t* length) override;
    const uint8_t* LastRx(int32_t* length) override;
    void Close() override {}
    void Lock() override { lineLock_.lock(); }
    void Unlock() override { lineLock_.unlock(); }
    const char* Describe() override { return "scripted"; }
    std::vector<NetExchange> Sent();
    // The next this many transactions are not sent (status 4); they are still written down.
    std::atomic<int32_t> notSent{0};
    // Then this many find the line busy for their whole wait (status 6).
    std::atomic<int32_t> lineBusy{0};
    // Then this many get an answer that may be another master's, its request to the same device seen
    // beside ours (status 7).
    std::atomic<int32_t> otherMaster{0};

private:
    std::mutex lock_;
    std::recursive_mutex lineLock_;
    std::map<int32_t, Handler> handlers_;
    std::vector<NetExchange> sent_;
    std::vector<uint8_t> lastTx_;
    std::vector<uint8_t> lastRx_;
};

}  // namespace rttest
