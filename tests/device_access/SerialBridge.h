#pragma once
// A gateway in front of a serial line, as the gateway tests' peers share it: one device on the line
// answers some reads after the gateway gave up on them ("did not answer"), and each gateway has its
// own habit for the late answer that then reaches its serial port. Register r holds r*7+3, so a value
// taken from another request shows. The framing (Modbus TCP, the server gateway's frames) is the
// peer's; this is the line behind it, and the twenty requests each row runs.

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
#include <thread>
#include <vector>

#include "device_access/ovNet.h"

namespace serial_bridge {

using Bytes = std::vector<uint8_t>;

// What the gateway does with the frames its serial port holds when a request comes.
enum class Habit {
    kOnePerRequest,  // hands over the oldest and forgets the rest: the request's own answer is lost
    kAllInOrder,     // hands over every one, oldest first
    kOneBehind,      // hands over the oldest and keeps the rest for the next request
};

struct BridgeCase {
    const char* name;
    Habit habit;
    bool deviceLate;          // the device answers the late reads after the gateway gave up
    bool lateAnswerComes;     // ... and that answer reaches the gateway later
    bool noAnswerTwice;       // the gateway says "did not answer" twice
    int writeDelayMs;         // how much longer the gateway takes to answer a write
    int extraRequestsAtMost;  // requests the transport may add to the 20 asked
    // Registers 2k and 2k+1 hold the same value: a read one answer behind may read right by chance.
    bool pairsHoldOneValue = false;
};
inline void PrintTo(const BridgeCase& c, std::ostream* out) {
    *out << c.name;
}

inline uint16_t ValueOf(uint16_t reg, bool pairsHoldOneValue) {
    if (pairsHoldOneValue) reg &= ~1u;
    return static_cast<uint16_t>(reg * 7 + 3);
}
// A request PDU's register (a read's first, a write's).
inline uint16_t RegisterOf(const Bytes& pdu) {
    return static_cast<uint16_t>(pdu[1] << 8 | pdu[2]);
}

// What the gateway sends for one request: reply PDUs, or its "did not answer" so many times, or
// nothing (it leaves the request unanswered).
struct BridgeReplies {
    std::vector<Bytes> pdus;
    int noAnswers = 0;
};

class SerialBridgeLine {
public:
    explicit SerialBridgeLine(const BridgeCase& c) : case_(c) {}
    // Registers the device answers after the gateway gave up.
    std::set<uint16_t> lateRegisters;
    // Registers the gateway leaves unanswered (it has no time-out of its own shorter than ours); the
    // device answers them late.
    std::set<uint16_t> silentRegisters;

    int Requests() const { return requests_.load(); }
    // Writes that reached the device, by register.
    std::map<uint16_t, uint16_t> Written() {
        std::lock_guard<std::mutex> guard(lock_);
        return written_;
    }

    // On the gateway's thread.
    BridgeReplies Answer(const Bytes& pdu);

private:
    Bytes DeviceAnswer(const Bytes& pdu);

    const BridgeCase case_;
    std::deque<Bytes> inHand_;  // device frames the serial port holds
    Bytes lateAnswer_;          // on its way from the device
    std::atomic<int> requests_{0};
    std::mutex lock_;
    std::map<uint16_t, uint16_t> written_;
};

inline Bytes SerialBridgeLine::DeviceAnswer(const Bytes& pdu) {
    if (pdu[0] == 0x06) {
        std::lock_guard<std::mutex> guard(lock_);
        written_[RegisterOf(pdu)] = static_cast<uint16_t>(pdu[3] << 8 | pdu[4]);
        return pdu;
    }
    const uint16_t value = ValueOf(RegisterOf(pdu), case_.pairsHoldOneValue);
    return {0x03, 0x02, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

inline BridgeReplies SerialBridgeLine::Answer(const Bytes& pdu) {
    ++requests_;
    // The late answer reached the serial port after the gateway answered the request before.
    if (!lateAnswer_.empty()) inHand_.push_back(lateAnswer_);
    lateAnswer_.clear();
    const Bytes own = DeviceAnswer(pdu);
    if (silentRegisters.count(RegisterOf(pdu))) {
        lateAnswer_ = own;
        return {};
    }
    const bool late = case_.deviceLate && pdu[0] == 0x03 && lateRegisters.count(RegisterOf(pdu));
    if (!late) {
        inHand_.push_back(own);
    } else if (case_.lateAnswerComes) {
        lateAnswer_ = own;
    }
    if (pdu[0] == 0x06 && case_.writeDelayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(case_.writeDelayMs));
    BridgeReplies replies;
    if (inHand_.empty()) {
        replies.noAnswers = case_.noAnswerTwice ? 2 : 1;
    } else if (case_.habit == Habit::kAllInOrder) {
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
    int wrong = 0;         // a value or echo of another request taken
    int failedReads = 0;   // a read the device answered in time without a value
    int failedWrites = 0;  // a write that reached the device reported not done
    int noAnswers = 0;     // reads the gateway said the device did not answer
};

// Twenty requests to unit 1: every third a read the device answers late, a write right after each
// of the first three of them, reads of other registers otherwise.
inline constexpr int kRequests = 20;
inline bool IsWrite(int n) {
    return n % 6 == 4;
}
inline uint16_t RegisterOfRequest(int n) {
    return static_cast<uint16_t>(40 + n);
}
inline void MarkLateReads(SerialBridgeLine& line) {
    for (int n = 3; n <= kRequests; n += 3) line.lateRegisters.insert(RegisterOfRequest(n));
}

// `saysNoAnswer` tells the transport's result for the gateway's "did not answer".
inline Tally RunRequests(ovNet& net, SerialBridgeLine& line, bool pairsHoldOneValue,
                         const std::function<bool(const MBResult&)>& saysNoAnswer) {
    Tally tally;
    for (int n = 1; n <= kRequests; ++n) {
        const uint16_t reg = RegisterOfRequest(n);
        const uint16_t value = ValueOf(reg, pairsHoldOneValue);
        const auto regLow = static_cast<uint8_t>(reg);
        const Bytes pdu = IsWrite(n) ? Bytes{0x06, 0x00, regLow, static_cast<uint8_t>(value >> 8),
                                             static_cast<uint8_t>(value)}
                                     : Bytes{0x03, 0x00, regLow, 0x00, 0x01};
        std::unique_ptr<MBResult> result(net.Transact(1, pdu.data(), static_cast<int32_t>(pdu.size()), 1, 0));
        const bool complete = result->Status() == kMBComplete;
        const Bytes got = complete ? Bytes(result->Pdu(), result->Pdu() + result->PduLength()) : Bytes{};
        if (IsWrite(n)) {
            if (complete && got != pdu) ++tally.wrong;
            if (!complete && line.Written().count(reg)) {
                ++tally.failedWrites;
                ADD_FAILURE() << "write " << n << ": " << result->ErrorText();
            }
            continue;
        }
        if (!complete && line.silentRegisters.count(reg)) continue;
        if (saysNoAnswer(*result)) {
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

// What every row must show: no value of another request, no good answer lost, every write done, and
// at most the requests the row allows added.
inline void ExpectTally(const BridgeCase& c, const Tally& tally, SerialBridgeLine& line) {
    const int extra = line.Requests() - kRequests;
    std::cout << c.name << ": " << tally.wrong << " wrong, " << tally.failedReads << " good reads and "
              << tally.failedWrites << " writes failed, " << tally.noAnswers << " \"did not answer\", "
              << extra << " requests added\n";
    EXPECT_EQ(tally.wrong, 0);
    EXPECT_EQ(tally.failedReads, 0);
    EXPECT_EQ(tally.failedWrites, 0);
    EXPECT_EQ(line.Written().size(), 3u) << "a write did not reach the device";
    // The late reads, until a gateway one answer behind has a frame in hand for each request.
    if (c.deviceLate && c.habit != Habit::kOneBehind) {
        EXPECT_EQ(tally.noAnswers, 6);
    }
    if (!c.deviceLate) {
        EXPECT_EQ(tally.noAnswers, 0);
    }
    EXPECT_LE(extra, c.extraRequestsAtMost);
}

// The rows both gateways run.
inline const BridgeCase kBridgeCases[] = {
    // After each "did not answer": the read asked twice (2 more), twice again until two reads agree,
    // the write after a read sent ahead (1 more).
    {"OneReplyPerRequest", Habit::kOnePerRequest, true, true, false, 0, 12},
    {"LateThenOwn", Habit::kAllInOrder, true, true, false, 0, 12},
    {"LateThenOwnAfterTwoNoAnswers", Habit::kAllInOrder, true, true, true, 0, 12},
    {"OneReplyPerRequestAfterTwoNoAnswers", Habit::kOnePerRequest, true, true, true, 0, 12},
    // Every read asked twice from the first "did not answer" on, every write with a read before and
    // after.
    {"OneAnswerBehind", Habit::kOneBehind, true, true, false, 0, 24},
    {"OneAnswerBehindPairsHoldingOneValue", Habit::kOneBehind, true, true, false, 0, 24, true},
    {"NoAnswerWithoutALateAnswer", Habit::kOnePerRequest, true, false, false, 0, 12},
    {"WellBehaved", Habit::kOnePerRequest, false, false, false, 0, 0},
    {"WellBehavedWritesSlower", Habit::kOnePerRequest, false, false, false, 30, 0},
    {"OneReplyPerRequestWritesSlower", Habit::kOnePerRequest, true, true, false, 30, 12},
};

}  // namespace serial_bridge
