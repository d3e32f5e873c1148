// Replies of an Ethernet-to-Modbus gateway, received by its transport over a loopback connection. The
// input is a run of replies, each a flags byte, a length byte and that many bytes of stream. The peer
// answers each request with the next reply; flag 1 puts the request's transaction and unit ids into the
// reply's header, flag 2 ends the connection after it. While the transport waits for the rest of a
// reply, the next reply's bytes follow on the stream; at the end of the input the peer hangs up, so a
// missing reply fails at once instead of after the wait.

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

#include "device_access/GatewayNet.h"
#include "fuzz/FuzzReach.h"

namespace {

constexpr int kPollMs = 20;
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
    Peer(int listener, const uint8_t* data, size_t size)
        : listener_(listener), data_(data), size_(size), wake_(eventfd(0, EFD_CLOEXEC)) {}
    ~Peer() { close(wake_); }

    void Stop() {
        stop_ = true;
        const uint64_t one = 1;
        if (write(wake_, &one, sizeof one) != sizeof one) __builtin_trap();
    }

    void Run() {
        while (!stop_) {
            if (!Readable(listener_)) continue;
            const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            Serve(connection);
            close(connection);
        }
    }

    // The transaction the transport is in and the last one it finished, counted from 1.
    std::atomic<int> started{0};
    std::atomic<int> finished{0};

private:
    // Whether `fd` has something to read within the poll time; a stop cuts the wait short.
    bool Readable(int fd) {
        pollfd p[2] = {{fd, POLLIN, 0}, {wake_, POLLIN, 0}};
        return poll(p, 2, kPollMs) > 0 && (p[0].revents & POLLIN) && !stop_;
    }

    void Serve(int connection) {
        int idle = 0;
        uint8_t ids[7] = {};
        while (!stop_) {
            if (Readable(connection)) {
                uint8_t request[600];
                const ssize_t n = recv(connection, request, sizeof request, 0);
                if (n <= 0) return;
                if (n >= 7) std::copy(request, request + 7, ids);
                waitingFor_ = started;
                idle = 0;
                if (!Write(connection, ids, true)) return;
            } else if (waitingFor_ > finished && ++idle >= 2) {
                // The transaction of the last request waits for the rest of its reply (seen twice in a
                // row, so that one which has just ended is not taken for one that waits).
                idle = 0;
                if (!Write(connection, ids, false)) return;
            }
        }
    }

    // Writes the next reply; false when the connection is to end.
    bool Write(int connection, const uint8_t* ids, bool answersRequest) {
        if (at_ + 2 > size_) {
            shutdown(connection, SHUT_WR);
            return true;
        }
        const uint8_t flags = data_[at_];
        size_t length = data_[at_ + 1];
        at_ += 2;
        if (length > size_ - at_) length = size_ - at_;
        uint8_t reply[256];
        std::copy(data_ + at_, data_ + at_ + length, reply);
        at_ += length;
        if ((flags & kEchoIds) && answersRequest) {
            for (size_t i : {0, 1, 6})
                if (i < length) reply[i] = ids[i];
        }
        if (length > 0 && send(connection, reply, length, MSG_NOSIGNAL) != static_cast<ssize_t>(length))
            return false;
        return !(flags & kHangUp);
    }

    int listener_;
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
    int waitingFor_ = 0;  // the transaction whose request came last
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
    Peer peer(listener, data, size);
    std::thread thread([&peer] { peer.Run(); });
    uint32_t checksum = 0;
    {
        std::unique_ptr<GatewayNet> net(CreateGatewayNet());
        net->Configure("127.0.0.1", port);
        const Request requests[] = {{1, {0x03, 0x00, 0x0C, 0x00, 0x02}},
                                    {2, {0x06, 0x00, 0x01, 0x00, 0x05}},
                                    {3, {0x10, 0x00, 0x02, 0x00, 0x01, 0x02, 0x00, 0x07}}};
        int transaction = 0;
        for (const Request& r : requests) {
            peer.started = ++transaction;
            std::unique_ptr<MBResult> result(
                net->Transact(r.address, r.pdu.begin(), static_cast<int32_t>(r.pdu.size()), 1, 0));
            peer.finished = transaction;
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
    return checksum == 0xFFFFFFFFu ? 1 : 0;
}
