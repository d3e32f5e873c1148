/*
 * Resolves a host and port into the address that Connect then uses, and rules on Modbus
 * transaction ids and device addresses.
 */
#include "device_access/TcpTransportLink.h"

#include "tools/tools_src/TextBasics.h"
#include "transports/modbus/DeviceAddress.h"
#include "transports/sockets/TcpConnect.h"

namespace {
constexpr uint16_t kLastTransactionId = 65519;
}  // namespace

void TransportEndpoint::Set(const char* host, int32_t port) {
    // Connect keeps using the old address_ until Resolve runs again.
    CopyText(host_, host);
    port_ = port;
}

bool TransportEndpoint::Resolve(const char** error) {
    address_.reset(CreateTCPAddress(host_, static_cast<uint16_t>(port_), 1));
    return address_->IsValid(error);
}

const char* TransportEndpoint::DottedText() const {
    return address_ ? address_->DottedText() : host_;
}

int TransportEndpoint::Connect(uint32_t timeoutMs, const WaitableEvent* stop, const char** error) const {
    return TcpConnect(address_.get(), timeoutMs, error, stop);
}

uint16_t NextMbapTransactionId(uint16_t id) {
    // 65518 gives 65519, which gives 1, so 0 is never returned.
    return id >= kLastTransactionId ? 1 : static_cast<uint16_t>(id + 1);
}

bool TransportAddressAllowed(int32_t address, uint8_t expectReply) {
    // Address 0 is the Modbus broadcast, which no device answers.
    if (address == 0) return expectReply == 0;
    return IsDeviceAddress(address);
}
