#include "transports/serial_port/CommPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "tools/tools_src/CThread.h"
#include "tools/tools_src/Clock.h"
#include "tools/tools_src/CpuSpin.h"
#include "tools/tools_src/StatusText.h"
#include "tools/tools_src/TextBasics.h"

namespace {

constexpr uint32_t kReceiveBufferSize = 2048;
constexpr int32_t kDefaultMaxBytes = 2000;
constexpr uint32_t kStopReadWaitMs = 500;

struct BaudSpeed {
    uint32_t baud;
    speed_t speed;
};

constexpr BaudSpeed kBaudSpeeds[] = {
    {50, B50},         {75, B75},         {110, B110},        {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},        {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},      {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400},  {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}};

bool SpeedOfBaud(uint32_t baud, speed_t* speed) {
    for (const BaudSpeed& entry : kBaudSpeeds) {
        if (entry.baud == baud) {
            *speed = entry.speed;
            return true;
        }
    }
    return false;
}

constexpr char kLineInUse[] = "in use by another program; close it there first";

std::string ErrnoText(int code) {
    std::string text = SystemErrorText(static_cast<uint32_t>(code));
    return text.empty() ? "error " + std::to_string(code) : text;
}

// One receive request, as StartRead left it.
struct ReadRequest {
    CommSink* sink = nullptr;
    int32_t maxBytes = kDefaultMaxBytes;
    int32_t intervalMs = 100;
};

// What the port and its receive thread share; the thread keeps it alive while it runs.
struct PortShared {
    PortShared()
        : wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
          silenceFd(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {}
    ~PortShared() {
        if (wakeFd >= 0) close(wakeFd);
        if (silenceFd >= 0) close(silenceFd);
    }
    void Wake() {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t written = write(wakeFd, &one, sizeof one);
    }
    void DrainWake() {
        uint64_t count = 0;
        [[maybe_unused]] ssize_t got = read(wakeFd, &count, sizeof count);
    }

    const int wakeFd;
    // Expires when the silence that ends a burst is complete. A poll time-out would do, but the kernel
    // lets it run late by a thousandth of its length (25 us of 25 ms), and that lateness is the
    // line's: a timer expires on time. -1 when it could not be made; the poll time-out serves then.
    const int silenceFd;
    std::mutex lock;        // guards the fields below
    int portFd = -1;        // the open port, -1 while closed
    ReadRequest request;    // the next cycle's request
    uint64_t startSeq = 0;  // counts StartRead calls
    uint64_t stopSeq = 0;   // starts up to this one were cancelled by StopRead
    bool cycleActive = false;
    bool cycleRequested = false;  // a StartRead that the receive thread has not begun yet
    // The receive thread has read bytes of a burst that it has not yet handed to the sink. The read
    // and this flag change together under the lock, so that a purge never drops bytes that the sink
    // will still hear of as new.
    bool burstArriving = false;
    uint64_t burstsBegun = 0;  // counts bursts whose first bytes were read
    bool stopRequested = false;
    bool quit = false;
    WaitableEvent startRead{false, false};
    // Counts receive cycles that have ended. A stop waits for the one it interrupted to end, even
    // when the sink starts the next cycle from inside that cycle's delivery.
    uint64_t cyclesEnded = 0;
    std::condition_variable cycleEnded;
};

// The receive thread: one burst per StartRead.
class RxThread : public CThread {
public:
    explicit RxThread(std::shared_ptr<PortShared> shared) : shared_(std::move(shared)) {}
    ~RxThread() override {
        {
            std::lock_guard<std::mutex> guard(shared_->lock);
            shared_->quit = true;
        }
        shared_->Wake();
        FinishThread();
    }

    uint32_t Run() override;

private:
    enum class WaitResult { kData, kQuiet, kStopRead, kQuit, kError };
    // Waits for bytes on fd; with quietUntilNs > 0 (on CLOCK_MONOTONIC) kQuiet once that moment
    // passed without any.
    WaitResult WaitForBytes(int fd, int64_t quietUntilNs, bool honourStopRead);
    bool ArmSilenceTimer(int64_t quietUntilNs);
    // After the silence timer: watches the line until `quietUntilNs`; kData when a byte came first.
    WaitResult SpinUntilQuiet(int fd, int64_t quietUntilNs);
    bool Quitting() {
        std::lock_guard<std::mutex> guard(shared_->lock);
        return shared_->quit;
    }
    void ReportReadError(CommSink* sink, int code);
    // The other side of the line hung up, or the descriptor failed.
    static bool LineHungUp(int fd);

    std::shared_ptr<PortShared> shared_;
    bool fineSlack_ = false;
    uint8_t buffer_[kReceiveBufferSize];
};

bool RxThread::ArmSilenceTimer(int64_t quietUntilNs) {
    if (shared_->silenceFd < 0) return false;
    // The timer fires a little early and the rest is watched in a spin: a thread on an idle CPU
    // wakes late, and that lateness would be added to every reply.
    if (SpinningHelps()) quietUntilNs -= kSpinTailNs;
    // Armed with the time left rather than the moment: tools that shift the wall clock for a program
    // (libfaketime) shift absolute timer moments on the steady clock too.
    const int64_t leftNs = std::max<int64_t>(1, quietUntilNs - SteadyNowNs());
    itimerspec after{};
    after.it_value.tv_sec = static_cast<time_t>(leftNs / 1000000000);
    after.it_value.tv_nsec = static_cast<long>(leftNs % 1000000000);
    return timerfd_settime(shared_->silenceFd, 0, &after, nullptr) == 0;
}

RxThread::WaitResult RxThread::WaitForBytes(int fd, int64_t quietUntilNs, bool honourStopRead) {
    const bool timed = quietUntilNs > 0;
    // Armed afresh for each wait, which also clears an expiry left from the last one.
    const bool onTimer = timed && ArmSilenceTimer(quietUntilNs);
    for (;;) {
        int timeoutMs = -1;
        if (timed && !onTimer) {
            const int64_t leftNs = quietUntilNs - SteadyNowNs();
            if (leftNs <= 0) return WaitResult::kQuiet;
            timeoutMs = static_cast<int>((leftNs + 999999) / 1000000);
        }
        pollfd fds[3] = {{fd, POLLIN, 0}, {shared_->wakeFd, POLLIN, 0}, {shared_->silenceFd, POLLIN, 0}};
        const int ready = poll(fds, onTimer ? 3 : 2, timeoutMs);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return WaitResult::kError;
        }
        if (ready == 0) continue;  // the time-out is checked against the clock above
        if (fds[1].revents & POLLIN) shared_->DrainWake();
        {
            // A stop asked for before the bytes came wins over them.
            std::lock_guard<std::mutex> guard(shared_->lock);
            if (shared_->quit) return WaitResult::kQuit;
            if (honourStopRead && shared_->stopRequested) return WaitResult::kStopRead;
        }
        // A byte that came with the end of the silence still belongs to the burst.
        if (fds[0].revents & POLLIN) return WaitResult::kData;
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            errno = EIO;
            return WaitResult::kError;
        }
        if (onTimer && (fds[2].revents & POLLIN)) return SpinUntilQuiet(fd, quietUntilNs);
    }
}

RxThread::WaitResult RxThread::SpinUntilQuiet(int fd, int64_t quietUntilNs) {
    while (SteadyNowNs() < quietUntilNs) {
        pollfd line{fd, POLLIN, 0};
        if (poll(&line, 1, 0) > 0) {
            if (line.revents & POLLIN) return WaitResult::kData;
            errno = EIO;
            return WaitResult::kError;
        }
        for (int i = 0; i < 32; ++i) CpuRelax();
    }
    return WaitResult::kQuiet;
}

bool RxThread::LineHungUp(int fd) {
    pollfd line{fd, POLLIN, 0};
    return poll(&line, 1, 0) > 0 && (line.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
}

void RxThread::ReportReadError(CommSink* sink, int code) {
    char text[512];
    // One line: the text ends up inside a log line.
    FormatText(text, sizeof text, "Comm read error:(%s).", ErrnoText(code).c_str());
    sink->OnError(kCommErrorCode, text);
}

uint32_t RxThread::Run() {
    // The silence that ends a reply is timed by this thread's waits: keep them close to their time.
    if (!fineSlack_) fineSlack_ = prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0) == 0;
    WaitableEvent* events[2] = {&StopEvent(), &shared_->startRead};
    if (WaitForEvents(events, 2, false, kWaitForever) != 1) return 0;

    ReadRequest request;
    int fd = -1;
    {
        std::lock_guard<std::mutex> guard(shared_->lock);
        if (shared_->quit) return 0;
        shared_->cycleRequested = false;
        if (shared_->stopSeq >= shared_->startSeq || shared_->portFd < 0)
            return 1;  // cancelled before it began
        request = shared_->request;
        // Our own descriptor, so that a close on the user's thread never leaves us polling a reused number.
        fd = fcntl(shared_->portFd, F_DUPFD_CLOEXEC, 0);
        shared_->DrainWake();  // under the lock: a StopRead from now on wakes this cycle
        shared_->cycleActive = true;
        shared_->stopRequested = false;
    }

    uint32_t result = 1;
    CommSink* sink = request.sink;
    if (fd < 0) {
        ReportReadError(sink, errno);
    } else {
        const uint32_t maxBytes = static_cast<uint32_t>(request.maxBytes);
        WaitResult first = WaitForBytes(fd, 0, true);
        if (first == WaitResult::kQuit) {
            result = 0;
        } else if (first == WaitResult::kError) {
            ReportReadError(sink, errno);
        } else if (first == WaitResult::kData) {
            uint32_t count = 0;
            bool failed = false;
            // The silence that ends the burst counts from the last bytes read: taken after the read
            // and after the sink heard of the first bytes, so that neither came later than that.
            int64_t quietUntilNs = 0;
            const int64_t intervalNs = int64_t{request.intervalMs} * 1000000;
            for (;;) {
                ssize_t got;
                {
                    std::lock_guard<std::mutex> guard(shared_->lock);
                    got = read(fd, buffer_ + count, maxBytes - count);
                    if (got > 0) shared_->burstArriving = true;
                    if (got > 0 && count == 0) ++shared_->burstsBegun;
                }
                // A raw tty reads 0 bytes when there are none: the bytes poll saw were flushed by a
                // purge before this read. Only poll tells of a hang-up.
                const bool hungUp = got == 0 && count == 0 && LineHungUp(fd);
                if (hungUp || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                    if (count > 0) break;
                    ReportReadError(sink, hungUp ? EIO : errno);
                    failed = true;
                    break;
                }
                if (got > 0) {
                    if (count == 0) sink->OnFirstChar();
                    const int64_t lastBytesNs = SteadyNowNs();
                    count += static_cast<uint32_t>(got);
                    if (sink->BurstComplete(buffer_, count)) break;
                    const int64_t silenceNs = sink->SilenceThatEndsBurstNs(buffer_, count);
                    quietUntilNs =
                        lastBytesNs + (silenceNs > 0 ? std::min(silenceNs, intervalNs) : intervalNs);
                }
                if (count >= maxBytes) break;
                const WaitResult next = WaitForBytes(fd, count == 0 ? 0 : quietUntilNs, count == 0);
                if (next == WaitResult::kQuiet) break;
                if (next == WaitResult::kQuit || next == WaitResult::kStopRead) {
                    if (next == WaitResult::kQuit) result = 0;
                    failed = true;
                    break;
                }
                if (next == WaitResult::kError) {
                    if (count > 0) break;
                    ReportReadError(sink, errno);
                    failed = true;
                    break;
                }
            }
            {
                std::lock_guard<std::mutex> guard(shared_->lock);
                shared_->burstArriving = false;
            }
            if (!failed) sink->OnData(buffer_, count);
        }
        close(fd);
    }

    {
        std::lock_guard<std::mutex> guard(shared_->lock);
        shared_->cycleActive = false;
        shared_->stopRequested = false;
        ++shared_->cyclesEnded;
    }
    shared_->cycleEnded.notify_all();
    return result;
}

class CommPortImpl : public CommPort, private ErrorHandler {
public:
    CommPortImpl() : shared_(std::make_shared<PortShared>()), rx_(shared_) {}
    ~CommPortImpl() override {
        StopRead();
        Close();
    }

    bool StartReceiver() {
        if (shared_->wakeFd < 0) return false;
        return rx_.StartThread("CommRx", 8192, 0, 0);
    }

    void Configure(const char* name, uint32_t baud, char parity, int32_t dataBits, int32_t stopBits,
                   uint32_t intervalMs) override;
    const char* Description() override;
    void Close() override;
    bool Open() override;
    bool Write(const void* data, uint32_t len, const char** err) override;
    void StartRead(CommSink* sink, int32_t maxBytes, int32_t intervalMs) override;
    void StopRead() override;
    bool PurgeInput() override;
    bool LineEmptyNow(uint64_t* burstsBegun) override;
    uint64_t BurstsBegun() override;

    bool IsOpen() const override { return open_; }
    bool BaudRateIsReal() const override;
    const char* ErrorText() const override { return ErrorHandler::ErrorText(); }
    const CommPortSettings& Settings() const override { return settings_; }
    uint32_t CharTimeMs() const override { return (settings_.baud + 10999) / settings_.baud; }
    uint32_t WriteTimeoutMs(uint32_t bytes) const override { return 2 * CharTimeMs() * bytes + 100; }

private:
    bool ApplySettings(int fd);
    // Our own bytes not yet sent; what came in stays.
    void DropUnsent(int fd);
    void SetCommError(const std::string& what) { SetError("Communication error:(%s).", what.c_str()); }
    // Has the kernel hand the reader every byte the line delivered so far, so that its count of bytes
    // held tells of them.
    void HandOverBytesReceived();

    CommPortSettings settings_;
    bool open_ = false;
    int fd_ = -1;
    int32_t currentIntervalMs_ = -1;
    std::shared_ptr<PortShared> shared_;
    RxThread rx_;
};

void CommPortImpl::Configure(const char* name, uint32_t baud, char parity, int32_t dataBits, int32_t stopBits,
                             uint32_t intervalMs) {
    CopyText(settings_.name, name);
    settings_.baud = baud;
    switch (std::toupper(static_cast<unsigned char>(parity))) {
        case 'O':
            settings_.parity = kParityOdd;
            break;
        case 'E':
            settings_.parity = kParityEven;
            break;
        case 'M':
            settings_.parity = kParityMark;
            break;
        case 'S':
            settings_.parity = kParitySpace;
            break;
        default:
            settings_.parity = kParityNone;
            break;
    }
    settings_.dataBits = static_cast<uint32_t>(dataBits < 5 ? 5 : dataBits > 8 ? 8 : dataBits);
    settings_.stopBits = stopBits == 2 ? kTwoStopBits : kOneStopBit;
    settings_.intervalMs = intervalMs;
    if (open_) Close();
}

const char* CommPortImpl::Description() {
    static const char* const kParityNames[] = {"None", "Odd", "Even", "Mark", "Space"};
    static const char* const kStopBitNames[] = {"1", "1.5", "2"};
    thread_local char text[128];
    const uint32_t parity = settings_.parity <= kParitySpace ? settings_.parity : kParityNone;
    FormatText(text, sizeof text, "%s  %d-%c-%01d-%s", settings_.name, static_cast<int>(settings_.baud),
               kParityNames[parity][0], static_cast<int>(settings_.dataBits),
               kStopBitNames[settings_.stopBits == kTwoStopBits ? 2 : 0]);
    return text;
}

void CommPortImpl::DropUnsent(int fd) {
    if (tcflush(fd, TCOFLUSH) != 0) SetCommError(ErrnoText(errno));
}

void CommPortImpl::Close() {
    if (!open_) return;
    StopRead();
    DropUnsent(fd_);
    {
        std::lock_guard<std::mutex> guard(shared_->lock);
        shared_->portFd = -1;
    }
    close(fd_);
    fd_ = -1;
    open_ = false;
}

bool CommPortImpl::ApplySettings(int fd) {
    speed_t speed;
    if (!SpeedOfBaud(settings_.baud, &speed)) {
        SetError("Communication error:(baud rate %u is not supported).", settings_.baud);
        return false;
    }
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        SetCommError(ErrnoText(errno));
        return false;
    }
    cfmakeraw(&tio);
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | PARMRK | IGNPAR | INPCK);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS | HUPCL);
    tio.c_cflag |= CLOCAL | CREAD;
    static const tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    tio.c_cflag |= kSizes[settings_.dataBits - 5];
    if (settings_.stopBits == kTwoStopBits) tio.c_cflag |= CSTOPB;
    switch (settings_.parity) {
        case kParityOdd:
            tio.c_cflag |= PARENB | PARODD;
            break;
        case kParityEven:
            tio.c_cflag |= PARENB;
            break;
        case kParityMark:
            tio.c_cflag |= PARENB | CMSPAR | PARODD;
            break;
        case kParitySpace:
            tio.c_cflag |= PARENB | CMSPAR;
            break;
        default:
            break;
    }
    if (settings_.parity != kParityNone) tio.c_iflag |= INPCK;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        SetCommError(ErrnoText(errno));
        return false;
    }
    // DTR and RTS low; a pty has no modem lines, so a refusal here is not an error.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(fd, TIOCMBIC, &lines);
    return true;
}

bool CommPortImpl::Open() {
    if (!open_) {
        const std::string name = settings_.name;
        std::string path = name.find('/') != std::string::npos ? name : "/dev/" + name;
        if (path.size() > 255) path.resize(255);
        const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            // A program that holds the line in the tty's exclusive mode keeps ordinary users out.
            const int code = errno;
            SetCommError(path + ": " + (code == EBUSY ? std::string(kLineInUse) : ErrnoText(code)));
            return false;
        }
        // The line is ours while we hold its lock, also against root, and the lock goes with us, also
        // when we are killed. The tty's exclusive mode is not used: it belongs to the line, not to us,
        // and one left by a killed program keeps every ordinary user off the line for as long as its
        // other side stays open (a pty, a port bridge).
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int code = errno;
            close(fd);
            SetCommError(path + ": " + (code == EWOULDBLOCK ? std::string(kLineInUse) : ErrnoText(code)));
            return false;
        }
        if (!ApplySettings(fd)) {
            close(fd);
            return false;
        }
        fd_ = fd;
        currentIntervalMs_ = static_cast<int32_t>(settings_.intervalMs);
        open_ = true;
        std::lock_guard<std::mutex> guard(shared_->lock);
        shared_->portFd = fd;
    }
    // What the line holds already (another master's request on its way) is left for the receive cycle
    // to hear: its answer may still be due.
    return true;
}

bool CommPortImpl::Write(const void* data, uint32_t len, const char** err) {
    auto fail = [&]() {
        if (err) *err = ErrorText();
        return false;
    };
    if (!open_ && !Open()) return fail();
    const auto* bytes = static_cast<const uint8_t*>(data);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WriteTimeoutMs(len));
    uint32_t written = 0;
    while (written < len) {
        const ssize_t n = write(fd_, bytes + written, len - written);
        if (n > 0) {
            written += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            SetCommError(ErrnoText(errno));
            return fail();
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            SetError("Communication error:(write timed out after %u of %u bytes).", written, len);
            return fail();
        }
        pollfd pfd = {fd_, POLLOUT, 0};
        poll(&pfd, 1, static_cast<int>(left.count()));
    }
    return true;
}

void CommPortImpl::StartRead(CommSink* sink, int32_t maxBytes, int32_t intervalMs) {
    if (!sink) return;
    if (!open_ && !Open()) {
        sink->OnError(kCommErrorCode, ErrorText());
        return;
    }
    if (maxBytes < 1) maxBytes = kDefaultMaxBytes;
    if (maxBytes > static_cast<int32_t>(kReceiveBufferSize)) maxBytes = kReceiveBufferSize;
    if (intervalMs < 1) intervalMs = static_cast<int32_t>(settings_.intervalMs);
    currentIntervalMs_ = intervalMs;
    std::lock_guard<std::mutex> guard(shared_->lock);
    shared_->request = ReadRequest{sink, maxBytes, intervalMs};
    ++shared_->startSeq;
    shared_->cycleRequested = true;
    shared_->startRead.Set();
}

void CommPortImpl::StopRead() {
    std::unique_lock<std::mutex> guard(shared_->lock);
    shared_->stopSeq = shared_->startSeq;
    shared_->startRead.Reset();
    shared_->cycleRequested = false;
    if (!shared_->cycleActive) return;
    shared_->stopRequested = true;
    const uint64_t interrupted = shared_->cyclesEnded;
    shared_->Wake();
    ActiveClock().WaitFor(guard, shared_->cycleEnded, kStopReadWaitMs,
                          [&] { return shared_->cyclesEnded != interrupted; });
}

bool CommPortImpl::BaudRateIsReal() const {
    // Device numbers of pseudo-terminal slaves (legacy and Unix 98) and of USB modem-class ports.
    constexpr unsigned kLegacyPtySlaves = 3, kFirstPtsMajor = 136, kLastPtsMajor = 143, kUsbModems = 166;
    struct stat line {};
    if (!open_ || fstat(fd_, &line) != 0 || !S_ISCHR(line.st_mode)) return false;
    const unsigned kind = major(line.st_rdev);
    return kind != kLegacyPtySlaves && kind != kUsbModems && (kind < kFirstPtsMajor || kind > kLastPtsMajor);
}

void CommPortImpl::HandOverBytesReceived() {
    // Bytes the line delivered may still wait in the tty layer's receive buffer, which the kernel hands
    // to the reader in work of its own: a loaded machine runs that work late, by any time, and until it
    // has run the count of bytes held says nothing of them. A poll of the line has the kernel finish
    // handing over what it received.
    if (!open_) return;
    pollfd line{fd_, POLLIN, 0};
    poll(&line, 1, 0);
}

bool CommPortImpl::PurgeInput() {
    HandOverBytesReceived();
    std::lock_guard<std::mutex> guard(shared_->lock);
    if (shared_->burstArriving) return false;
    // Bytes the kernel holds for a receive cycle are a burst that has begun: the sink hears of them.
    // With a cycle running nothing is flushed: the sink hears of every byte, and a flush would drop
    // only bytes still on their way through the kernel, unseen (another master's request or answer).
    int held = 0;
    const bool reading = shared_->cycleActive || shared_->cycleRequested;
    if (open_ && reading && ioctl(fd_, TIOCINQ, &held) == 0) return held == 0;
    if (open_ && tcflush(fd_, TCIFLUSH) != 0) SetCommError(ErrnoText(errno));
    return true;
}

bool CommPortImpl::LineEmptyNow(uint64_t* burstsBegun) {
    HandOverBytesReceived();
    std::lock_guard<std::mutex> guard(shared_->lock);
    if (burstsBegun) *burstsBegun = shared_->burstsBegun;
    int held = 0;
    return open_ && !shared_->burstArriving && ioctl(fd_, TIOCINQ, &held) == 0 && held == 0;
}

uint64_t CommPortImpl::BurstsBegun() {
    std::lock_guard<std::mutex> guard(shared_->lock);
    return shared_->burstsBegun;
}

}  // namespace

CommPort* CreateCommPort() {
    auto* port = new CommPortImpl;
    if (!port->StartReceiver()) {
        delete port;
        return nullptr;
    }
    return port;
}
