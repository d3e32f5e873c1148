// The simulator on a loopback TCP port: Modbus TCP, MBAP header with the transaction id echoed and the
// unit id taken as the device address.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "fieldsim/SimServer.h"

namespace fieldsim {
namespace {

constexpr size_t kMbapLength = 7;
constexpr size_t kMaxClients = 16;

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
        int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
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
            if (!HandleFrame(fd, frame)) return;
        }
    }

    // False when the simulator is stopping.
    bool HandleFrame(int fd, const std::vector<uint8_t>& frame) {
        core_.Record(TranscriptEntry::kReceived, frame.data(), frame.size(), "");
        std::vector<uint8_t> pdu(frame.begin() + kMbapLength, frame.end());
        ReplyPlan plan = core_.Handle(frame[6], pdu);
        if (!plan.send) {
            core_.Record(TranscriptEntry::kNote, nullptr, 0, "no reply");
            return true;
        }
        if (plan.fault.kind == FaultKind::kDelay && !wake_.Sleep(plan.fault.param)) return false;
        uint8_t unit =
            plan.fault.kind == FaultKind::kWrongAddress ? static_cast<uint8_t>(frame[6] + 1) : frame[6];
        size_t length = plan.pdu.size() + 1;
        std::vector<uint8_t> reply = {
            frame[0], frame[1], 0, 0, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), unit};
        reply.insert(reply.end(), plan.pdu.begin(), plan.pdu.end());
        size_t sent = 0;
        while (sent < reply.size()) {
            ssize_t n = send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        core_.Record(TranscriptEntry::kSent, reply.data(), reply.size(),
                     plan.fault.kind == FaultKind::kNone ? "" : "fault");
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
