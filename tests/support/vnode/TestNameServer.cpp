/*
 * Serves virtual nodes from one socket and one thread: Run reads a datagram and Handle picks the
 * action by its first byte. Keep-alives fill the node table in which pair requests and relays look
 * up ports, so a node must register before either can reach it. Other threads can query the table
 * too, hence lock_ around each access; the counters and the silent switch are atomic. The
 * constructor starts the thread last, once socket and pipe exist.
 */
#include "tests/support/vnode/TestNameServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

#include "tools/tools_src/TextBasics.h"
#include "transports/virtual_nodes/VNodePacket.h"

namespace vnodetest {

TestNameServer::TestNameServer() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        pipe2(wake_, O_CLOEXEC) != 0) {
        throw std::runtime_error("the test name server could not bind on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Run(); });
}

TestNameServer::~TestNameServer() {
    const char stop = 1;
    (void)!write(wake_[1], &stop, 1);
    // Run polls these descriptors until it returns, so they are closed after the join.
    thread_.join();
    close(fd_);
    close(wake_[0]);
    close(wake_[1]);
}

bool TestNameServer::IsRegistered(const std::string& node) {
    std::lock_guard<std::mutex> guard(lock_);
    return nodes_.count(node) != 0;
}

uint16_t TestNameServer::NodePort(const std::string& node) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = nodes_.find(node);
    return found == nodes_.end() ? 0 : found->second.port;
}

// Runs on the server thread and, through Inject, on the caller's thread. It takes no lock because
// fd_ stays the same while the thread runs.
void TestNameServer::SendTo(uint16_t port, const uint8_t* data, int32_t length) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    sendto(fd_, data, static_cast<size_t>(length), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void TestNameServer::Run() {
    std::vector<uint8_t> buffer(65536);
    for (;;) {
        pollfd fds[] = {{wake_[0], POLLIN, 0}, {fd_, POLLIN, 0}};
        if (poll(fds, 2, -1) <= 0) continue;
        if (fds[0].revents) return;
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t n =
            recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
        // The datagram is read before the silent check, so a silent server empties its queue
        // rather than answering late. n > 0 guarantees Handle a first byte to switch on.
        if (n > 0 && !silent_) Handle(buffer.data(), static_cast<int32_t>(n), ntohs(from.sin_port));
    }
}

void TestNameServer::Handle(const uint8_t* data, int32_t length, uint16_t fromPort) {
    uint8_t packet[kVnLargePacket];
    switch (data[0]) {
        case kVnKeepAlive: {
            VNodeKeepAlive keepAlive{};
            if (!ReadKeepAlive(data, length, &keepAlive, nullptr)) return;
            ++keepAlives_;
            {
                std::lock_guard<std::mutex> guard(lock_);
                // The port comes from the datagram's sender, not from its content. A repeated
                // keep-alive overwrites the entry, so a node that moved to another port is found
                // there.
                nodes_[keepAlive.node] = Node{fromPort, keepAlive.address};
            }
            SendTo(fromPort, packet, WriteAckRegistration("127.0.0.1", packet, sizeof packet));
            return;
        }
        case kVnPairRequest: {
            VNodeInfoRequest request{};
            if (!ReadPairRequest(data, length, &request, nullptr)) return;
            ++pairRequests_;
            Node requester{}, wanted{};
            {
                std::lock_guard<std::mutex> guard(lock_);
                // The count checks come first because operator[] would add an empty node for an
                // unknown name. Copying both nodes lets the lock go before sending.
                if (!nodes_.count(request.requester) || !nodes_.count(request.wanted)) return;
                requester = nodes_[request.requester];
                wanted = nodes_[request.wanted];
            }
            auto tell = [&](uint16_t toPort, const char* name, const Node& node) {
                VNodePair pair{};
                CopyText(pair.node, name);
                CopyText(pair.address, "127.0.0.1");
                pair.port = node.port;
                CopyText(pair.secondAddress, node.adapterAddress.c_str());
                SendTo(toPort, packet, WritePair(pair, packet, sizeof packet));
            };
            // If A at port 5001 asks for B at port 5002, port 5001 receives B with 5002 and port
            // 5002 receives A with 5001.
            tell(requester.port, request.wanted, wanted);
            tell(wanted.port, request.requester, requester);
            return;
        }
        case kVnRelay: {
            VNodeRelayHeader header{};
            const uint8_t* payload = nullptr;
            int32_t payloadLength = 0;
            if (!ReadRelay(data, length, &header, &payload, &payloadLength, nullptr)) return;
            // NodePort takes lock_ itself, so the lock must not be held here: std::mutex isn't
            // recursive.
            const uint16_t to = NodePort(header.destinationNode);
            if (to == 0) return;
            ++relayed_;
            SendTo(to, data, length);
            return;
        }
        default:
            return;
    }
}

}  // namespace vnodetest
