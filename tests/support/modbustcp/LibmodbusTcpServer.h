#pragma once
// libmodbus answering Modbus TCP requests on loopback (modbus_receive and modbus_reply): holding and
// input registers 0..count-1 hold 0x1000 + index; functions libmodbus does not know (70) get the
// exception ILLEGAL FUNCTION.

#include <modbus/modbus.h>

#include "tests/support/modbustcp/LoopbackServer.h"
#include "tests/support/peer/PeerCount.h"

class LibmodbusTcpServer : public LoopbackServer {
public:
    explicit LibmodbusTcpServer(int registerCount = 100);
    ~LibmodbusTcpServer() override;

    // Raised once a reply is written out: read it with Reached() after the reply arrived.
    const PeerCount& RequestsAnswered() const { return answered_; }
    // Read it only while no request is on the way.
    modbus_mapping_t* Mapping() { return mapping_; }

private:
    bool Serve(int fd) override;

    modbus_t* ctx_ = nullptr;
    modbus_mapping_t* mapping_ = nullptr;
    PeerCount answered_;
};
