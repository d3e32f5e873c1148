/*
 * Connects to an ESP32 controller on first use and hands requests to its command interface.
 * EnsureTransport is the gate: it has BuildTransport make a cloud or a direct UDP transport, then
 * probes the controller until it has answered once. The request methods call it, ignore its result
 * and issue their command anyway, so a caller gets the command's own failure. Commands go through
 * the one shared interface_, whose stored replies are copied under its command lock where the
 * caller gets a buffer.
 */
#include "network_controller/esp32/ControllerRTESP.h"

#include <strings.h>

#include <cstring>

#include "network_controller/esp32/DEV32Net.h"
#include "network_controller/esp32/Dev32ReplyCopy.h"
#include "tools/tools_src/TextBasics.h"
#include "transports/sockets/qdNetInterface.h"
#include "transports/udp_multiframe/UDPMulti.h"
#include "transports/virtual_nodes/VNodeMgr.h"

// The interface is declared first in the class and so is built first: modbusNet_ takes a plain
// pointer to it, and childDevs_ one to modbusNet_. Null texts become empty strings.
ControllerRTESP::ControllerRTESP(const char* address, uint32_t port, const char* password, uint8_t viaCloud,
                                 uint8_t hasChildDevs)
    : interface_(std::make_shared<Dev32IntfImpl>()),
      modbusNet_(std::make_shared<ESP32ovNetImpl>(interface_.get())),
      address_(address ? address : ""),
      password_(password ? password : ""),
      port_(port),
      viaCloud_(viaCloud),
      hasChildDevs_(hasChildDevs),
      childDevs_(std::make_unique<ESPChildDevsImpl>(modbusNet_.get())),
      upload_(std::make_shared<EspProgramUpload>(interface_)) {}

// The threads end first (the upload's, then the child jobs'), before what they use goes; the
// interface goes last: it releases the transport, whose receive thread calls into it.
ControllerRTESP::~ControllerRTESP() {
    // A command in progress (an image completes in up to 12 s) ends now, so the threads stop at once.
    interface_->Abort();
    upload_.reset();
    childDevs_.reset();
    modbusNet_.reset();
    interface_->SetTransport(nullptr);
}

// Returns a copy, so the lock is not held while a transport is being created with it.
std::string ControllerRTESP::Password() {
    std::lock_guard<std::mutex> guard(passwordLock_);
    return password_;
}

bool ControllerRTESP::BuildTransport() {
    const char* err = nullptr;
    if (viaCloud_) {
        qdUdp* virtualPort = CurrentVNodeCli()->CreateVPort(0, 0, &err);
        if (!virtualPort) {
            SetError("No virtual port from the cloud relay client: %s", err ? err : "unknown error");
            return false;
        }
        interface_->SetTransport(CreateDEV32Net(address_.c_str(), kEspCloudVirtualPort,
                                                new UDPMultiImpl(virtualPort, kUdpmLargeClass, 0, "OV:Cld"),
                                                Password().c_str(), 1));
        return true;
    }
    // The port is narrowed to 16 bits below, where 65537 would silently become 1. The cloud branch
    // uses a fixed virtual port and never looks at port_.
    if (port_ == 0 || port_ > 65535) {
        SetError("The controller's port %u is outside 1 to 65535: correct it in the controller's settings",
                 port_);
        return false;
    }
    qdUdp* socket = CreateqdUdp(0, &err);
    // Without a socket the commands still say why they cannot be sent; the next attempt opens one.
    interface_->SetTransport(CreateDEV32Net(
        address_.c_str(), static_cast<uint16_t>(port_),
        socket ? new UDPMultiImpl(socket, kUdpmLargeClass, 0, "OV:Local") : nullptr, Password().c_str(), 0));
    if (!socket) SetError("Cannot open a UDP socket: %s", err ? err : "unknown error");
    // False leaves transportBuilt_ unset, so the next EnsureTransport builds again and replaces
    // the transport set here.
    return socket != nullptr;
}

bool ControllerRTESP::EnsureTransport() {
    if (connected_) return true;
    std::lock_guard<std::mutex> guard(transportLock_);
    if (connected_) return true;  // another request reached the controller meanwhile
    // The state starts at 2, is 0 from the first attempt until a probe succeeds, then 1.
    connState_ = 0;
    if (!transportBuilt_) {
        transportBuilt_ = BuildTransport();
        if (!transportBuilt_) return false;
    }
    const char* err = nullptr;
    // The probe runs under the transport lock, so concurrent requests wait for its outcome instead
    // of building a second transport; after a failure each waiting one probes again itself.
    if (!interface_->GetESP32AliveStatus(&err)) {
        if (viaCloud_)
            SetError(
                "The controller %s does not answer through the cloud relay (%s): check its name, and that "
                "the password in its settings is its password",
                address_.c_str(), err ? err : "");
        else
            SetError(
                "The controller at %s port %u does not answer (%s): check its address and port, and that "
                "the password in its settings is its password",
                address_.c_str(), port_, err ? err : "");
        return false;
    }
    // Set before connected_, so a thread that takes the unlocked shortcut already finds the state
    // at 1.
    connState_ = 1;
    connected_ = true;
    return true;
}

// The comm name is compared without regard to case, so "internalcomm" is still the controller
// itself, as is a target whose level is below kLevelComm.
bool ControllerRTESP::IsChildTarget(const PointAddress& target) const {
    return hasChildDevs_ && strcasecmp(target.commName, kEspInternalComm) != 0 && target.level >= kLevelComm;
}

StatusText ControllerRTESP::Failure(const char* err) {
    // The text is an argument, not the format, so a percent sign in it stays literal; it is cut at
    // 255 characters.
    return StatusText(kRTNotFound, "%.255s", err ? err : "");
}

Dev32IntfImpl* ControllerRTESP::GetDev32Intf() {
    EnsureTransport();
    return interface_.get();
}

bool ControllerRTESP::GetDevID(DevIDRecord* out) {
    EnsureTransport();
    return CopyReplyRecord(*interface_, &Dev32IntfImpl::GetDevID, out);
}

bool ControllerRTESP::SetDevID(DevIDRecord record, const char** err) {
    EnsureTransport();
    return interface_->SetDevID(&record, err);
}

bool ControllerRTESP::GetRTC(uint64_t* fileTime) {
    EnsureTransport();
    const char* err = nullptr;
    return interface_->GetRTC(fileTime, &err);
}

bool ControllerRTESP::GetCloudName(char* out, uint32_t size) {
    EnsureTransport();
    const char* err = nullptr;
    // The name points at the interface's stored reply, so the lock spans both command and copy.
    // The connection attempt comes before it, which keeps the transport lock from being requested
    // while this one is held.
    std::lock_guard<std::recursive_mutex> hold(interface_->CommandLock());
    const char* name = interface_->GetCloudName(&err);
    // With size 0 there is no room even for the terminator, so nothing is written; a failed
    // command leaves an empty text.
    if (size) CopyText(out, size, name ? name : "");
    return name != nullptr;
}

bool ControllerRTESP::GetComSettings(ComSettingsRecord* out) {
    EnsureTransport();
    return CopyReplyRecord(*interface_, &Dev32IntfImpl::GetComSettings, out);
}

// The pass-through operations: the interface's arguments and answer, after one attempt to connect.
#define ESP_PASS_THROUGH(Result, Name, Params, Args) \
    Result ControllerRTESP::Name Params {            \
        EnsureTransport();                           \
        return interface_->Name Args;                \
    }

// Parameters and arguments are parenthesised so that their commas do not split the macro's
// arguments. A record pointer returned here is the interface's own, not a copy.
ESP_PASS_THROUGH(const HostNameRecord*, GetUDPCloudHostName, (const char** err), (err))
ESP_PASS_THROUGH(const HostNameRecord*, GetUDPCloudHistHostName, (const char** err), (err))
ESP_PASS_THROUGH(bool, SetNTPHostName, (const HostNameRecord* record, const char** err), (record, err))
ESP_PASS_THROUGH(bool, SetMsgMonHostName, (const HostNameRecord* record, const char** err), (record, err))
ESP_PASS_THROUGH(bool, SetUDPCloudHostName, (const HostNameRecord* record, const char** err), (record, err))
ESP_PASS_THROUGH(bool, SetUDPCloudHistHostName, (const HostNameRecord* record, const char** err),
                 (record, err))
ESP_PASS_THROUGH(bool, SetComSettings, (const ComSettingsRecord* record, const char** err), (record, err))
ESP_PASS_THROUGH(bool, GetDevAddress, (uint32_t * address, const char** err), (address, err))
ESP_PASS_THROUGH(bool, SetDevAddress, (uint32_t address, const char** err), (address, err))
ESP_PASS_THROUGH(const HostNameRecord*, GetMsgMonHostName, (const char** err), (err))
ESP_PASS_THROUGH(const HostNameRecord*, GetPassword, (const char** err), (err))
ESP_PASS_THROUGH(const HostNameRecord*, GetNTPHostName, (const char** err), (err))

#undef ESP_PASS_THROUGH
