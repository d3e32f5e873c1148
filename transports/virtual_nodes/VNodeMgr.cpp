/*
 * Carries datagrams between virtual ports on named nodes, straight to a paired node that is alive
 * and otherwise through the name server. The first use opens a socket, a send queue and a node
 * table, which are kept and replaced together as Links. Callers work on a copy of the Links, so a
 * close on the socket's thread cannot take them away in mid-call. Receive runs on the socket's
 * thread, sorts datagrams by their first byte and feeds both the table and the assigned ports.
 * openLock_ is taken before linksLock_, and linksLock_ is never held while links are released.
 */
#include "transports/virtual_nodes/VNodeMgr.h"

#include <atomic>
#include <cstring>
#include <memory>

#include "tools/tools_src/TextBasics.h"
#include "transports/sockets/TcpAddress.h"

namespace {

// Counts attempts over all managers in the process, so the log lines of one attempt share a
// number.
std::atomic<int32_t> g_openings{0};

bool Fail(const char** error, const char* text) {
    if (error) *error = text;
    return false;
}

}  // namespace

UDPVNodeMgrImpl::UDPVNodeMgrImpl(const char* nameServerHost, const char* nodeName, uint16_t nameServerPort)
    : ConsoleMsgs("UDPVNodeMgr"), nameServerPort_(nameServerPort), portLock_(CreateqdSmpLock()) {
    CopyText(nameServerHost_, nameServerHost);
    CopyText(nodeName_, nodeName);
}

// Links set aside by OnClosed are released here as well, in case no later Open has done it.
UDPVNodeMgrImpl::~UDPVNodeMgrImpl() {
    Links links = TakeLinks();
    ReleaseLinks(links);
    Links closed = TakeClosedLinks();
    ReleaseLinks(closed);
}

UDPVNodeMgrImpl::Links UDPVNodeMgrImpl::TakeClosedLinks() {
    Links links;
    std::lock_guard<std::mutex> guard(linksLock_);
    std::swap(links, closed_);
    return links;
}

// Empties the members under the lock and leaves the release to the caller, so from here on
// CurrentLinks returns empty holders.
UDPVNodeMgrImpl::Links UDPVNodeMgrImpl::TakeLinks() {
    Links links;
    std::lock_guard<std::mutex> guard(linksLock_);
    links.socket.Swap(socket_);
    links.queue.Swap(queue_);
    links.list.Swap(list_);
    opened_ = false;
    return links;
}

// Must run without linksLock_ and not on the socket's thread: clearing the receiver waits for a
// delivery in progress, and that delivery may itself be waiting for linksLock_ in CurrentLinks.
void UDPVNodeMgrImpl::ReleaseLinks(Links& links) {
    // The receive thread goes first, then the timers that send through the queue, then the queue.
    if (links.socket) links.socket->SetReceiver(nullptr);
    nameServer_.Reset();
    links.list.Release();
    links.queue.Release();
    links.socket.Release();
}

// All three are copied together because the list points to the queue and the queue to the socket
// without owning them.
UDPVNodeMgrImpl::Links UDPVNodeMgrImpl::CurrentLinks() {
    std::lock_guard<std::mutex> guard(linksLock_);
    return Links{socket_, queue_, list_};
}

// Concurrent callers wait on openLock_, so only one of them builds the links and the others find
// opened_ set. A failed attempt leaves opened_ false, and the next call tries again from the
// start.
bool UDPVNodeMgrImpl::Open(const char** error) {
    std::lock_guard<std::mutex> opening(openLock_);
    {
        std::lock_guard<std::mutex> guard(linksLock_);
        if (opened_) return true;
    }
    // Left over from a socket that closed by itself; released before a new one is made.
    Links closed = TakeClosedLinks();
    ReleaseLinks(closed);
    const int32_t n = g_openings.fetch_add(1);
    Print(kConsoleInfo, "Opening %d", n);
    const char* failure = nullptr;
    RefHolder<qdUdp> socket(CurrentNetInterface()->UdpCreate(&failure, "UDPVNodeMgr", 0));
    if (!socket) {
        Print(kConsoleWarning, "UDPCreate Error(%s) %d", failure, n);
        return Fail(error, FormatErrorText("%s", failure ? failure : ""));
    }
    std::unique_ptr<TCPAddress> address(
        CreateTCPAddress(nameServerHost_, static_cast<uint16_t>(nameServerPort_), 1));
    if (!address->IsValid(&failure)) {
        Print(kConsoleWarning, "ResolveIPAddress Error(%s) %d (%s)", "can't resolve nameserver hostname", n,
              nameServerHost_);
        // The socket and its receive thread go with the failed attempt.
        return Fail(error, "can't resolve nameserver hostname");
    }
    // FromNameServer reads this on the receive thread without a lock, so it has to be written
    // before the receiver is attached.
    CopyText(nameServerDotted_, address->DottedText());
    RefHolder<UDPSendQueue> queue(new UDPSendQueueImpl(socket.Get()));
    RefHolder<UDPVNodeListMgrImpl> list(new UDPVNodeListMgrImpl(nodeName_, queue.Get()));
    {
        std::lock_guard<std::mutex> guard(linksLock_);
        // Published before the receiver is attached, because Receive drops whatever arrives while
        // the list or the queue is missing.
        socket_ = socket;
        queue_ = queue;
        list_ = list;
        opened_ = true;
    }
    socket->SetReceiver(this);
    const VNodeAddress nameServer{{}, nameServerPort_};
    VNodeAddress at = nameServer;
    CopyText(at.text, nameServerDotted_);
    // Comes after SetReceiver, so an answer to the first keep-alive finds a receiver. The name
    // server has one address, which serves as both.
    nameServer_.Start(nodeName_, at, at, queue.Get());
    Print(kConsoleInfo, "Opened %d", n);
    return true;
}

bool UDPVNodeMgrImpl::AssignVport(uint32_t port, UDPVNodeReceiver* receiver, const char** error) {
    if (!Open(error)) return false;
    qdLockGuard guard(portLock_.Get());
    // A port belongs to its first receiver until it is released or the socket closes. The receiver
    // is not owned.
    if (ports_.count(port)) return Fail(error, "Vport already assigned");
    ports_[port] = receiver;
    return true;
}

// DeliverRelay calls receivers with portLock_ held, so this waits for a delivery on another
// thread, and the receiver is not called for this port afterwards.
void UDPVNodeMgrImpl::ReleaseVport(uint32_t port) {
    qdLockGuard guard(portLock_.Get());
    ports_.erase(port);
}

// Returns the packet's length, or 0 with the error set. The buffer must hold kVnLargePacket bytes;
// an empty payload passes the length check.
int32_t UDPVNodeMgrImpl::BuildRelay(const uint8_t* data, int32_t length, const char* node, uint32_t port,
                                    uint32_t fromPort, uint8_t* packet, const char** error) {
    if (length > kVnMaxPayload || length < 0) {
        Fail(error, "Send buffer too large");
        return 0;
    }
    const int32_t packetLength =
        WriteRelay(nodeName_, fromPort, node, port, data, length, packet, kVnLargePacket);
    // Names and payload that together do not fit one packet are refused rather than cut.
    if (packetLength == 0) Fail(error, "Send buffer too large");
    return packetLength;
}

// Goes through the handler, so it fails once the name server has been silent for 60 s, even though
// keep-alives to it go on.
bool UDPVNodeMgrImpl::SendToNameServer(const uint8_t* packet, int32_t length, const char** error) {
    return nameServer_.Send(packet, length, error);
}

bool UDPVNodeMgrImpl::SendRelayed(const uint8_t* data, int32_t length, const char* node, uint32_t port,
                                  uint32_t fromPort, const char** error) {
    if (!Open(error)) return false;
    uint8_t packet[kVnLargePacket];
    // Always takes the way through the name server and asks for no pairing; the bit in the source
    // port marks the datagram as sent this way.
    const int32_t packetLength =
        BuildRelay(data, length, node, port, fromPort | kVnRelayedPortBit, packet, error);
    return packetLength > 0 && SendToNameServer(packet, packetLength, error);
}

// Picks one of three routes for the same packet: directly to a live node, through the name server
// for a node that is listed but pending or dead, and through the name server with a pair request
// for an unlisted one. After a pairing, datagrams therefore keep going through the name server
// until the node is first heard.
bool UDPVNodeMgrImpl::Send(const uint8_t* data, int32_t length, const char* node, uint32_t port,
                           uint32_t fromPort, const char** error) {
    if (!Open(error)) return false;
    uint8_t packet[kVnLargePacket];
    const int32_t packetLength = BuildRelay(data, length, node, port, fromPort, packet, error);
    if (packetLength == 0) return false;
    Links links = CurrentLinks();
    if (!links.list) return Fail(error, "Not Initialized");
    VNodeInfo info{};
    // No error text is asked for, since an unlisted node is a normal case here.
    if (links.list->GetInfo(&info, node, nullptr)) {
        if (AgeOf(info, ActiveClock().NowFileTime()) == kVnAlive) {
            return links.list->SendTo(node, packet, packetLength, error);
        }
        return SendToNameServer(packet, packetLength, error);
    }
    if (!SendToNameServer(packet, packetLength, error)) return false;
    PairWith(node, nullptr);  // the datagram went out; a failed pair request only delays the direct path
    return true;
}

// True means only that the request was queued. The node is listed later, when the name server's
// pair message reaches Receive.
bool UDPVNodeMgrImpl::PairWith(const char* node, const char** error) {
    if (!Open(error)) return false;
    uint8_t packet[kVnSmallPacket];
    const int32_t length = WritePairRequest(nodeName_, node, packet, sizeof packet);
    if (length == 0) return Fail(error, "Send buffer too large");
    return SendToNameServer(packet, length, error);
}

// The text is copied out whatever the result. A pending name server also gives true, so within the
// first 60 s true does not mean that a registration was acknowledged.
bool UDPVNodeMgrImpl::GetAddressText(char* out, int32_t size) {
    if (out && size > 0) {
        std::lock_guard<std::mutex> guard(addressLock_);
        CopyText(out, static_cast<size_t>(size), addressText_);
    }
    bool opened = false;
    {
        std::lock_guard<std::mutex> guard(linksLock_);
        opened = opened_;
    }
    return opened && nameServer_.Age() != kVnDead;
}

// Unlike the sending methods, this and the next two do not open anything; before the first open
// they answer false, 0 or an unchanged list.
bool UDPVNodeMgrImpl::IsRelayHost(const char* node) {
    Links links = CurrentLinks();
    return links.list && links.list->IsKnownHost(node);
}

uint16_t UDPVNodeMgrImpl::SocketPort() {
    Links links = CurrentLinks();
    return links.socket ? links.socket->Port() : 0;
}

void UDPVNodeMgrImpl::ListNodes(std::vector<VNodeListEntry>* entries) {
    Links links = CurrentLinks();
    if (links.list) links.list->List(entries);
}

bool UDPVNodeMgrImpl::FromNameServer(const char* host, uint16_t port) const {
    return port == nameServerPort_ && std::strcmp(host, nameServerDotted_) == 0;
}

void UDPVNodeMgrImpl::ReplyTo(const char* host, uint16_t port, const uint8_t* packet, int32_t length,
                              UDPSendQueue& queue) {
    // A length of 0 means the writer produced no packet, so nothing is sent.
    if (length > 0) queue.Enqueue(packet, length, host, port, nullptr);
}

void UDPVNodeMgrImpl::DeliverRelay(const uint8_t* data, int32_t length, const char* fromHost,
                                   uint16_t fromPort, UDPVNodeListMgrImpl& list) {
    VNodeRelayHeader header{};
    const uint8_t* payload = nullptr;
    int32_t payloadLength = 0;
    if (!ReadRelay(data, length, &header, &payload, &payloadLength, nullptr)) return;
    // Only the name server relays; a paired node speaks only for itself, from its own address.
    if (!FromNameServer(fromHost, fromPort) && !list.IsNodeAt(header.sourceNode, fromHost, fromPort)) return;
    qdLockGuard guard(portLock_.Get());
    auto found = ports_.find(header.destinationPort);
    // A datagram for a port nobody has assigned is dropped without an answer.
    if (found != ports_.end() && found->second) {
        found->second->Receive(payload, payloadLength, header.sourceNode, header.sourcePort);
    }
}

void UDPVNodeMgrImpl::Receive(const uint8_t* data, int32_t length, const char* fromHost, uint16_t fromPort) {
    Links links = CurrentLinks();
    if (!links.list || !links.queue || !data || length < 1) return;
    const bool fromNameServer = FromNameServer(fromHost, fromPort);
    if (fromNameServer) {
        // Done before the kind is looked at, so any datagram from a partner counts as a sign of
        // life, even one of an unknown kind.
        nameServer_.MarkHeard();
    } else {
        links.list->Heard(fromHost, fromPort);
    }
    // What changes where nodes are reached is taken from the name server only, and only the name
    // server or a paired node is told about the nodes this one knows.
    const bool fromPartner = fromNameServer || links.list->HasNodeAt(fromHost, fromPort);
    switch (data[0]) {
        // The sender was already marked as heard above, so there is nothing left to record.
        case kVnKeepAlive: {
            VNodeKeepAlive keepAlive{};
            ReadKeepAlive(data, length, &keepAlive, nullptr);
            break;
        }
        case kVnRelay:
            DeliverRelay(data, length, fromHost, fromPort, *links.list);
            break;
        case kVnAckRegistration: {
            VNodeText address{};
            if (!fromNameServer || !ReadAckRegistration(data, length, address, nullptr)) break;
            std::lock_guard<std::mutex> guard(addressLock_);
            CopyText(addressText_, address);
            break;
        }
        case kVnPair: {
            VNodePair pair{};
            if (!fromNameServer || !ReadPair(data, length, &pair, nullptr)) break;
            // The port arrives wider than 16 bits and is narrowed when datagrams are sent: 65537
            // would become port 1, so only 1 to 65535 is taken.
            if (pair.port == 0 || pair.port > 0xFFFF || pair.node[0] == 0) break;
            // Dead nodes go first, so the table does not keep nodes that have fallen silent; a
            // later Send to one of them finds it unlisted and asks for pairing again.
            links.list->PurgeDead("");
            VNodeAddress address{{}, pair.port}, second{{}, pair.port};
            CopyText(address.text, pair.address);
            CopyText(second.text, pair.secondAddress);
            // Starts the node as pending and sends it a keep-alive at once. If a live node holds
            // the address, the table stays as it is.
            links.list->AddOrUpdate(pair.node, address, second, nullptr);
            break;
        }
        case kVnListRequest: {
            if (!fromPartner) break;
            std::unique_ptr<NameList> names(links.list->NodeNames());
            std::vector<std::string> list;
            for (int32_t i = 0; i < names->Count(); ++i) list.emplace_back(names->Name(i));
            uint8_t packet[kVnLargePacket];
            ReplyTo(fromHost, fromPort, packet, WriteListReply(list, packet, sizeof packet), *links.queue);
            break;
        }
        case kVnInfoRequest: {
            VNodeInfoRequest request{};
            VNodeInfo info{};
            if (!fromPartner || !ReadInfoRequest(data, length, &request, nullptr)) break;
            // A request for an unlisted node gets no reply.
            if (!links.list->GetInfo(&info, request.wanted, nullptr)) break;
            uint8_t packet[kVnSmallPacket];
            ReplyTo(fromHost, fromPort, packet, WriteInfoReply(info, packet, sizeof packet), *links.queue);
            break;
        }
        default:
            break;
    }
}

void UDPVNodeMgrImpl::OnError(const char* text) {
    qdLockGuard guard(portLock_.Get());
    for (auto& [port, receiver] : ports_) {
        if (receiver) receiver->OnError(text);
    }
}

void UDPVNodeMgrImpl::OnClosed() {
    {
        qdLockGuard guard(portLock_.Get());
        for (auto& [port, receiver] : ports_) {
            if (receiver) receiver->OnClosed();
        }
        // Ports do not survive a close: each user has to assign its port again, and that call
        // opens a new socket.
        ports_.clear();
    }
    // This runs on the socket's own thread: the links are kept until the next open or the destructor.
    Links links = TakeLinks();
    // The name server's handler is a member and not part of the links, so its timer and its
    // pointer to the old queue are dropped separately.
    nameServer_.Reset();
    std::lock_guard<std::mutex> guard(linksLock_);
    closed_ = links;
}
