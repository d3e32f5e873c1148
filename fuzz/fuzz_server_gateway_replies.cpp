// Frames from a server gateway: the input is what the gateway sends on one connection (its salt, its
// login answer and its replies); the transport logs in and sends three requests over it. The
// connection ends with the input, so a missing frame fails at once instead of after the wait.

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "device_access/ServerGatewayNet.h"
#include "tools/tools_src/ShpSocket.h"
#include "tools/tools_src/TcpSocket.h"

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
    // After the connection drops, reconnecting must fail at once: nothing listens on port 1.
    net->Configure("127.0.0.1", 1, "user", "password", 7);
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
    }
    net.reset();
    close(fds[1]);
    return checksum == 0xFFFFFFFFu ? 1 : 0;
}
