#pragma once
// An SHP server on 127.0.0.1 for tests. It cuts what each client sends into frames (12-byte header
// {u32 0x62A0B300, u32 type, u32 size}, little-endian, then the payload), records every frame and
// hands it to the test's script. The script's answer says what goes back: whole frames or any bytes,
// on the requester's connection or on an earlier one (a late reply), and whether the requester's
// connection is closed afterwards. Bytes that do not start with the magic close the connection.
// Connections are numbered from 0 in the order they send their first bytes.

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

struct ShpPeerSend {
    std::vector<uint8_t> bytes;
    int connection = -1;  // -1: the requester's connection
};

struct ShpPeerAnswer {
    std::vector<ShpPeerSend> sends;
    bool closeAfter = false;
};

class ShpTestPeer : public LoopbackServer {
public:
    using Script = std::function<ShpPeerAnswer(const ShpPeerFrame&)>;
    explicit ShpTestPeer(Script script) : script_(std::move(script)) {}
    ~ShpTestPeer() override { Stop(); }

    std::vector<ShpPeerFrame> Frames();
    std::vector<uint32_t> Types();

    static std::vector<uint8_t> Frame(uint32_t type, const std::vector<uint8_t>& payload);
    // A frame whose payload is the text and its terminator.
    static std::vector<uint8_t> TextFrame(uint32_t type, const std::string& text);

private:
    struct Connection {
        int index = 0;
        std::vector<uint8_t> pending;
    };
    bool Serve(int fd) override;
    static bool SendAll(int fd, const std::vector<uint8_t>& bytes);

    Script script_;
    std::mutex lock_;
    std::vector<ShpPeerFrame> frames_;   // guarded by lock_
    std::map<int, Connection> byFd_;     // serving thread only
    std::map<int, int> fdOfConnection_;  // serving thread only
    int nextConnection_ = 0;
};
