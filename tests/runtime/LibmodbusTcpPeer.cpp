/*
 * Runs a real libmodbus server on a loopback port in its own thread, and a client that carries raw
 * Modbus PDUs to such a server. The server fills its tables with a known pattern, lets the system
 * pick the port and serves a single connection; the client connects to that port on construction.
 * Each exchange then goes out through libmodbus and comes back as a result holding the bare PDU or
 * an error.
 */
#include "tests/runtime/LibmodbusTcpPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tests/support/net/ScriptedNet.h"

namespace rttest {

LibmodbusTcpServer::LibmodbusTcpServer() {
    ctx_ = modbus_new_tcp("127.0.0.1", 0);
    mapping_ = modbus_mapping_new(100, 100, 100, 100);
    if (!ctx_ || !mapping_) return;
    // Addresses 0 to 99 exist in each table; address 5, for instance, reads as bit 1 and register
    // 0x2005.
    for (int i = 0; i < 100; ++i) {
        mapping_->tab_bits[i] = static_cast<uint8_t>(i & 1);
        mapping_->tab_input_bits[i] = static_cast<uint8_t>(i & 1);
        mapping_->tab_registers[i] = static_cast<uint16_t>(0x2000 + i);
        mapping_->tab_input_registers[i] = static_cast<uint16_t>(0x2000 + i);
    }
    listenFd_ = modbus_tcp_listen(ctx_, 1);
    if (listenFd_ < 0) return;
    // Port 0 was requested, so the number really assigned has to be read back from the bound
    // socket.
    sockaddr_in bound{};
    socklen_t length = sizeof(bound);
    if (getsockname(listenFd_, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return;
    // A receive gives up after 100 ms, which lets Serve look at stop_ again even while a connected
    // client stays idle.
    modbus_set_indication_timeout(ctx_, 0, 100000);
    port_ = ntohs(bound.sin_port);
    // Started last, when everything Serve uses is set up; after an early return there is no
    // thread, hence the joinable check in the destructor.
    thread_ = std::thread([this] { Serve(); });
}

LibmodbusTcpServer::~LibmodbusTcpServer() {
    // The order matters: flag and shutdown let the thread finish, and the join comes before the
    // descriptor, context and mapping it uses are released.
    stop_ = true;
    if (listenFd_ >= 0) shutdown(listenFd_, SHUT_RDWR);  // ends a waiting accept
    if (thread_.joinable()) thread_.join();
    if (listenFd_ >= 0) close(listenFd_);
    if (ctx_) {
        modbus_close(ctx_);
        modbus_free(ctx_);
    }
    if (mapping_) modbus_mapping_free(mapping_);
}

void LibmodbusTcpServer::Serve() {
    // The accept call takes a pointer, so it gets a copy and listenFd_ stays intact for the
    // destructor.
    int fd = listenFd_;
    if (modbus_tcp_accept(ctx_, &fd) < 0) return;
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    while (!stop_) {
        int n = modbus_receive(ctx_, query);
        if (n > 0)
            modbus_reply(ctx_, query, n, mapping_);
        else if (n < 0 && errno != ETIMEDOUT)
            break;
    }
}

LibmodbusTcpNet::LibmodbusTcpNet(uint16_t port) {
    ctx_ = modbus_new_tcp("127.0.0.1", port);
    connected_ = ctx_ && modbus_connect(ctx_) == 0;
    if (ctx_) modbus_set_response_timeout(ctx_, 2, 0);
}

LibmodbusTcpNet::~LibmodbusTcpNet() {
    if (ctx_) {
        modbus_close(ctx_);
        modbus_free(ctx_);
    }
}

MBResult* LibmodbusTcpNet::Exchange(int32_t address, const uint8_t* pdu, int32_t length, uint8_t, int32_t) {
    // libmodbus expects the unit id followed by the PDU and adds the rest of the TCP header
    // itself, so tx_ lacks that header while rx_ keeps the whole reply frame.
    tx_.assign(1, static_cast<uint8_t>(address));
    tx_.insert(tx_.end(), pdu, pdu + length);
    if (modbus_send_raw_request(ctx_, tx_.data(), static_cast<int>(tx_.size())) < 0)
        return new MBResultError(kMBNotSent, modbus_strerror(errno));
    uint8_t reply[MODBUS_TCP_MAX_ADU_LENGTH];
    int n = modbus_receive_confirmation(ctx_, reply);
    if (n < 0) return new MBResultError(errno == ETIMEDOUT ? kMBTimeout : kMBError, modbus_strerror(errno));
    rx_.assign(reply, reply + n);
    const int header = 7;  // MBAP header with the unit id
    if (n <= header) return new MBResultError(kMBBadFrame, "reply without a PDU");
    // Reading one register at address 0 gives 11 bytes: 7 of header, then the PDU 03 02 20 00.
    // Exception replies pass through here as ordinary PDUs too.
    return new ScriptedResult(std::vector<uint8_t>(reply + header, reply + n));
}

// The pointer refers to the member buffer and holds only until the next Exchange refills it.
const uint8_t* LibmodbusTcpNet::LastTx(int32_t* length) {
    *length = static_cast<int32_t>(tx_.size());
    return tx_.data();
}

const uint8_t* LibmodbusTcpNet::LastRx(int32_t* length) {
    *length = static_cast<int32_t>(rx_.size());
    return rx_.data();
}

}  // namespace rttest
