#pragma once
// Virtual nodes: programs behind different routers exchange datagrams by node name through a name
// server, which relays them and pairs nodes so they can then talk straight to each other. The manager
// offers virtual ports on one UDP socket; the client is what the rest of the program holds.

#include <cstdint>
#include <map>
#include <mutex>

#include "tools/portable/qdErrorHandler.h"
#include "tools/tools_src/ConsoleMsgs.h"
#include "transports/sockets/qdNetInterface.h"
#include "transports/udp_multiframe/UDPSendQueue.h"
#include "transports/virtual_nodes/VNodeHandler.h"
#include "transports/virtual_nodes/VNodeListMgr.h"

// How the manager feeds a virtual port.
class UDPVNodeReceiver {
public:
    virtual ~UDPVNodeReceiver() = default;
    virtual void Receive(const uint8_t* data, int32_t length, const char* node, uint32_t port) = 0;
    virtual void OnError(const char* text) = 0;
    virtual void OnClosed() = 0;
};

class UDPVNodeMgr {
public:
    virtual ~UDPVNodeMgr() = default;
    virtual bool Open(const char** error) = 0;
    virtual bool AssignVport(uint32_t port, UDPVNodeReceiver* receiver, const char** error) = 0;
    virtual void ReleaseVport(uint32_t port) = 0;
    virtual bool SendRelayed(const uint8_t* data, int32_t length, const char* node, uint32_t port,
                             uint32_t fromPort, const char** error) = 0;
    virtual bool Send(const uint8_t* data, int32_t length, const char* node, uint32_t port, uint32_t fromPort,
                      const char** error) = 0;
    virtual bool PairWith(const char* node, const char** error) = 0;
    virtual bool GetAddressText(char* out, int32_t size) = 0;
    virtual bool IsRelayHost(const char* node) = 0;
};

class UDPVNodeMgrImpl : public UDPVNodeMgr, public qdUdpReceiver, public qdErrorHandler, public ConsoleMsgs {
public:
    // Opens nothing: the first operation that needs the socket makes it.
    UDPVNodeMgrImpl(const char* nameServerHost, const char* nodeName,
                    uint16_t nameServerPort = kVnNameServerPort);
    ~UDPVNodeMgrImpl() override;

    bool Open(const char** error) override;
    bool AssignVport(uint32_t port, UDPVNodeReceiver* receiver, const char** error) override;
    void ReleaseVport(uint32_t port) override;
    bool SendRelayed(const uint8_t* data, int32_t length, const char* node, uint32_t port, uint32_t fromPort,
                     const char** error) override;
    bool Send(const uint8_t* data, int32_t length, const char* node, uint32_t port, uint32_t fromPort,
              const char** error) override;
    bool PairWith(const char* node, const char** error) override;
    bool GetAddressText(char* out, int32_t size) override;
    bool IsRelayHost(const char* node) override;

    void Receive(const uint8_t* data, int32_t length, const char* fromHost, uint16_t fromPort) override;
    void OnError(const char* text) override;
    void OnClosed() override;

    // The local port of the manager's socket (0 before it opens).
    uint16_t SocketPort();
    // The paired nodes, for diagnostics.
    void ListNodes(std::vector<VNodeListEntry>* entries);

private:
    struct Links {
        RefHolder<qdUdp> socket;
        RefHolder<UDPSendQueue> queue;
        RefHolder<UDPVNodeListMgrImpl> list;
    };
    Links CurrentLinks();
    bool FromNameServer(const char* host, uint16_t port) const;
    bool SendToNameServer(const uint8_t* packet, int32_t length, const char** error);
    int32_t BuildRelay(const uint8_t* data, int32_t length, const char* node, uint32_t port,
                       uint32_t fromPort, uint8_t* packet, const char** error);
    void DeliverRelay(const uint8_t* data, int32_t length, const char* fromHost, uint16_t fromPort,
                      UDPVNodeListMgrImpl& list);
    void ReplyTo(const char* host, uint16_t port, const uint8_t* packet, int32_t length, UDPSendQueue& queue);
    // Takes the links out (the manager is then not opened).
    Links TakeLinks();
    Links TakeClosedLinks();
    void ReleaseLinks(Links& links);

    // Serialises opening; linksLock_ guards the socket, the queue, the list and the opened flag.
    std::mutex openLock_;
    std::mutex linksLock_;
    bool opened_ = false;
    char nameServerHost_[256] = {};
    uint32_t nameServerPort_;
    char nameServerDotted_[32] = {};
    char nodeName_[64] = {};
    std::mutex addressLock_;
    char addressText_[32] = "0.0.0.0";
    UDPVNodeHandler nameServer_{true};
    RefHolder<UDPVNodeListMgrImpl> list_;
    std::map<uint32_t, UDPVNodeReceiver*> ports_;
    RefHolder<qdSmpLock> portLock_;
    RefHolder<qdUdp> socket_;
    RefHolder<UDPSendQueue> queue_;
    // Links of a socket that reported itself closed, released by the next open or the destructor
    // (never on the socket's own thread).
    Links closed_;
};

class UDPVNodeCli {
public:
    virtual ~UDPVNodeCli() = default;
    virtual bool PairWith(const char* node, const char** error) = 0;
    // Port 0: the next automatic port. Relayed: every datagram goes through the name server.
    virtual qdUdp* CreateVPort(uint32_t port, uint8_t relayed, const char** error) = 0;
    virtual bool GetAddressText(char* out, int32_t size) = 0;
};

// The client until start-up installs the real one.
class UDPVNodeCliDmy : public UDPVNodeCli {
public:
    bool PairWith(const char* node, const char** error) override;
    qdUdp* CreateVPort(uint32_t port, uint8_t relayed, const char** error) override;
    bool GetAddressText(char* out, int32_t size) override;
};

constexpr uint32_t kVnFirstAutoPort = 5000;
constexpr uint32_t kVnAutoPortEnd = 32001;

class UDPVNodeCliImpl : public UDPVNodeCli, public qdErrorHandler {
public:
    // Adopts the manager.
    explicit UDPVNodeCliImpl(UDPVNodeMgr* manager);
    bool PairWith(const char* node, const char** error) override;
    qdUdp* CreateVPort(uint32_t port, uint8_t relayed, const char** error) override;
    bool GetAddressText(char* out, int32_t size) override;
    UDPVNodeMgr* Manager() const { return manager_.Get(); }

private:
    RefHolder<UDPVNodeMgr> manager_;
    std::mutex portLock_;
    uint32_t nextPort_ = kVnFirstAutoPort;
};

// The process-wide virtual-node client (a UDPVNodeCliDmy until start-up installs another).
UDPVNodeCli* CurrentVNodeCli();
// Stores the client and returns the previous one.
UDPVNodeCli* SetCurrentVNodeCli(UDPVNodeCli* client);
// The start-up step: a manager for the name server and node name, its client kept for the life of the
// process and made the current one. The manager opens on the first virtual-port request.
void InstallVNodeClient(const char* nameServerHost, const char* nodeName);
