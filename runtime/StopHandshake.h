#pragma once
// The stop handshake between a port and its thread: the port asks for a stop and waits for the
// acknowledgement; the thread waits for a request between its steps and acknowledges one. Waits run
// on the active clock.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

class StopHandshake {
public:
    void Request();
    // True once the thread acknowledged, waiting up to `ms`.
    bool WaitAcknowledged(uint32_t ms);
    bool Acknowledged();
    // The thread's side: whether a stop was asked for (not acknowledged yet).
    bool Requested();
    // The thread's side: waits up to `ms` for a request; when one came, runs `onStop` and
    // acknowledges, and answers true.
    bool AcknowledgeIfRequested(uint32_t ms, const std::function<void()>& onStop);

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool requested_ = false;
    bool acknowledged_ = false;
};
