/*
 * Builds endpoint objects that hold a socket address together with its texts and a validity flag.
 * The factory tries the broadcast name first, then the unresolved form, and only then parses or
 * looks up the host. A failure still returns an object, marked invalid and carrying its reason, so
 * callers must ask for validity before they connect. An address taken from an existing sockaddr
 * needs no lookup and is valid at once.
 */
#include "transports/sockets/TcpAddress.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <csignal>
#include <cstring>
#include <mutex>

#include "tools/tools_src/TextBasics.h"
#include "transports/sockets/DottedIPv4.h"

namespace {

class TCPAddressImpl : public TCPAddress {
public:
    TCPAddressImpl() { address_.sin_family = AF_INET; }

    const sockaddr_in* SockAddr() const override { return &address_; }
    int32_t SockAddrSize() const override { return sizeof(sockaddr_in); }
    const char* DottedText() const override { return dotted_; }
    uint16_t Port() const override { return port_; }
    const char* Description() const override { return description_; }
    bool IsValid(const char** error) const override {
        if (error) *error = errorText_;
        return valid_;
    }

    void SetPort(uint16_t port) {
        port_ = port;
        // The socket structure needs network order, while port_ keeps the host's order for the
        // texts.
        address_.sin_port = htons(port);
    }
    // The address in network order; fills the dotted text.
    void SetAddress(in_addr_t networkOrder) {
        address_.sin_addr.s_addr = networkOrder;
        // Network order puts the first byte at the lowest address, so reading bytes gives a.b.c.d
        // on any machine.
        const uint8_t* b = reinterpret_cast<const uint8_t*>(&address_.sin_addr.s_addr);
        FormatText(dotted_, sizeof dotted_, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
        valid_ = true;
    }
    void SetHost(const char* host) {
        CopyText(host_, host);
        // Uses port_, so the port has to be set before the host; both factories keep that order.
        FormatText(description_, sizeof description_, "(%s:%d)", host_, port_);
    }
    void SetDotted(const char* text) { CopyText(dotted_, text); }
    void Fail(const char* format, const char* argument) {
        FormatText(errorText_, sizeof errorText_, format, argument);
        valid_ = false;
    }

private:
    sockaddr_in address_{};
    char host_[256] = {};
    char dotted_[256] = {};
    uint16_t port_ = 0;
    char description_[1024] = {};
    char errorText_[256] = {};
    bool valid_ = false;
};

// The first IPv4 address of the host; false when the name does not resolve.
bool LookUpIPv4(const char* host, in_addr_t* out) {
    const auto dotted = ParseDottedIPv4(host);
    if (dotted[4]) {
        // The parsed bytes already lie in network order, so a plain copy is right and the resolver
        // is not asked.
        std::memcpy(out, dotted.data(), 4);
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type the resolver may repeat each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* answer = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &answer) != 0 || !answer) return false;
    *out = reinterpret_cast<const sockaddr_in*>(answer->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(answer);
    return true;
}

}  // namespace

bool InitWinsock(const char** error) {
    static std::once_flag once;
    // The signal setting holds for the whole process, so one call is enough, whichever thread
    // comes first.
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
    if (error) *error = "";
    return true;
}

TCPAddress* CreateTCPAddress(const char* host, uint16_t port, uint8_t resolve) {
    auto* address = new TCPAddressImpl;
    address->SetPort(port);
    if (host && std::strcmp(host, kBroadcastHostName) == 0) {
        address->SetAddress(htonl(INADDR_BROADCAST));
        address->SetHost("0.0.0.0");
        return address;
    }
    address->SetHost(host);
    if (!resolve) {
        address->SetDotted(host);
        address->Fail("Hostname(%s) not resolved", host ? host : "");
        return address;
    }
    const char* error = nullptr;
    if (!InitWinsock(&error)) {
        address->Fail("WSAStartup failed with error %s\n", error);
        return address;
    }
    in_addr_t resolved = 0;
    if (!host || !*host || !LookUpIPv4(host, &resolved)) {
        address->Fail("Hostname(%s) could not be resoved ", host ? host : "");
        return address;
    }
    address->SetAddress(resolved);
    return address;
}

TCPAddress* CreateTCPAddressFromSockaddr(const sockaddr_in& from) {
    auto* address = new TCPAddressImpl;
    address->SetPort(ntohs(from.sin_port));
    address->SetAddress(from.sin_addr.s_addr);
    address->SetHost("");
    return address;
}
