#pragma once
// How soon a program's window answers the window manager's ping (_NET_WM_PING). A Qt program answers
// it only when its window thread turns its event loop, so a long answer means a window that neither
// paints nor takes input meanwhile.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace x11test {

struct PingFigures {
    int pings = 0;
    int answered = 0;
    // The longest wait for an answer; a ping still unanswered at the end counts until then.
    int longestMs = 0;
    // 95 of 100 answers came within this.
    int p95Ms = 0;
    // When the longest wait began, in ms from the start of the pinging.
    int longestAtMs = 0;
};

class WindowPinger {
public:
    // Pings `window` of the X server `display` (":7") on a thread of its own, one ping at a time,
    // the next `periodMs` after an answer, until Stop.
    WindowPinger(const std::string& display, uint32_t window, int periodMs = 20);
    ~WindowPinger();
    WindowPinger(const WindowPinger&) = delete;
    WindowPinger& operator=(const WindowPinger&) = delete;

    // Empty when pinging runs; else why it could not start.
    const std::string& Error() const { return error_; }
    // The figures so far, pinging on.
    PingFigures Figures();
    // Ends the pinging; the figures.
    PingFigures Stop();

private:
    void Run();

    std::string error_;
    struct Connection;
    Connection* connection_ = nullptr;
    uint32_t window_;
    int periodMs_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex lock_;
    std::vector<int> waitsMs_;
    int64_t startMs_ = 0;
    int64_t longestAtMs_ = 0;
    int longestMs_ = 0;
    int pings_ = 0;
    int64_t outstandingSinceMs_ = -1;
};

}  // namespace x11test
