/*
 * Turns each callback into one line of text and appends it under a lock, so reports from several
 * threads form one list in the order they got the lock.
 */
#pragma once
// A progress monitor that writes down every report, in order, from any thread.

#include <mutex>
#include <string>
#include <vector>

#include "device_access/AsyncProgressMonitor.h"

namespace rttest {

class RecordingProgress : public AsyncProgressMonitor {
public:
    void Progress(int32_t done, int32_t total) override {
        Add("progress " + std::to_string(done) + "/" + std::to_string(total));
    }
    void Error(const char* text, int32_t done, int32_t total) override {
        // The text must not be null, since it is appended to a std::string. Error("bad", 2, 5) is
        // stored as "error bad 2/5".
        Add(std::string("error ") + text + " " + std::to_string(done) + "/" + std::to_string(total));
    }
    void Done() override { Add("done"); }
    void Note(const char* text, int32_t done, int32_t total) override {
        Add(std::string("note ") + text + " " + std::to_string(done) + "/" + std::to_string(total));
    }
    std::vector<std::string> Reports() {
        // The caller gets a copy, which stays valid while other threads add reports.
        std::lock_guard<std::mutex> guard(lock_);
        return reports_;
    }

private:
    void Add(std::string line) {
        std::lock_guard<std::mutex> guard(lock_);
        reports_.push_back(std::move(line));
    }
    std::mutex lock_;
    std::vector<std::string> reports_;
};

}  // namespace rttest
