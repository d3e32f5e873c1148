#pragma once
// A command interface connected to the network-controller simulator on loopback, over the real
// multi-frame socket.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "fieldsim/NetCtlSim.h"
#include "network_controller/esp32/DEV32Net.h"
#include "network_controller/esp32/Dev32Commands.h"
#include "network_controller/esp32/Dev32IntfImpl.h"
#include "transports/sockets/qdNetInterface.h"
#include "transports/udp_multiframe/UDPMulti.h"

namespace netctl_bench {

using fieldsim::NetCtlFault;

// Registers 12 and 13 hold 2 each in a fresh simulated device.
inline const std::vector<uint8_t> kReadTwoRegisters = {0x03, 0x00, 0x0C, 0x00, 0x02};

// A device fault: `kind` with `param`, for `count` requests (-1: all) of sub-command `sub` (-1: any)
// after `after` of them pass.
inline fieldsim::Fault FieldFault(fieldsim::FaultKind kind, int param, int count = -1, int sub = -1,
                                  int after = 0) {
    fieldsim::Fault fault;
    fault.kind = kind;
    fault.param = param;
    fault.count = count;
    fault.subCommand = sub;
    fault.after = after;
    return fault;
}

// A multi-frame socket on loopback; `relay` makes it claim every host as a known relay node, which
// is all the retry rule asks of a relay port.
class LoopbackSocket : public qdUdp {
public:
    explicit LoopbackSocket(bool relay)
        : inner_(new UDPMultiImpl(CreateqdUdpOn(htonl(INADDR_LOOPBACK), 0, &error_), 0, 0, "UP:Local")),
          relay_(relay) {}
    bool Send(const uint8_t* data, int32_t length, const char* host, uint16_t port,
              const char** error) override {
        return inner_->Send(data, length, host, port, error);
    }
    void SetReceiver(qdUdpReceiver* receiver) override { inner_->SetReceiver(receiver); }
    bool IsRelayHost(const char*) override { return relay_; }
    uint16_t Port() const override { return inner_->Port(); }
    bool DeliveryPending() override { return inner_->DeliveryPending(); }

private:
    static inline const char* error_ = nullptr;
    // Wrapped, not derived: the socket's receive thread may call it as soon as it exists.
    std::unique_ptr<UDPMultiImpl> inner_;
    bool relay_;
};

struct Bench {
    explicit Bench(const std::string& devicePassword = "", const std::string& clientPassword = "",
                   bool relay = false, const fieldsim::SimOptions& field = {},
                   const std::function<void(fieldsim::NetCtlOptions&)>& adjust = {}) {
        fieldsim::NetCtlOptions options;
        options.password = devicePassword;
        options.field = field;
        if (adjust) adjust(options);
        std::string error;
        sim = fieldsim::StartNetCtlSim(options, 0, &error);
        EXPECT_TRUE(sim) << error;
        intf.SetTransport(
            CreateDEV32Net("127.0.0.1", sim->Port(), new LoopbackSocket(relay), clientPassword.c_str(), 0));
    }
    std::unique_ptr<fieldsim::NetCtlSim> sim;
    Dev32IntfImpl intf;
};

// Makes the simulator answer `command` with these payload bytes under reply code command + `reply`.
inline void AnswerWith(Bench& bench, uint32_t command, std::vector<uint8_t> payload,
                       uint32_t reply = dev32::kDataReply) {
    bench.sim->SetHandler(command,
                          [payload, reply](const fieldsim::NetFrame& request, fieldsim::NetFrame* out) {
                              out->command = request.command + reply;
                              out->payload = payload;
                              return true;
                          });
}

inline NetCtlFault Fault(NetCtlFault::Kind kind, const std::string& text = "", int count = -1) {
    NetCtlFault fault;
    fault.kind = kind;
    fault.errorText = text;
    fault.count = count;
    return fault;
}

// Little-endian words, as the records carry them.
inline std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> bytes;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return bytes;
}

// A record text: length with its NUL, the characters, the NUL.
inline std::vector<uint8_t> TextField(const std::string& text) {
    std::vector<uint8_t> bytes = Words({static_cast<uint32_t>(text.size() + 1)});
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

}  // namespace netctl_bench
