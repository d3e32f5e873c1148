// The network controller's serving loop: one UDP socket on loopback, requests joined from their
// datagrams, opened, answered and sealed back to the sender.

#include "fieldsim/NetCtlSim.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "fieldsim/SimWake.h"

namespace fieldsim {
namespace {

constexpr uint32_t kAck = 0x2000;
constexpr uint32_t kData = 0x8000;
constexpr uint32_t kError = 0x4000;

int UdpOnLoopback(uint16_t port, uint16_t* bound) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return -1;
    }
    *bound = ntohs(address.sin_port);
    return fd;
}

std::vector<uint8_t> Text(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

class NetCtlSimImpl : public NetCtlSim {
public:
    explicit NetCtlSimImpl(const NetCtlOptions& options) : options_(options) { InstallBuiltIns(); }
    ~NetCtlSimImpl() override {
        Stop();
        if (fd_ >= 0) close(fd_);
        if (strangerFd_ >= 0) close(strangerFd_);
    }

    bool Start(uint16_t port, std::string* error) {
        uint16_t strangerPort = 0;
        fd_ = UdpOnLoopback(port, &port_);
        strangerFd_ = UdpOnLoopback(0, &strangerPort);
        if (fd_ < 0 || strangerFd_ < 0 || !wake_.Ok()) {
            *error =
                "cannot bind a UDP socket on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
            return false;
        }
        thread_ = std::thread([this] { Run(); });
        return true;
    }

    uint16_t Port() const override { return port_; }
    void SetFault(const NetCtlFault& fault) override {
        std::lock_guard<std::mutex> hold(lock_);
        fault_ = fault;
    }
    void SetHandler(uint32_t command, Handler handler) override {
        std::lock_guard<std::mutex> hold(lock_);
        handlers_[command] = std::move(handler);
    }
    std::vector<uint32_t> Commands() const override {
        std::lock_guard<std::mutex> hold(lock_);
        return commands_;
    }
    void Stop() override {
        wake_.RequestStop();
        if (thread_.joinable()) thread_.join();
    }

private:
    void InstallBuiltIns() {
        auto data = [](std::vector<uint8_t> payload) {
            return [payload](const NetFrame& request, NetFrame* reply) {
                reply->command = request.command + kData;
                reply->payload = payload;
                return true;
            };
        };
        auto ack = [](const NetFrame& request, NetFrame* reply) {
            reply->command = request.command + kAck;
            return true;
        };
        handlers_[0x205] = data({1, 0, 0, 0});
        handlers_[0x400] = data(Text(options_.deviceId));
        handlers_[0x206] = ack;
        handlers_[0x209] = ack;
    }

    void Run() {
        std::map<std::string, MultiFrameJoiner> joiners;
        while (!wake_.Stopping()) {
            pollfd fds[] = {{wake_.ReadFd(), POLLIN, 0}, {fd_, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
            if (fds[0].revents & POLLIN) wake_.Drain();
            if (!(fds[1].revents & POLLIN)) continue;
            uint8_t buffer[2048];
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t n =
                recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n <= 0) continue;
            const std::string key =
                std::to_string(from.sin_addr.s_addr) + ":" + std::to_string(from.sin_port);
            std::vector<uint8_t> message;
            if (joiners[key].Add(buffer, static_cast<size_t>(n), &message)) Answer(message, from);
        }
    }

    void Answer(const std::vector<uint8_t>& message, const sockaddr_in& to) {
        NetFrame request;
        if (!OpenNetFrame(message, options_.password, &request).empty()) return;
        NetFrame reply;
        reply.timeLow = request.timeLow;
        reply.timeHigh = request.timeHigh;
        NetCtlFault fault;
        Handler handler;
        {
            std::lock_guard<std::mutex> hold(lock_);
            commands_.push_back(request.command);
            if (fault_.kind != NetCtlFault::kNone && fault_.count != 0) {
                fault = fault_;
                if (fault_.count > 0 && --fault_.count == 0) fault_ = {};
            }
            auto found = handlers_.find(request.command);
            if (found != handlers_.end()) handler = found->second;
        }
        if (!handler || !handler(request, &reply)) {
            reply.command = request.command + kData + kError;
            reply.payload = Text("Unknown Cmd");
        }
        switch (fault.kind) {
            case NetCtlFault::kSilent:
                return;
            case NetCtlFault::kDelay:
                if (!wake_.Sleep(fault.delayMs)) return;
                break;
            case NetCtlFault::kErrorReply:
                reply.command = request.command + kData + kError;
                reply.payload = Text(fault.errorText);
                break;
            case NetCtlFault::kWrongCode:
                // An acknowledge where data was due and the other way round.
                reply.command = request.command + ((reply.command & kData) ? kAck : kData);
                break;
            case NetCtlFault::kStaleFirst: {
                NetFrame stale = reply;
                stale.command = 0x204 + kData;
                stale.payload = Text("stale");
                SendMessage(fd_, stale, request.enciphered, to);
                break;
            }
            case NetCtlFault::kForeignSender:
                SendMessage(strangerFd_, reply, request.enciphered, to);
                return;
            case NetCtlFault::kNone:
                break;
        }
        SendMessage(fd_, reply, request.enciphered, to);
    }

    // Replies go back enciphered when the request came enciphered.
    void SendMessage(int fd, const NetFrame& reply, bool enciphered, const sockaddr_in& to) {
        const std::vector<uint8_t> bytes =
            SealNetFrame(reply, enciphered ? options_.password : std::string());
        for (const std::vector<uint8_t>& datagram : SplitMultiFrames(bytes))
            sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                   sizeof to);
    }

    NetCtlOptions options_;
    int fd_ = -1;
    int strangerFd_ = -1;
    uint16_t port_ = 0;
    SimWake wake_;
    std::thread thread_;
    mutable std::mutex lock_;
    NetCtlFault fault_;
    std::map<uint32_t, Handler> handlers_;
    std::vector<uint32_t> commands_;
};

}  // namespace

std::unique_ptr<NetCtlSim> StartNetCtlSim(const NetCtlOptions& options, uint16_t port, std::string* error) {
    auto sim = std::make_unique<NetCtlSimImpl>(options);
    if (!sim->Start(port, error)) return nullptr;
    return sim;
}

}  // namespace fieldsim
