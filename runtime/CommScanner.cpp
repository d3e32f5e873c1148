// The scanner cycle of a physical comm port: devices, Modbus scan, Modbus write, then the phases of
// the BC bindings and background jobs, about once a second, one step per configuration read.
#include <algorithm>

#include "runtime/CommPortCore.h"
#include "tools/tools_src/Clock.h"

namespace {

constexpr int64_t kCyclePeriodMs = 1000;
constexpr int64_t kMinimumPauseMs = 100;

enum ScanPhase : int32_t {
    kPhaseDevices = 1,
    kPhaseMBScan = 2,
    kPhaseMBWrite = 3,
    kPhaseBCScan = 4,
    kPhaseUpload = 5,
    kPhaseFlash = 6,
};

}  // namespace

void CommPortCore::RequestStop() {
    stop_.Request();
}

bool CommPortCore::WaitStopped(uint32_t ms) {
    return stop_.WaitAcknowledged(ms);
}

bool CommPortCore::RunCycle() {
    const int64_t elapsed = static_cast<int64_t>(ActiveClock().SteadyMs() - cycleStartMs_);
    cycleTimeMs = static_cast<int32_t>(std::min<int64_t>(elapsed, INT32_MAX));
    const int64_t pause = std::max(kCyclePeriodMs - elapsed, kMinimumPauseMs);
    auto acknowledgeIfStopped = [this](uint32_t waitMs) {
        return stop_.AcknowledgeIfRequested(waitMs, [this] { scanning = false; });
    };
    if (acknowledgeIfStopped(static_cast<uint32_t>(pause))) return false;
    cycleStartMs_ = ActiveClock().SteadyMs();
    for (;;) {
        bool cycleEnded = false;
        {
            ConfigReadHold read(&config);
            if (acknowledgeIfStopped(0)) return false;
            scanning = true;
            // A write handed over by another port goes first; each one is one transaction, so a stop
            // waits for one at most.
            if (!ApplyOneHandedWrite()) cycleEnded = Step();
        }
        jobs.DeliverReports();
        // While a device clears its flash, the scanner waits holding no lock, and a stop ends the wait.
        if (const uint32_t pauseMs = jobs.TakeErasePause())
            if (RunFlashErasePause(pauseMs, acknowledgeIfStopped)) return false;
        if (cycleEnded) return true;
    }
}

bool CommPortCore::Step() {
    switch (phase.load()) {
        case kPhaseDevices:
            if (!StepDevices()) phase = kPhaseMBScan;
            return false;
        case kPhaseMBScan: {
            CommLockHold hold(commLock);
            if (!transport_ || !mbScan->ScanStep(transport_.get())) phase = kPhaseMBWrite;
            return false;
        }
        case kPhaseMBWrite: {
            CommLockHold hold(commLock);
            if (!transport_ || !mbWrite->WriteStep(transport_.get())) phase = kPhaseBCScan;
            return false;
        }
        case kPhaseBCScan:
            if (!StepBCScan()) phase = kPhaseUpload;
            return false;
        case kPhaseUpload:
            if (!StepUpload()) phase = kPhaseFlash;
            return false;
        default:
            if (jobs.FlashStep(transport_.get(), commLock)) return false;
            phase = kPhaseDevices;
            ++completedCycles;
            return true;
    }
}

// The pass remembers the address scanned last, so devices added or removed between two steps neither
// stop it nor make it skip one. Each device is visited once per pass, also where addresses repeat.
bool CommPortCore::StepDevices() {
    if (devices.empty()) {
        lastDeviceAddress_ = 0;
        lastDeviceIndex_ = -1;
        return false;
    }
    size_t next = 0;
    if (lastDeviceIndex_ >= 0) {
        const auto index = static_cast<size_t>(lastDeviceIndex_);
        const bool stillThere = index < devices.size() && devices[index]->GetAddress() == lastDeviceAddress_;
        if (stillThere) {
            next = index + 1;
        } else {
            // The list changed: continue after the first device with that address, if any is left.
            auto it = std::find_if(devices.begin(), devices.end(), [this](const std::unique_ptr<DevRT>& d) {
                return d->GetAddress() == lastDeviceAddress_;
            });
            next = it == devices.end() ? 0 : static_cast<size_t>(it - devices.begin()) + 1;
        }
        if (next >= devices.size()) {
            lastDeviceAddress_ = 0;
            lastDeviceIndex_ = -1;
            return false;
        }
    }
    lastDeviceIndex_ = static_cast<int32_t>(next);
    lastDeviceAddress_ = devices[next]->GetAddress();
    CommLockHold hold(commLock);
    devices[next]->ScanStep(transport_.get());
    return true;
}

bool CommPortCore::StepUpload() {
    return jobs.UploadStep(transport_.get(), commLock,
                           [this](int32_t address) { return FindDevice(address); });
}
