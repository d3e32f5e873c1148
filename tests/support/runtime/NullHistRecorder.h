#pragma once
// A history recorder that records nothing: it counts its starts and stops, keeps the last period, can
// refuse to start, and answers an empty blob. Installs itself as the process recorder while it lives.

#include <atomic>
#include <cstdint>

#include "history/HistRecorderRT.h"

namespace rttest {

class NullHistRecorder : public HistRecorderRT {
public:
    bool Start(uint32_t periodSeconds, uint8_t flag) override;
    void Stop() override;
    Blob* GetHistData(const DeviceCord*, const uint64_t[2], uint32_t, const NameList*) override;
    bool IsRecording() override { return running.load(); }

    std::atomic<bool> refuseStart{false};
    std::atomic<bool> running{false};
    std::atomic<int32_t> starts{0};
    std::atomic<int32_t> stops{0};
    std::atomic<uint32_t> lastPeriod{0};
    std::atomic<uint32_t> lastFlag{0};
};

// Puts a NullHistRecorder into the process holder for the life of the object.
class ScopedNullRecorder {
public:
    ScopedNullRecorder();
    ~ScopedNullRecorder();
    ScopedNullRecorder(const ScopedNullRecorder&) = delete;
    ScopedNullRecorder& operator=(const ScopedNullRecorder&) = delete;
    NullHistRecorder* operator->() { return recorder_; }
    NullHistRecorder* Get() { return recorder_; }

private:
    NullHistRecorder* recorder_;
    RefHolder<HistRecorderRT> previous_;
};

}  // namespace rttest
