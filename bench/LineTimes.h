#pragma once
// Per-request overhead read from the line itself: the simulator stamps each reply as it starts out
// and each request as it is complete. The time from a reply to the next request is the host's:
// the Modbus gap that ends a reply whose length its structure does not fix, the device
// protocol's pause before a request, and what our code adds. The last is what is reported, as a
// median and a 90th percentile over many requests, with the process's CPU time per request (the
// simulator runs in the same process).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <vector>

#include "device_access/CommNetImpl.h"
#include "device_access/DeviceProtocol.h"
#include "device_access/ReplyFit.h"
#include "fieldsim/FieldSim.h"

namespace linetimes {

// The silence the transport waits after a reply frame (address, PDU, CRC) to the request frame at
// `baud`: none when the reply's structure tells where it ends, else the Modbus gap after its CRC.
inline double ReplySilenceMs(const std::vector<uint8_t>& request, const std::vector<uint8_t>& reply,
                             uint32_t baud) {
    const double gapMs = static_cast<double>(ModbusGapNs(baud, 10)) / 1e6;
    if (request.size() < 4 || reply.size() < 4) return gapMs;
    const int32_t length = ReplyPduLength(request.data() + 1, static_cast<int32_t>(request.size()) - 3,
                                          reply.data() + 1, static_cast<int32_t>(reply.size()) - 3);
    return length > 0 ? 0.0 : gapMs;
}

// The waits the protocol itself makes between a reply and the next request.
inline double HostWaitsMs(const std::vector<uint8_t>& request, const std::vector<uint8_t>& reply,
                          uint32_t baud) {
    return ReplySilenceMs(request, reply, baud) + kDeviceRequestPauseMs;
}

// What each reply-to-request gap holds beyond HostWaitsMs. Gaps of `breakMs` or more (a scanner's
// pause between cycles) are no request-to-request step and are left out.
inline std::vector<double> Overheads(const std::vector<fieldsim::TranscriptEntry>& transcript, uint32_t baud,
                                     double breakMs = 1e300) {
    std::vector<double> overheads;
    const fieldsim::TranscriptEntry* request = nullptr;
    const fieldsim::TranscriptEntry* reply = nullptr;
    for (const fieldsim::TranscriptEntry& e : transcript) {
        if (e.direction == fieldsim::TranscriptEntry::kSent) {
            reply = &e;
        } else if (e.direction == fieldsim::TranscriptEntry::kReceived) {
            if (reply && request) {
                const double gapMs = static_cast<double>(e.micros - reply->micros) / 1000.0;
                if (gapMs < breakMs)
                    overheads.push_back(gapMs - HostWaitsMs(request->bytes, reply->bytes, baud));
            }
            request = &e;
            reply = nullptr;
        }
    }
    return overheads;
}

inline double Percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    const auto at = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
    return values[at];
}

inline double CpuMs(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}
inline double ProcessCpuMs() {
    return CpuMs(CLOCK_PROCESS_CPUTIME_ID);
}
// The CPU time of the calling thread, for a benchmark thread that only watches the others.
inline double ThisThreadCpuMs() {
    return CpuMs(CLOCK_THREAD_CPUTIME_ID);
}

// Sets the counters: requests measured, median and 90th percentile overhead, CPU per request.
inline void Report(benchmark::State& state, const std::vector<double>& overheads, double cpuMs,
                   int requests) {
    state.counters["requests"] = static_cast<double>(overheads.size());
    state.counters["overhead_median_ms"] = Percentile(overheads, 0.5);
    state.counters["overhead_p90_ms"] = Percentile(overheads, 0.9);
    state.counters["cpu_ms_per_request"] = requests ? cpuMs / requests : 0;
}

}  // namespace linetimes
