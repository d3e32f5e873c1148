#pragma once
// A network controller at the cloud relay: the link registers the controller's node name with a name
// server on 127.0.0.1 by keep-alives, unwraps the relay packets sent to the controller's virtual port
// and hands their datagrams to the controller's loopback port; the answers go back wrapped, through
// the name server. Each calling node and port gets its own socket towards the controller, so the
// controller answers each caller apart.

#include <cstdint>
#include <memory>
#include <string>

namespace fieldsim {

constexpr uint32_t kNetCtlVirtualPort = 10;

class NetCtlCloudLink {
public:
    virtual ~NetCtlCloudLink() = default;
    // Datagrams handed over in each direction so far.
    virtual uint32_t Forwarded() const = 0;
    virtual uint32_t Answered() const = 0;
    virtual void Stop() = 0;
};

// Null with `error` when the sockets cannot be made.
std::unique_ptr<NetCtlCloudLink> StartNetCtlCloudLink(const std::string& nodeName, uint16_t nameServerPort,
                                                      uint16_t controllerPort, std::string* error);

}  // namespace fieldsim
