/*
 * Keeps one process-wide network interface in an atomic slot and implements two kinds: a blank one
 * that refuses each request for a connection, listener or UDP socket, and one over the machine's
 * adapters and sockets. The slot starts with the blank interface and goes back to it when null is
 * stored, so callers need no null check. Storing an interface does not take it over: the previous
 * one is not deleted here.
 */
#include "transports/sockets/qdNetInterface.h"

#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "transports/sockets/DottedIPv4.h"
#include "transports/sockets/EthernetAdapters.h"
#include "transports/sockets/TcpConnect.h"

namespace {

constexpr const char* kNoInterface = "No network interface";
// The connect time-out of the interface's TCP connections.
constexpr uint32_t kConnectLimitMs = 5000;

BLANKqdNetInterface& BlankInterface() {
    static BLANKqdNetInterface blank;
    return blank;
}

std::atomic<qdNetInterface*>& CurrentSlot() {
    static std::atomic<qdNetInterface*> current{&BlankInterface()};
    return current;
}

void PutDotted(const char* text, uint8_t* out) {
    const auto parsed = ParseDottedIPv4(text);
    std::memcpy(out, parsed.data(), parsed.size());
}

}  // namespace

qdNetInterface* CurrentNetInterface() {
    return CurrentSlot().load();
}

void SetCurrentNetInterface(qdNetInterface* net) {
    CurrentSlot().store(net ? net : &BlankInterface());
}

qdTcp* BLANKqdNetInterface::TcpConnect(const char*, uint16_t, const char** error) {
    if (error) *error = kNoInterface;
    return nullptr;
}

qdTcpListener* BLANKqdNetInterface::TcpListen(uint16_t, const char** error) {
    if (error) *error = kNoInterface;
    return nullptr;
}

qdUdp* BLANKqdNetInterface::UdpCreate(const char** error, const char*, uint16_t) {
    if (error) *error = kNoInterface;
    return nullptr;
}

// The address, mask and gateway start at 6, 11 and 16, which leaves each five bytes, the last
// being its valid mark.
void MakeAdapterRecord(EthernetAdapters& adapters, uint8_t record[kAdapterInfoSize]) {
    std::memset(record, 0, kAdapterInfoSize);
    for (int32_t i = 0; i < adapters.Count(); ++i) {
        const char* address = adapters.IpAddress(i);
        if (!address || std::strcmp(address, "0.0.0.0") == 0) continue;
        const uint64_t mac = adapters.Mac(i);
        // The MAC sits in the upper six bytes of the 64-bit value: b = 0 shifts by 56 and b = 5 by
        // 16, so the low 16 bits are left out.
        for (int b = 0; b < 6; ++b) record[b] = static_cast<uint8_t>(mac >> (56 - 8 * b));
        PutDotted(address, record + 6);
        PutDotted(adapters.IpMask(i), record + 11);
        PutDotted(adapters.Gateway(i), record + 16);
        return;
    }
}

qdEthernetInterfaceImpl::qdEthernetInterfaceImpl(in_addr_t listenAddress) : listenAddress_(listenAddress) {}

const uint8_t* qdEthernetInterfaceImpl::AdapterInfo() {
    // The pointer lasts as long as the calling thread, but that thread's next call overwrites the
    // record.
    thread_local uint8_t record[kAdapterInfoSize];
    std::unique_ptr<EthernetAdapters> adapters(CreateEthernetAdapters());
    MakeAdapterRecord(*adapters, record);
    return record;
}

qdTcp* qdEthernetInterfaceImpl::TcpConnect(const char* host, uint16_t port, const char** error) {
    std::unique_ptr<TCPAddress> address(CreateTCPAddress(host, port, 1));
    // The leading :: picks the free function; without it the name would find this method.
    const int fd = ::TcpConnect(address.get(), kConnectLimitMs, error);
    return fd == kInvalidSocket ? nullptr : CreateqdTcp(fd);
}

qdUdp* qdEthernetInterfaceImpl::UdpCreate(const char** error, const char*, uint16_t port) {
    return CreateqdUdp(port, error);
}
