/*
 * Plays the far end of a serial line from one thread that takes turns between collecting a request
 * on the pty's master side and writing the actions scripted for it. ReadRequest cuts the incoming
 * bytes into frames, Serve stores each under lock_ and then plays its script by the clock. The
 * waits here poll the stop pipe, so Stop can join the thread soon; the quiet-line gate runs on the
 * same thread and has to return by itself.
 */
#include "tests/support/serial/ScriptedLinePeer.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRequestSilenceMs = 10;

uint16_t BitwiseCrc(const uint8_t* bytes, size_t count) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

// Four bytes are the least: address, function and the two CRC bytes. The CRC travels low byte
// first, so a tail of 0x34 0x12 carries 0x1234.
bool EndsWithGoodCrc(const std::vector<uint8_t>& frame) {
    if (frame.size() < 4) return false;
    const uint16_t carried = static_cast<uint16_t>(frame[frame.size() - 2] | (frame[frame.size() - 1] << 8));
    return carried == BitwiseCrc(frame.data(), frame.size() - 2);
}

}  // namespace

std::vector<uint8_t> WithBitwiseCrc(std::vector<uint8_t> frame) {
    const uint16_t crc = BitwiseCrc(frame.data(), frame.size());
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    return frame;
}

ScriptedLinePeer::ScriptedLinePeer(PtyPair& pty, std::vector<LineScript> scripts)
    : pty_(pty), scripts_(std::move(scripts)) {}

ScriptedLinePeer::~ScriptedLinePeer() {
    Stop();
}

bool ScriptedLinePeer::Start() {
    return pty_.Ok() && thread_.Start([this] { Serve(); });
}

void ScriptedLinePeer::Stop() {
    thread_.Stop();
}

std::vector<std::vector<uint8_t>> ScriptedLinePeer::Requests() {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}

bool ScriptedLinePeer::Pause(int ms) {
    pollfd stop = {thread_.StopFd(), POLLIN, 0};
    // poll gives 0 only when the full time has passed, so a readable stop pipe ends the wait early
    // with false.
    return poll(&stop, 1, ms) == 0;
}

bool ScriptedLinePeer::ReadRequest(std::vector<uint8_t>* frame) {
    frame->clear();
    for (;;) {
        pollfd fds[2] = {{pty_.MasterFd(), POLLIN, 0}, {thread_.StopFd(), POLLIN, 0}};
        // With nothing collected the wait has no limit; after the first bytes a silence ends the
        // frame, so a request with a bad CRC is handed over too.
        const int ready = poll(fds, 2, frame->empty() ? -1 : kRequestSilenceMs);
        if (ready < 0 && errno == EINTR) continue;
        if (fds[1].revents) return false;
        if (ready == 0) return true;  // the request ended with a silence
        if (fds[0].revents & (POLLERR | POLLNVAL)) return false;
        if (!(fds[0].revents & POLLIN)) {
            // A hang-up makes poll return at once, and without this pause the loop would spin.
            if (!Pause(1)) return false;  // the line's other side is closed for now
            continue;
        }
        uint8_t buffer[512];
        const ssize_t n = read(pty_.MasterFd(), buffer, sizeof buffer);
        if (n > 0) frame->insert(frame->end(), buffer, buffer + n);
        if (EndsWithGoodCrc(*frame)) return true;
    }
}

void ScriptedLinePeer::Serve() {
    std::vector<uint8_t> request;
    for (size_t index = 0; ReadRequest(&request); ++index) {
        const Clock::time_point in = Clock::now();
        {
            std::lock_guard<std::mutex> guard(lock_);
            requests_.push_back(request);
        }
        // A request beyond the scripts is already recorded, but it is neither answered nor counted
        // as played.
        if (index >= scripts_.size()) continue;
        // How much later than its script the far end plays, after waiting for the transport's look.
        Clock::duration held{};
        for (const LineAction& action : scripts_[index]) {
            // Times count from the request, not from the previous action. With actions at 5 and 20
            // ms and a gate that holds the first for 30 ms, they go out at 35 and 50 ms.
            const auto due = in + held + std::chrono::milliseconds(action.afterMs);
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
            if (left > 0 && !Pause(static_cast<int>(left))) return;
            if (action.afterTheLineWasSeenQuiet && quietLineGate_) {
                quietLineGate_();
                // The wait is cut to whole milliseconds and can end just before `due`; max keeps
                // that from making `held` smaller.
                held += std::max(Clock::duration{}, Clock::now() - due);
            }
            pty_.WriteMaster(action.bytes.empty() ? request : action.bytes);
        }
        // Counted after the last write, so a script that a stop cuts short is not included.
        played_.fetch_add(1);
    }
}
