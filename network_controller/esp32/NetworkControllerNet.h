#pragma once
// The upload application's network-controller transport: a command interface to the controller
// and Modbus over it. The transport to the controller is made anew whenever its settings change,
// at the next request, and the controller is asked whether it is alive before the first request
// goes to a device behind it.

#include <memory>
#include <mutex>
#include <string>

#include "device_access/ovNet.h"
#include "network_controller/esp32/Dev32IntfImpl.h"
#include "network_controller/esp32/ESP32ovNetImpl.h"

// The virtual port a network controller answers on at the cloud relay.
constexpr uint16_t kControllerVirtualPort = 10;

// A failed request to the device at `address` through `who` ("the network controller at 10.0.0.7"),
// said in words with the command interface's own `text` in parentheses: the controller did not answer
// in time, the device did not answer the controller, or the controller answered the request with an
// error (`errorReply`, its text). Any other failure keeps its `text`.
std::string ControllerFailureText(const std::string& who, int32_t address, bool timedOut,
                                  const std::string& errorReply, const std::string& text);

class NetworkControllerNet : public ovNet {
public:
    NetworkControllerNet();
    ~NetworkControllerNet() override;

    // Local network: the controller's address (or host name) and port. Through the cloud the
    // connect name is used instead.
    void Configure(const char* address, uint32_t port, const char* password, const char* connectName,
                   uint8_t viaCloud);

    // Connects (asks the controller whether it is alive) when not connected yet, and waits out an
    // answer the device asked may still owe. A set `stop` is looked at before the probe goes out and
    // before it is sent again through the relay, and ends its wait and the wait for a late answer.
    MBResult* Prepare(const PendingRequest& request, WaitableEvent* stop) override;
    MBResult* Exchange(int32_t address, const uint8_t* pdu, int32_t length, uint8_t expectReply,
                       int32_t timeoutMs) override;
    const uint8_t* LastTx(int32_t* length) override { return net_.LastTx(length); }
    const uint8_t* LastRx(int32_t* length) override { return net_.LastRx(length); }
    void Close() override;
    void Lock() override { lock_.lock(); }
    void Unlock() override { lock_.unlock(); }
    // The controller's address, or its connect name through the cloud.
    const char* Describe() override { return description_.c_str(); }

private:
    // Makes the transport when the settings changed since the last one; false with `error`. A set
    // `stop` (may be null) keeps the probe from going out and ends its wait.
    bool Connect(WaitableEvent* stop, std::string* error);
    bool ConnectThroughCloud(WaitableEvent* stop, std::string* error);
    // Asks the controller for its alive status over the new transport; false with `error` saying
    // who did not answer and what to check.
    bool Probe(const std::string& who, const std::string& what, WaitableEvent* stop, std::string* error);

    std::recursive_mutex lock_;
    Dev32IntfImpl intf_;
    ESP32ovNetImpl net_;
    std::string address_, password_, connectName_, description_;
    // The controller in a sentence: "the network controller at 10.0.0.7".
    std::string who_ = "the network controller";
    uint32_t port_ = 5002;
    uint8_t viaCloud_ = 0;
    bool connected_ = false;
};
