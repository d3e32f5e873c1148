#pragma once
// A cloud history server on 127.0.0.1 for tests. One port number serves both the UDP identity query
// (u32 1001 answered by 264 bytes: u32 1001, the application name "CloudHistTest", the version in
// the last four bytes) and the framed TCP transactions. Every request is deciphered when it came
// enciphered, its scrambled header opened and its body hash checked; the hello gets a session
// number; other requests go to the test's handler, whose reply payload the server enciphers (the
// client deciphers every reply). The handler runs on the server's thread and may block there.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/shp/ShpTestPeer.h"
#include "tests/support/udp/ScopedEthernet.h"
#include "tools/tools_src/RecordStream.h"

struct CloudHistRequest {
    int connection = 0;
    uint32_t command = 0;    // the frame type
    bool encrypted = false;  // the frame was enciphered
    bool headerOk = false;   // scrambled header opened, body hash matched
    std::string name;        // the client name in the header (its first 52 characters)
    uint32_t session = 0;
    std::vector<uint8_t> record;  // the request record (header and body)
};

struct CloudHistAnswer {
    uint32_t replyId = 0;
    std::vector<uint8_t> payload;  // sent enciphered
    bool silent = false;           // send nothing
    bool closeAfter = false;
};

class CloudHistTestServer {
public:
    using Handler = std::function<CloudHistAnswer(const CloudHistRequest&)>;
    static constexpr uint32_t kSession = 0x5E55;

    explicit CloudHistTestServer(Handler handler);
    ~CloudHistTestServer();

    // Listens on one free port for TCP and UDP; false when none could be had.
    bool Start();
    uint16_t Port() const { return port_; }
    // When false, identity queries go unanswered (a server that is off line).
    void AnswerIdentity(bool answer) { answerIdentity_ = answer; }

    std::vector<CloudHistRequest> Requests();
    int Hellos() const { return hellos_.load(); }
    int IdentityQueries() const { return identityQueries_.load(); }
    int Connections() const { return peer_ ? peer_->Accepted() : 0; }

    // A record {type, version, length} + the body the writer fills.
    static std::vector<uint8_t> Record(uint32_t type, uint32_t version,
                                       const std::function<void(pStreamW&)>& body);
    static CloudHistAnswer Reply(uint32_t replyId, std::vector<uint8_t> payload);
    static CloudHistAnswer StatusReply(uint32_t code, const std::string& text);

private:
    ShpPeerAnswer OnFrame(const ShpPeerFrame& frame);
    void ServeIdentity();

    Handler handler_;
    std::unique_ptr<ShpTestPeer> peer_;
    uint16_t port_ = 0;
    int udp_ = -1;
    int wake_[2] = {-1, -1};
    std::thread udpThread_;
    std::atomic<bool> answerIdentity_{true};
    std::atomic<int> hellos_{0};
    std::atomic<int> identityQueries_{0};
    std::mutex lock_;
    std::vector<CloudHistRequest> requests_;  // guarded by lock_
};

// Points the cloud settings of this process at the server (relay port = server port - 4, history
// host 127.0.0.1) through a registry store in a temporary folder, and installs the machine's network
// interface as start-up does; undone by the destructor.
class CloudHistTestSettings {
public:
    explicit CloudHistTestSettings(uint16_t serverPort, const std::string& accessString = "tst4hist");
    ~CloudHistTestSettings();

private:
    udptest::ScopedEthernet net_;
    std::string folder_;
    std::string previous_;
    bool hadPrevious_ = false;
};
