#pragma once
// A Modbus TCP peer that answers each request frame with whatever bytes the test hands it: half a
// frame, a damaged header, nothing, or a good reply; and may close the connection after them.

#include <functional>
#include <vector>

#include "tests/support/modbustcp/LoopbackServer.h"

struct ScriptedAnswer {
    std::vector<uint8_t> bytes;
    bool closeAfter = false;
};

class ScriptedTcpPeer : public LoopbackServer {
public:
    using Script = std::function<ScriptedAnswer(const std::vector<uint8_t>& request)>;
    explicit ScriptedTcpPeer(Script script) : script_(std::move(script)) {}
    ~ScriptedTcpPeer() override { Stop(); }

    // A reply that echoes the request's transaction and unit id around `pdu`.
    static std::vector<uint8_t> ReplyTo(const std::vector<uint8_t>& request, const std::vector<uint8_t>& pdu);

private:
    bool Serve(int fd) override;

    Script script_;
    std::vector<uint8_t> pending_;
};
