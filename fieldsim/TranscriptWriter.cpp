/*
 * Hands lines from the simulator to one writing thread through a queue under a mutex. The thread
 * writes with the mutex released, so an output that blocks holds up neither Add nor the timed wait
 * in Stop.
 */
#include "fieldsim/TranscriptWriter.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace fieldsim {

struct TranscriptWriter::State {
    FILE* out = nullptr;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::string> lines;
    size_t dropped = 0;
    bool stopping = false;
    bool done = false;
    std::thread thread;

    void Run() {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            // A stop also ends the wait, but the loop is left only when the queue is empty, so
            // lines added before the stop are still written.
            changed.wait(hold, [this] { return stopping || !lines.empty(); });
            if (lines.empty()) break;
            std::string line = std::move(lines.front());
            lines.pop_front();
            // Taken and reset under the lock, so that each loss is reported once.
            const size_t lost = dropped;
            dropped = 0;
            hold.unlock();
            if (lost > 0)
                std::fprintf(out, "-- %zu transcript lines dropped: they were not read in time\n", lost);
            std::fprintf(out, "%s\n", line.c_str());
            std::fflush(out);
            hold.lock();
        }
        done = true;
        changed.notify_all();
    }
};

TranscriptWriter::TranscriptWriter(FILE* out) : state_(std::make_shared<State>()) {
    state_->out = out;
    // The thread keeps the state alive: it may outlive this object when its reader never reads.
    state_->thread = std::thread([state = state_] { state->Run(); });
}

TranscriptWriter::~TranscriptWriter() {
    Stop(1000);
}

void TranscriptWriter::Add(std::string line) {
    std::lock_guard<std::mutex> hold(state_->lock);
    if (state_->stopping) return;
    if (state_->lines.size() >= kQueueLimit) {
        ++state_->dropped;
        return;
    }
    state_->lines.push_back(std::move(line));
    state_->changed.notify_all();
}

bool TranscriptWriter::Stop(int ms) {
    // A thread already joined or detached is not joinable, so the destructor's call after an
    // explicit Stop ends here.
    if (!state_->thread.joinable()) return state_->done;
    std::unique_lock<std::mutex> hold(state_->lock);
    state_->stopping = true;
    state_->changed.notify_all();
    const bool done =
        state_->changed.wait_for(hold, std::chrono::milliseconds(ms), [this] { return state_->done; });
    hold.unlock();
    if (done) {
        state_->thread.join();
    } else {
        // Destroying a joinable std::thread would terminate the program, so a blocked one is let
        // go; its own reference keeps the state alive.
        state_->thread.detach();
    }
    return done;
}

}  // namespace fieldsim
