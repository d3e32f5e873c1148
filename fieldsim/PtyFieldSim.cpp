// The simulator on a pty pair: Modbus RTU frames, ended by a short silence, on the master side.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "fieldsim/SimCrc.h"
#include "fieldsim/SimServer.h"

namespace fieldsim {
namespace {

using Clock = std::chrono::steady_clock;

int64_t NowNanos() {
    return Clock::now().time_since_epoch().count();
}

// An RTU frame holds at most 256 bytes: more without a pause is noise, not a request.
constexpr size_t kMaxRequestBytes = 256;
// How long a write waits for room on a line that nobody reads before its bytes are dropped, as a
// real line drops what no receiver takes.
constexpr int kWriteStallMs = 200;

class PtyFieldSim : public SimServer {
public:
    explicit PtyFieldSim(const SimOptions& options) : SimServer(options), echoGapMs_(options.echoGapMs) {}
    ~PtyFieldSim() override {
        Stop();
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
    }

    bool Start(std::string* error) {
        if (!wake_.Ok()) {
            *error = std::string("cannot make the wake pipe: ") + std::strerror(errno);
            return false;
        }
        char name[256] = {};
        if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
            *error = std::string("openpty failed: ") + std::strerror(errno);
            return false;
        }
        fcntl(master_, F_SETFD, FD_CLOEXEC);
        // Never block on a full line: a stop must get through even when nobody reads the replies.
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        fcntl(slave_, F_SETFD, FD_CLOEXEC);
        termios raw{};
        tcgetattr(slave_, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave_, TCSANOW, &raw);
        slavePath_ = name;
        thread_ = std::thread([this] { Run(); });
        return true;
    }

    std::string SlavePath() const override { return slavePath_; }
    uint16_t Port() const override { return 0; }
    void SetLineEcho(int gapMs) override { echoGapMs_.store(gapMs); }

private:
    void ScheduleNoise(int afterMs, int forMs) {
        int64_t from = NowNanos() + int64_t{afterMs} * 1000000;
        noiseNext_.store(from);
        noiseUntil_.store(from + int64_t{forMs} * 1000000);
    }

    void Run() {
        std::vector<uint8_t> frame;
        int64_t lastByte = 0;
        // When the frame's last bytes were in: the moment it was complete, whatever the answer costs.
        int64_t lastByteMicros = 0;
        const int64_t gap = int64_t{core_.Options().frameGapMs} * 1000000;
        while (!wake_.Stopping()) {
            int64_t now = NowNanos();
            int timeout = -1;
            if (!frame.empty())
                timeout = static_cast<int>(std::max<int64_t>(0, lastByte + gap - now) / 1000000) + 1;
            if (noiseUntil_.load() > now) {
                int noiseWait = static_cast<int>(std::max<int64_t>(0, noiseNext_.load() - now) / 1000000);
                timeout = timeout < 0 ? noiseWait : std::min(timeout, noiseWait);
            }
            pollfd fds[2] = {{master_, POLLIN, 0}, {wake_.ReadFd(), POLLIN, 0}};
            int ready = poll(fds, 2, timeout);
            if (ready < 0 && errno != EINTR) break;
            if (fds[1].revents & POLLIN) wake_.Drain();
            if (fds[0].revents & POLLIN) {
                uint8_t buffer[512];
                ssize_t n = read(master_, buffer, sizeof buffer);
                if (n > 0) {
                    lastByteMicros = core_.Micros();
                    frame.insert(frame.end(), buffer, buffer + n);
                    lastByte = NowNanos();
                    if (frame.size() > kMaxRequestBytes) {
                        core_.Record(TranscriptEntry::kNote, nullptr, 0,
                                     std::to_string(frame.size()) +
                                         " bytes without a pause, more than a frame holds: dropped");
                        frame.clear();
                        continue;
                    }
                    // A complete frame is answered at once; anything else waits for the gap.
                    if (frame.size() >= 4 && FrameCrcMatches(frame.data(), frame.size())) {
                        HandleFrame(frame, lastByteMicros);
                        frame.clear();
                    }
                }
            }
            now = NowNanos();
            if (!frame.empty() && now - lastByte >= gap) {
                HandleFrame(frame, lastByteMicros);
                frame.clear();
            }
            SendNoiseStep();
        }
    }

    void SendNoiseStep() {
        int64_t now = NowNanos();
        if (now >= noiseUntil_.load() || now < noiseNext_.load()) return;
        const uint8_t noise = 0xFF;
        WriteAll(&noise, 1);
        noiseNext_.store(now + int64_t{kNoiseStepMs} * 1000000);
    }

    // receivedMicros: when the frame was complete (Micros()).
    void HandleFrame(const std::vector<uint8_t>& frame, int64_t receivedMicros) {
        const char* ignored = frame.size() < 4                               ? "too short, ignored"
                              : !FrameCrcMatches(frame.data(), frame.size()) ? "CRC error, ignored"
                                                                             : "";
        core_.Record(TranscriptEntry::kReceived, frame.data(), frame.size(), ignored, receivedMicros);
        // The adapter repeats whatever goes out on the line, whether a device takes it or not.
        const int echoGapMs = echoGapMs_.load();
        if (echoGapMs >= 0) Send(frame, "echo");
        if (*ignored) return;
        if (!SendHeldReply()) return;
        std::vector<uint8_t> pdu(frame.begin() + 1, frame.end() - 2);
        ReplyPlan plan = core_.Handle(frame[0], pdu);
        if (!plan.note.empty()) core_.Record(TranscriptEntry::kNote, nullptr, 0, plan.note);
        if (!plan.send) {
            const char* why = frame[0] == 0                           ? "broadcast, no reply"
                              : plan.fault.kind == FaultKind::kSilent ? "fault: silent"
                                                                      : "no device at this address";
            core_.Record(TranscriptEntry::kNote, nullptr, 0, why);
            return;
        }
        std::vector<uint8_t> reply;
        reply.push_back(plan.fault.kind == FaultKind::kWrongAddress ? static_cast<uint8_t>(plan.address + 1)
                                                                    : plan.address);
        reply.insert(reply.end(), plan.pdu.begin(), plan.pdu.end());
        uint16_t crc = BitwiseCrc16(reply.data(), reply.size());
        // Frames that collide lose their CRC as surely as a corrupted one.
        if (plan.fault.kind == FaultKind::kBadCrc || plan.collision)
            crc = static_cast<uint16_t>(crc ^ 0x5A5A);
        reply.push_back(static_cast<uint8_t>(crc & 0xFF));
        reply.push_back(static_cast<uint8_t>(crc >> 8));

        if (echoGapMs > 0 && !wake_.Sleep(echoGapMs)) return;

        int baud = core_.Options().paceBaud;
        if (baud > 0) {
            // The time both frames take on a line at that rate: 11 bits a character.
            int64_t micros = static_cast<int64_t>(frame.size() + reply.size()) * 11 * 1000000 / baud;
            std::this_thread::sleep_for(std::chrono::microseconds(micros));
        }
        if (plan.fault.kind == FaultKind::kDelay && !wake_.Sleep(plan.fault.param)) return;
        if (plan.fault.kind == FaultKind::kUntilLetGo && !wake_.WaitForLetGo()) return;
        switch (plan.fault.kind) {
            case FaultKind::kShortFrame:
                reply.resize(std::min(reply.size(), static_cast<size_t>(plan.fault.param)));
                Send(reply, "fault: short frame");
                break;
            case FaultKind::kSplitReply: {
                size_t half = reply.size() / 2;
                std::vector<uint8_t> first(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(half));
                std::vector<uint8_t> second(reply.begin() + static_cast<std::ptrdiff_t>(half), reply.end());
                Send(first, "fault: split, first part");
                if (!wake_.Sleep(plan.fault.param)) return;
                Send(second, "fault: split, second part");
                break;
            }
            case FaultKind::kLate:
                held_ = reply;
                heldGapMs_ = plan.fault.param;
                core_.Record(TranscriptEntry::kNote, nullptr, 0,
                             "fault: late, the reply waits for the next request");
                break;
            case FaultKind::kDuplicate:
                Send(reply, "fault: twice, first");
                if (!wake_.Sleep(plan.fault.param)) return;
                Send(reply, "fault: twice, again");
                break;
            default:
                Send(reply, plan.collision                        ? "collision: several devices answer"
                            : plan.fault.kind == FaultKind::kNone ? ""
                                                                  : "fault");
                break;
        }
        if (plan.fault.kind == FaultKind::kLineNoise) ScheduleNoise(kNoiseStartMs, plan.fault.param);
    }

    // The late reply of the request before goes out first, the given time ahead of what follows;
    // false when the simulator stops meanwhile.
    bool SendHeldReply() {
        if (held_.empty()) return true;
        Send(held_, "fault: the late reply of the request before");
        held_.clear();
        return wake_.Sleep(heldGapMs_);
    }

    void Send(const std::vector<uint8_t>& bytes, const std::string& note) {
        // Stamped as the bytes start out: a stamp taken after the write could fall well behind it on a
        // loaded machine and make the line's pauses look shorter than they were.
        const int64_t startMicros = core_.Micros();
        if (WriteAll(bytes.data(), bytes.size())) {
            core_.Record(TranscriptEntry::kSent, bytes.data(), bytes.size(), note, startMicros);
        } else {
            core_.Record(TranscriptEntry::kNote, nullptr, 0,
                         "nobody reads the line: " + std::to_string(bytes.size()) + " bytes dropped");
        }
    }

    // False when the bytes could not all go out in time or the simulator stops.
    bool WriteAll(const uint8_t* data, size_t count) {
        const int64_t deadline = NowNanos() + int64_t{kWriteStallMs} * 1000000;
        while (count > 0) {
            ssize_t n = write(master_, data, count);
            if (n > 0) {
                data += n;
                count -= static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n == 0 || errno != EAGAIN) return false;
            const int64_t leftNanos = deadline - NowNanos();
            if (leftNanos <= 0 || wake_.Stopping()) return false;
            pollfd fds[2] = {{master_, POLLOUT, 0}, {wake_.ReadFd(), POLLIN, 0}};
            if (poll(fds, 2, static_cast<int>(leftNanos / 1000000) + 1) > 0 && (fds[1].revents & POLLIN))
                wake_.Drain();
        }
        return true;
    }

    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
    std::atomic<int64_t> noiseNext_{0};
    std::atomic<int64_t> noiseUntil_{0};
    std::atomic<int> echoGapMs_;
    // A reply held back by the late fault, and how long before the next reply it goes out.
    std::vector<uint8_t> held_;
    int heldGapMs_ = 0;
};

}  // namespace

std::unique_ptr<FieldSim> StartPtyFieldSim(const SimOptions& options, std::string* error) {
    auto sim = std::make_unique<PtyFieldSim>(options);
    if (!sim->Start(error)) return nullptr;
    return sim;
}

}  // namespace fieldsim
