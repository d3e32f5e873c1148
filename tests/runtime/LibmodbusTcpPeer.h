#pragma once
// Modbus TCP on loopback for the run-time's peer tests: a libmodbus server with coils, inputs and
// registers on an ephemeral port, and a small transport that sends PDUs through a libmodbus client.

#include <modbus/modbus.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "device_access/ovNet.h"

namespace rttest {

// Coils and inputs n are on for odd n; holding and input registers n hold 0x2000 + n.
class LibmodbusTcpServer {
public:
    LibmodbusTcpServer();
    ~LibmodbusTcpServer();
    bool Ok() const { return port_ != 0; }
    uint16_t Port() const { return port_; }
    modbus_mapping_t* Mapping() { return mapping_; }

private:
    void Serve();
    modbus_t* ctx_ = nullptr;
    modbus_mapping_t* mapping_ = nullptr;
    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class LibmodbusTcpNet : public ovNet {
public:
    explicit LibmodbusTcpNet(uint16_t port);
    ~LibmodbusTcpNet() override;
    bool Ok() const { return connected_; }
    MBResult* Exchange(int32_t address, const uint8_t* pdu, int32_t length, uint8_t expectReply,
                       int32_t timeoutMs) override;
    const uint8_t* LastTx(int32_t* length) override;
    const uint8_t* LastRx(int32_t* length) override;
    void Close() override {}
    void Lock() override {}
    void Unlock() override {}
    const char* Describe() override { return "libmodbus TCP client"; }

private:
    modbus_t* ctx_ = nullptr;
    bool connected_ = false;
    std::vector<uint8_t> tx_, rx_;
};

}  // namespace rttest
