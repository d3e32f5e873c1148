#pragma once
// A plain UDP endpoint on 127.0.0.1 (a free port) for tests that write or read datagrams byte by byte.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace udptest {

struct Datagram {
    std::vector<uint8_t> bytes;
    uint16_t fromPort = 0;
};

class RawUdpPeer {
public:
    RawUdpPeer();
    ~RawUdpPeer();
    RawUdpPeer(const RawUdpPeer&) = delete;
    RawUdpPeer& operator=(const RawUdpPeer&) = delete;

    uint16_t Port() const { return port_; }
    void SendTo(uint16_t port, const std::vector<uint8_t>& bytes) const;
    void SendTo(uint16_t port, const void* data, size_t length) const;
    // The next datagram within the (real) time, or none.
    std::optional<Datagram> Receive(uint32_t timeoutMs = 5000) const;

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

}  // namespace udptest
