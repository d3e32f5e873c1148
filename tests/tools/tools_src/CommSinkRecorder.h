/*
 * Stores what each callback brings under one mutex, in order of arrival, and gives the test
 * copies, so a test thread can read while another thread is still delivering. Data and errors also
 * wake WaitForEvents, so a test waits for a count first and then reads the lists. Nothing is
 * cleared between uses: the lists and counts cover the recorder's whole life.
 */
#pragma once
// A CommSink that records what the receive thread delivers, for the serial tests.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "transports/serial_port/CommPort.h"

class CommSinkRecorder : public CommSink {
public:
    void OnFirstChar() override {
        std::lock_guard<std::mutex> guard(lock_);
        // No wake-up here: WaitForEvents counts bursts and errors, so a first character alone
        // can't satisfy it.
        ++firstChars_;
        firstCharTimes_.push_back(std::chrono::steady_clock::now());
    }
    void OnData(const uint8_t* data, uint32_t n) override {
        std::lock_guard<std::mutex> guard(lock_);
        // Copies the bytes, so the record doesn't depend on the caller's buffer after the return.
        // The burst and its time are added under one lock, which keeps bursts_ and deliveries_
        // matched by index.
        bursts_.emplace_back(data, data + n);
        deliveries_.push_back(std::chrono::steady_clock::now());
        changed_.notify_all();
    }
    void OnError(int32_t code, const char* text) override {
        std::lock_guard<std::mutex> guard(lock_);
        errors_.emplace_back(std::to_string(code) + ":" + text);
        changed_.notify_all();
    }

    // Waits until `count` bursts or errors arrived in all; false on time-out.
    bool WaitForEvents(size_t count, int ms) {
        std::unique_lock<std::mutex> lock(lock_);
        // The total counts from construction: after two bursts and one error, a count of 3 returns
        // at once and the next event needs 4.
        return changed_.wait_for(lock, std::chrono::milliseconds(ms),
                                 [&] { return bursts_.size() + errors_.size() >= count; });
    }
    std::vector<std::vector<uint8_t>> Bursts() {
        std::lock_guard<std::mutex> guard(lock_);
        return bursts_;
    }
    // When the first bytes of each burst were read.
    std::vector<std::chrono::steady_clock::time_point> FirstCharTimes() {
        std::lock_guard<std::mutex> guard(lock_);
        return firstCharTimes_;
    }
    // When each burst was handed over.
    std::vector<std::chrono::steady_clock::time_point> Deliveries() {
        std::lock_guard<std::mutex> guard(lock_);
        return deliveries_;
    }
    std::vector<std::string> Errors() {
        std::lock_guard<std::mutex> guard(lock_);
        return errors_;
    }
    int FirstChars() {
        std::lock_guard<std::mutex> guard(lock_);
        return firstChars_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::vector<uint8_t>> bursts_;
    std::vector<std::chrono::steady_clock::time_point> deliveries_;
    std::vector<std::chrono::steady_clock::time_point> firstCharTimes_;
    std::vector<std::string> errors_;
    int firstChars_ = 0;
};
