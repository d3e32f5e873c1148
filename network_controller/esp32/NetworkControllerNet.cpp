/*
 * Carries Modbus requests to devices behind a network controller, which is reached by UDP on the
 * local network or through a cloud relay. Prepare and Exchange both go through Connect, which puts
 * a fresh transport into intf_ and probes the controller; net_ then sends its requests over that
 * same intf_. Configure only stores settings and clears connected_, so the next request does the
 * reconnecting. Configure, Prepare, Exchange and Close hold lock_ while they work; it is
 * recursive, so a caller that already took it through Lock() can still call them.
 */
#include "network_controller/esp32/NetworkControllerNet.h"

#include "device_access/StoppableNet.h"
#include "network_controller/esp32/DEV32Net.h"
#include "network_controller/esp32/Dev32Commands.h"
#include "tools/tools_src/TextBasics.h"
#include "transports/sockets/qdNetInterface.h"
#include "transports/udp_multiframe/UDPMulti.h"
#include "transports/virtual_nodes/VNodeMgr.h"

namespace {

// Raises only an ASCII a to z in first place, so "device 5" becomes "Device 5"; an empty text or
// one starting with a digit comes back as it is.
std::string Capitalized(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

}  // namespace

// The tests run from the nearest failure outward: a silent controller first, then a silent device,
// then another error reply. With address 5 and the line time-out reply the result starts "Device 5
// did not answer", followed by `who` in lower case, as it stands inside the sentence.
std::string ControllerFailureText(const std::string& who, int32_t address, bool timedOut,
                                  const std::string& errorReply, const std::string& text) {
    const std::string device = "device " + std::to_string(address);
    if (timedOut) return Capitalized(who) + " did not answer in time (" + text + ")";
    // Tested ahead of the general error reply below, because this one reply means that the
    // controller did its part and the device stayed silent.
    if (errorReply == kControllerLineTimeout)
        return Capitalized(device) + " did not answer " + who + " (" + text + ")";
    if (!errorReply.empty()) return Capitalized(who) + " could not ask " + device + " (" + text + ")";
    return text;
}

// net_ is given the address of intf_, so intf_ must stay declared before net_ in the class: it is
// then constructed first and destroyed last.
NetworkControllerNet::NetworkControllerNet() : net_(&intf_) {}

NetworkControllerNet::~NetworkControllerNet() {
    Close();
}

// Null texts count as empty. Unchanged settings return early and keep the connection, so this can
// be called before each request at no cost.
void NetworkControllerNet::Configure(const char* address, uint32_t port, const char* password,
                                     const char* connectName, uint8_t viaCloud) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    const std::string newAddress = address ? address : "";
    const std::string newPassword = password ? password : "";
    const std::string newConnectName = connectName ? connectName : "";
    // All five settings are compared, including those the current mode does not use: a new connect
    // name forces a reconnect even while viaCloud is 0.
    if (newAddress == address_ && port == port_ && newPassword == password_ &&
        newConnectName == connectName_ && viaCloud == viaCloud_)
        return;
    address_ = newAddress;
    password_ = newPassword;
    connectName_ = newConnectName;
    port_ = port;
    viaCloud_ = viaCloud;
    // Describe() hands out a pointer into this string, so a pointer kept from before a change of
    // settings may no longer be valid.
    description_ = viaCloud_ ? connectName_ : address_;
    who_ = viaCloud_ ? "the network controller " + connectName_ : "the network controller at " + address_;
    // The old transport stays in intf_ until the next Connect replaces it or Close removes it.
    connected_ = false;
}

// The callers hold lock_. Once connected this returns at once without another probe, even with
// `stop` set; a later time-out in Exchange leaves connected_ as it is.
bool NetworkControllerNet::Connect(WaitableEvent* stop, std::string* error) {
    if (connected_) return true;
    if (StopIsSet(stop)) {
        *error = kStoppedNotSentText;
        return false;
    }
    if (viaCloud_) return ConnectThroughCloud(stop, error);
    if (IsBlankText(address_.c_str())) {
        *error = "No network controller address: enter its address or use Find";
        return false;
    }
    // Checked on the full 32 bits before the cast to 16 bits below, which would turn 70000 into
    // port 4464.
    if (port_ == 0 || port_ > 65535) {
        *error = "Network controller port " + std::to_string(port_) + " is outside 1 to 65535";
        return false;
    }
    const char* socketError = nullptr;
    qdUdp* socket = CreateqdUdp(0, &socketError);
    if (!socket) {
        *error = std::string("Cannot open a UDP socket: ") + (socketError ? socketError : "");
        return false;
    }
    intf_.SetTransport(CreateDEV32Net(address_.c_str(), static_cast<uint16_t>(port_),
                                      new UDPMultiImpl(socket, kUdpmLargeClass, 0, "UP:Local"),
                                      password_.c_str(), 0));
    return Probe("The network controller at " + address_ + " port " + std::to_string(port_),
                 "check its address and port, and that the password set here is its password", stop, error);
}

// A controller that does not answer, or that the password does not open, would otherwise show only
// as a time-out of every device behind it.
bool NetworkControllerNet::Probe(const std::string& who, const std::string& what, WaitableEvent* stop,
                                 std::string* error) {
    const char* probeError = nullptr;
    if (!intf_.ProbeAlive(stop, &probeError)) {
        *error = who + " does not answer (" + (probeError ? probeError : "") + "): " + what;
        // Without a transport and with connected_ still false, the next request starts over with a
        // new socket or virtual port and a new probe.
        intf_.SetTransport(nullptr);
        return false;
    }
    // The one place that sets connected_, so a request reaches a device only after a successful
    // probe.
    connected_ = true;
    return true;
}

// The relay counterpart of the local half of Connect, which has already looked at `stop`. address_
// and port_ play no part here.
bool NetworkControllerNet::ConnectThroughCloud(WaitableEvent* stop, std::string* error) {
    if (IsBlankText(connectName_.c_str())) {
        *error = "No network controller connect name: enter the name it has at the cloud relay";
        return false;
    }
    const char* relayError = nullptr;
    qdUdp* vport = CurrentVNodeCli()->CreateVPort(0, 0, &relayError);
    if (!vport) {
        *error = std::string("Cannot reach the cloud relay: ") +
                 (relayError ? relayError : "no virtual port") +
                 "; check the name server host in the cloud settings";
        return false;
    }
    // Through the relay the controller is its connect name, on its virtual port.
    intf_.SetTransport(CreateDEV32Net(connectName_.c_str(), kControllerVirtualPort,
                                      new UDPMultiImpl(vport, kUdpmLargeClass, 0, "UP:Cld"),
                                      password_.c_str(), 1));
    return Probe("The network controller " + connectName_ + " through the cloud relay",
                 "check its connect name, and that the password set here is its password", stop, error);
}

// Returns nullptr both when the request may go out and when a stop ended the attempt, so the
// caller has to look at `stop` itself to tell them apart.
MBResult* NetworkControllerNet::Prepare(const PendingRequest& request, WaitableEvent* stop) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    std::string error;
    if (!Connect(stop, &error))
        return StopIsSet(stop) ? nullptr : new MBResultError(kMBNotSent, error.c_str());
    // A late answer the device may still send is waited out here, where a stop ends the wait.
    const char* err = nullptr;
    // Address 0 is the Modbus broadcast, which gets no answer, so none can be owed. What the wait
    // reports in `err` is not passed on.
    if (stop && request.address > 0)
        intf_.WaitOutOwedAnswer(dev32::kBlocksDoMbTransaction, request.address, stop, &err);
    return nullptr;
}

MBResult* NetworkControllerNet::Exchange(int32_t address, const uint8_t* pdu, int32_t length,
                                         uint8_t expectReply, int32_t timeoutMs) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    std::string error;
    // After Prepare this normally returns at once. Without it, or after a Configure in between,
    // the connection is made here, with no stop to end the probe early.
    if (!Connect(nullptr, &error)) return new MBResultError(kMBNotSent, error.c_str());
    MBResult* result = net_.Transact(address, pdu, length, expectReply, timeoutMs);
    // A failed command of the interface names the command: the line says what happened, in words.
    if (result == nullptr || (result->Status() != kMBTimeout && result->Status() != kMBError)) return result;
    const std::string text = ControllerFailureText(who_, address, result->Status() == kMBTimeout,
                                                   intf_.LastErrorReply(), result->ErrorText());
    // Status and text are taken out before the old result is deleted. The status is kept, so
    // callers still tell a time-out from an error.
    const int32_t status = result->Status();
    delete result;
    return new MBResultError(status, text.c_str());
}

// The settings stay, so a request after Close connects again.
void NetworkControllerNet::Close() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    intf_.SetTransport(nullptr);
    connected_ = false;
}
