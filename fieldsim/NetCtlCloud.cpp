// The relay side of the network controller: one socket towards the name server, one per caller
// towards the controller.

#include "fieldsim/NetCtlCloud.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "fieldsim/SimUdp.h"
#include "fieldsim/SimWake.h"
#include "transports/virtual_nodes/VNodePacket.h"

namespace fieldsim {
namespace {

// The same interval serves as the poll timeout, so an idle link still wakes up in time for its
// next keep-alive.
constexpr int kKeepAliveMs = 500;

class NetCtlCloudLinkImpl : public NetCtlCloudLink {
public:
    NetCtlCloudLinkImpl(const std::string& nodeName, uint16_t nameServerPort, uint16_t controllerPort)
        : nodeName_(nodeName), nameServerPort_(nameServerPort), controllerPort_(controllerPort) {}
    // The thread is joined before any descriptor is closed, because Run polls these sockets and
    // changes callers_ until it ends.
    ~NetCtlCloudLinkImpl() override {
        Stop();
        if (nodeFd_ >= 0) close(nodeFd_);
        for (const Caller& caller : callers_) close(caller.fd);
    }

    bool Start(std::string* error) {
        uint16_t bound = 0;
        nodeFd_ = BindLoopbackUdp(0, &bound);
        if (nodeFd_ < 0 || !wake_.Ok()) {
            *error =
                std::string("cannot bind the cloud link's UDP socket on 127.0.0.1: ") + std::strerror(errno);
            return false;
        }
        // The thread starts last, once the node socket and the wake object are usable. If Start
        // fails before this, thread_ is not joinable and Stop has nothing to wait for.
        thread_ = std::thread([this] { Run(); });
        return true;
    }

    uint32_t Forwarded() const override { return forwarded_.load(); }
    uint32_t Answered() const override { return answered_.load(); }
    // Can be called again, as the destructor does after an explicit Stop: after the first join the
    // thread is no longer joinable. The counters stay readable afterwards.
    void Stop() override {
        wake_.RequestStop();
        if (thread_.joinable()) thread_.join();
    }

private:
    struct Caller {
        std::string node;
        uint32_t port;
        int fd;
    };

    void Run() {
        // The first keep-alive is due at once, so the node is announced before the first poll.
        // Later ones are timed from the previous send, so a late pass does not cause a burst.
        auto nextKeepAlive = std::chrono::steady_clock::now();
        while (!wake_.Stopping()) {
            if (std::chrono::steady_clock::now() >= nextKeepAlive) {
                SendKeepAlive();
                nextKeepAlive = std::chrono::steady_clock::now() + std::chrono::milliseconds(kKeepAliveMs);
            }
            // Entry 0 is the wake descriptor, entry 1 the relay socket, and entry i from 2 on
            // belongs to callers_[i - 2]. The list is rebuilt on each pass because FromRelay may
            // add a caller; one added now is first polled on the next pass.
            std::vector<pollfd> fds = {{wake_.ReadFd(), POLLIN, 0}, {nodeFd_, POLLIN, 0}};
            for (const Caller& caller : callers_) fds.push_back({caller.fd, POLLIN, 0});
            // An interrupted poll leaves revents at the 0 set above, so the checks below do
            // nothing and the loop goes round again. Other errors end the thread.
            if (poll(fds.data(), fds.size(), kKeepAliveMs) < 0 && errno != EINTR) break;
            if (fds[0].revents & POLLIN) wake_.Drain();
            if (fds[1].revents & POLLIN) FromRelay();
            // New callers are appended, so the polled ones keep their places.
            for (size_t i = 2; i < fds.size(); ++i)
                if (fds[i].revents & POLLIN) FromController(callers_[i - 2]);
        }
    }

    void SendKeepAlive() {
        uint8_t packet[kVnSmallPacket];
        const int32_t length = WriteKeepAlive(nodeName_.c_str(), "127.0.0.1", packet, sizeof packet);
        if (length > 0) SendToLoopback(nodeFd_, nameServerPort_, packet, static_cast<size_t>(length));
    }

    // Takes one datagram per call; if more are queued, the next poll returns at once for them.
    // Packets of another kind, for another port or for another node are dropped without being
    // counted.
    void FromRelay() {
        uint8_t buffer[2048];
        const ssize_t n = recv(nodeFd_, buffer, sizeof buffer, 0);
        if (n <= 0 || buffer[0] != kVnRelay) return;
        VNodeRelayHeader header{};
        const uint8_t* payload = nullptr;
        int32_t length = 0;
        if (!ReadRelay(buffer, static_cast<int32_t>(n), &header, &payload, &length, nullptr)) return;
        // The relayed-port flag is masked off before comparing, so port 10 matches with or without
        // it. The caller's port below is masked too, so both forms lead to the same Caller.
        if ((header.destinationPort & ~kVnRelayedPortBit) != kNetCtlVirtualPort ||
            nodeName_ != header.destinationNode)
            return;
        Caller* caller = CallerFor(header.sourceNode, header.sourcePort & ~kVnRelayedPortBit);
        if (!caller) return;
        // Sending from the caller's own socket gives each caller a distinct source port at the
        // controller, and the answer arrives on that same socket, which tells FromController whom
        // it is for.
        SendToLoopback(caller->fd, controllerPort_, payload, static_cast<size_t>(length));
        ++forwarded_;
    }

    void FromController(const Caller& caller) {
        uint8_t buffer[2048];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n =
            recvfrom(caller.fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        // The socket can receive from any local port, so only datagrams that come from the
        // controller's port are passed on.
        if (n <= 0 || ntohs(from.sin_port) != controllerPort_) return;
        uint8_t packet[kVnLargePacket];
        // The addresses are turned round from the request: the controller's node and virtual port
        // become the source, the stored caller the destination. A length of 0 means there is no
        // packet to send, and nothing is counted.
        const int32_t length =
            WriteRelay(nodeName_.c_str(), kNetCtlVirtualPort, caller.node.c_str(), caller.port, buffer,
                       static_cast<int32_t>(n), packet, sizeof packet);
        if (length == 0) return;
        SendToLoopback(nodeFd_, nameServerPort_, packet, static_cast<size_t>(length));
        ++answered_;
    }

    // Returns the entry for this node and port, making its socket on first use, or null when no
    // socket can be bound. The pointer holds only until the next push_back, which may move the
    // vector, so it must be used at once. Entries and their sockets stay until the link is
    // destroyed.
    Caller* CallerFor(const char* node, uint32_t port) {
        for (Caller& caller : callers_)
            if (caller.node == node && caller.port == port) return &caller;
        uint16_t bound = 0;
        const int fd = BindLoopbackUdp(0, &bound);
        if (fd < 0) return nullptr;
        callers_.push_back({node, port, fd});
        return &callers_.back();
    }

    const std::string nodeName_;
    const uint16_t nameServerPort_;
    const uint16_t controllerPort_;
    int nodeFd_ = -1;
    // Only the link's thread touches the callers while it runs.
    std::vector<Caller> callers_;
    SimWake wake_;
    std::thread thread_;
    // Atomic because the link's thread counts while other threads may read the totals.
    std::atomic<uint32_t> forwarded_{0}, answered_{0};
};

}  // namespace

std::unique_ptr<NetCtlCloudLink> StartNetCtlCloudLink(const std::string& nodeName, uint16_t nameServerPort,
                                                      uint16_t controllerPort, std::string* error) {
    auto link = std::make_unique<NetCtlCloudLinkImpl>(nodeName, nameServerPort, controllerPort);
    // On failure the unique_ptr destroys the link, which also closes the node socket if it was
    // already bound.
    if (!link->Start(error)) return nullptr;
    return link;
}

}  // namespace fieldsim
