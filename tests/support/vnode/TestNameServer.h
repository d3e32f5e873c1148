#pragma once
// A name server for virtual nodes on 127.0.0.1 (a free port): it registers nodes by their keep-alives
// and acknowledges them with the address it sees, pairs two registered nodes on a pair request (each
// is told the other's public address), and relays relay packets to the destination node unchanged.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace vnodetest {

class TestNameServer {
public:
    TestNameServer();
    ~TestNameServer();
    TestNameServer(const TestNameServer&) = delete;
    TestNameServer& operator=(const TestNameServer&) = delete;

    uint16_t Port() const { return port_; }
    // A silent server reads and drops everything.
    void SetSilent(bool silent) { silent_ = silent; }
    bool IsRegistered(const std::string& node);
    // The UDP port the node's keep-alives come from (0: not registered).
    uint16_t NodePort(const std::string& node);
    uint32_t KeepAlives() const { return keepAlives_.load(); }
    uint32_t Relayed() const { return relayed_.load(); }
    uint32_t PairRequests() const { return pairRequests_.load(); }
    // Sends any datagram to a port on 127.0.0.1 from the server's own socket.
    void Inject(uint16_t port, const uint8_t* data, int32_t length) { SendTo(port, data, length); }

private:
    struct Node {
        uint16_t port;
        std::string adapterAddress;
    };
    void Run();
    void Handle(const uint8_t* data, int32_t length, uint16_t fromPort);
    void SendTo(uint16_t port, const uint8_t* data, int32_t length);

    int fd_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::atomic<bool> silent_{false};
    std::atomic<uint32_t> keepAlives_{0}, relayed_{0}, pairRequests_{0};
    std::mutex lock_;
    std::map<std::string, Node> nodes_;
    std::thread thread_;
};

}  // namespace vnodetest
