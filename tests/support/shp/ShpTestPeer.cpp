/*
 * Turns each client's byte stream into frames, asks the script about each one and sends its
 * answers at once or by the active clock. Serve receives, records and routes, and leaves timed
 * sends in timed_ for Idle to send later. Other threads may ask for the frames or for due sends,
 * so those two lists are under lock_, while the connection maps stay with the serving thread.
 */
#include "tests/support/shp/ShpTestPeer.h"

#include <sys/socket.h>

#include <cstring>

#include "tools/tools_src/Clock.h"

namespace {

constexpr uint32_t kMagic = 0x62A0B300u;

uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void PutLe32(std::vector<uint8_t>* out, uint32_t v) {
    for (int b = 0; b < 4; ++b) out->push_back(static_cast<uint8_t>(v >> (8 * b)));
}

}  // namespace

// The size field counts the payload alone: 5 payload bytes make a frame of 17.
std::vector<uint8_t> ShpTestPeer::Frame(uint32_t type, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> frame;
    PutLe32(&frame, kMagic);
    PutLe32(&frame, type);
    PutLe32(&frame, static_cast<uint32_t>(payload.size()));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

std::vector<uint8_t> ShpTestPeer::TextFrame(uint32_t type, const std::string& text) {
    std::vector<uint8_t> payload(text.begin(), text.end());
    payload.push_back(0);
    return Frame(type, payload);
}

std::vector<ShpPeerFrame> ShpTestPeer::Frames() {
    std::lock_guard<std::mutex> lock(lock_);
    return frames_;
}

std::vector<uint32_t> ShpTestPeer::Types() {
    std::vector<uint32_t> types;
    // Frames() takes lock_ and returns a copy; holding lock_ here as well would deadlock, as the
    // mutex is not recursive.
    for (const ShpPeerFrame& frame : Frames()) types.push_back(frame.type);
    return types;
}

bool ShpTestPeer::SendAll(int fd, const std::vector<uint8_t>& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a closed
        // connection an error return instead of a SIGPIPE that would end the test process.
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

void ShpTestPeer::Send(const ShpPeerSend& out, int requester) {
    int index = out.connection == -1 ? requester : out.connection;
    if (index == kShpNewestConnection) {
        if (fdOfConnection_.empty()) return;
        // Connection numbers only grow, so the map's last key is the newest one still open.
        index = fdOfConnection_.rbegin()->first;
    }
    const auto target = fdOfConnection_.find(index);
    // A connection the client already closed takes nothing.
    if (target != fdOfConnection_.end()) SendAll(target->second, out.bytes);
}

bool ShpTestPeer::SendsDue() {
    std::lock_guard<std::mutex> lock(lock_);
    // Only the front counts, as timed sends go out in the order they were added: one for 50 ms
    // queued behind one for 100 ms waits for the latter.
    return !timed_.empty() && timed_.front().atMs <= ActiveClock().SteadyMs();
}

int ShpTestPeer::IdleWaitMs() {
    std::lock_guard<std::mutex> lock(lock_);
    return timed_.empty() ? -1 : 1;
}

void ShpTestPeer::Idle() {
    for (;;) {
        ShpPeerSend due;
        {
            std::lock_guard<std::mutex> lock(lock_);
            if (timed_.empty() || timed_.front().atMs > ActiveClock().SteadyMs()) return;
            // Copied so that lock_ is free during the socket write.
            due = timed_.front();
        }
        Send(due, -1);
        // Out of the list only once it is sent: SendsDue holds the clock until then.
        std::lock_guard<std::mutex> lock(lock_);
        // The front is still the entry just sent: Serve, on this same thread, only appends.
        timed_.erase(timed_.begin());
    }
}

bool ShpTestPeer::Serve(int fd) {
    auto found = byFd_.find(fd);
    if (found == byFd_.end()) {
        found = byFd_.emplace(fd, Connection{nextConnection_, {}}).first;
        fdOfConnection_[nextConnection_++] = fd;
    }
    Connection& connection = found->second;
    uint8_t buffer[65536];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    bool keep = n > 0;
    if (keep) connection.pending.insert(connection.pending.end(), buffer, buffer + n);
    // One recv can bring several frames or a piece of one. With a size field of 5 and 20 bytes
    // pending, 17 are taken and 3 stay for the next turn.
    while (keep && connection.pending.size() >= 12) {
        const uint8_t* p = connection.pending.data();
        if (Le32(p) != kMagic) {
            keep = false;
            break;
        }
        const size_t total = 12 + static_cast<size_t>(Le32(p + 8));
        if (connection.pending.size() < total) break;
        ShpPeerFrame frame;
        frame.connection = connection.index;
        frame.type = Le32(p + 4);
        frame.raw.assign(p, p + total);
        frame.payload.assign(p + 12, p + total);
        // This invalidates p, so the frame has copied its bytes before.
        connection.pending.erase(connection.pending.begin(),
                                 connection.pending.begin() + static_cast<std::ptrdiff_t>(total));
        {
            std::lock_guard<std::mutex> lock(lock_);
            frames_.push_back(frame);
        }
        // Called without lock_, so the script itself may ask for Frames().
        const ShpPeerAnswer answer = script_(frame);
        for (const ShpPeerSend& out : answer.sends) {
            if (out.atMs == 0) {
                Send(out, connection.index);
                continue;
            }
            ShpPeerSend timed = out;
            // Idle knows no requester, so it is filled in now; kShpNewestConnection stays as it is
            // until the send goes out.
            if (timed.connection == -1) timed.connection = connection.index;
            std::lock_guard<std::mutex> lock(lock_);
            timed_.push_back(std::move(timed));
        }
        if (answer.resetAfter) {
            // A close with the linger time 0 sends a reset in place of the end of the stream.
            const linger abort{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
        // Frames still pending behind this one are dropped, and timed sends to this connection
        // will find no target.
        if (answer.closeAfter || answer.resetAfter) keep = false;
    }
    if (!keep) {
        // Both entries must go, since the system can give the same fd to a later client, which
        // would inherit the old number and leftover bytes. `connection` refers into byFd_, so its
        // index is used first.
        fdOfConnection_.erase(connection.index);
        byFd_.erase(found);
    }
    return keep;
}
