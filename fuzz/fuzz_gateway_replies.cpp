// Replies of an Ethernet-to-Modbus gateway, received by its transport over a loopback connection. The
// input is a run of replies, each a flags byte, a length byte and that many bytes of stream. The peer
// answers each request with the next reply; flag 1 puts the request's transaction and unit ids into the
// reply's header, flag 2 ends the connection after it. Until the bytes sent since the request make a
// whole frame by their header's length field, the next replies follow as the rest of it. A transport
// that dropped a whole frame (another request's id, another unit) waits on: when it begins a wait with
// all it was sent read, the next reply follows as another answer to the same request, so the input
// goes on at once instead of after the transport's 5 s reply wait. At the end of the input the peer
// hangs up, so a missing reply fails at once too.

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <thread>
#include <vector>

#include "device_access/GatewayNet.h"
#include "fuzz/FuzzReach.h"
#include "fuzz/TransportWaits.h"

namespace {

constexpr uint8_t kEchoIds = 1;
constexpr uint8_t kHangUp = 2;

int Listener(uint16_t* port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 4) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        __builtin_trap();
    *port = ntohs(address.sin_port);
    return fd;
}

class Peer {
public:
    Peer(int listener, const uint8_t* data, size_t size, fuzzing::TransportWaits* waits)
        : listener_(listener), data_(data), size_(size), waits_(waits), wake_(eventfd(0, EFD_CLOEXEC)) {}
    ~Peer() { close(wake_); }

    void Stop() {
        stop_ = true;
        const uint64_t one = 1;
        if (write(wake_, &one, sizeof one) != sizeof one) __builtin_trap();
    }

    void Run() {
        while (Await(listener_, false) == Wait::kReadable) {
            const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            waits_->Watch(fuzzing::LocalEndOf(connection));
            Serve(connection);
            waits_->Watch(-1);
            close(connection);
        }
    }

private:
    enum class Wait { kReadable, kIdle, kStopped };

    // Waits until `fd` has something to read or, with `orIdle`, until the transport waits with all it
    // was sent read.
    Wait Await(int fd, bool orIdle) {
        pollfd p[3] = {{fd, POLLIN, 0}, {wake_, POLLIN, 0}, {waits_->WakeFd(), POLLIN, 0}};
        while (!stop_) {
            if (poll(p, orIdle ? 3 : 2, -1) < 0) continue;
            if (p[0].revents & (POLLIN | POLLHUP)) return stop_ ? Wait::kStopped : Wait::kReadable;
            if (orIdle && (p[2].revents & POLLIN) && waits_->TakeIdleWait(fd)) return Wait::kIdle;
        }
        return Wait::kStopped;
    }

    void Serve(int connection) {
        uint8_t request[600];
        ssize_t length = 0;
        for (bool answered = false;;) {
            const Wait wait = Await(connection, answered);
            if (wait == Wait::kStopped) return;
            if (wait == Wait::kReadable) {
                length = recv(connection, request, sizeof request, 0);
                if (length <= 0) return;
            }
            std::vector<uint8_t> sent;
            do {
                if (!SendReply(connection, request, length, sent.empty(), &sent)) return;
            } while (!WholeFrame(sent));
            answered = true;
        }
    }

    static bool WholeFrame(const std::vector<uint8_t>& bytes) {
        return bytes.size() >= 7 && bytes.size() >= 6u + (bytes[4] << 8 | bytes[5]);
    }

    // Sends the next reply; false when the connection is to end: after flag 2, and at the end of the input.
    bool SendReply(int connection, const uint8_t* request, ssize_t requestLength, bool first,
                   std::vector<uint8_t>* sent) {
        if (at_ + 2 > size_) return false;
        const uint8_t flags = data_[at_];
        size_t length = std::min<size_t>(data_[at_ + 1], size_ - at_ - 2);
        at_ += 2;
        std::vector<uint8_t> reply(data_ + at_, data_ + at_ + length);
        at_ += length;
        if ((flags & kEchoIds) && first) {
            for (size_t i : {0, 1, 6})
                if (i < length && static_cast<ssize_t>(i) < requestLength) reply[i] = request[i];
        }
        sent->insert(sent->end(), reply.begin(), reply.end());
        if (length > 0 && !waits_->Send(connection, reply.data(), length)) return false;
        return !(flags & kHangUp);
    }

    int listener_;
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
    fuzzing::TransportWaits* waits_;
    int wake_;
    std::atomic<bool> stop_{false};
};

struct Request {
    int32_t address;
    std::initializer_list<uint8_t> pdu;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static uint16_t port = 0;
    static const int listener = Listener(&port);
    fuzzing::TransportWaits waits;
    Clock* const before = SetActiveClock(&waits);
    Peer peer(listener, data, size, &waits);
    std::thread thread([&peer] { peer.Run(); });
    uint32_t checksum = 0;
    {
        std::unique_ptr<GatewayNet> net(CreateGatewayNet());
        net->Configure("127.0.0.1", port);
        const Request requests[] = {{1, {0x03, 0x00, 0x0C, 0x00, 0x02}},
                                    {2, {0x06, 0x00, 0x01, 0x00, 0x05}},
                                    {3, {0x10, 0x00, 0x02, 0x00, 0x01, 0x02, 0x00, 0x07}}};
        for (const Request& r : requests) {
            std::unique_ptr<MBResult> result(
                net->Transact(r.address, r.pdu.begin(), static_cast<int32_t>(r.pdu.size()), 1, 0));
            if (result->Status() == kMBComplete) fuzzing::Reached();
            for (int32_t k = 0; k < result->PduLength(); ++k) checksum += result->Pdu()[k];
            checksum += static_cast<uint32_t>(result->TransactionId() + result->UnitId());
            int32_t length = 0;
            const uint8_t* rx = net->LastRx(&length);
            for (int32_t k = 0; k < length; ++k) checksum += rx[k];
        }
    }
    peer.Stop();
    thread.join();
    SetActiveClock(before);
    return checksum == 0xFFFFFFFFu ? 1 : 0;
}
