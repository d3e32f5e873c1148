#pragma once
// A device's answer to the history recorder's wish to keep it scanned. The recorder asks under its
// own lock, the last in the run-time's order, where the device may not report to its port or close
// its data file; so the wish is only counted here, and the device's scanner applies it to the scan
// requests at its next step.

#include <atomic>
#include <cstdint>

#include "history/HistScanSource.h"

class RecorderScanGate : public HistScanSource {
public:
    void AddScanRequest(const void*) override { wanted_.fetch_add(1); }
    void RemoveScanRequest(const void*) override { wanted_.fetch_sub(1); }
    bool Wanted() const { return wanted_.load() > 0; }

private:
    std::atomic<int32_t> wanted_{0};
};
