#pragma once
// An SHP server on 127.0.0.1 for tests. It cuts what each client sends into frames (12-byte header
// {u32 0x62A0B300, u32 type, u32 size}, little-endian, then the payload), records every frame and
// hands it to the test's script. The script's answer says what goes back: whole frames or any bytes,
// on the requester's connection, on an earlier one (a late reply) or on the newest one open when it
// goes out, at once or when the active clock reaches a time, and whether the requester's connection is
// closed or reset afterwards. Bytes that do not start with the magic close the connection. Connections are
// numbered from 0 in the order they send their first bytes.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/modbustcp/LoopbackServer.h"

struct ShpPeerFrame {
    int connection = 0;
    uint32_t type = 0;
    std::vector<uint8_t> payload;
    std::vector<uint8_t> raw;  // header and payload as they arrived
};

// The connection of a send that goes to the newest connection open when it goes out.
inline constexpr int kShpNewestConnection = -2;

struct ShpPeerSend {
    std::vector<uint8_t> bytes;
    int connection = -1;  // -1: the requester's connection
    uint64_t atMs =
        0;  // when it goes out on the active clock (in order with the other timed sends); 0: at once
};

struct ShpPeerAnswer {
    std::vector<ShpPeerSend> sends;
    bool closeAfter = false;
    // The requester's connection ends with a reset instead, as a gateway that restarted without
    // closing its connections answers a request on one it no longer knows.
    bool resetAfter = false;
};

class ShpTestPeer : public LoopbackServer {
public:
    using Script = std::function<ShpPeerAnswer(const ShpPeerFrame&)>;
    explicit ShpTestPeer(Script script) : script_(std::move(script)) {}
    ~ShpTestPeer() override { Stop(); }

    std::vector<ShpPeerFrame> Frames();
    std::vector<uint32_t> Types();
    // True while a timed send whose time has come has not gone out: a test that steps the clock lets
    // it go out before the clock moves on.
    bool SendsDue();

    static std::vector<uint8_t> Frame(uint32_t type, const std::vector<uint8_t>& payload);
    // A frame whose payload is the text and its terminator.
    static std::vector<uint8_t> TextFrame(uint32_t type, const std::string& text);

private:
    struct Connection {
        int index = 0;
        std::vector<uint8_t> pending;
    };
    bool Serve(int fd) override;
    int IdleWaitMs() override;
    void Idle() override;
    // Serving thread only.
    void Send(const ShpPeerSend& out, int requester);
    static bool SendAll(int fd, const std::vector<uint8_t>& bytes);

    Script script_;
    std::mutex lock_;
    std::vector<ShpPeerFrame> frames_;   // guarded by lock_
    std::vector<ShpPeerSend> timed_;     // guarded by lock_; the requester's connection resolved
    std::map<int, Connection> byFd_;     // serving thread only
    std::map<int, int> fdOfConnection_;  // serving thread only
    int nextConnection_ = 0;
};
