// Frames from a server gateway: the input is what the gateway sends on one connection (its salt, its
// login answer and its replies); the transport logs in and sends up to three requests over it, as long
// as it keeps the connection. The connection ends with the input, so a missing frame fails at once
// instead of after the wait.

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "device_access/ServerGatewayNet.h"
#include "fuzz/FuzzReach.h"
#include "tools/tools_src/ShpSocket.h"
#include "tools/tools_src/TcpSocket.h"

namespace {

// Whether the transport still holds its end; what it sent is read and dropped on the way.
bool ConnectionOpen(int peer) {
    uint8_t sent[4096];
    for (;;) {
        const ssize_t n = recv(peer, sent, sizeof sent, MSG_DONTWAIT);
        if (n > 0) continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The socket buffer holds the whole input, so the write below never waits for a reader.
    if (size > 65536) return 0;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    const int buffer = 1 << 20;
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    size_t written = 0;
    while (written < size) {
        const ssize_t n = write(fds[1], data + written, size - written);
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    shutdown(fds[1], SHUT_WR);

    std::unique_ptr<ServerGatewayNet> net(
        CreateServerGatewayNetOn(CreateSHPSocketFromTcp(CreateTcpSocket(fds[0]))));
    // Not configured: another address or user would drop the connection handed in. After the transport
    // drops it, it would connect to the default address, so the requests stop there.
    const uint8_t pdu[] = {0x03, 0x00, 0x0C, 0x00, 0x01};
    uint32_t checksum = 0;
    for (int i = 0; i < 3; ++i) {
        std::unique_ptr<MBResult> result(net->Transact(1 + i, pdu, sizeof pdu, 1, 0));
        for (int32_t k = 0; k < result->PduLength(); ++k) checksum += result->Pdu()[k];
        for (int32_t k = 0; k < result->FrameLength(); ++k) checksum += result->FrameData()[k];
        checksum += static_cast<uint32_t>(result->UnitId());
        int32_t length = 0;
        const uint8_t* rx = net->LastRx(&length);
        for (int32_t k = 0; k < length; ++k) checksum += rx[k];
        // A reply frame was read and judged: a reply, or a gateway's device error.
        if (result->Status() == kMBComplete || (result->Status() == kMBError && length > 0))
            fuzzing::Reached();
        if (!ConnectionOpen(fds[1])) break;
    }
    net.reset();
    close(fds[1]);
    return checksum == 0xFFFFFFFFu ? 1 : 0;
}
