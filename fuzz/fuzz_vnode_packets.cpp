// Virtual-node packets as a manager receives them: the first input byte picks the sender (the name
// server, a node it paired, or a stranger), the rest is the datagram. Relay payloads reach a port.

#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzReach.h"
#include "fuzz/NullUdp.h"
#include "transports/virtual_nodes/VNodeMgr.h"

namespace {

// Sends datagrams to one virtual-node manager that lives as long as the process, over an interface
// whose sockets are NullUdp objects. Setup installs the interface, builds manager, client and
// port, then delivers two opening datagrams. Each input follows under one of three sender
// addresses, and payloads that come out of the port end in Reader, which reads them whole. Since
// the setup is static, state left by one input is still there for the next.
class NoNetwork : public BLANKqdNetInterface {
public:
    qdUdp* UdpCreate(const char**, const char*, uint16_t) override { return new NullUdp; }
};

class Reader : public qdUdpReceiver {
public:
    void Receive(const uint8_t* data, int32_t length, const char* node, uint16_t port) override {
        fuzzing::Reached();
        for (int32_t i = 0; i < length; ++i) sum += data[i];
        for (const char* c = node; *c; ++c) sum += static_cast<uint8_t>(*c);
        sum += port;
    }
    void OnError(const char*) override {}
    void OnClosed() override {}
    uint32_t sum = 0;
};

struct Setup {
    Setup() {
        SetCurrentNetInterface(&network);
        manager = new UDPVNodeMgrImpl("127.0.0.1", "UplFuzz", 8160);
        client = new UDPVNodeCliImpl(manager);
        port = client->CreateVPort(5000, 0, nullptr);
        port->SetReceiver(&reader);
        manager->Receive(nullptr, 0, "127.0.0.1", 8160);
        uint8_t packet[kVnSmallPacket];
        VNodePair pair{"Paired", "10.0.0.2", 7000, "10.0.0.3"};
        manager->Receive(packet, WritePair(pair, packet, sizeof packet), "127.0.0.1", 8160);
    }
    NoNetwork network;
    UDPVNodeMgrImpl* manager;
    UDPVNodeCliImpl* client;
    qdUdp* port;
    Reader reader;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup* const setup = new Setup;
    if (size < 1) return 0;
    static const char* const hosts[] = {"127.0.0.1", "10.0.0.2", "10.9.9.9"};
    static const uint16_t ports[] = {8160, 7000, 8160};
    const int sender = data[0] % 3;
    setup->manager->Receive(data + 1, static_cast<int32_t>(size - 1), hosts[sender], ports[sender]);
    return setup->reader.sum == 0xFFFFFFFFu ? 1 : 0;
}
