#pragma once
// A remote network-controller server of our own on 127.0.0.1, for tests: it answers the identification
// query on UDP with a version of the test's choosing and the transactions on the SHP port of the same
// number, deciphered with the transparent test codec (or the product's own). Each request (its record, as the
// server reads it) goes to the test's handler, whose answer goes back enciphered, except failures (id 1) and
// the history reply (11149), which go in the clear. In relay mode the first frame of a connection must be the
// controller's name (14102), answered with the frame the test set.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/shp/ShpTestPeer.h"

struct RemoteRequest {
    int connection = 0;
    uint32_t id = 0;
    std::string name;             // the name (password) in the request header
    std::vector<uint8_t> record;  // the request record, header included
};

struct RemoteAnswer {
    uint32_t replyId = 22101;
    std::vector<uint8_t> payload;  // one tagged record (or a failure's text)
    bool silent = false;           // no answer at all
};

class RemoteControllerServer {
public:
    using Handler = std::function<RemoteAnswer(const RemoteRequest&)>;
    explicit RemoteControllerServer(Handler handler = nullptr);
    ~RemoteControllerServer();

    bool Start();
    uint16_t Port() const { return port_; }
    void SetHandler(Handler handler);
    void SetVersion(uint32_t version) { version_ = version; }
    void SetIdentitySilent(bool silent) { identitySilent_ = silent; }
    // Reads and answers with the product's own cipher and scrambler instead of the see-through test
    // codec: for a client made as the program makes it.
    void UseProductCodec(bool on) { productCodec_ = on; }
    // Relay mode: the answer to the controller-name frame.
    void SetRelayAnswer(uint32_t type, const std::vector<uint8_t>& payload);

    std::vector<RemoteRequest> Requests();
    std::vector<std::string> ControllerNames();
    int Identifies() const { return identifies_.load(); }
    int Hellos() const { return hellos_.load(); }
    int Connections();

private:
    ShpPeerAnswer Answer(const ShpPeerFrame& frame);
    void ServeIdentity();
    // An answer's payload as the client deciphers it.
    std::vector<uint8_t> Cipher(const std::vector<uint8_t>& payload) const;

    Handler handler_;
    std::unique_ptr<ShpTestPeer> peer_;
    uint16_t port_ = 0;
    int udp_ = -1;
    int wake_[2] = {-1, -1};
    std::thread identityThread_;
    std::atomic<uint32_t> version_{120};
    std::atomic<bool> identitySilent_{false};
    std::atomic<bool> productCodec_{false};
    std::atomic<int> identifies_{0};
    std::atomic<int> hellos_{0};
    std::mutex lock_;
    bool relay_ = false;                   // guarded by lock_
    uint32_t relayType_ = 0;               // guarded by lock_
    std::vector<uint8_t> relayPayload_;    // guarded by lock_
    std::vector<RemoteRequest> requests_;  // guarded by lock_
    std::vector<std::string> names_;       // guarded by lock_
};
