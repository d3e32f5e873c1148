/*
 * Gives serial tests a pseudo-terminal pair and a Modbus RTU peer built on libmodbus. Tests write
 * and read the master end, while the slave end can be opened by its path like a serial port.
 * RtuSlave answers requests on a PeerThread, whose loop polls the line and a stop pipe together,
 * so Stop can wake it while the line is silent. LibmodbusRtuFrame has the same library build a
 * frame for given bytes.
 */
#include "tests/support/serial/PtyPair.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

PtyPair::PtyPair() {
    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        error_ = std::string("openpty: ") + std::strerror(errno);
        return;
    }
    termios tio{};
    tcgetattr(slave, &tio);
    // Raw mode turns off echo, line editing and character translation, which would otherwise alter
    // binary frames: 0x0D could arrive as 0x0A.
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    master_ = master;
    // Held open so that the master does not see a hang-up when a port under test closes the slave
    // and opens it again.
    slaveKeepOpen_ = slave;
    slavePath_ = name;
}

PtyPair::~PtyPair() {
    if (slaveKeepOpen_ >= 0) close(slaveKeepOpen_);
    if (master_ >= 0) close(master_);
}

bool PtyPair::WriteMaster(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        } else {
            // The line is full: wait up to a second for room. On false, part of the bytes may
            // already have been written.
            pollfd pfd = {master_, POLLOUT, 0};
            if (poll(&pfd, 1, 1000) <= 0) return false;
        }
    }
    return true;
}

// The first wait is firstByteMs, later ones quietMs. With 500 and 20, a reply may take 500 ms to
// begin, and the read ends once 20 ms pass without a byte or maxBytes is reached. An empty result
// means nothing was read.
std::vector<uint8_t> PtyPair::ReadMaster(size_t maxBytes, int firstByteMs, int quietMs) {
    std::vector<uint8_t> bytes;
    int timeout = firstByteMs;
    while (bytes.size() < maxBytes) {
        pollfd pfd = {master_, POLLIN, 0};
        const int ready = poll(&pfd, 1, timeout);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || !(pfd.revents & POLLIN)) break;
        uint8_t buffer[4096];
        const size_t want = std::min(sizeof buffer, maxBytes - bytes.size());
        const ssize_t n = read(master_, buffer, want);
        if (n <= 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
        timeout = quietMs;
    }
    return bytes;
}

size_t PtyPair::PendingAtSlave() const {
    int pending = 0;
    if (ioctl(slaveKeepOpen_, FIONREAD, &pending) != 0 || pending < 0) return 0;
    return static_cast<size_t>(pending);
}

size_t PtyPair::FillLine() {
    const int flags = fcntl(slaveKeepOpen_, F_GETFL);
    // The flag belongs to this open of the slave, so a port that opened the path itself keeps its
    // own mode.
    fcntl(slaveKeepOpen_, F_SETFL, flags | O_NONBLOCK);
    uint8_t block[1024] = {};
    size_t total = 0;
    // The kernel moves buffered bytes along a little later, so fill until a pause frees no room.
    for (size_t round = 1; round > 0;) {
        round = 0;
        for (;;) {
            const ssize_t n = write(slaveKeepOpen_, block, sizeof block);
            if (n <= 0) break;
            round += static_cast<size_t>(n);
        }
        total += round;
        usleep(20000);
    }
    fcntl(slaveKeepOpen_, F_SETFL, flags);
    return total;
}

void PtyPair::DrainMaster() {
    // Zero time-outs: takes what is already there, up to 1 MiB, without waiting.
    ReadMaster(1 << 20, 0, 0);
}

RtuSlave::RtuSlave(int fd, int address, int registerCount, int coilCount) : fd_(fd) {
    // The device name is a placeholder that is never opened, since modbus_connect is not called;
    // the descriptor is set below.
    ctx_ = modbus_new_rtu("/dev/null", 9600, 'N', 8, 1);
    if (ctx_) {
        modbus_set_socket(ctx_, fd);
        modbus_set_slave(ctx_, address);
    }
    mapping_ = modbus_mapping_new(coilCount, coilCount, registerCount, registerCount);
    if (mapping_) {
        for (int i = 0; i < registerCount; ++i) {
            // Each value tells its address: register 5 reads 0x1005.
            mapping_->tab_registers[i] = static_cast<uint16_t>(0x1000 + i);
            mapping_->tab_input_registers[i] = static_cast<uint16_t>(0x1000 + i);
        }
    }
}

RtuSlave::~RtuSlave() {
    // The thread uses the mapping and the context, so it must end before they are freed.
    Stop();
    if (mapping_) modbus_mapping_free(mapping_);
    if (ctx_) modbus_free(ctx_);  // the descriptor stays with its owner
}

bool PeerThread::Start(std::function<void()> serve) {
    if (thread_.joinable() || pipe2(pipe_, O_CLOEXEC) != 0) return false;
    thread_ = std::thread(std::move(serve));
    return true;
}

void PeerThread::Stop() {
    if (!thread_.joinable()) return;
    const char stop = 1;
    [[maybe_unused]] ssize_t n = write(pipe_[1], &stop, 1);
    // Joined before the pipe is closed, so the thread never polls a closed or reused descriptor.
    thread_.join();
    close(pipe_[0]);
    close(pipe_[1]);
    pipe_[0] = pipe_[1] = -1;
}

bool RtuSlave::Start() {
    if (!ctx_ || !mapping_) return false;
    return thread_.Start([this] { Serve(); });
}

void RtuSlave::Stop() {
    thread_.Stop();
}

void RtuSlave::Serve() {
    uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {thread_.StopFd(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (fds[0].revents & (POLLERR | POLLNVAL)) return;
        if (!(fds[0].revents & POLLIN)) {
            usleep(1000);  // the other side is closed for now (a port between close and reopen)
            continue;
        }
        const int length = modbus_receive(ctx_, query);
        // A request for another slave address gives length 0 and a damaged one -1, so neither is
        // answered or counted.
        if (length > 0 && modbus_reply(ctx_, query, length, mapping_) > 0) answered_.Add();
    }
}

std::vector<uint8_t> LibmodbusRtuFrame(const std::vector<uint8_t>& raw) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    std::vector<uint8_t> frame;
    modbus_t* ctx = modbus_new_rtu("/dev/null", 9600, 'N', 8, 1);
    if (ctx) {
        modbus_set_socket(ctx, fds[1]);
        // libmodbus appends the CRC: six raw bytes come out as eight. The frame fits the pipe's
        // buffer, so writing and then reading on one thread does not block.
        if (modbus_send_raw_request(ctx, raw.data(), static_cast<int>(raw.size())) > 0) {
            uint8_t buffer[512];
            const ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n > 0) frame.assign(buffer, buffer + n);
        }
        modbus_free(ctx);
    }
    close(fds[0]);
    close(fds[1]);
    return frame;
}
