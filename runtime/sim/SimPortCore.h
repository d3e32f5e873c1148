#pragma once
// What a simulated port (or the internal device) and its stepping thread share: the simulated
// devices, the port lock that lets one operation at a time work on them (the step included), the
// writes other ports handed over, and the thread's stop handshake. The port object and its thread
// both hold it, so a thread that misses its stop never works on freed memory.
//
// Locks, in order: the configuration lock (the thread takes a read for each step, so a
// reconfiguration never waits for a step that waits for it), the port lock (rank "port"), then the
// list lock and each device's published values (rank "image", leaves). A thread that holds another
// port's lock never waits for this one: it reads the published values and hands its writes over.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "runtime/ConfigLock.h"
#include "runtime/PortHoldMark.h"
#include "runtime/StopHandshake.h"
#include "runtime/sim/DevSimRT.h"
#include "tools/tools_src/LockRank.h"

// The pause of a port's thread before each pass (and a simulated port's after each device).
inline constexpr uint32_t kSimPortPauseMs = 500;

class SimPortCore {
public:
    using DeviceList = std::vector<std::shared_ptr<DevSimRTImpl>>;
    using HandedWrite = std::function<void(SimPortCore* core)>;

    // `pauseAfterEachDevice`: a simulated port pauses after every device and once more after a pass;
    // the internal device only waits before each step.
    SimPortCore(const char* name, bool pauseAfterEachDevice);

    // True when the calling thread holds the lock of another port (it is stepping or serving that
    // port): it must not wait for this port's lock.
    bool HeldByOtherPort() const;

    // The list as it stands; safe from any thread.
    DeviceList Snapshot();
    // Replaces the list; the caller holds the port lock.
    void ReplaceDevices(DeviceList devices);
    // Hands a write to the port's own thread, which applies it before its next step.
    void HandOver(HandedWrite write);
    // Applies the handed-over writes; the caller holds the port lock.
    void ApplyHandedWrites();
    size_t PendingWrites();

    // Under a configuration read and the port lock: the handed-over writes, then the next device (the
    // internal device: its one device); true when the pass is over. The thread's step.
    bool StepNext();
    // Starts the thread that runs passes until a stop; the thread holds the core too.
    static std::thread StartThread(const std::shared_ptr<SimPortCore>& core);
    // Stops the thread (waiting up to `waitMs` for it) and joins it: true. A thread that does not stop
    // in time keeps running on its own with the core: false.
    bool EndThread(std::thread& thread, uint32_t waitMs);
    // One pass of the thread; false once it acknowledged a stop.
    bool RunPass();
    // Before a step, without any lock: the devices' waits for their outside inputs (the weather),
    // at most kSimInputWaitMs in all, ended early by a stop request.
    void AwaitDeviceInputs();
    void RequestStop();
    // Waits up to `ms` on the active clock for the thread's acknowledgement.
    bool WaitStopped(uint32_t ms);
    bool Stopped();

    ConfigLock config;
    std::mutex portLock;
    // Only the port's thread and holders of the port lock read or change the list through `devices`.
    DeviceList devices;
    const char* name() const { return name_; }
    std::atomic<bool> scanning{true};
    std::atomic<int32_t> cycleTimeMs{0};
    std::atomic<int64_t> steps{0};

private:
    // Waits up to `ms` for a stop request; acknowledges one and answers true.
    bool AcknowledgeIfStopped(uint32_t ms);
    char name_[265] = {};
    bool pauseAfterEachDevice_;
    size_t next_ = 0;
    std::mutex listLock_;
    DeviceList published_;
    std::vector<HandedWrite> handed_;
    StopHandshake stop_;
};

// Holds a port's lock for a request or a step, unless the calling thread holds it already (a block
// of the port reaching its own port through the controller).
class SimPortHold {
public:
    explicit SimPortHold(SimPortCore* core);
    ~SimPortHold();
    SimPortHold(const SimPortHold&) = delete;
    SimPortHold& operator=(const SimPortHold&) = delete;

private:
    SimPortCore* core_;
    std::optional<PortHoldMark> mark_;
};

// The answer to a request for an operation that needs a port's lock, made from a thread that holds
// another port's lock.
StatusText RefusedFromOtherPort(const char* name);
