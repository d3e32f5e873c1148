#pragma once
// A gateway in front of a serial line, as the gateway tests' peers share it: the well-behaved beside
// the hostile. Devices 1 to 8 on the line; register r holds r*7+3 (so a value taken from another
// request shows), registers from 1000 count up at every read, registers from 2000 count events and
// clear when read. One device answers some reads after the gateway gave up on them ("did not
// answer"), and each gateway has its own habit for the late answer that then reaches its serial port.
// Time on the test clock passes as the gateway spends it (its answers, its wait before "did not
// answer"). The framing (Modbus TCP, the server gateway's frames) is the peer's; this is the line behind
// it, and the requests each row runs.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "device_access/ovNet.h"
#include "tests/support/clock/ManualClock.h"

namespace serial_bridge {

using Bytes = std::vector<uint8_t>;

// What the gateway does with the frames its serial port holds when a request comes.
enum class Habit {
    kOnePerRequest,  // hands over the oldest and forgets the rest: the request's own answer is lost
    kAllInOrder,     // hands over every one, oldest first
    kOneBehind,      // hands over the oldest and keeps the rest for the next request
};

// The requests a row runs.
enum class Plan {
    kTwenty,        // twenty to device 1: every third a read the device may answer late, three writes
    kEightDevices,  // ten cycles of one read from each of devices 1 to 8, device 8 absent for a while
    kOnePolled,     // one read of device 1 twenty times, the device missing the third
    // Ten cycles as a plant polls: from each of devices 1 to 8 a counter, a register that clears on
    // read and a device-protocol scan whose image moves at every read; device 8 absent for a while,
    // or one request missed (BridgeCase::missedRequest).
    kPlant,
    kPlantScans,  // ten cycles of the device-protocol scan alone, images moving
    // A scan of addresses 1 to 32 (two registers from each), devices at 1 to 4: absent addresses
    // after the present ones.
    kLowScan,
};

// What the gateway says for device 8 while it is absent.
enum class Absent {
    kNoAnswer,         // "did not answer", after the time it gives a device
    kPathUnavailable,  // "no such device" (exception 0x0A; the server gateway's 2004), as long after
    kSilent,           // nothing: the gateway has no time-out of its own shorter than ours
};

// The register a kOnePolled row reads.
enum class Polled {
    kSteadyBlock,   // four registers that hold their values
    kCounter,       // one register that counts up at every read
    kClearsOnRead,  // one register that counts events (five a request) and clears when read
};

struct BridgeCase {
    const char* name;
    Habit habit;
    bool deviceLate;          // the device answers the late reads after the gateway gave up
    bool lateAnswerComes;     // ... and that answer reaches the gateway later
    bool noAnswerTwice;       // the gateway says "did not answer" twice
    int writeDelayMs;         // how much longer the gateway takes to answer a write
    int extraRequestsAtMost;  // requests the transport may add to those asked
    // Registers 2k and 2k+1 hold the same value: a read one answer behind may read right by chance.
    bool pairsHoldOneValue = false;
    Plan plan = Plan::kTwenty;
    // Test-clock time the gateway takes for an answer, and before it says "did not answer".
    uint32_t answerMs = 0;
    uint32_t giveUpMs = 0;
    // When the late answer reaches the gateway's serial port, after its request; 0: just before the
    // next request.
    uint32_t lateAnswerMs = 0;
    // Only the first so many late reads are late (0: all).
    int lateReads = 0;
    Absent absent = Absent::kNoAnswer;
    int absentCycles = 10;  // kEightDevices: device 8 is absent in the first so many cycles
    Polled polled = Polled::kSteadyBlock;
    // The gateway closes the connection, idle, before each request.
    bool idleClose = false;
    // Test-clock time that passes between two requests of the run (a poll interval).
    uint32_t pauseMs = 0;
    // kPlant: the request (numbered from 1 as requests reach the line) the device misses.
    int missedRequest = 0;
};
inline void PrintTo(const BridgeCase& c, std::ostream* out) {
    *out << c.name;
}

inline constexpr uint16_t kFirstCounter = 1000;
inline constexpr uint16_t kFirstClearedOnRead = 2000;
inline constexpr int kEventsPerRequest = 5;
inline constexpr uint8_t kAbsentDevice = 8;
inline constexpr uint8_t kDeviceFunction = 0x46;
inline constexpr uint8_t kScanSub = 4;
inline constexpr uint8_t kScanReplyCode = 'D';
inline constexpr uint8_t kIdentitySub = 3;
inline constexpr uint8_t kIdentityReplyCode = 'C';
inline constexpr size_t kIdentityBytes = 49;
inline constexpr int kLowScanAddresses = 32;
inline constexpr int kLowScanDevices = 4;

inline uint16_t ValueOf(uint16_t reg, bool pairsHoldOneValue) {
    if (pairsHoldOneValue) reg &= ~1u;
    return static_cast<uint16_t>(reg * 7 + 3);
}
// A request PDU's register (a read's first, a write's); 0 for a device-protocol request.
inline uint16_t RegisterOf(const Bytes& pdu) {
    if (pdu.size() < 3) return 0;
    return static_cast<uint16_t>(pdu[1] << 8 | pdu[2]);
}

// What the gateway sends for one request: reply PDUs, or its "did not answer" so many times, or its
// "no such device", or nothing (it leaves the request unanswered).
struct BridgeReplies {
    std::vector<Bytes> pdus;
    int noAnswers = 0;
    bool pathUnavailable = false;
};

class SerialBridgeLine {
public:
    // `clock` (may be null) is moved by the time the gateway spends.
    SerialBridgeLine(const BridgeCase& c, ManualClock* clock = nullptr) : case_(c), clock_(clock) {}
    // Registers the device answers after the gateway gave up.
    std::set<uint16_t> lateRegisters;
    // Registers the gateway leaves unanswered (it has no time-out of its own shorter than ours); the
    // device answers them late.
    std::set<uint16_t> silentRegisters;
    // Requests (numbered from 1 as they reach the line) the device misses: "did not answer", and no
    // late answer.
    std::set<int> missedRequests;

    int Requests() const { return requests_.load(); }
    // Writes that reached the device, by register.
    std::map<uint16_t, uint16_t> Written() {
        std::lock_guard<std::mutex> guard(lock_);
        return written_;
    }
    // Events counted in the registers that clear on read since the start.
    int Events() const { return events_.load(); }
    // Events the registers that clear on read hold now, not yet read.
    int EventsHeld() {
        std::lock_guard<std::mutex> guard(lock_);
        int held = 0;
        for (const auto& [reg, events] : pending_) held += events;
        return held;
    }
    // Test-clock time the gateway spent, and the pauses between requests.
    uint64_t GatewayMs() const { return gatewayMs_.load(); }
    // Late answers that reached the gateway's serial port.
    int LateAnswersArrived() const { return lateArrived_.load(); }
    // Requests to the absent device the gateway left unanswered (Absent::kSilent).
    int SilentRequests() const { return silent_.load(); }
    // Device 8 answers from this cycle on (kEightDevices; set by the run).
    std::atomic<bool> absentDeviceBack{false};
    // Time passes between two requests, with nothing on the line.
    void Pause(uint32_t ms) { Spend(ms); }

    // On the gateway's thread.
    BridgeReplies Answer(uint8_t address, const Bytes& pdu);

private:
    struct Late {
        Bytes frame;
        uint64_t arrivesMs = 0;
    };
    Bytes DeviceAnswer(uint8_t address, const Bytes& pdu);
    bool AbsentNow(uint8_t address) const;
    uint64_t Now() const { return clock_ ? clock_->SteadyMs() : 0; }
    void Spend(uint32_t ms) {
        if (!clock_ || ms == 0) return;
        clock_->Advance(ms);
        gatewayMs_ += ms;
    }

    const BridgeCase case_;
    ManualClock* clock_;
    std::deque<Bytes> inHand_;       // device frames the serial port holds
    std::vector<Late> lateAnswers_;  // on their way from the device
    int lateSoFar_ = 0;
    std::atomic<int> requests_{0};
    std::atomic<int> events_{0};
    std::atomic<uint64_t> gatewayMs_{0};
    std::atomic<int> lateArrived_{0};
    std::atomic<int> silent_{0};
    // By device and register (address << 16 | register): a register clears on read once it has an
    // entry in pending_.
    std::map<uint32_t, uint16_t> counters_;
    std::map<uint32_t, int> pending_;    // events not yet read
    std::map<uint8_t, uint16_t> scans_;  // device-protocol scans of each device so far
    std::mutex lock_;
    std::map<uint16_t, uint16_t> written_;
};

inline Bytes SerialBridgeLine::DeviceAnswer(uint8_t address, const Bytes& pdu) {
    std::lock_guard<std::mutex> guard(lock_);
    if (pdu[0] == 0x06) {
        written_[RegisterOf(pdu)] = static_cast<uint16_t>(pdu[3] << 8 | pdu[4]);
        return pdu;
    }
    // Its identity: the reply code and 49 bytes, each its address.
    if (pdu[0] == kDeviceFunction && pdu.size() >= 2 && pdu[1] == kIdentitySub) {
        Bytes identity{kDeviceFunction, kIdentityReplyCode};
        identity.insert(identity.end(), kIdentityBytes, address);
        return identity;
    }
    // The device's image as the scan gives it: its address and how many scans it answered.
    if (pdu[0] == kDeviceFunction) {
        const uint16_t scan = ++scans_[address];
        return {kDeviceFunction, kScanReplyCode, address, static_cast<uint8_t>(scan >> 8),
                static_cast<uint8_t>(scan)};
    }
    const uint16_t first = RegisterOf(pdu);
    const int count = pdu[3] << 8 | pdu[4];
    Bytes reply{0x03, static_cast<uint8_t>(2 * count)};
    for (int i = 0; i < count; ++i) {
        const auto reg = static_cast<uint16_t>(first + i);
        const uint32_t key = static_cast<uint32_t>(address) << 16 | reg;
        uint16_t value = ValueOf(reg, case_.pairsHoldOneValue);
        if (reg >= kFirstClearedOnRead && pending_.count(key)) {
            value = static_cast<uint16_t>(pending_[key]);
            pending_[key] = 0;
        } else if (reg >= kFirstCounter) {
            value = ++counters_[key];
        }
        reply.push_back(static_cast<uint8_t>(value >> 8));
        reply.push_back(static_cast<uint8_t>(value));
    }
    return reply;
}

inline bool SerialBridgeLine::AbsentNow(uint8_t address) const {
    switch (case_.plan) {
        case Plan::kEightDevices:
        case Plan::kPlant:
        case Plan::kPlantScans:
            return address == kAbsentDevice && !absentDeviceBack.load();
        case Plan::kLowScan:
            return address > kLowScanDevices;
        default:
            return false;
    }
}

inline BridgeReplies SerialBridgeLine::Answer(uint8_t address, const Bytes& pdu) {
    const int request = ++requests_;
    {
        // Events happen while the line works; a register that counts them keeps them until read.
        std::lock_guard<std::mutex> guard(lock_);
        if (pending_.empty() && case_.plan == Plan::kOnePolled && case_.polled == Polled::kClearsOnRead)
            pending_[static_cast<uint32_t>(1) << 16 | kFirstClearedOnRead] = 0;
        if (pending_.empty() && case_.plan == Plan::kPlant) {
            for (uint32_t device = 1; device <= 8; ++device) pending_[device << 16 | kFirstClearedOnRead] = 0;
        }
        for (auto& [reg, events] : pending_) events += kEventsPerRequest;
        events_ += kEventsPerRequest * static_cast<int>(pending_.size());
    }
    // A late answer reached the serial port: just before this request, or at its time.
    for (auto late = lateAnswers_.begin(); late != lateAnswers_.end();) {
        if (case_.lateAnswerMs == 0 || Now() >= late->arrivesMs) {
            inHand_.push_back(late->frame);
            late = lateAnswers_.erase(late);
            ++lateArrived_;
        } else {
            ++late;
        }
    }
    BridgeReplies replies;
    if (AbsentNow(address) && case_.absent == Absent::kSilent) {
        ++silent_;
        return replies;
    }
    if (AbsentNow(address)) {
        Spend(case_.giveUpMs);
        if (case_.absent == Absent::kPathUnavailable)
            replies.pathUnavailable = true;
        else
            replies.noAnswers = 1;
        return replies;
    }
    if (missedRequests.count(request) || request == case_.missedRequest) {
        Spend(case_.giveUpMs);
        replies.noAnswers = 1;
        return replies;
    }
    const uint64_t askedMs = Now();
    const Bytes own = DeviceAnswer(address, pdu);
    if (silentRegisters.count(RegisterOf(pdu))) {
        lateAnswers_.push_back({own, askedMs});
        return {};
    }
    bool late = case_.deviceLate && pdu[0] == 0x03 && lateRegisters.count(RegisterOf(pdu));
    if (late && case_.lateReads > 0 && lateSoFar_ >= case_.lateReads) late = false;
    if (late) ++lateSoFar_;
    if (!late) {
        inHand_.push_back(own);
    } else if (case_.lateAnswerComes) {
        lateAnswers_.push_back({own, askedMs + case_.lateAnswerMs});
    }
    if (pdu[0] == 0x06 && case_.writeDelayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(case_.writeDelayMs));
    if (inHand_.empty()) {
        Spend(case_.giveUpMs);
        replies.noAnswers = case_.noAnswerTwice ? 2 : 1;
        return replies;
    }
    Spend(case_.answerMs);
    if (case_.habit == Habit::kAllInOrder) {
        replies.pdus.assign(inHand_.begin(), inHand_.end());
        inHand_.clear();
    } else {
        replies.pdus.push_back(inHand_.front());
        inHand_.pop_front();
        if (case_.habit == Habit::kOnePerRequest) inHand_.clear();
    }
    return replies;
}

struct Tally {
    int reads = 0;         // reads asked
    int wrong = 0;         // a value or echo of another request taken
    int failedReads = 0;   // a read the device answered in time without a value
    int failedWrites = 0;  // a write that reached the device reported not done
    int noAnswers = 0;     // reads the gateway said the device did not answer
    int unavailable = 0;   // reads the gateway said went to no such device
    int eventsTaken = 0;   // events read from a register that clears on read
};

// How the transport reports the gateway's words.
struct Words {
    std::function<bool(const MBResult&)> saysNoAnswer;
    std::function<bool(const MBResult&)> saysPathUnavailable;
};

// Twenty requests to unit 1: every third a read the device answers late, a write right after each
// of the first three of them, reads of other registers otherwise.
inline constexpr int kRequests = 20;
inline constexpr int kCycles = 10;
inline bool IsWrite(int n) {
    return n % 6 == 4;
}
inline uint16_t RegisterOfRequest(int n) {
    return static_cast<uint16_t>(40 + n);
}
inline void MarkLateReads(SerialBridgeLine& line) {
    for (int n = 3; n <= kRequests; n += 3) line.lateRegisters.insert(RegisterOfRequest(n));
}
// The reads a row asks.
inline int ReadsOf(const BridgeCase& c) {
    switch (c.plan) {
        case Plan::kTwenty:
            return kRequests - 3;
        case Plan::kEightDevices:
            return kCycles * 8;
        case Plan::kOnePolled:
            return kRequests;
        case Plan::kPlant:
            return kCycles * 8 * 3;
        case Plan::kPlantScans:
            return kCycles * 8;
        case Plan::kLowScan:
            return kLowScanAddresses;
    }
    return 0;
}
// Readies the line for the row's plan.
inline void PrepareLine(const BridgeCase& c, SerialBridgeLine& line) {
    if (c.plan == Plan::kTwenty) MarkLateReads(line);
    if (c.plan == Plan::kOnePolled) line.missedRequests.insert(3);
}

inline Bytes PduOf(const MBResult& result) {
    return result.Status() == kMBComplete ? Bytes(result.Pdu(), result.Pdu() + result.PduLength()) : Bytes{};
}

// Whether `got` is the read's answer of `count` registers from `first` holding their values.
inline bool HoldsValues(const Bytes& got, uint16_t first, int count, bool pairsHoldOneValue) {
    if (got.size() != static_cast<size_t>(2 + 2 * count) || got[0] != 0x03 || got[1] != 2 * count)
        return false;
    for (int i = 0; i < count; ++i) {
        const uint16_t value = ValueOf(static_cast<uint16_t>(first + i), pairsHoldOneValue);
        if ((got[2 + 2 * i] << 8 | got[3 + 2 * i]) != value) return false;
    }
    return true;
}

inline Tally RunTwenty(ovNet& net, SerialBridgeLine& line, const BridgeCase& c, const Words& words,
                       const std::function<void()>& beforeEach) {
    Tally tally;
    for (int n = 1; n <= kRequests; ++n) {
        if (beforeEach) beforeEach();
        const uint16_t reg = RegisterOfRequest(n);
        const uint16_t value = ValueOf(reg, c.pairsHoldOneValue);
        const auto regLow = static_cast<uint8_t>(reg);
        const Bytes pdu = IsWrite(n) ? Bytes{0x06, 0x00, regLow, static_cast<uint8_t>(value >> 8),
                                             static_cast<uint8_t>(value)}
                                     : Bytes{0x03, 0x00, regLow, 0x00, 0x01};
        std::unique_ptr<MBResult> result(net.Transact(1, pdu.data(), static_cast<int32_t>(pdu.size()), 1, 0));
        const bool complete = result->Status() == kMBComplete;
        const Bytes got = PduOf(*result);
        if (IsWrite(n)) {
            if (complete && got != pdu) ++tally.wrong;
            if (!complete && line.Written().count(reg)) {
                ++tally.failedWrites;
                ADD_FAILURE() << "write " << n << ": " << result->ErrorText();
            }
            continue;
        }
        ++tally.reads;
        if (!complete && line.silentRegisters.count(reg)) continue;
        if (words.saysNoAnswer(*result)) {
            ++tally.noAnswers;
            if (!line.lateRegisters.count(reg)) ++tally.failedReads;
        } else if (got.size() == 4 && got[0] == 0x03) {
            if ((got[2] << 8 | got[3]) != value) ++tally.wrong;
        } else {
            ++tally.failedReads;
            ADD_FAILURE() << "read " << n << ": " << result->ErrorText();
        }
    }
    return tally;
}

// Ten cycles: each device reads the same two registers.
inline Tally RunEightDevices(ovNet& net, SerialBridgeLine& line, const BridgeCase& c, const Words& words,
                             const std::function<void()>& beforeEach) {
    Tally tally;
    const Bytes pdu{0x03, 0x00, 0x00, 0x00, 0x02};
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        if (cycle == c.absentCycles) line.absentDeviceBack = true;
        for (uint8_t device = 1; device <= 8; ++device) {
            if (beforeEach) beforeEach();
            std::unique_ptr<MBResult> result(net.Transact(device, pdu.data(), 5, 1, 0));
            ++tally.reads;
            const bool absent = device == kAbsentDevice && !line.absentDeviceBack.load();
            if (HoldsValues(PduOf(*result), 0, 2, false)) continue;
            if (absent && c.absent == Absent::kNoAnswer && words.saysNoAnswer(*result)) {
                ++tally.noAnswers;
            } else if (absent && c.absent == Absent::kPathUnavailable && words.saysPathUnavailable(*result)) {
                ++tally.unavailable;
            } else if (result->Status() == kMBComplete && PduOf(*result)[0] == 0x03) {
                ++tally.wrong;
            } else {
                ++tally.failedReads;
                ADD_FAILURE() << "cycle " << cycle << ", device " << int(device) << ": "
                              << result->ErrorText();
            }
        }
    }
    return tally;
}

// One read, twenty times; the device misses the third.
inline Tally RunOnePolled(ovNet& net, const BridgeCase& c, const Words& words,
                          const std::function<void()>& beforeEach) {
    Tally tally;
    const uint16_t first = c.polled == Polled::kSteadyBlock ? 10
                           : c.polled == Polled::kCounter   ? kFirstCounter
                                                            : kFirstClearedOnRead;
    const int count = c.polled == Polled::kSteadyBlock ? 4 : 1;
    const Bytes pdu{0x03, static_cast<uint8_t>(first >> 8), static_cast<uint8_t>(first), 0x00,
                    static_cast<uint8_t>(count)};
    int lastCount = 0;
    for (int n = 1; n <= kRequests; ++n) {
        if (beforeEach) beforeEach();
        std::unique_ptr<MBResult> result(net.Transact(1, pdu.data(), 5, 1, 0));
        ++tally.reads;
        const Bytes got = PduOf(*result);
        if (words.saysNoAnswer(*result)) {
            ++tally.noAnswers;
            if (n != 3) ++tally.failedReads;
            continue;
        }
        if (got.size() != static_cast<size_t>(2 + 2 * count) || got[0] != 0x03) {
            ++tally.failedReads;
            ADD_FAILURE() << "read " << n << ": " << result->ErrorText();
            continue;
        }
        const int value = got[2] << 8 | got[3];
        switch (c.polled) {
            case Polled::kSteadyBlock:
                if (!HoldsValues(got, first, count, false)) ++tally.wrong;
                break;
            case Polled::kCounter:
                // A count taken before, or none the register held.
                if (value <= lastCount) ++tally.wrong;
                lastCount = value;
                break;
            case Polled::kClearsOnRead:
                if (value % kEventsPerRequest != 0) ++tally.wrong;
                tally.eventsTaken += value;
                break;
        }
    }
    return tally;
}

// Ten cycles of a plant's polls (Plan::kPlant, kPlantScans). A value is wrong when it is not the
// device's own or not newer than the last taken from it: a counter at or below the last count, events
// not in whole requests' worth, an image of another device or an older scan.
inline Tally RunPlant(ovNet& net, SerialBridgeLine& line, const BridgeCase& c, const Words& words,
                      const std::function<void()>& beforeEach) {
    Tally tally;
    const Bytes counter{0x03, kFirstCounter >> 8, kFirstCounter & 0xFF, 0x00, 0x01};
    const Bytes events{0x03, kFirstClearedOnRead >> 8, kFirstClearedOnRead & 0xFF, 0x00, 0x01};
    const Bytes scan{kDeviceFunction, kScanSub};
    std::vector<Bytes> polls{counter, events, scan};
    if (c.plan == Plan::kPlantScans) polls = {scan};
    std::map<int, int> lastCount, lastScan;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        if (cycle == c.absentCycles) line.absentDeviceBack = true;
        for (uint8_t device = 1; device <= 8; ++device) {
            for (const Bytes& pdu : polls) {
                if (beforeEach) beforeEach();
                const int before = line.Requests();
                std::unique_ptr<MBResult> result(
                    net.Transact(device, pdu.data(), static_cast<int32_t>(pdu.size()), 1, 0));
                ++tally.reads;
                const Bytes got = PduOf(*result);
                const bool absent = device == kAbsentDevice && cycle < c.absentCycles;
                // Behind a silent gateway: our own time-out.
                if (absent && c.absent == Absent::kSilent && result->Status() != kMBComplete) {
                    ++tally.noAnswers;
                    continue;
                }
                if (absent && c.absent == Absent::kPathUnavailable && words.saysPathUnavailable(*result)) {
                    ++tally.unavailable;
                    continue;
                }
                if (words.saysNoAnswer(*result)) {
                    ++tally.noAnswers;
                    const bool missed = c.missedRequest > before && c.missedRequest <= line.Requests();
                    if (!absent && !missed) ++tally.failedReads;
                    continue;
                }
                if (got.size() < 4 || got[0] != pdu[0]) {
                    ++tally.failedReads;
                    ADD_FAILURE() << "cycle " << cycle << ", device " << int(device) << ": "
                                  << result->ErrorText();
                    continue;
                }
                const int value = got[2] << 8 | got[3];
                if (pdu == counter) {
                    if (got.size() != 4 || value <= lastCount[device]) ++tally.wrong;
                    lastCount[device] = value;
                } else if (pdu == events) {
                    if (got.size() != 4 || value % kEventsPerRequest != 0) ++tally.wrong;
                    tally.eventsTaken += value;
                } else {
                    const int scans = got.size() == 5 ? got[3] << 8 | got[4] : 0;
                    if (got[1] != kScanReplyCode || got[2] != device || scans <= lastScan[device])
                        ++tally.wrong;
                    lastScan[device] = scans;
                }
            }
        }
    }
    return tally;
}

// Addresses 1 to 32 once each (Plan::kLowScan).
inline Tally RunLowScan(ovNet& net, const BridgeCase& c, const Words& words,
                        const std::function<void()>& beforeEach) {
    Tally tally;
    const Bytes pdu{0x03, 0x00, 0x00, 0x00, 0x02};
    for (int address = 1; address <= kLowScanAddresses; ++address) {
        if (beforeEach) beforeEach();
        std::unique_ptr<MBResult> result(net.Transact(address, pdu.data(), 5, 1, 0));
        ++tally.reads;
        const bool absent = address > kLowScanDevices;
        if (!absent && HoldsValues(PduOf(*result), 0, 2, false)) continue;
        if (absent && c.absent == Absent::kNoAnswer && words.saysNoAnswer(*result)) {
            ++tally.noAnswers;
        } else if (absent && c.absent == Absent::kPathUnavailable && words.saysPathUnavailable(*result)) {
            ++tally.unavailable;
        } else if (result->Status() == kMBComplete && PduOf(*result)[0] == 0x03) {
            ++tally.wrong;
        } else {
            ++tally.failedReads;
            ADD_FAILURE() << "address " << address << ": " << result->ErrorText();
        }
    }
    return tally;
}

// `before` (may be empty) runs before each request.
inline Tally RunRequests(ovNet& net, SerialBridgeLine& line, const BridgeCase& c, const Words& words,
                         const std::function<void()>& before = {}) {
    const std::function<void()> beforeEach = [&] {
        line.Pause(c.pauseMs);
        if (before) before();
    };
    switch (c.plan) {
        case Plan::kTwenty:
            return RunTwenty(net, line, c, words, beforeEach);
        case Plan::kEightDevices:
            return RunEightDevices(net, line, c, words, beforeEach);
        case Plan::kOnePolled:
            return RunOnePolled(net, c, words, beforeEach);
        case Plan::kPlant:
        case Plan::kPlantScans:
            return RunPlant(net, line, c, words, beforeEach);
        case Plan::kLowScan:
            return RunLowScan(net, c, words, beforeEach);
    }
    return {};
}

// A gateway one answer behind, registers in pairs of one value (BridgeCase OneAnswerBehindPairs...,
// register 43 late): reads 43 (late), 44, 45, then a read of 47 sent without a wait for its reply,
// then reads of 46 and 48. The read of 45 gets the same reply twice (44's, then its own: one value),
// and so does the read of 46 (47's, then its own); only the request between them tells that 46's
// first reply was 47's and not its own. Values of another register taken, of the five reads.
inline int WrongAroundARequestWithoutReply(ovNet& net) {
    auto read = [&](uint16_t reg, uint8_t expectReply) {
        const Bytes pdu{0x03, 0x00, static_cast<uint8_t>(reg), 0x00, 0x01};
        return std::unique_ptr<MBResult>(net.Transact(1, pdu.data(), 5, expectReply, 0));
    };
    int wrong = 0;
    for (uint16_t reg : {43, 44, 45, 47, 46, 48}) {
        if (reg == 47) {
            read(reg, 0);
            continue;
        }
        std::unique_ptr<MBResult> result = read(reg, 1);
        const Bytes got = PduOf(*result);
        if (got.size() == 4 && got[0] == 0x03 && (got[2] << 8 | got[3]) != ValueOf(reg, true)) ++wrong;
        if (reg != 43 && got.size() != 4) ADD_FAILURE() << "read " << reg << ": " << result->ErrorText();
    }
    return wrong;
}

// Behind a silent gateway (Absent::kSilent), until `done`: each time the gateway has left one more
// request unanswered and the transport waits on the clock, the clock moves (as the gateway's silence)
// until that wait, our own reply time-out, is due. Nothing else can end the wait: no frame comes.
// `beforeTimeOut` (may be empty) runs while the transport still waits, just before the clock makes it due.
template <typename Done>
inline void LetSilentRequestsTimeOut(ManualClock& clock, SerialBridgeLine& line, Done done,
                                     const std::function<void()>& beforeTimeOut = {}) {
    int timedOut = 0;
    for (;;) {
        if (!EventuallyTrue([&] { return done() || (line.SilentRequests() > timedOut && clock.Waited()); },
                            60000))
            return;
        if (done()) return;
        if (beforeTimeOut) beforeTimeOut();
        while (clock.WaitsDue() == 0 && clock.ActiveWaits() > 0) line.Pause(100);
        ++timedOut;
    }
}

// What every row must show: no value of another request, no good answer lost, every write done, and
// at most the requests the row allows added.
inline void ExpectTally(const BridgeCase& c, const Tally& tally, SerialBridgeLine& line) {
    const int extra = line.Requests() - tally.reads - (c.plan == Plan::kTwenty ? 3 : 0);
    const int lost = line.Events() - tally.eventsTaken - line.EventsHeld();
    std::cout << c.name << ": " << tally.wrong << " wrong, " << tally.failedReads << " good reads and "
              << tally.failedWrites << " writes failed, " << tally.noAnswers << " \"did not answer\", "
              << extra << " requests added to " << line.Requests() - extra << " ("
              << 100.0 * line.Requests() / (line.Requests() - extra) << "%)";
    if (lost != 0) std::cout << ", " << lost << " events lost";
    std::cout << "\n";
    EXPECT_EQ(tally.wrong, 0);
    EXPECT_EQ(tally.failedReads, 0);
    EXPECT_EQ(tally.failedWrites, 0);
    EXPECT_LE(extra, c.extraRequestsAtMost);
    switch (c.plan) {
        case Plan::kTwenty:
            EXPECT_EQ(line.Written().size(), 3u) << "a write did not reach the device";
            // The late reads, until a gateway one answer behind has a frame in hand for each request.
            if (c.deviceLate && c.habit != Habit::kOneBehind && c.lateReads == 0) {
                EXPECT_EQ(tally.noAnswers, 6);
            }
            if (!c.deviceLate) {
                EXPECT_EQ(tally.noAnswers, 0);
            }
            if (c.deviceLate && c.lateAnswerComes) {
                EXPECT_GT(line.LateAnswersArrived(), 0) << "no late answer reached the gateway";
            }
            break;
        case Plan::kEightDevices:
            EXPECT_EQ(tally.noAnswers + tally.unavailable, c.absentCycles);
            break;
        case Plan::kOnePolled:
            EXPECT_EQ(tally.noAnswers, 1);
            break;
        case Plan::kPlant:
        case Plan::kPlantScans:
            EXPECT_EQ(tally.noAnswers + tally.unavailable,
                      c.missedRequest > 0 ? 1 : c.absentCycles * (c.plan == Plan::kPlant ? 3 : 1));
            break;
        case Plan::kLowScan:
            EXPECT_EQ(tally.noAnswers + tally.unavailable, kLowScanAddresses - kLowScanDevices);
            break;
    }
    EXPECT_EQ(lost, 0) << "events counted and never read";
}

// The rows both gateways run. Extra requests are counted against those asked: the well-behaved rows
// (an absent device costs at most one read in ten more, a device missing one poll at most four
// requests in all) beside the hostile.
inline const BridgeCase kBridgeCases[] = {
    // After a "did not answer", the first read that its late answer could pass for asked twice,
    // a write after a read sent ahead (1 more); a gateway seen handing answers over, every read so
    // until two in a row prove it in step.
    {"OneReplyPerRequest", Habit::kOnePerRequest, true, true, false, 0, 12},
    {"LateThenOwn", Habit::kAllInOrder, true, true, false, 0, 12},
    {"LateThenOwnAfterTwoNoAnswers", Habit::kAllInOrder, true, true, true, 0, 12},
    {"OneReplyPerRequestAfterTwoNoAnswers", Habit::kOnePerRequest, true, true, true, 0, 12},
    // Every read asked twice from the first "did not answer" on, every write with a read before and
    // after.
    {"OneAnswerBehind", Habit::kOneBehind, true, true, false, 0, 24},
    {"OneAnswerBehindPairsHoldingOneValue", Habit::kOneBehind, true, true, false, 0, 24, true},
    // The gateway gives up after 1 s; the device's answer to the first late read reaches it 1.5 s
    // after the request, and it stays one answer behind from then on. A read every 100 ms.
    {.name = "LateAfterTheNextReads",
     .habit = Habit::kOneBehind,
     .deviceLate = true,
     .lateAnswerComes = true,
     .noAnswerTwice = false,
     .writeDelayMs = 0,
     .extraRequestsAtMost = 24,
     .answerMs = 20,
     .giveUpMs = 1000,
     .lateAnswerMs = 1500,
     .lateReads = 1,
     .pauseMs = 100},
    {"NoAnswerWithoutALateAnswer", Habit::kOnePerRequest, true, false, false, 0, 4},
    {"WellBehaved", Habit::kOnePerRequest, false, false, false, 0, 0},
    {"WellBehavedWritesSlower", Habit::kOnePerRequest, false, false, false, 30, 0},
    {"OneReplyPerRequestWritesSlower", Habit::kOnePerRequest, true, true, false, 30, 12},
    // A gateway that takes 80% of our reply time-out for every answer.
    {.name = "SlowGateway",
     .habit = Habit::kOnePerRequest,
     .deviceLate = false,
     .lateAnswerComes = false,
     .noAnswerTwice = false,
     .writeDelayMs = 0,
     .extraRequestsAtMost = 0,
     .answerMs = 4000},
    // A gateway that closes the connection while it is idle, before every request.
    {.name = "IdleClose",
     .habit = Habit::kOnePerRequest,
     .deviceLate = false,
     .lateAnswerComes = false,
     .noAnswerTwice = false,
     .writeDelayMs = 0,
     .extraRequestsAtMost = 0,
     .idleClose = true},
    // Device 8 of eight absent: "did not answer" after as long as the others' answers take (20 ms),
    // against "no such device" as long after (the control).
    {.name = "AbsentDevice",
     .habit = Habit::kOnePerRequest,
     .deviceLate = false,
     .lateAnswerComes = false,
     .noAnswerTwice = false,
     .writeDelayMs = 0,
     .extraRequestsAtMost = 8,
     .plan = Plan::kEightDevices,
     .answerMs = 20,
     .giveUpMs = 20},
    {.name = "AbsentDeviceNoSuchDevice",
     .habit = Habit::kOnePerRequest,
     .deviceLate = false,
     .lateAnswerComes = false,
     .noAnswerTwice = false,
     .writeDelayMs = 0,
     .extraRequestsAtMost = 0,
     .plan = Plan::kEightDevices,
     .answerMs = 20,
     .giveUpMs = 20,
     .absent = Absent::kPathUnavailable},
    // The gateway says "did not answer" at once: it did not ask the device.
    {.name = "AbsentDeviceSaidAtOnce",
     .habit = Habit::kOnePerRequest,
     .deviceLate = false,
     .lateAnswerComes = false,
     .noAnswerTwice = false,
     .writeDelayMs = 0,
     .extraRequestsAtMost = 0,
     .plan = Plan::kEightDevices,
     .answerMs = 20,
     .giveUpMs = 0},
    {.name = "AbsentDeviceThenBack",
     .habit = Habit::kOnePerRequest,
     .deviceLate = false,
     .lateAnswerComes = false,
     .noAnswerTwice = false,
     .writeDelayMs = 0,
     .extraRequestsAtMost = 8,
     .plan = Plan::kEightDevices,
     .answerMs = 20,
     .giveUpMs = 20,
     .absentCycles = 3},
    // A device that misses one poll of a read asked all day.
    {.name = "OneMissOfASteadyBlock",
     .habit = Habit::kOnePerRequest,
     .deviceLate = false,
     .lateAnswerComes = false,
     .noAnswerTwice = false,
     .writeDelayMs = 0,
     .extraRequestsAtMost = 4,
     .plan = Plan::kOnePolled,
     .answerMs = 20,
     .giveUpMs = 1000},
    {.name = "OneMissOfACounter",
     .habit = Habit::kOnePerRequest,
     .deviceLate = false,
     .lateAnswerComes = false,
     .noAnswerTwice = false,
     .writeDelayMs = 0,
     .extraRequestsAtMost = 4,
     .plan = Plan::kOnePolled,
     .answerMs = 20,
     .giveUpMs = 1000,
     .polled = Polled::kCounter},
    {.name = "OneMissOfARegisterThatClearsOnRead",
     .habit = Habit::kOnePerRequest,
     .deviceLate = false,
     .lateAnswerComes = false,
     .noAnswerTwice = false,
     .writeDelayMs = 0,
     .extraRequestsAtMost = 4,
     .plan = Plan::kOnePolled,
     .answerMs = 20,
     .giveUpMs = 1000,
     .polled = Polled::kClearsOnRead},
    // A plant's values all move: every proof that compares two replies fails. Device 8 absent (the
    // gateway gives up after 300 ms), against "no such device"; device 2 missing one poll of its
    // events register in the fourth cycle; the scans alone.
    {.name = "PlantOneAbsent",
     .habit = Habit::kOnePerRequest,
     .deviceLate = false,
     .lateAnswerComes = false,
     .noAnswerTwice = false,
     .writeDelayMs = 0,
     .extraRequestsAtMost = 0,
     .plan = Plan::kPlant,
     .answerMs = 20,
     .giveUpMs = 300},
    {.name = "PlantOneAbsentNoSuchDevice",
     .habit = Habit::kOnePerRequest,
     .deviceLate = false,
     .lateAnswerComes = false,
     .noAnswerTwice = false,
     .writeDelayMs = 0,
     .extraRequestsAtMost = 0,
     .plan = Plan::kPlant,
     .answerMs = 20,
     .giveUpMs = 300,
     .absent = Absent::kPathUnavailable},
    {.name = "PlantOneMissedPoll",
     .habit = Habit::kOnePerRequest,
     .deviceLate = false,
     .lateAnswerComes = false,
     .noAnswerTwice = false,
     .writeDelayMs = 0,
     .extraRequestsAtMost = 0,
     .plan = Plan::kPlant,
     .answerMs = 20,
     .giveUpMs = 300,
     .absentCycles = 0,
     .missedRequest = 3 * 24 + 5},
    // Device 8 absent behind a gateway that says nothing: every read of it ends at our own time-out.
    {.name = "PlantOneAbsentSilentGateway",
     .habit = Habit::kOnePerRequest,
     .deviceLate = false,
     .lateAnswerComes = false,
     .noAnswerTwice = false,
     .writeDelayMs = 0,
     .extraRequestsAtMost = 0,
     .plan = Plan::kPlant,
     .answerMs = 20,
     .giveUpMs = 300,
     .absent = Absent::kSilent},
    // A scan's reply cannot be read wider: the two replies of the one proof differ, which tells
    // nothing, and costs that one request.
    {.name = "PlantScansOneAbsent",
     .habit = Habit::kOnePerRequest,
     .deviceLate = false,
     .lateAnswerComes = false,
     .noAnswerTwice = false,
     .writeDelayMs = 0,
     .extraRequestsAtMost = 1,
     .plan = Plan::kPlantScans,
     .answerMs = 20,
     .giveUpMs = 300},
    {.name = "LowScan",
     .habit = Habit::kOnePerRequest,
     .deviceLate = false,
     .lateAnswerComes = false,
     .noAnswerTwice = false,
     .writeDelayMs = 0,
     .extraRequestsAtMost = 0,
     .plan = Plan::kLowScan,
     .answerMs = 20,
     .giveUpMs = 300},
    {.name = "LowScanNoSuchDevice",
     .habit = Habit::kOnePerRequest,
     .deviceLate = false,
     .lateAnswerComes = false,
     .noAnswerTwice = false,
     .writeDelayMs = 0,
     .extraRequestsAtMost = 0,
     .plan = Plan::kLowScan,
     .answerMs = 20,
     .giveUpMs = 300,
     .absent = Absent::kPathUnavailable},
};

// Holds until a late answer is due that a row allows: a plant's rows and a scan find out once what
// the gateway does with one; the others after each "did not answer" at a gateway seen handing one over.
inline int HoldsAtMost(const BridgeCase& c, const Tally& tally) {
    switch (c.plan) {
        case Plan::kPlant:
        case Plan::kPlantScans:
        case Plan::kLowScan:
            return 1;
        default:
            return tally.noAnswers;
    }
}

}  // namespace serial_bridge
