// The virtual port a user holds: a qdUdp whose sends go to the manager by node name and virtual port,
// and which the manager feeds with the payloads of relay packets for its port number.

#include <atomic>

#include "tools/tools_src/TextBasics.h"
#include "transports/virtual_nodes/VNodeMgr.h"

namespace {

// Holds the manager without owning it, so the manager has to outlive the port. The port is
// registered before its user can set a receiver; until then, whatever the manager delivers is
// dropped.
class UDPVNodeRelayImpl : public qdUdp, public UDPVNodeReceiver {
public:
    UDPVNodeRelayImpl(UDPVNodeMgr* manager, uint32_t port, uint8_t relayed)
        : manager_(manager), port_(port), relayed_(relayed != 0) {}
    // ReleaseVport goes by number alone, so a refused port must not call it: that would name a
    // number held by another port.
    ~UDPVNodeRelayImpl() override {
        if (accepted_) manager_->ReleaseVport(port_);
    }

    void Accepted() { accepted_ = true; }

    bool Send(const uint8_t* data, int32_t length, const char* node, uint16_t port,
              const char** error) override {
        // Port 37768 (0x9388) has the flag bit set: stripping it gives virtual port 5000, and the
        // datagram is relayed even when relayed_ is false.
        const uint32_t destination = port & ~kVnRelayedPortBit;
        // An answer to a datagram that came through the name server goes back the same way.
        if (relayed_ || (port & kVnRelayedPortBit)) {
            return manager_->SendRelayed(data, length, node, destination, port_, error);
        }
        return manager_->Send(data, length, node, destination, port_, error);
    }
    void SetReceiver(qdUdpReceiver* receiver) override { receiver_.store(receiver); }
    bool IsRelayHost(const char* node) override { return manager_->IsRelayHost(node); }
    uint16_t Port() const override { return static_cast<uint16_t>(port_); }

    void Receive(const uint8_t* data, int32_t length, const char* node, uint32_t port) override {
        // Loaded once, so the null test and the call use the same pointer even if SetReceiver runs
        // in between. The cast to 16 bits keeps the relayed bit, which Send needs to route an
        // answer.
        if (qdUdpReceiver* receiver = receiver_.load()) {
            receiver->Receive(data, length, node, static_cast<uint16_t>(port));
        }
    }
    void OnError(const char* text) override {
        if (qdUdpReceiver* receiver = receiver_.load()) receiver->OnError(text);
    }
    void OnClosed() override {
        if (qdUdpReceiver* receiver = receiver_.load()) receiver->OnClosed();
    }

private:
    UDPVNodeMgr* manager_;
    uint32_t port_;
    bool relayed_;
    bool accepted_ = false;
    std::atomic<qdUdpReceiver*> receiver_{nullptr};
};

UDPVNodeCliDmy g_dummyClient;
// Never null: SetCurrentVNodeCli puts the dummy in place of a null client, so callers may use the
// current client without a test.
std::atomic<UDPVNodeCli*> g_currentClient{&g_dummyClient};

}  // namespace

bool UDPVNodeCliDmy::PairWith(const char*, const char** error) {
    if (error) *error = "UDPVNodeMgr Not Init";
    return false;
}

qdUdp* UDPVNodeCliDmy::CreateVPort(uint32_t, uint8_t, const char** error) {
    if (error) *error = "UDPVNodeMgr Not Init";
    return nullptr;
}

bool UDPVNodeCliDmy::GetAddressText(char* out, int32_t size) {
    if (out && size > 0) CopyText(out, static_cast<size_t>(size), "0.0.0.0");
    return false;
}

UDPVNodeCliImpl::UDPVNodeCliImpl(UDPVNodeMgr* manager) : manager_(manager) {}

bool UDPVNodeCliImpl::PairWith(const char* node, const char** error) {
    return manager_->PairWith(node, error);
}

bool UDPVNodeCliImpl::GetAddressText(char* out, int32_t size) {
    return manager_->GetAddressText(out, size);
}

qdUdp* UDPVNodeCliImpl::CreateVPort(uint32_t port, uint8_t relayed, const char** error) {
    // Held from Open to AssignVport, so two callers cannot draw the same automatic number at once.
    std::lock_guard<std::mutex> guard(portLock_);
    const char* failure = nullptr;
    // Opening comes before the number is drawn, so a failed open uses up no automatic port, and a
    // request for port 0 is reported as port 0.
    if (!manager_->Open(&failure)) {
        if (error) *error = FormatErrorText("Err(%s) Creating VUDP Port(%u)", failure, port);
        return nullptr;
    }
    if (port == 0) {
        // Once 32000 is handed out, nextPort_ is 32001 and the following request starts again at
        // 5000. The range stays below 0x8000, which leaves the relayed bit free. A number is spent
        // even if AssignVport then refuses it.
        port = nextPort_ < kVnAutoPortEnd ? nextPort_ : kVnFirstAutoPort;
        nextPort_ = port + 1;
    }
    auto* vport = new UDPVNodeRelayImpl(manager_.Get(), port, relayed);
    if (!manager_->AssignVport(port, vport, &failure)) {
        if (error) *error = FormatErrorText("Err(%s) Creating VUDP Port(%u)", failure, port);
        delete vport;  // never accepted: the port stays with its owner
        return nullptr;
    }
    vport->Accepted();
    return vport;
}

UDPVNodeCli* CurrentVNodeCli() {
    return g_currentClient.load();
}

UDPVNodeCli* SetCurrentVNodeCli(UDPVNodeCli* client) {
    // The previous client is handed back, not deleted; it may be the static dummy, which must not
    // be deleted.
    return g_currentClient.exchange(client ? client : &g_dummyClient);
}

void InstallVNodeClient(const char* nameServerHost, const char* nodeName) {
    // Kept for the life of the process: virtual ports may be held until it ends.
    static RefHolder<UDPVNodeCli> processClient;
    RefHolder<UDPVNodeCli> client(new UDPVNodeCliImpl(new UDPVNodeMgrImpl(nameServerHost, nodeName)));
    SetCurrentVNodeCli(client.Get());
    processClient = client;
}
