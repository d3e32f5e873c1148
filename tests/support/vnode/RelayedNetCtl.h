#pragma once
// A network-controller simulator reached through a name server of our own on loopback: the
// controller is registered as a virtual node, and this process's current virtual-node client is one
// of ours on the machine's network interface (the previous ones come back when the relay goes). Whatever
// holds a virtual port of the client must go before the relay.

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "fieldsim/NetCtlCloud.h"
#include "fieldsim/NetCtlSim.h"
#include "tests/support/udp/ScopedEthernet.h"
#include "tests/support/vnode/TestNameServer.h"
#include "transports/virtual_nodes/VNodeMgr.h"

namespace vnodetest {

class RelayedNetCtl {
public:
    // `error` is empty when the controller is registered and the client installed.
    RelayedNetCtl(const std::string& controllerName, const fieldsim::NetCtlOptions& options,
                  std::string* error)
        : name_(controllerName) {
        controller_ = fieldsim::StartNetCtlSim(options, 0, error);
        if (!controller_) return;
        link_ = fieldsim::StartNetCtlCloudLink(controllerName, server_.Port(), controller_->Port(), error);
        if (!link_) return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!server_.IsRegistered(controllerName) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!server_.IsRegistered(controllerName)) {
            *error = "the controller did not register with the name server";
            return;
        }
        client_ =
            std::make_unique<UDPVNodeCliImpl>(new UDPVNodeMgrImpl("127.0.0.1", "UplTest", server_.Port()));
        previous_ = SetCurrentVNodeCli(client_.get());
    }
    ~RelayedNetCtl() {
        if (client_) SetCurrentVNodeCli(previous_);
        client_.reset();
        if (link_) link_->Stop();
    }
    RelayedNetCtl(const RelayedNetCtl&) = delete;
    RelayedNetCtl& operator=(const RelayedNetCtl&) = delete;

    const std::string& Name() const { return name_; }
    fieldsim::NetCtlSim& Controller() { return *controller_; }
    fieldsim::NetCtlCloudLink& Link() { return *link_; }
    TestNameServer& Server() { return server_; }

private:
    std::string name_;
    // The client's manager opens its socket on the machine's interface.
    udptest::ScopedEthernet ethernet_;
    TestNameServer server_;
    std::unique_ptr<fieldsim::NetCtlSim> controller_;
    std::unique_ptr<fieldsim::NetCtlCloudLink> link_;
    std::unique_ptr<UDPVNodeCliImpl> client_;
    UDPVNodeCli* previous_ = nullptr;
};

}  // namespace vnodetest
