/*
 * Stands in for the source of a device's scan requests: it keeps who asks now and how often it was
 * called, all under one lock, so a recorder's own thread and a test can use it at once.
 */
#pragma once
// A device's scan requests as the recorder sees them, and samples in the recorder's form.

#include <mutex>
#include <set>
#include <vector>

#include "history/HistScanSource.h"

namespace histtest {

class FakeScanSource : public HistScanSource {
public:
    void AddScanRequest(const void* requester) override {
        std::lock_guard<std::mutex> hold(lock_);
        requesters_.insert(requester);
        ++adds_;
    }
    void RemoveScanRequest(const void* requester) override {
        std::lock_guard<std::mutex> hold(lock_);
        requesters_.erase(requester);
        ++removes_;
    }
    size_t Requesters() {
        std::lock_guard<std::mutex> hold(lock_);
        return requesters_.size();
    }
    int Calls() {
        std::lock_guard<std::mutex> hold(lock_);
        return adds_ + removes_;
    }

private:
    std::mutex lock_;
    // A set, so one requester adding twice counts once here while both calls still count in adds_.
    std::set<const void*> requesters_;
    int adds_ = 0;
    int removes_ = 0;
};

}  // namespace histtest
