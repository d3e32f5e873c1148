// Frames from a server gateway: the input is what the gateway sends on one connection (its salt, its
// login answer and its replies). A thread plays the gateway: each frame the transport sends gets the
// input's next frame, and so does a wait the transport begins with all it was sent read (it dropped
// what it got and waits on). The transport logs in and sends up to three requests, as long as it keeps
// the connection. The input's end closes the connection, so a missing frame fails at once.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "device_access/ServerGatewayNet.h"
#include "fuzz/FuzzReach.h"
#include "fuzz/TransportWaits.h"
#include "transports/shp/ShpSocket.h"
#include "transports/sockets/TcpSocket.h"

namespace {

constexpr size_t kHeader = 12;

uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The length of the input's frame at `at`: its header and payload, or the rest when it is cut short
// or holds no header.
size_t FrameAt(const uint8_t* data, size_t size, size_t at) {
    const size_t left = size - at;
    if (left < kHeader) return left;
    const uint64_t whole = kHeader + static_cast<uint64_t>(Le32(data + at + 8));
    return whole < left ? static_cast<size_t>(whole) : left;
}

void PlayGateway(int fd, const uint8_t* data, size_t size, fuzzing::TransportWaits* waits) {
    std::vector<uint8_t> heard;
    size_t at = 0;
    while (at < size) {
        pollfd p[2] = {{fd, POLLIN, 0}, {waits->WakeFd(), POLLIN, 0}};
        if (poll(p, 2, -1) < 0) break;
        size_t answers = 0;
        // What the transport sent is answered first: a wait it began after sending is no idle one.
        if (!(p[0].revents & (POLLIN | POLLHUP)) && waits->TakeIdleWait(fd)) answers = 1;
        if (p[0].revents & (POLLIN | POLLHUP)) {
            uint8_t buffer[4096];
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            heard.insert(heard.end(), buffer, buffer + n);
            // The transport's own frames are well formed: one answer for each that is whole.
            while (heard.size() >= kHeader && heard.size() >= kHeader + Le32(heard.data() + 8)) {
                heard.erase(heard.begin(),
                            heard.begin() + static_cast<std::ptrdiff_t>(kHeader + Le32(heard.data() + 8)));
                ++answers;
            }
        }
        for (; answers > 0 && at < size; --answers) {
            const size_t length = FrameAt(data, size, at);
            waits->Send(fd, data + at, length);
            at += length;
        }
    }
    shutdown(fd, SHUT_WR);
}

// Whether the transport still holds its end.
bool ConnectionOpen(int peer) {
    pollfd p{peer, POLLRDHUP, 0};
    return poll(&p, 1, 0) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    fuzzing::TransportWaits waits;
    waits.Watch(fds[0]);
    Clock* const before = SetActiveClock(&waits);
    std::thread gateway(PlayGateway, fds[1], data, size, &waits);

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
        // A reply frame was read and judged: a reply, one that does not fit, or a gateway's device error.
        if (result->Status() == kMBComplete ||
            ((result->Status() == kMBError || result->Status() == kMBBadFrame) && length > 0))
            fuzzing::Reached();
        if (!ConnectionOpen(fds[1])) break;
    }
    net.reset();
    gateway.join();
    SetActiveClock(before);
    close(fds[1]);
    return checksum == 0xFFFFFFFFu ? 1 : 0;
}
