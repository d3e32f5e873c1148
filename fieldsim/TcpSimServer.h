#pragma once
// What the simulator's TCP front ends share: the loopback listener, the clients with their unread
// bytes, the serving loop and sends that give up on a client that does not read. A front end cuts
// its own frames out of a client's bytes.

#include <cstdint>
#include <string>
#include <vector>

#include "fieldsim/SimServer.h"

namespace fieldsim {

class TcpSimServer : public SimServer {
public:
    explicit TcpSimServer(const SimOptions& options) : SimServer(options) {}
    // A front end calls Stop first in its own destructor, before what its frames use goes.
    ~TcpSimServer() override;

    // Listens on 127.0.0.1:`port` (0 picks a free port) and starts serving.
    bool Start(uint16_t port, std::string* error);

    std::string SlavePath() const override { return {}; }
    uint16_t Port() const override { return port_; }
    void SetLineEcho(int) override {}

protected:
    struct Client {
        int fd = -1;
        std::vector<uint8_t> buffer;
        // The login state of a front end that admits only known users.
        std::string salt;
        bool admitted = false;
        // A late reply: it goes out when the next request comes, before that request's reply.
        std::vector<uint8_t> held;
    };
    // Handles every complete frame at the start of the client's buffer and removes it; false
    // closes the connection.
    virtual bool Consume(Client& client) = 0;
    // False when the bytes could not all go out in time or the simulator stops.
    bool Send(int fd, const std::vector<uint8_t>& bytes, const std::string& note);
    // Sends the client's late reply, if it holds one, and forgets it.
    bool SendHeld(Client& client);
    // Sends a reply as the fault says: at once, twice, or held back as a late reply (after
    // `first`, the gateway's own answer, when given).
    bool SendReply(Client& client, FaultKind fault, const std::vector<uint8_t>& reply,
                   const std::vector<uint8_t>& first, const std::string& note);

private:
    void Run();
    void Accept();
    void ReadClient(Client& client);

    int listener_ = -1;
    uint16_t port_ = 0;
    std::vector<Client> clients_;
};

}  // namespace fieldsim
