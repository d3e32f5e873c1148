#pragma once
// What the TCP transports share: the configured endpoint with its resolved address and the connect
// with a time-out and the job's stop, the MBAP transaction ids and the device-address rule.

#include <cstdint>
#include <memory>

#include "transports/sockets/TcpAddress.h"

class WaitableEvent;

class TransportEndpoint {
public:
    // Keeps the host (at most 255 characters) and the port; the address is made by the next Resolve.
    void Set(const char* host, int32_t port);
    const char* Host() const { return host_; }
    int32_t Port() const { return port_; }
    // Makes the address anew from host and port; false with the address's error text.
    bool Resolve(const char** error);
    // The resolved address as dotted text; the host as given while not resolved.
    const char* DottedText() const;
    // A connected socket (see TcpConnect) or -1 with *error. A set `stop` (may be null: the job's
    // stop of this request is the one to pass) keeps the connect from starting and ends its wait
    // within 50 ms: the job's Stop ends a pending connect and nothing goes out on it.
    int Connect(uint32_t timeoutMs, const WaitableEvent* stop, const char** error) const;

private:
    char host_[256] = {};
    int32_t port_ = 0;
    std::unique_ptr<TCPAddress> address_;
};

// The MBAP transaction id after `id`: ids run 1..65519 and then start at 1 again.
uint16_t NextMbapTransactionId(uint16_t id);

// Requests go to devices 1..247; 0 only as a broadcast, which gets no reply.
bool TransportAddressAllowed(int32_t address, uint8_t expectReply);
