// Cycles through the Modbus TCP gateway and the server gateway, each written here in front of eight
// devices that answer in 20 ms (a two-register read each): device 8 absent, the gateway saying "did
// not answer" (0x0B; 2002) after as long, against the control where it says "no such device" (0x0A;
// 2004) after as long. And a scan of sixteen addresses through the server gateway, every second one
// absent, the gateway saying either at once. The cycles again with moving values (register 0 of each
// device counts its reads, as a plant's values move), and a scan of addresses 1 to 32 through each
// gateway with devices at 1 to 4 only, the gateway giving up on the others after 100 ms, against
// "no such device" as long after. Each iteration is one cycle or scan; the counters give the first,
// second and later cycles' times, and the requests a read that reached the gateway.
//
//   bench_gateway_absent_device [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device_access/GatewayNet.h"
#include "device_access/ServerGatewayNet.h"
#include "tests/support/modbustcp/ScriptedTcpPeer.h"
#include "tests/support/shp/ShpTestPeer.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr int kDevices = 8;
constexpr int kAbsent = 8;
constexpr auto kDeviceTime = std::chrono::milliseconds(20);
const Bytes kRead{0x03, 0x00, 0x00, 0x00, 0x02};
// Registers 0 and 1 hold 3 and 10 (register r holds r*7+3).
const Bytes kAnswer{0x03, 0x04, 0x00, 0x03, 0x00, 0x0A};

enum Word : int64_t { kNoAnswer = 0, kNoSuchDevice = 1 };
enum Values : int64_t { kSteady = 0, kMoving = 1 };

constexpr int kScanAddresses = 32;
constexpr int kScanDevices = 4;
constexpr auto kScanGiveUp = std::chrono::milliseconds(100);

// A device's answer to a read of `count` registers from 0 (kRead asks two): register r holds r*7+3,
// and with moving values register 0 holds how many reads the gateway has passed.
Bytes AnswerOf(Values values, int read, uint8_t count) {
    Bytes answer{0x03, static_cast<uint8_t>(2 * count)};
    for (uint8_t reg = 0; reg < count; ++reg) {
        const int value = reg == 0 && values == kMoving ? read : reg * 7 + 3;
        answer.insert(answer.end(), {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
    }
    return answer;
}

// Whether the result is a device's answer to kRead: steady values exactly, moving ones by shape.
bool Answered(const MBResult& result, Values values) {
    if (result.Status() != kMBComplete || result.PduLength() != static_cast<int32_t>(kAnswer.size()))
        return false;
    const Bytes pdu(result.Pdu(), result.Pdu() + result.PduLength());
    return values == kMoving ? pdu[0] == 0x03 && pdu[1] == 0x04 && pdu[5] == 0x0A : pdu == kAnswer;
}

// The times of the cycles an iteration loop ran, and the counters made of them.
class Cycles {
public:
    void Add(Clock::duration cycle) {
        ms_.push_back(std::chrono::duration<double, std::milli>(cycle).count());
    }
    void Report(benchmark::State& state, int requests, int reads) const {
        double later = 0;
        for (size_t i = 2; i < ms_.size(); ++i) later += ms_[i];
        state.counters["first_ms"] = ms_.empty() ? 0 : ms_[0];
        state.counters["second_ms"] = ms_.size() < 2 ? 0 : ms_[1];
        state.counters["later_ms"] = ms_.size() < 3 ? 0 : later / static_cast<double>(ms_.size() - 2);
        state.counters["requests_a_read"] = reads == 0 ? 0 : static_cast<double>(requests) / reads;
    }

private:
    std::vector<double> ms_;
};

void BM_TcpGatewayCycle(benchmark::State& state) {
    const auto word = static_cast<Word>(state.range(0));
    const auto values = static_cast<Values>(state.range(1));
    std::atomic<int> requests{0};
    ScriptedTcpPeer gateway([&](const Bytes& request) {
        const int read = ++requests;
        std::this_thread::sleep_for(kDeviceTime);
        if (request[6] == kAbsent)
            return ScriptedAnswer{ScriptedTcpPeer::ReplyTo(
                request, {0x83, static_cast<uint8_t>(word == kNoAnswer ? 0x0B : 0x0A)})};
        return ScriptedAnswer{ScriptedTcpPeer::ReplyTo(request, AnswerOf(values, read, request[11]))};
    });
    if (!gateway.Start()) {
        state.SkipWithError("no gateway");
        return;
    }
    std::unique_ptr<GatewayNet> net(CreateGatewayNet());
    net->Configure("127.0.0.1", gateway.Port());
    Cycles cycles;
    int reads = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        for (int device = 1; device <= kDevices; ++device) {
            std::unique_ptr<MBResult> result(net->Transact(device, kRead.data(), 5, 1, 0));
            ++reads;
            if (Answered(*result, values) != (device != kAbsent))
                state.SkipWithError("a read got what it should not");
        }
        cycles.Add(Clock::now() - start);
    }
    cycles.Report(state, requests.load(), reads);
}

// The server gateway's login, then each read: the device's answer, or the gateway's word after
// `absentMs` for an absent one.
ShpPeerAnswer ServerGatewayAnswer(const ShpPeerFrame& frame, Word word, bool absent,
                                  std::chrono::milliseconds absentTime, std::atomic<int>& requests,
                                  Values values = kSteady) {
    if (frame.type == kSgwSaltRequest) return ShpPeerAnswer{{{ShpTestPeer::TextFrame(kSgwSalt, "0123abcd")}}};
    if (frame.type == kSgwLogin) return ShpPeerAnswer{{{ShpTestPeer::Frame(kSgwLoginAccepted, {})}}};
    const int read = ++requests;
    if (absent) {
        std::this_thread::sleep_for(absentTime);
        return word == kNoAnswer
                   ? ShpPeerAnswer{{{ShpTestPeer::TextFrame(kSgwDeviceTimeout, "Device did not answer")}}}
                   : ShpPeerAnswer{{{ShpTestPeer::TextFrame(kSgwDeviceError, "No such device")}}};
    }
    std::this_thread::sleep_for(kDeviceTime);
    Bytes payload = AnswerOf(values, read, frame.payload.at(9));
    payload.insert(payload.begin(), frame.payload.at(4));
    return ShpPeerAnswer{{{ShpTestPeer::Frame(kSgwReply, payload)}}};
}

void BM_ServerGatewayCycle(benchmark::State& state) {
    const auto word = static_cast<Word>(state.range(0));
    const auto values = static_cast<Values>(state.range(1));
    std::atomic<int> requests{0};
    ShpTestPeer gateway([&](const ShpPeerFrame& frame) {
        return ServerGatewayAnswer(frame, word, frame.payload.size() > 4 && frame.payload[4] == kAbsent,
                                   kDeviceTime, requests, values);
    });
    if (!gateway.Start()) {
        state.SkipWithError("no gateway");
        return;
    }
    std::unique_ptr<ServerGatewayNet> net(CreateServerGatewayNet());
    net->Configure("127.0.0.1", gateway.Port(), "admin", "secret", 1);
    Cycles cycles;
    int reads = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        for (int device = 1; device <= kDevices; ++device) {
            std::unique_ptr<MBResult> result(net->Transact(device, kRead.data(), 5, 1, 0));
            ++reads;
            if (Answered(*result, values) != (device != kAbsent))
                state.SkipWithError("a read got what it should not");
        }
        cycles.Add(Clock::now() - start);
    }
    cycles.Report(state, requests.load(), reads);
    int logins = 0;
    for (uint32_t type : gateway.Types()) logins += type == kSgwLogin ? 1 : 0;
    state.counters["logins"] = logins;
    gateway.Stop();
}

// Each iteration a new transport scans addresses 1 to 16; the even ones are absent, the gateway
// saying so at once.
void BM_ServerGatewayScan(benchmark::State& state) {
    const auto word = static_cast<Word>(state.range(0));
    std::atomic<int> requests{0};
    ShpTestPeer gateway([&](const ShpPeerFrame& frame) {
        return ServerGatewayAnswer(frame, word, frame.payload.size() > 4 && frame.payload[4] % 2 == 0,
                                   std::chrono::milliseconds(0), requests);
    });
    if (!gateway.Start()) {
        state.SkipWithError("no gateway");
        return;
    }
    Cycles scans;
    int reads = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        std::unique_ptr<ServerGatewayNet> net(CreateServerGatewayNet());
        net->Configure("127.0.0.1", gateway.Port(), "admin", "secret", 1);
        for (int address = 1; address <= 16; ++address) {
            std::unique_ptr<MBResult> result(net->Transact(address, kRead.data(), 5, 1, 0));
            ++reads;
            if (Answered(*result, kSteady) != (address % 2 == 1))
                state.SkipWithError("a read got what it should not");
        }
        scans.Add(Clock::now() - start);
    }
    scans.Report(state, requests.load(), reads);
    gateway.Stop();
}

// Each iteration a new transport scans addresses 1 to 32 through the Modbus TCP gateway; only 1 to 4
// answer, the gateway giving up on the others after kScanGiveUp.
void BM_TcpGatewayLowScan(benchmark::State& state) {
    const auto word = static_cast<Word>(state.range(0));
    std::atomic<int> requests{0};
    ScriptedTcpPeer gateway([&](const Bytes& request) {
        ++requests;
        if (request[6] > kScanDevices) {
            std::this_thread::sleep_for(kScanGiveUp);
            return ScriptedAnswer{ScriptedTcpPeer::ReplyTo(
                request, {0x83, static_cast<uint8_t>(word == kNoAnswer ? 0x0B : 0x0A)})};
        }
        std::this_thread::sleep_for(kDeviceTime);
        return ScriptedAnswer{ScriptedTcpPeer::ReplyTo(request, AnswerOf(kSteady, 0, request[11]))};
    });
    if (!gateway.Start()) {
        state.SkipWithError("no gateway");
        return;
    }
    Cycles scans;
    int reads = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        std::unique_ptr<GatewayNet> net(CreateGatewayNet());
        net->Configure("127.0.0.1", gateway.Port());
        for (int address = 1; address <= kScanAddresses; ++address) {
            std::unique_ptr<MBResult> result(net->Transact(address, kRead.data(), 5, 1, 0));
            ++reads;
            if (Answered(*result, kSteady) != (address <= kScanDevices))
                state.SkipWithError("a read got what it should not");
        }
        scans.Add(Clock::now() - start);
    }
    scans.Report(state, requests.load(), reads);
}

// The same scan through the server gateway.
void BM_ServerGatewayLowScan(benchmark::State& state) {
    const auto word = static_cast<Word>(state.range(0));
    std::atomic<int> requests{0};
    ShpTestPeer gateway([&](const ShpPeerFrame& frame) {
        return ServerGatewayAnswer(frame, word, frame.payload.size() > 4 && frame.payload[4] > kScanDevices,
                                   kScanGiveUp, requests);
    });
    if (!gateway.Start()) {
        state.SkipWithError("no gateway");
        return;
    }
    Cycles scans;
    int reads = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        std::unique_ptr<ServerGatewayNet> net(CreateServerGatewayNet());
        net->Configure("127.0.0.1", gateway.Port(), "admin", "secret", 1);
        for (int address = 1; address <= kScanAddresses; ++address) {
            std::unique_ptr<MBResult> result(net->Transact(address, kRead.data(), 5, 1, 0));
            ++reads;
            if (Answered(*result, kSteady) != (address <= kScanDevices))
                state.SkipWithError("a read got what it should not");
        }
        scans.Add(Clock::now() - start);
    }
    scans.Report(state, requests.load(), reads);
    gateway.Stop();
}

BENCHMARK(BM_TcpGatewayCycle)
    ->ArgNames({"no_such_device", "moving"})
    ->ArgsProduct({{kNoAnswer, kNoSuchDevice}, {kSteady, kMoving}})
    ->Iterations(10)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServerGatewayCycle)
    ->ArgNames({"no_such_device", "moving"})
    ->ArgsProduct({{kNoAnswer, kNoSuchDevice}, {kSteady, kMoving}})
    ->Iterations(10)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServerGatewayScan)
    ->ArgName("no_such_device")
    ->Arg(kNoAnswer)
    ->Arg(kNoSuchDevice)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TcpGatewayLowScan)
    ->ArgName("no_such_device")
    ->Arg(kNoAnswer)
    ->Arg(kNoSuchDevice)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServerGatewayLowScan)
    ->ArgName("no_such_device")
    ->Arg(kNoAnswer)
    ->Arg(kNoSuchDevice)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
