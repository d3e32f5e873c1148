// Network controllers written here apart from the program's frame code and from fieldsim
// (PlainControllerFrames.h), each with a habit real ones have: a time word echoed, constant, zero, of
// whole seconds or a fine clock; answer times steady, varying or jittering; replies sent twice,
// identical or stamped anew, at once, before or after our next request, once or always; a device that
// is absent, or answers after the controller said "MB Timeout" or after we gave up, its answer handed
// to the next request (the controller keeps its line's frame until then) or sent on its own. The device
// behind it holds reg*7+3 in register reg, and in register 1000 a counter that steps at every request the
// controller is sent, so a reply taken for another request's shows. Per row: no
// wrong value, every good request done except those that cannot be told from a late answer (status 7),
// and one request to the controller a read. The controller answers 40 ms after a request comes unless
// the row says otherwise, and acts when told that it came; the late answers come at fixed moments that
// the requests, waiting as they must, can only follow.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device_access/ovNet.h"
#include "network_controller/esp32/Dev32Commands.h"
#include "network_controller/esp32/Dev32GuardCounts.h"
#include "network_controller/esp32/ESP32ovNetImpl.h"
#include "tests/network_controller/esp32/LaggingReceiveSocket.h"
#include "tests/network_controller/esp32/NetCtlBench.h"
#include "tests/network_controller/esp32/PeerPacedClock.h"
#include "tests/network_controller/esp32/PlainControllerFrames.h"
#include "tests/support/clock/ManualClock.h"
#include "tests/support/runtime/ThreadWait.h"
#include "tests/support/runtime/WaitersClock.h"
#include "tests/support/udp/RawUdpPeer.h"

// A namespace of its own: the peer tests are built as one unit.
namespace reply_habits_test {

using plain_frames::Bytes;
using plain_frames::Get32;
using std::chrono::milliseconds;

const std::string kPassword = "k3y";
constexpr int32_t kDevice = 1;
constexpr auto kAnswerLatency = milliseconds(40);
constexpr auto kCopyGap = milliseconds(30);
// After "MB Timeout" the device answers this much later; the request told the controller 500 ms.
constexpr auto kLateAfterLineTimeout = milliseconds(250);
// A device that the controller waits for in vain answers this long after the request came: later than
// the 2 s we wait.
constexpr auto kLateAfterSilence = milliseconds(2300);

// The register that counts: read by request n (from 1), it holds n.
constexpr uint16_t kCounter = 1000;

// With `mostlyOff`, only every fourth register holds its value; the others hold 0.
uint16_t ValueOf(uint16_t reg, bool mostlyOff, int request) {
    if (reg == kCounter) return static_cast<uint16_t>(request);
    return mostlyOff && reg % 4 != 0 ? 0 : static_cast<uint16_t>(reg * 7 + 3);
}

enum class Word { kEcho, kConstant, kZero, kWholeSeconds, kFineClock };
enum class Copy {
    kNone,
    kIdenticalLater,    // the same datagram again, 30 ms after the reply
    kRestampedLater,    // the reply again 30 ms later, stamped when it goes
    kIdenticalAtNext,   // the last reply again when the next request comes (or `copyDelay` later)
    kRestampedAtNext,   // the same, stamped when it goes
    kIdenticalAtOnce,   // the same datagram twice in a row
    kBeforeLastAtNext,  // the reply before the last again when the next request comes (`copyDelay` later)
};
enum class Late {
    kNone,
    kLineTimeoutHandedOver,  // "MB Timeout"; the device's answer goes to the next request, whenever it comes
    kSilentHandedOver,       // no reply; the same
    kSilentSentAlone,        // no reply; the device's answer is sent when it comes, as the controller's reply
    kAbsent,                 // "MB Timeout"; the device never answers
};

struct Habit {
    const char* name;
    Word word;
    Copy copy = Copy::kNone;
    Late late = Late::kNone;
    // The requests (from 1) whose device answers late.
    std::set<int> lateRequests = {};
    // The next request goes out only after the copy of the last reply came.
    bool copyBeforeNextRequest = false;
    // How long after a request comes the controller answers it: request n takes latencies[n - 1], the
    // last one those after the list.
    std::vector<std::chrono::milliseconds> latencies = {kAnswerLatency};
    // The requests that fail with status 7: their reply may be the late answer of the one before.
    std::set<int> undecidable = {};
    // Copies at the next request go this much after it comes.
    std::chrono::milliseconds copyDelay = milliseconds(0);
    // Only this request's reply is copied (0: every one).
    int onlyCopyOf = 0;
    // Most registers hold 0 (ValueOf).
    bool mostlyOff = false;
    // Every request reads the counter.
    bool counter = false;
};
void PrintTo(const Habit& habit, std::ostream* out) {
    *out << habit.name;
}

// The controller keeps its times on `clock`: its answers, copies and late answers come at moments of it.
class HabitController {
public:
    HabitController(const Habit& habit, Clock& clock)
        : habit_(habit), clock_(clock), startedMs_(clock.SteadyMs()), thread_([this] { Serve(); }) {}
    ~HabitController() {
        stop_ = true;
        thread_.join();
    }
    uint16_t Port() const { return peer_.Port(); }
    int Requests() const { return requestsSeen_.load(); }
    int CopiesSent() const { return copiesSent_.load(); }
    int RepliesSent() const { return repliesSent_.load(); }
    // What it has done so far, and when it next sends of its own accord.
    netctl_bench::PeerProgress Progress() const {
        std::lock_guard<std::mutex> hold(stateLock_);
        netctl_bench::PeerProgress progress;
        progress.datagramsActedOn = datagramsActedOn_;
        progress.datagramsSent = datagramsSent_;
        for (const Outgoing& out : queue_) progress.nextMomentMs = std::min(progress.nextMomentMs, out.atMs);
        if (!lateAnswer_.empty() && habit_.late == Late::kSilentSentAlone)
            progress.nextMomentMs = std::min(progress.nextMomentMs, lateAtMs_);
        return progress;
    }
    // What the controller was sent and sent back, in order, with the milliseconds since it started: the
    // wire order a failing row met.
    std::string WireLog() const {
        std::lock_guard<std::mutex> hold(logLock_);
        return wireLog_;
    }

private:
    struct Outgoing {
        uint64_t atMs = 0;   // on the controller's clock
        Bytes content;       // the reply's command word and payload
        uint64_t echo = 0;   // the word of the request it answers
        bool copy = false;   // a copy of an earlier reply
        Bytes sameDatagram;  // a copy of this very datagram (identical copies)
    };

    uint64_t WordFor(uint64_t echo) const {
        switch (habit_.word) {
            case Word::kEcho:
                return echo;
            case Word::kConstant:
                return 0x01DB4E1A2B3C4D5Eull;
            case Word::kZero:
                return 0;
            case Word::kWholeSeconds:
                return OwnFileTime() / kFileTimeUnitsPerSecond * kFileTimeUnitsPerSecond;
            case Word::kFineClock:
                return OwnFileTime();
        }
        return 0;
    }
    // The controller's own clock, set apart from ours: on the test clock, which both share, a word stamped
    // the moment a request comes would otherwise look echoed.
    uint64_t OwnFileTime() const {
        constexpr uint64_t kBehindOurs = 12 * kFileTimeUnitsPerSecond + 3456789;
        return clock_.NowFileTime() - kBehindOurs;
    }
    Bytes Seal(const Bytes& content, uint64_t echo) const {
        const Bytes payload(content.begin() + 4, content.end());
        return plain_frames::Datagram(Get32(content, 0), WordFor(echo), payload, kPassword);
    }
    static Bytes Content(uint32_t command, const Bytes& payload) {
        Bytes content(4);
        plain_frames::Put32(&content, 0, command);
        content.insert(content.end(), payload.begin(), payload.end());
        return content;
    }

    void Log(const std::string& what) {
        const uint64_t ms = clock_.SteadyMs() - startedMs_;
        std::lock_guard<std::mutex> hold(logLock_);
        wireLog_ += " +" + std::to_string(ms) + " " + what + ";";
    }

    void Send(const Outgoing& out) {
        const Bytes datagram = out.sameDatagram.empty() ? Seal(out.content, out.echo) : out.sameDatagram;
        ++datagramsSent_;
        peer_.SendTo(clientPort_, datagram);
        // The last two bytes: the value read, for a read of one register.
        const size_t size = out.content.size();
        Log(std::string(out.copy ? "copy " : "reply ") +
            (size < 2 ? "" : std::to_string(out.content[size - 2] << 8 | out.content[size - 1])));
        if (out.copy) {
            ++copiesSent_;
            return;
        }
        ++repliesSent_;
        if (habit_.onlyCopyOf != 0 && habit_.onlyCopyOf != requests_) return;
        beforeLast_ = last_;
        last_ = {0, out.content, out.echo, true, {}};
        if (habit_.copy == Copy::kIdenticalAtNext) last_.sameDatagram = datagram;
        if (habit_.copy == Copy::kIdenticalAtOnce) {
            ++datagramsSent_;
            peer_.SendTo(clientPort_, datagram);
            ++copiesSent_;
        }
        if (habit_.copy == Copy::kIdenticalLater || habit_.copy == Copy::kRestampedLater) {
            Outgoing copy = last_;
            copy.atMs = clock_.SteadyMs() + kCopyGap.count();
            if (habit_.copy == Copy::kIdenticalLater) copy.sameDatagram = datagram;
            queue_.push_back(copy);
        }
    }

    // The device's answer that comes late on the controller's line, and when. A controller that hands it
    // over keeps it for the next request.
    void LineFrameComes(uint64_t nowMs) {
        if (lateAnswer_.empty() || nowMs < lateAtMs_ || habit_.late != Late::kSilentSentAlone) return;
        Send({nowMs, lateAnswer_, 0, false, {}});
        lateAnswer_.clear();
    }

    void Request(const Bytes& plain, uint64_t nowMs) {
        const int number = ++requests_;
        ++requestsSeen_;
        Log("request " + std::to_string(number));
        const uint32_t command = Get32(plain, 16);
        const uint64_t echo = Get32(plain, 20) | static_cast<uint64_t>(Get32(plain, 24)) << 32;
        if ((habit_.copy == Copy::kIdenticalAtNext || habit_.copy == Copy::kRestampedAtNext) &&
            !last_.content.empty()) {
            Outgoing copy = last_;
            copy.atMs = nowMs + habit_.copyDelay.count();
            last_.content.clear();
            if (habit_.copyDelay.count() == 0)
                Send(copy);
            else
                queue_.push_back(copy);
        }
        // Queued before the answer: when both are due, the copy goes first, however late the peer runs.
        if (habit_.copy == Copy::kBeforeLastAtNext && !beforeLast_.content.empty()) {
            Outgoing copy = beforeLast_;
            copy.atMs = nowMs + habit_.copyDelay.count();
            beforeLast_.content.clear();
            queue_.push_back(copy);
        }
        const Bytes pdu = plain_frames::LinePdu(plain);
        if (command != dev32::kBlocksDoMbTransaction || pdu.size() < 5) return;
        const uint16_t reg = static_cast<uint16_t>(pdu[1] << 8 | pdu[2]);
        const uint16_t value = ValueOf(reg, habit_.mostlyOff, number);
        const Bytes own =
            pdu[0] == 0x06 ? pdu
                           : Bytes{0x03, 0x02, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
        const Bytes answer = Content(command + dev32::kDataReply, plain_frames::LineRecord(plain, own));
        if (!lateAnswer_.empty()) {
            // The first frame on the line answers this request: the device's late one. Its own is lost.
            queue_.push_back({std::max(lateAtMs_, nowMs), lateAnswer_, echo, false, {}});
            lateAnswer_.clear();
            return;
        }
        const uint64_t latencyMs = static_cast<uint64_t>(
            habit_.latencies[std::min<size_t>(number, habit_.latencies.size()) - 1].count());
        if (!habit_.lateRequests.count(number)) {
            queue_.push_back({nowMs + latencyMs, answer, echo, false, {}});
            return;
        }
        if (habit_.late != Late::kAbsent) lateAnswer_ = answer;
        if (habit_.late == Late::kLineTimeoutHandedOver || habit_.late == Late::kAbsent) {
            const std::string text = "MB Timeout";
            queue_.push_back(
                {nowMs + latencyMs,
                 Content(command + dev32::kErrorReply, Bytes(text.c_str(), text.c_str() + text.size() + 1)),
                 echo,
                 false,
                 {}});
            lateAtMs_ = nowMs + latencyMs + kLateAfterLineTimeout.count();
        } else {
            lateAtMs_ = nowMs + kLateAfterSilence.count();
        }
    }

    void Serve() {
        while (!stop_) {
            Act();
            auto datagram = peer_.Receive(1);
            if (!datagram) continue;
            std::lock_guard<std::mutex> hold(stateLock_);
            clientPort_ = datagram->fromPort;
            const Bytes plain = plain_frames::OpenRequest(datagram->bytes, kPassword);
            if (!plain.empty()) Request(plain, clock_.SteadyMs());
            ++datagramsActedOn_;
        }
    }

    // Sends what is due.
    void Act() {
        std::lock_guard<std::mutex> hold(stateLock_);
        const uint64_t nowMs = clock_.SteadyMs();
        LineFrameComes(nowMs);
        // What is due goes in the order of its moments, those of one moment in the order queued: a
        // peer that had no turn for a while sends late, never in another order.
        for (;;) {
            const auto due =
                std::min_element(queue_.begin(), queue_.end(),
                                 [](const Outgoing& a, const Outgoing& b) { return a.atMs < b.atMs; });
            if (due == queue_.end() || due->atMs > nowMs) break;
            const Outgoing out = *due;
            queue_.erase(due);
            Send(out);
        }
    }

    const Habit habit_;
    Clock& clock_;
    const uint64_t startedMs_;
    mutable std::mutex logLock_;
    std::string wireLog_;
    udptest::RawUdpPeer peer_;
    uint16_t clientPort_ = 0;
    // What the thread acts on, and what it has done, as Progress tells it.
    mutable std::mutex stateLock_;
    int requests_ = 0;
    std::vector<Outgoing> queue_;
    Outgoing last_;
    Outgoing beforeLast_;
    Bytes lateAnswer_;
    uint64_t lateAtMs_ = 0;
    int datagramsActedOn_ = 0;
    int datagramsSent_ = 0;
    std::atomic<int> requestsSeen_{0};
    std::atomic<int> copiesSent_{0};
    std::atomic<int> repliesSent_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Tally {
    int done = 0;
    int wrong = 0;
    std::set<int> failed;       // request numbers, from 1
    std::set<int> undecided;    // those that failed with status 7
    std::string whatWentWrong;  // the failures and the reads that were wrong
    long long ms = 0;           // on the active clock
    Dev32GuardCounts counts;    // what the transport's guards cost
    int requestsSeen = 0;       // by the controller
    std::string wireLog;        // the controller's
    int ties = 0;               // replies due the very moment a wait of ours ended (PeerPacedClock.h)
};

// Varied reads (registers 100 to 109), steady reads (register 40, ten times) and writes of one value
// (77 to register 50, six times), in this order: requests 1 to 10, 11 to 20, 21 to 26; or, for a
// counter row, 26 reads of the counter.
std::vector<Bytes> RequestsOf(const Habit& habit) {
    std::vector<Bytes> requests;
    if (habit.counter) {
        for (int i = 0; i < 26; ++i) requests.push_back({0x03, kCounter >> 8, kCounter & 0xFF, 0x00, 0x01});
    } else {
        for (uint16_t reg = 100; reg < 110; ++reg)
            requests.push_back({0x03, 0x00, static_cast<uint8_t>(reg), 0x00, 0x01});
        for (int i = 0; i < 10; ++i) requests.push_back({0x03, 0x00, 40, 0x00, 0x01});
        for (int i = 0; i < 6; ++i) requests.push_back({0x06, 0x00, 50, 0x00, 77});
    }
    return requests;
}

// The device's answer to request `number` (from 1), `pdu`.
Bytes AnswerTo(const Habit& habit, const Bytes& pdu, int number) {
    const uint16_t value = ValueOf(static_cast<uint16_t>(pdu[1] << 8 | pdu[2]), habit.mostlyOff, number);
    return pdu[0] == 0x06 ? pdu
                          : Bytes{0x03, 0x02, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

// How many of a row's answers equal an earlier answer to another request: the most a controller not
// seen sending copies may hold briefly.
int AnswersRepeatingAnothers(const Habit& habit) {
    const std::vector<Bytes> requests = RequestsOf(habit);
    int repeating = 0;
    for (size_t i = 0; i < requests.size(); ++i) {
        const Bytes answer = AnswerTo(habit, requests[i], static_cast<int>(i + 1));
        for (size_t j = 0; j < i; ++j) {
            if (requests[j] != requests[i] &&
                AnswerTo(habit, requests[j], static_cast<int>(j + 1)) == answer) {
                ++repeating;
                break;
            }
        }
    }
    return repeating;
}

// `timeoutMs`: how long each request tells the controller to wait for the device, less 500 ms. `socket`
// (taken over): ours. `mover`: the test clock's, which the requests wait on; null on the real clock.
Tally RunRequests(const Habit& habit, HabitController& controller, int32_t timeoutMs, qdUdp* socket,
                  netctl_bench::PeerPacedClockMover* mover) {
    Dev32IntfImpl intf;
    intf.SetTransport(CreateDEV32Net("127.0.0.1", controller.Port(), socket, kPassword.c_str(), 0));
    ESP32ovNetImpl net(&intf);
    const std::vector<Bytes> requests = RequestsOf(habit);
    Tally tally;
    const uint64_t startMs = ActiveClock().SteadyMs();
    if (mover) mover->Pace(true);
    for (size_t i = 0; i < requests.size(); ++i) {
        const Bytes& pdu = requests[i];
        const int number = static_cast<int>(i + 1);
        std::unique_ptr<MBResult> result(
            net.Transact(kDevice, pdu.data(), static_cast<int32_t>(pdu.size()), 1, timeoutMs));
        if (habit.copyBeforeNextRequest) {
            const auto copied = [&] { return controller.CopiesSent() >= controller.RepliesSent(); };
            EXPECT_TRUE(mover ? mover->AwaitPeer(copied) : EventuallyTrue(copied));
        }
        if (result->Status() != kMBComplete) {
            tally.failed.insert(number);
            if (result->Status() == kMBOtherMaster) tally.undecided.insert(number);
            tally.whatWentWrong += " " + std::to_string(number) + ": status " +
                                   std::to_string(result->Status()) + " " + result->ErrorText() + ";";
            continue;
        }
        const Bytes got(result->Pdu(), result->Pdu() + result->PduLength());
        if (got == AnswerTo(habit, pdu, number)) {
            ++tally.done;
        } else {
            ++tally.wrong;
            tally.whatWentWrong += " wrong " + std::to_string(number);
        }
    }
    if (mover) mover->Pace(false);
    tally.ms = static_cast<long long>(ActiveClock().SteadyMs() - startMs);
    tally.counts = intf.GuardCounts();
    tally.requestsSeen = controller.Requests();
    tally.wireLog = controller.WireLog();
    return tally;
}

// A row's requests on the test clock, which moves only as the controller's script and our waits say: the
// order in which replies and the ends of our waits meet is the script's, whatever the machine's load.
Tally RunOnTheTestClock(const Habit& habit, int32_t timeoutMs = 0) {
    WaitersClock clock;
    ScopedActiveClock active(clock);
    HabitController controller(habit, clock);
    auto traffic = std::make_shared<netctl_bench::SocketTraffic>();
    netctl_bench::PeerPacedClockMover mover(clock, rttest::OwnThreadId(), traffic,
                                            [&controller] { return controller.Progress(); });
    Tally tally =
        RunRequests(habit, controller, timeoutMs, new netctl_bench::CountingSocket(traffic), &mover);
    tally.ties = mover.Ties();
    return tally;
}

class ControllerReplyHabits : public ::testing::TestWithParam<Habit> {};

TEST_P(ControllerReplyHabits, NoReplyIsTakenForAnotherRequestsAndEveryGoodOneIsDone) {
    const Habit& habit = GetParam();
    const Tally tally = RunOnTheTestClock(habit);
    std::cout << habit.name << ": " << tally.done << " done, " << tally.wrong << " wrong, "
              << tally.failed.size() << " failed (" << tally.undecided.size() << " with status 7), "
              << tally.requestsSeen << " requests, " << tally.ms << " ms on the test clock" << std::endl;
    EXPECT_EQ(tally.ties, 0) << "a reply is due the very moment a wait ends: which comes first is a coin toss"
                             << "\nthe wire:" << tally.wireLog;
    EXPECT_EQ(tally.wrong, 0) << tally.whatWentWrong << "\nthe wire:" << tally.wireLog;
    // Only the requests whose device answered late fail, and those whose reply may be that late answer.
    std::set<int> failing = habit.lateRequests;
    failing.insert(habit.undecidable.begin(), habit.undecidable.end());
    EXPECT_EQ(tally.failed, failing) << tally.whatWentWrong;
    EXPECT_EQ(tally.undecided, habit.undecidable) << tally.whatWentWrong;
    // Nothing is asked twice.
    EXPECT_EQ(tally.requestsSeen, 26);
}

// The rows: a time word alone, with copies, with late answers; and answering at once.
std::set<int> AllRequests() {
    std::set<int> all;
    for (int request = 1; request <= 26; ++request) all.insert(request);
    return all;
}
Habit Copies(const char* name, Word word, Copy copy, bool beforeNextRequest = false) {
    return Habit{name, word, copy, Late::kNone, {}, beforeNextRequest};
}
Habit LateAnswers(const char* name, Word word, Late late, std::set<int> requests, std::set<int> undecidable) {
    Habit habit{name, word, Copy::kNone, late, std::move(requests)};
    habit.undecidable = std::move(undecidable);
    return habit;
}
Habit AnsweredAtOnce(const char* name, Word word) {
    Habit habit{name, word};
    habit.latencies = {milliseconds(0)};
    return habit;
}
// Answering in about a millisecond; the reply to request `copied` (0: every reply) sent again when the
// next request comes.
Habit FastWithCopies(const char* name, Word word, int copied) {
    Habit habit{name, word, Copy::kIdenticalAtNext};
    habit.latencies = {milliseconds(1)};
    habit.onlyCopyOf = copied;
    return habit;
}
// Two quick answers (5 ms), then 40 ms ones, each reply sent again 30 ms after it.
Habit VaryingWithLateCopies(const char* name, Word word, Copy copy) {
    Habit habit = Copies(name, word, copy);
    habit.latencies = {milliseconds(5), milliseconds(5), kAnswerLatency};
    return habit;
}
// Answers in 30 or 50 ms by turns (30 ms twice at first); the last reply again 40 ms after the next
// request comes: inside the answer time's jitter, never sooner than an answer came.
Habit JitteringWithCopiesInside(const char* name, Word word, Copy copy, bool counter = false) {
    Habit habit = Copies(name, word, copy);
    habit.counter = counter;
    habit.latencies = {milliseconds(30), milliseconds(30)};
    for (int request = 3; request <= 26; ++request)
        habit.latencies.push_back(milliseconds(request % 2 ? 50 : 30));
    habit.copyDelay = milliseconds(40);
    return habit;
}
// The counter read through a controller answering in 30 ms twice, then in 50 or 45 ms by turns, the last
// reply again 40 ms after the next request comes: each copy comes while that request waits, inside the
// answer times and before its answer, equal to the last reply, which answered the very same request.
Habit CounterWithCopiesBeforeEachAnswer(const char* name, Word word, Copy copy) {
    Habit habit = Copies(name, word, copy);
    habit.counter = true;
    habit.latencies = {milliseconds(30), milliseconds(30)};
    for (int request = 3; request <= 26; ++request)
        habit.latencies.push_back(milliseconds(request % 2 ? 50 : 45));
    habit.copyDelay = milliseconds(40);
    return habit;
}

// The counter read through a controller that sends the reply before its last one again just before each
// answer, at the moment the answer goes: the copy repeats a reading of the very same request, one that
// has moved since, and comes as late as an answer does.
Habit CounterWithTheReplyBeforeLastBeforeEach(const char* name, Word word) {
    Habit habit = Copies(name, word, Copy::kBeforeLastAtNext);
    habit.counter = true;
    habit.copyDelay = kAnswerLatency;
    return habit;
}

INSTANTIATE_TEST_SUITE_P(
    NetworkController, ControllerReplyHabits,
    ::testing::Values(
        Habit{"EchoedWord", Word::kEcho}, Habit{"ConstantWord", Word::kConstant},
        Habit{"ZeroWord", Word::kZero}, Habit{"WholeSecondsWord", Word::kWholeSeconds},
        Habit{"FineClockWord", Word::kFineClock},
        // Answering at once, a controller's answers come as soon as a copy would: what holding such a
        // reply costs shows against the echoing one.
        AnsweredAtOnce("EchoedWordAnsweredAtOnce", Word::kEcho),
        AnsweredAtOnce("ConstantWordAnsweredAtOnce", Word::kConstant),
        Copies("IdenticalCopyAfterOurNextRequest", Word::kFineClock, Copy::kIdenticalLater),
        Copies("RestampedCopyAfterOurNextRequest", Word::kFineClock, Copy::kRestampedLater),
        Copies("IdenticalCopyBeforeOurNextRequest", Word::kFineClock, Copy::kIdenticalLater, true),
        Copies("RestampedCopyBeforeOurNextRequest", Word::kFineClock, Copy::kRestampedLater, true),
        Copies("IdenticalLastReplyBeforeEachAnswer", Word::kFineClock, Copy::kIdenticalAtNext),
        Copies("RestampedLastReplyBeforeEachAnswer", Word::kFineClock, Copy::kRestampedAtNext),
        Copies("ConstantWordLastReplyBeforeEachAnswer", Word::kConstant, Copy::kIdenticalAtNext),
        // Copies of the replies before the last one, coming as the answers do.
        VaryingWithLateCopies("VaryingAnswersIdenticalLateCopies", Word::kFineClock, Copy::kIdenticalLater),
        VaryingWithLateCopies("VaryingAnswersRestampedLateCopies", Word::kFineClock, Copy::kRestampedLater),
        VaryingWithLateCopies("VaryingAnswersConstantWordLateCopies", Word::kConstant, Copy::kIdenticalLater),
        JitteringWithCopiesInside("JitteringAnswersRestampedCopyInside", Word::kFineClock,
                                  Copy::kRestampedAtNext),
        JitteringWithCopiesInside("JitteringAnswersConstantWordCopyInside", Word::kConstant,
                                  Copy::kIdenticalAtNext),
        JitteringWithCopiesInside("JitteringAnswersCounterCopyInside", Word::kConstant,
                                  Copy::kIdenticalAtNext, true),
        JitteringWithCopiesInside("JitteringAnswersCounterRestampedCopyInside", Word::kFineClock,
                                  Copy::kRestampedAtNext, true),
        CounterWithCopiesBeforeEachAnswer("SlowerAnswersCounterCopyBeforeEach", Word::kConstant,
                                          Copy::kIdenticalAtNext),
        CounterWithCopiesBeforeEachAnswer("SlowerAnswersCounterRestampedCopyBeforeEach", Word::kFineClock,
                                          Copy::kRestampedAtNext),
        CounterWithTheReplyBeforeLastBeforeEach("CounterReplyBeforeLastAgainBeforeEachAnswer",
                                                Word::kConstant),
        CounterWithTheReplyBeforeLastBeforeEach("CounterReplyBeforeLastRestampedBeforeEachAnswer",
                                                Word::kFineClock),
        // A fast controller: a copy comes as soon as the answer would.
        FastWithCopies("FastConstantWordOneReplyTwice", Word::kConstant, 5),
        FastWithCopies("FastFineClockEachReplyTwice", Word::kFineClock, 0),
        FastWithCopies("FastConstantWordEachReplyTwice", Word::kConstant, 0),
        Habit{"FastFineClockEachReplyTwiceAtOnce",
              Word::kFineClock,
              Copy::kIdenticalAtOnce,
              Late::kNone,
              {},
              false,
              {milliseconds(1)}},
        Habit{"ConstantWordOneReplyTwice",
              Word::kConstant,
              Copy::kIdenticalAtOnce,
              Late::kNone,
              {},
              false,
              {kAnswerLatency},
              {},
              milliseconds(0),
              5},
        LateAnswers("EchoedWordLineTimeoutThenHandOver", Word::kEcho, Late::kLineTimeoutHandedOver, {3, 7},
                    {4, 8}),
        LateAnswers("ConstantWordLineTimeoutThenHandOver", Word::kConstant, Late::kLineTimeoutHandedOver,
                    {3, 7}, {4, 8}),
        LateAnswers("FineClockLineTimeoutThenHandOver", Word::kFineClock, Late::kLineTimeoutHandedOver,
                    {3, 7}, {4, 8}),
        // The device absent for the first five requests: the next one, of another register, cannot be
        // told from the late answer of the one before.
        LateAnswers("AbsentThenBack", Word::kConstant, Late::kAbsent, {1, 2, 3, 4, 5}, {6}),
        LateAnswers("AbsentThroughout", Word::kConstant, Late::kAbsent, AllRequests(), {}),
        LateAnswers("FineClockLoneLateReply", Word::kFineClock, Late::kSilentSentAlone, {3}, {}),
        LateAnswers("FineClockLateReplyHandedOver", Word::kFineClock, Late::kSilentHandedOver, {3}, {4}),
        LateAnswers("EchoedWordLateReplyHandedOver", Word::kEcho, Late::kSilentHandedOver, {3}, {4})),
    [](const ::testing::TestParamInfo<Habit>& info) { return std::string(info.param.name); });

// A reply that came in time but that the socket's receive thread had not handed on when the wait's time
// was up (a busy machine gave that thread no turn) is still seen before the wait ends: the answer that
// follows a held copy is the answer, not the copy; an answer that came long before the time-out is taken.
TEST(ControllerReplyHabitsLaggingReceiver, AReplyThatCameInTimeIsSeenWhenTheWaitEnds) {
    struct Case {
        const char* what;
        Habit habit;
        int lagging;  // the datagram (from 1) whose delivery lags
    };
    const Case cases[] = {
        {"the answer after the first copy, the last reply sent again as the request came",
         Copies("ConstantWordLastReplyBeforeEachAnswer", Word::kConstant, Copy::kIdenticalAtNext), 3},
        {"the answer after the one copy of a fast controller",
         FastWithCopies("FastConstantWordOneReplyTwice", Word::kConstant, 5), 7},
        {"an answer that came long before the time-out", Habit{"EchoedWord", Word::kEcho}, 3},
    };
    for (const Case& lag : cases) {
        SCOPED_TRACE(lag.what);
        auto seen = std::make_shared<netctl_bench::LaggingReceiveSocket::Seen>();
        HabitController controller(lag.habit, SystemClock());
        const Tally tally = RunRequests(lag.habit, controller, 0,
                                        new netctl_bench::LaggingReceiveSocket(lag.lagging, seen), nullptr);
        {
            std::lock_guard<std::mutex> hold(seen->lock);
            EXPECT_TRUE(seen->askedFor)
                << "no wait whose time was up looked for the reply still being delivered";
        }
        EXPECT_EQ(tally.wrong, 0) << tally.whatWentWrong << "\nthe wire:" << controller.WireLog();
        EXPECT_EQ(tally.done, 26) << tally.whatWentWrong;
        EXPECT_EQ(controller.Requests(), 26);
    }
}

std::string Described(const Dev32GuardCounts& counts) {
    return std::to_string(counts.requestsSent) + " requests, " + std::to_string(counts.owedWaits) +
           " owed waits, holds: " + std::to_string(counts.earlyHolds) + " early, " +
           std::to_string(counts.copyHolds) + " copy, " + std::to_string(counts.briefHolds) + " brief, " +
           std::to_string(counts.lateAnswerHolds) + " late answer, " + std::to_string(counts.wholeWaitHolds) +
           " whole wait; the longest " + std::to_string(counts.longestHoldMs) + " ms";
}

// What a row costs against its control, the same controller with the device answering every request
// with a value of its own, counted as the transport reports it: an absent device (answered "MB Timeout"
// as soon) adds no request, no wait and no hold at all; registers that mostly hold 0 (replies equal to
// earlier ones, to other requests) add no request, no wait and no hold but a brief one where a reply
// repeats another request's answer, whatever the time word. A hold for a follower or for the whole wait
// (a well-behaved controller paid one on every request before, the absent device 24 times its control's
// time) shows as a count. The time they cost is measured by bench_network_controller.
TEST(ControllerReplyHabitsCost, AnAbsentDeviceAndMostlyOffRegistersCostWhatTheirControlCosts) {
    for (Word word : {Word::kEcho, Word::kConstant, Word::kFineClock}) {
        SCOPED_TRACE(static_cast<int>(word));
        const Habit control{"Control", word};
        const Tally controlTally = RunOnTheTestClock(control);
        EXPECT_EQ(controlTally.done, 26) << controlTally.whatWentWrong;
        EXPECT_EQ(controlTally.counts.requestsSent, 26);
        Habit mostlyOff{"MostlyOff", word};
        mostlyOff.mostlyOff = true;
        for (const Habit& habit :
             {LateAnswers("Absent", word, Late::kAbsent, AllRequests(), {}), mostlyOff}) {
            const Tally tally = RunOnTheTestClock(habit);
            std::cout << habit.name << ": " << Described(tally.counts) << ", " << tally.ms << " ms; control "
                      << Described(controlTally.counts) << ", " << controlTally.ms << " ms" << std::endl;
            EXPECT_EQ(tally.wrong, 0) << tally.whatWentWrong;
            EXPECT_EQ(tally.done, habit.mostlyOff ? 26 : 0) << tally.whatWentWrong;
            EXPECT_EQ(tally.requestsSeen, controlTally.requestsSeen);
            EXPECT_EQ(tally.counts.requestsSent, controlTally.counts.requestsSent);
            EXPECT_EQ(tally.counts.owedWaits, 0);
            EXPECT_EQ(tally.counts.copyHolds, 0);
            EXPECT_EQ(tally.counts.lateAnswerHolds, 0);
            EXPECT_EQ(tally.counts.wholeWaitHolds, 0);
            if (habit.mostlyOff) {
                EXPECT_LE(tally.counts.briefHolds, AnswersRepeatingAnothers(habit));
            } else {
                // "MB Timeout" teaches no answer time, so not even the jitter of a loaded machine holds one.
                EXPECT_EQ(tally.counts.briefHolds + tally.counts.earlyHolds, 0);
            }
        }
    }
}

// The controller says "MB Timeout" after the line wait it was told (4.5 s here), late as no answer
// came: that costs its own time and nothing more, also where a later answer comes sooner than any
// before and is held a while (for twice the slowest answer, which "MB Timeout" is not). The request
// after it, to another register, cannot be told from the late answer of that one. The hold is counted
// as the transport set it: the answers all come in 40 ms or less, so a hold of seconds was set by the
// "MB Timeout"; only a machine that stalls a 40 ms answer for a second reaches the bound.
TEST(ControllerReplyHabitsCost, AnMBTimeoutCostsItsOwnTimeAndNothingMore) {
    constexpr int32_t kLineWaitMs = 4000;
    Habit control{"Control", Word::kConstant};
    control.latencies = {kAnswerLatency, kAnswerLatency,   kAnswerLatency, kAnswerLatency,
                         kAnswerLatency, milliseconds(20), kAnswerLatency};
    const Tally controlTally = RunOnTheTestClock(control, kLineWaitMs);
    Habit absent = control;
    absent.late = Late::kAbsent;
    absent.lateRequests = {3};
    absent.latencies[2] = milliseconds(kLineWaitMs);
    const Tally absentTally = RunOnTheTestClock(absent, kLineWaitMs);
    std::cout << "MB Timeout at " << kLineWaitMs << " ms: " << Described(absentTally.counts) << ", "
              << absentTally.ms << " ms; control " << Described(controlTally.counts) << ", "
              << controlTally.ms << " ms" << std::endl;
    EXPECT_EQ(absentTally.wrong, 0);
    EXPECT_EQ(absentTally.failed, (std::set<int>{3, 4})) << absentTally.whatWentWrong;
    EXPECT_EQ(absentTally.undecided, std::set<int>{4}) << absentTally.whatWentWrong;
    EXPECT_EQ(absentTally.counts.requestsSent, controlTally.counts.requestsSent);
    EXPECT_EQ(absentTally.counts.owedWaits, 0);
    EXPECT_EQ(absentTally.counts.wholeWaitHolds, 0);
    // The reply after "MB Timeout" is held as one that may be the device's late answer.
    EXPECT_EQ(absentTally.counts.lateAnswerHolds, 1);
    EXPECT_LT(absentTally.counts.longestHoldMs, 2000u);
}

}  // namespace reply_habits_test
