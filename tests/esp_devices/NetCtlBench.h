#pragma once
// A command interface connected to the network-controller simulator on loopback, over the real
// multi-frame socket.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "esp_devices/DEV32Net.h"
#include "esp_devices/Dev32IntfImpl.h"
#include "fieldsim/NetCtlSim.h"
#include "tools/portable/UDPMulti.h"
#include "tools/tools_src/qdNetInterface.h"

namespace netctl_bench {

using fieldsim::NetCtlFault;

// A multi-frame socket on loopback; `relay` makes it claim every host as a known relay node, which
// is all the retry rule asks of a relay port.
class LoopbackSocket : public UDPMultiImpl {
public:
    explicit LoopbackSocket(bool relay)
        : UDPMultiImpl(CreateqdUdpOn(htonl(INADDR_LOOPBACK), 0, &error_), 0, 0, "UP:Local"), relay_(relay) {}
    bool IsRelayHost(const char*) override { return relay_; }

private:
    static inline const char* error_ = nullptr;
    bool relay_;
};

struct Bench {
    explicit Bench(const std::string& devicePassword = "", const std::string& clientPassword = "",
                   bool relay = false, const fieldsim::SimOptions& field = {}) {
        fieldsim::NetCtlOptions options;
        options.password = devicePassword;
        options.field = field;
        std::string error;
        sim = fieldsim::StartNetCtlSim(options, 0, &error);
        EXPECT_TRUE(sim) << error;
        intf.SetTransport(
            CreateDEV32Net("127.0.0.1", sim->Port(), new LoopbackSocket(relay), clientPassword.c_str(), 0));
    }
    std::unique_ptr<fieldsim::NetCtlSim> sim;
    Dev32IntfImpl intf;
};

inline NetCtlFault Fault(NetCtlFault::Kind kind, const std::string& text = "", int count = -1) {
    NetCtlFault fault;
    fault.kind = kind;
    fault.errorText = text;
    fault.count = count;
    return fault;
}

}  // namespace netctl_bench
