// The simulator on a loopback TCP port: Modbus TCP, MBAP header with the transaction id echoed and the
// unit id taken as the device address.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "fieldsim/SimServer.h"

namespace fieldsim {
namespace {

constexpr size_t kMbapLength = 7;
constexpr size_t kMaxClients = 16;
// How long a reply waits for room on a connection whose client does not read before the
// connection is dropped.
constexpr int kSendStallMs = 1000;
// The exception a gateway answers when its line brought no usable reply.
constexpr uint8_t kGatewayTargetFailed = 0x0B;

struct Client {
    int fd = -1;
    std::vector<uint8_t> buffer;
};

class TcpFieldSim : public SimServer {
public:
    explicit TcpFieldSim(const SimOptions& options) : SimServer(options) {}
    ~TcpFieldSim() override {
        Stop();
        for (Client& client : clients_) close(client.fd);
        if (listener_ >= 0) close(listener_);
    }

    bool Start(uint16_t port, std::string* error) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener_ < 0 || !wake_.Ok()) {
            *error = std::string("cannot make a socket: ") + std::strerror(errno);
            return false;
        }
        int on = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, 8) != 0) {
            *error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
            return false;
        }
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Run(); });
        return true;
    }

    std::string SlavePath() const override { return {}; }
    uint16_t Port() const override { return port_; }
    void EmitLineNoise(int) override {}
    void SetLineEcho(int) override {}

private:
    void Run() {
        while (!wake_.Stopping()) {
            std::vector<pollfd> fds = {{wake_.ReadFd(), POLLIN, 0}, {listener_, POLLIN, 0}};
            for (Client& client : clients_) fds.push_back({client.fd, POLLIN, 0});
            if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
            if (fds[0].revents & POLLIN) wake_.Drain();
            if (fds[1].revents & POLLIN) Accept();
            for (size_t i = 2; i < fds.size(); ++i) {
                if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) ReadClient(fds[i].fd);
            }
            std::erase_if(clients_, [](const Client& client) { return client.fd < 0; });
        }
    }

    void Accept() {
        int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        if (clients_.size() >= kMaxClients) {
            close(fd);
            return;
        }
        clients_.push_back({fd, {}});
    }

    void ReadClient(int fd) {
        auto it =
            std::find_if(clients_.begin(), clients_.end(), [fd](const Client& c) { return c.fd == fd; });
        if (it == clients_.end()) return;
        uint8_t buffer[1024];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (n <= 0) {
            close(fd);
            it->fd = -1;
            return;
        }
        it->buffer.insert(it->buffer.end(), buffer, buffer + n);
        while (it->buffer.size() >= kMbapLength) {
            const std::vector<uint8_t>& b = it->buffer;
            size_t length = static_cast<size_t>((b[4] << 8) | b[5]);
            if (b[2] != 0 || b[3] != 0 || length < 2 || length > 254) {
                core_.Record(TranscriptEntry::kReceived, b.data(), b.size(),
                             "bad MBAP header, connection closed");
                close(fd);
                it->fd = -1;
                return;
            }
            size_t total = 6 + length;
            if (b.size() < total) break;
            std::vector<uint8_t> frame(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(total));
            it->buffer.erase(it->buffer.begin(), it->buffer.begin() + static_cast<std::ptrdiff_t>(total));
            if (!HandleFrame(fd, frame)) {
                if (!wake_.Stopping()) {
                    close(fd);
                    it->fd = -1;
                }
                return;
            }
        }
    }

    // False when the connection cannot go on: the simulator stops or the client does not read.
    bool HandleFrame(int fd, const std::vector<uint8_t>& frame) {
        core_.Record(TranscriptEntry::kReceived, frame.data(), frame.size(), "");
        std::vector<uint8_t> pdu(frame.begin() + kMbapLength, frame.end());
        const uint8_t unit = frame[6];
        const uint8_t function = static_cast<uint8_t>(pdu[0] & 0x7F);
        ReplyPlan plan = core_.Handle(unit, pdu);
        if (!plan.note.empty()) core_.Record(TranscriptEntry::kNote, nullptr, 0, plan.note);
        const int absentException = core_.Options().absentUnitException;
        std::string note = plan.fault.kind == FaultKind::kNone ? "" : "fault";
        if (!plan.send) {
            if (absentException == 0 || unit == 0 || plan.served) {
                core_.Record(TranscriptEntry::kNote, nullptr, 0, "no reply");
                return true;
            }
            plan.pdu = {static_cast<uint8_t>(function | 0x80), static_cast<uint8_t>(absentException)};
            note = "no device at this unit: gateway exception";
        }
        if (plan.fault.kind == FaultKind::kDelay && !wake_.Sleep(plan.fault.param)) return false;
        // The gateway hears a corrupt or colliding answer on its line as no answer at all.
        if (plan.fault.kind == FaultKind::kBadCrc || plan.collision) {
            plan.pdu = {static_cast<uint8_t>(function | 0x80), kGatewayTargetFailed};
            note = plan.collision ? "collision: several devices answer, gateway exception" : "fault: bad CRC";
        }
        const uint8_t replyUnit =
            plan.fault.kind == FaultKind::kWrongAddress ? static_cast<uint8_t>(unit + 1) : unit;
        size_t length = plan.pdu.size() + 1;
        std::vector<uint8_t> reply = {
            frame[0], frame[1], 0, 0, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length),
            replyUnit};
        reply.insert(reply.end(), plan.pdu.begin(), plan.pdu.end());
        switch (plan.fault.kind) {
            case FaultKind::kShortFrame:
                reply.resize(std::min(reply.size(), static_cast<size_t>(plan.fault.param)));
                if (!Send(fd, reply, "fault: short frame")) return false;
                break;
            case FaultKind::kSplitReply: {
                const auto half = static_cast<std::ptrdiff_t>(reply.size() / 2);
                if (!Send(fd, std::vector<uint8_t>(reply.begin(), reply.begin() + half),
                          "fault: split, first part") ||
                    !wake_.Sleep(plan.fault.param) ||
                    !Send(fd, std::vector<uint8_t>(reply.begin() + half, reply.end()),
                          "fault: split, second part"))
                    return false;
                break;
            }
            default:
                if (!Send(fd, reply, note)) return false;
                break;
        }
        // Noise on the gateway's connection: stray bytes after the reply for the fault's time.
        if (plan.fault.kind == FaultKind::kLineNoise) {
            if (!wake_.Sleep(kNoiseStartMs)) return false;
            for (int ms = 0; ms < plan.fault.param; ms += kNoiseStepMs) {
                if (!Send(fd, {0xFF}, "fault: noise") || !wake_.Sleep(kNoiseStepMs)) return false;
            }
        }
        return true;
    }

    // False when the bytes could not all go out in time or the simulator stops.
    bool Send(int fd, const std::vector<uint8_t>& bytes, const std::string& note) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSendStallMs);
        size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if ((n < 0 && errno != EAGAIN) || left <= 0 || wake_.Stopping()) {
                core_.Record(TranscriptEntry::kNote, nullptr, 0,
                             "the client does not take the reply: connection closed");
                return false;
            }
            pollfd fds[2] = {{fd, POLLOUT, 0}, {wake_.ReadFd(), POLLIN, 0}};
            if (poll(fds, 2, static_cast<int>(left)) > 0 && (fds[1].revents & POLLIN)) wake_.Drain();
        }
        core_.Record(TranscriptEntry::kSent, bytes.data(), bytes.size(), note);
        return true;
    }

    int listener_ = -1;
    uint16_t port_ = 0;
    std::vector<Client> clients_;
};

}  // namespace

std::unique_ptr<FieldSim> StartTcpFieldSim(const SimOptions& options, uint16_t port, std::string* error) {
    auto sim = std::make_unique<TcpFieldSim>(options);
    if (!sim->Start(port, error)) return nullptr;
    return sim;
}

}  // namespace fieldsim
