#pragma once
// The far end of a serial line, written apart from the simulator: it reads each request frame on a
// pty's master side and answers it by a script of its own, as devices, adapters and repeaters that
// misbehave do: late, twice, behind the line's echo, with frames of other devices or other requests
// in front, with noise. A request frame ends with a good CRC (checked here bit by bit) or with 10 ms
// of silence.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "tests/support/serial/PtyPair.h"

// Bytes the far end puts on the line `afterMs` after the request's last byte came in.
struct LineAction {
    int afterMs = 0;
    std::vector<uint8_t> bytes;  // empty: the request itself, as the line's echo
    // Put on the line only once the transport has found the line empty after the request (the peer's
    // gate tells), however late that is: what the transport then reads came after the request beyond
    // doubt. The script's later actions keep their distance from this one.
    bool afterTheLineWasSeenQuiet = false;
};
using LineScript = std::vector<LineAction>;

// The line's echo of the request, at once.
inline LineAction LineEchoAction() {
    return {0, {}};
}

class ScriptedLinePeer {
public:
    // The i-th request is answered by scripts[i]; later requests get no answer.
    ScriptedLinePeer(PtyPair& pty, std::vector<LineScript> scripts);
    ~ScriptedLinePeer();
    ScriptedLinePeer(const ScriptedLinePeer&) = delete;
    ScriptedLinePeer& operator=(const ScriptedLinePeer&) = delete;

    // Waits until the transport has found the line empty after its latest request (or gives up within a
    // bound of its own); asked before an action put on the line only then. Set before Start.
    void SetQuietLineGate(std::function<void()> gate) { quietLineGate_ = std::move(gate); }

    bool Start();
    void Stop();
    // The request frames as they came.
    std::vector<std::vector<uint8_t>> Requests();
    // The scripts played out so far: every action of each written.
    size_t ScriptsPlayed() const { return played_.load(); }

private:
    void Serve();
    // Waits up to `ms` for the stop; false when it came.
    bool Pause(int ms);
    bool ReadRequest(std::vector<uint8_t>* frame);

    PtyPair& pty_;
    std::vector<LineScript> scripts_;
    std::function<void()> quietLineGate_;
    PeerThread thread_;
    std::mutex lock_;
    std::vector<std::vector<uint8_t>> requests_;
    std::atomic<size_t> played_{0};
};

// A frame with its CRC, low byte first, computed bit by bit (not with the product's tables).
std::vector<uint8_t> WithBitwiseCrc(std::vector<uint8_t> frame);
