/*
 * Steps the simulated devices of a port on a thread of its own and lets other threads reach them.
 * The thread repeats RunPass: it checks for a stop, waits for device inputs without a lock, then
 * calls StepNext, which takes the configuration read before the port lock. Other threads read the
 * published copy of the list or queue writes, both behind the list lock, and StepNext applies the
 * queue before it steps a device. EndThread requests the stop and then joins or detaches the
 * thread.
 */
#include "runtime/sim/SimPortCore.h"

#include "tools/tools_src/Clock.h"
#include "tools/tools_src/RTStatus.h"
#include "tools/tools_src/TextBasics.h"

namespace {

// The weather blocks' wait for their first weather.
constexpr uint64_t kInputWaitMs = 6000;

class LeafHold : public RankedHold {
public:
    explicit LeafHold(std::mutex& lock) : RankedHold(kRankImage, lock, "simulated device list") {}
};

}  // namespace

SimPortHold::SimPortHold(SimPortCore* core) : core_(core) {
    // A nested hold leaves mark_ empty, so its destructor unlocks nothing and only the outermost
    // hold releases the mutex, which is not recursive.
    if (HeldPortLock() == &core->portLock) return;
    NoteLockTaking(kRankPort, &core->portLock, "simulated port");
    core->portLock.lock();
    mark_.emplace(&core->portLock);
}

SimPortHold::~SimPortHold() {
    if (!mark_) return;
    mark_.reset();
    core_->portLock.unlock();
    NoteLockReleased(kRankPort, &core_->portLock);
}

SimPortCore::SimPortCore(const char* name, bool pauseAfterEachDevice)
    : pauseAfterEachDevice_(pauseAfterEachDevice) {
    CopyText(name_, name);
}

bool SimPortCore::HeldByOtherPort() const {
    return HoldsOtherPortLock(&portLock);
}

SimPortCore::DeviceList SimPortCore::Snapshot() {
    LeafHold hold(listLock_);
    return published_;
}

void SimPortCore::ReplaceDevices(DeviceList list) {
    // Both lists share the same device objects, but published_ has its own lock, so Snapshot never
    // has to wait for a step that holds the port lock.
    devices = std::move(list);
    next_ = 0;
    LeafHold hold(listLock_);
    published_ = devices;
}

void SimPortCore::HandOver(HandedWrite write) {
    LeafHold hold(listLock_);
    handed_.push_back(std::move(write));
}

size_t SimPortCore::PendingWrites() {
    LeafHold hold(listLock_);
    return handed_.size();
}

void SimPortCore::ApplyHandedWrites() {
    std::vector<HandedWrite> writes;
    {
        LeafHold hold(listLock_);
        // The swap takes the batch out, so the writes run without the list lock and may call
        // HandOver themselves; what they add waits for the next call.
        writes.swap(handed_);
    }
    for (HandedWrite& write : writes) write(this);
}

void SimPortCore::RequestStop() {
    stop_.Request();
}

bool SimPortCore::WaitStopped(uint32_t ms) {
    return stop_.WaitAcknowledged(ms);
}

bool SimPortCore::Stopped() {
    return stop_.Acknowledged();
}

bool SimPortCore::AcknowledgeIfStopped(uint32_t ms) {
    return stop_.AcknowledgeIfRequested(ms, [this] { scanning = false; });
}

bool SimPortCore::StepNext() {
    ConfigReadHold read(&config);
    SimPortHold hold(this);
    ApplyHandedWrites();
    auto step = [this](DevSimRTImpl* device) {
        const uint64_t start = ActiveClock().SteadyMs();
        device->Step(1);
        cycleTimeMs = static_cast<int32_t>(ActiveClock().SteadyMs() - start);
        ++steps;
    };
    if (!pauseAfterEachDevice_) {
        for (auto& device : devices) step(device.get());
        return true;
    }
    if (devices.empty()) return true;
    // With three devices, three calls step one each and return false; the fourth steps nothing,
    // rewinds next_ and returns true.
    if (next_ >= devices.size()) {
        next_ = 0;
        return true;
    }
    step(devices[next_++].get());
    return false;
}

std::thread SimPortCore::StartThread(const std::shared_ptr<SimPortCore>& core) {
    // The captured shared pointer keeps the core alive for a thread that EndThread has detached.
    return std::thread([core] {
        while (core->RunPass()) {
        }
    });
}

bool SimPortCore::EndThread(std::thread& thread, uint32_t waitMs) {
    if (scanning.load()) {
        RequestStop();
        WaitStopped(waitMs);
    }
    // A join here would block until the late step ended, however long that took, so the thread is
    // let go instead.
    if (!Stopped()) {
        thread.detach();
        return false;
    }
    thread.join();
    return true;
}

void SimPortCore::AwaitDeviceInputs() {
    // One deadline serves all devices: if the first waits 4000 ms, the others share the remaining
    // 2000 ms.
    const uint64_t deadline = ActiveClock().SteadyMs() + kInputWaitMs;
    const std::function<bool()> stopped = [this] { return stop_.Requested(); };
    for (const auto& device : Snapshot()) device->AwaitInputs(deadline, stopped);
}

bool SimPortCore::RunPass() {
    scanning = true;
    if (AcknowledgeIfStopped(kSimPortPauseMs)) return false;
    // Waits for outside inputs come before the locks are taken: a request or another port never waits
    // for a weather server.
    AwaitDeviceInputs();
    if (!pauseAfterEachDevice_) {
        StepNext();
        return true;
    }
    // The pause comes after the locks are released: a request never waits out a pause.
    for (;;) {
        const bool passOver = StepNext();
        if (AcknowledgeIfStopped(kSimPortPauseMs)) return false;
        if (passOver) return true;
        AwaitDeviceInputs();
    }
}

StatusText RefusedFromOtherPort(const char* name) {
    return StatusText(
        kRTNotFound,
        "Comm(%s) cannot be reached from another simulated port's step; ask again from a request", name);
}
