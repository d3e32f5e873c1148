// The two ways of reaching a remote controller's server: straight to its host and port after an
// identification query, or through the cloud relay, which is told the controller's name first.

#include <cstdio>
#include <cstring>
#include <memory>

#include "cloud/clients/CloudIdClient.h"
#include "network_controller/ControllerRTRemote.h"
#include "network_controller/RemoteCommandIds.h"
#include "tools/tools_src/PeerText.h"
#include "transports/sockets/qdNetInterface.h"

namespace {

// Longest wait, in Connect through the relay, for the answer to the controller name; without a
// complete answer by then the connect fails.
constexpr uint32_t kRelayAnswerWaitMs = 5000;

// One identification query over a new UDP socket of any local port.
bool Identify(const std::string& host, uint16_t port, uint32_t* version) {
    const char* err = nullptr;
    qdUdp* udp = CreateqdUdp(0, &err);
    if (!udp) return false;
    // The query's own error text stays local: callers get only true or false and word their own
    // message with host and port.
    return QueryIdServer(host.c_str(), port, version, &err, nullptr, udp);
}

}  // namespace

ControllerRTRemoteDirect::ControllerRTRemoteDirect(const char* host, uint16_t port, const char* password,
                                                   RemoteControllerSettings settings)
    : ControllerRTRemote(std::move(settings)), host_(host ? host : ""), port_(port) {
    SetPasswordKept(password ? password : "");
}

// Asks the server for its version first and opens the socket only when that version is accepted.
// The connection state ends as 1 on success and as 0 on each failure.
bool ControllerRTRemoteDirect::Connect(const char** err) {
    uint32_t version = 0;
    if (!Identify(host_, port_, &version)) {
        // The text is kept in the member because the caller reads it through *err after this call
        // has returned; the next failure writes over it.
        std::snprintf(error_, sizeof error_, "(%s:%d) NC Server Not Responding", host_.c_str(), port_);
        *err = error_;
        SetConnState(0);
        return false;
    }
    SetServerVersion(static_cast<int32_t>(version));
    // The comparison is unsigned, so a version of 0xFFFFFFFF is refused here; as int32_t it would
    // be -1 and pass.
    if (version >= static_cast<uint32_t>(kRcFirstRefusedVersion)) {
        std::snprintf(error_, sizeof error_, "New server version not support by this version of %s",
                      Settings().applicationName.c_str());
        *err = error_;
        SetConnState(0);
        return false;
    }
    SHPSocket* socket = CreateSHPSocket(host_.c_str(), port_);
    if (!socket) {
        SetConnState(0);
        return false;
    }
    InstallClient(socket, Password());
    SetConnState(1);
    return true;
}

ControllerRTRemoteViaCloud::ControllerRTRemoteViaCloud(const char* cloudName, const char* password,
                                                       RemoteControllerSettings settings)
    : ControllerRTRemote(std::move(settings)), cloudName_(cloudName ? cloudName : "") {
    SetPasswordKept(password ? password : "");
}

bool ControllerRTRemoteViaCloud::Connect(const char** err) {
    // Set before the first step, so the failure returns below need not reset it.
    SetConnState(0);
    const std::string& host = Settings().relayHost;
    const uint16_t port = Settings().relayPort;
    // The version from this query is not compared with anything; the one that decides comes with
    // the answer to the controller name.
    uint32_t unused = 0;
    if (!Identify(host, port, &unused)) {
        std::snprintf(error_, sizeof error_, "(%s:%d) Cloud Server Not Available", host.c_str(), port);
        *err = error_;
        return false;
    }
    // Owned here until the version is accepted, so each early return below deletes the socket.
    std::unique_ptr<SHPSocket> socket(CreateSHPSocket(host.c_str(), port));
    if (!socket) return false;
    const char* sendErr = nullptr;
    // The length counts the closing zero byte: a name of 5 characters goes out as 6 bytes.
    socket->SendFrame(kRcSendControllerName, static_cast<uint32_t>(cloudName_.size() + 1), cloudName_.c_str(),
                      static_cast<uint32_t>(cloudName_.size() + 1), &sendErr);
    std::unique_ptr<SHPResult> answer(socket->Receive(kRelayAnswerWaitMs));
    if (!answer || answer->Status() != kSHPComplete) {
        std::snprintf(error_, sizeof error_, "%s waiting for server name.",
                      answer ? answer->ErrorText() : "no answer");
        *err = error_;
        return false;
    }
    const auto* payload = reinterpret_cast<const char*>(answer->Data());
    const uint32_t size = answer->PayloadSize();
    // Tested before the type and size check, so a refusal shows the text that came with it and not
    // the general error.
    if (answer->Type() == kRelayRefused) {
        std::snprintf(error_, sizeof error_, "Server Error:%s", PeerText(payload, size).c_str());
        *err = error_;
        return false;
    }
    if (answer->Type() != kRelayServerVersion || size < 4) {
        std::snprintf(error_, sizeof error_, "Unknown Error Connecting to Cloud");
        *err = error_;
        return false;
    }
    uint32_t version = 0;
    // The size test above guarantees these 4 bytes, and memcpy does not need the payload to be
    // aligned.
    std::memcpy(&version, payload, 4);
    SetServerVersion(static_cast<int32_t>(version));
    if (version >= static_cast<uint32_t>(kRcFirstRefusedVersion)) {
        std::snprintf(error_, sizeof error_, "New server version not support by this version of %s",
                      Settings().applicationName.c_str());
        *err = error_;
        return false;
    }
    // Ownership leaves the unique_ptr here; otherwise the installed socket would be deleted on
    // return.
    InstallClient(socket.release(), Password());
    SetConnState(1);
    return true;
}
