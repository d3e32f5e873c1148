#pragma once
// A plain UDP endpoint for tests that write or read datagrams byte by byte: on 127.0.0.1 at a free
// port, or on every local address at a port shared with other sockets there.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace udptest {

struct Datagram {
    std::vector<uint8_t> bytes;
    uint16_t fromPort = 0;
    // The sender's IPv4 address, dotted.
    std::string fromHost;
};

class RawUdpPeer {
public:
    // Bound to 127.0.0.1 at a free port.
    RawUdpPeer();
    // Bound to every local address at `sharedPort`, shared (SO_REUSEADDR) with the other sockets bound
    // there: each of them gets its own copy of a broadcast to the port, also of one that a program on
    // this machine sends (the system loops such broadcasts back to local sockets).
    explicit RawUdpPeer(uint16_t sharedPort);
    ~RawUdpPeer();
    RawUdpPeer(const RawUdpPeer&) = delete;
    RawUdpPeer& operator=(const RawUdpPeer&) = delete;

    uint16_t Port() const { return port_; }
    void SendTo(uint16_t port, const std::vector<uint8_t>& bytes) const;
    void SendTo(uint16_t port, const void* data, size_t length) const;
    // To an IPv4 address (dotted) other than loopback.
    void SendTo(const std::string& host, uint16_t port, const std::vector<uint8_t>& bytes) const;
    // The next datagram within the (real) time, or none.
    std::optional<Datagram> Receive(uint32_t timeoutMs = 5000) const;
    // Forgets the datagrams received so far.
    void Drain() const;

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

}  // namespace udptest
