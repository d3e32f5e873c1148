#pragma once
// A local controller whose serial channel runs a real comm port against fieldsim on a pty.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "device_access/DeviceProtocol.h"
#include "fieldsim/FieldSim.h"
#include "programs/try_project/ProjectParts.h"
#include "project_model/CommDef.h"
#include "project_model/ControlBlocks.h"
#include "project_model/ControllerDef.h"
#include "project_model/ProjectMgr.h"
#include "project_model/RemoteBlocks.h"
#include "runtime/CommRTDev.h"
#include "runtime/ControllerRTLocalImpl.h"
#include "runtime/sim/DefaultCommRTMaker.h"
#include "tests/support/clock/ManualClock.h"
#include "tests/support/records/FirmwareRecord.h"
#include "tests/support/records/RecordBuilder.h"
#include "tests/support/runtime/DevRTTestDefs.h"
#include "tests/support/runtime/LocalControllerFixture.h"
#include "tests/support/runtime/ThreadWait.h"
#include "tests/support/runtime/WaitersClock.h"

namespace porttest {

constexpr int64_t kProgramId = 0x0102030405060708;

// The threads of this process now (kernel ids).
inline std::set<long> ProcessThreads() {
    std::set<long> threads;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        threads.insert(std::stol(entry.path().filename().string()));
    return threads;
}

// The default maker, keeping the physical ports it made so that tests can watch their scanners. With
// a clock that knows its waiters, the threads a port starts as it is made (its scanner) are tagged with
// the port's completed cycles, so that RunCycles tells the scanner's pause between cycles from a wait
// within one.
class RecordingPortMaker : public CommRTMaker {
public:
    explicit RecordingPortMaker(WaitersClock* clock = nullptr) : clock_(clock) {}

    CommRT* MakeCommRT(CommDef* channel, int32_t kind, RTdata* data, PointAddress cord,
                       double parameter) override {
        const std::set<long> before = clock_ ? ProcessThreads() : std::set<long>();
        CommRT* made = DefaultCommRTMaker()->MakeCommRT(channel, kind, data, cord, parameter);
        if (auto* port = dynamic_cast<CommRTDev*>(made)) {
            ports.push_back(port);
            if (clock_)
                for (long thread : ProcessThreads())
                    if (!before.count(thread))
                        clock_->TagThread(thread, port, [port] { return port->CompletedCycles(); });
        }
        return made;
    }
    CommRT* MakeInternal(CommDef* channel, DeviceDef* device, RTdata* data, PointAddress cord,
                         double parameter) override {
        if (!withInternal) return nullptr;
        const std::set<long> before = ProcessThreads();
        CommRT* made = DefaultCommRTMaker()->MakeInternal(channel, device, data, cord, parameter);
        std::lock_guard<std::mutex> hold(internalLock_);
        for (long thread : ProcessThreads())
            if (!before.count(thread)) internalThreads_.insert(thread);
        return made;
    }
    // A thread an internal device's port started as it was made: it waits on the clock only for its
    // pause between steps.
    bool IsInternalPortThread(long thread) const {
        std::lock_guard<std::mutex> hold(internalLock_);
        return internalThreads_.count(thread) > 0;
    }

    std::vector<CommRTDev*> ports;
    // Makes the real internal device too (a definition without one makes none either way).
    bool withInternal = false;

private:
    WaitersClock* clock_;
    mutable std::mutex internalLock_;
    std::set<long> internalThreads_;
};

// Three floats per device: an AI, an AV that can be set, an AI.
inline fieldsim::DeviceSetup SimDevice(uint8_t address) {
    fieldsim::DeviceSetup setup;
    setup.address = address;
    setup.serialNumber = 100000u + address;
    setup.programId = kProgramId;
    setup.scanSize = 12;
    setup.overrideSize = 4;
    return setup;
}

// fieldsim on a pty with one device at `address` whose scan image holds the three floats given.
inline std::unique_ptr<fieldsim::FieldSim> StartSimWithValues(uint8_t address, const float (&values)[3],
                                                              std::string* error) {
    fieldsim::SimOptions options;
    options.devices.push_back(SimDevice(address));
    std::unique_ptr<fieldsim::FieldSim> sim = fieldsim::StartPtyFieldSim(options, error);
    std::vector<uint8_t> area(sizeof values);
    std::memcpy(area.data(), values, sizeof values);
    if (sim) sim->WithDevice(address, [&](fieldsim::SimDevice& d) { d.SetScanArea(area); });
    return sim;
}

// Adds blocks or changes settings of a device before it joins its channel.
using DeviceDressing = std::function<void(DeviceDefImpl*)>;

// How long a port waits for fieldsim's answer: far longer than fieldsim takes on a busy machine, where
// a time-out of a few hundred milliseconds of real time can pass before its thread gets to answer. A
// silent device still costs this much real time a request.
constexpr uint32_t kPeerReplyTimeoutMs = 1000;

// A serial channel `name` on `line` with one device per address (repeats allowed), scanned always
// unless another scan mode is given.
inline CommDef* AddSerialChannel(ControllerDef* def, const char* name, const std::string& line,
                                 const std::vector<int32_t>& addresses,
                                 uint32_t replyTimeoutMs = kPeerReplyTimeoutMs,
                                 int32_t scanMode = kScanAlways, const DeviceDressing& dress = nullptr) {
    CommHandle comm(new CommDefImpl(kPortSerial, 1, name));
    SerialPortDef* serial = comm->GetPortDef()->GetSerial();
    serial->SetPortName(line.c_str());
    serial->SetBaud(115200);
    serial->SetTimeOut(replyTimeoutMs);
    for (int32_t address : addresses) {
        auto device = rttest::MakeDeviceDef(address, {1, 5, 1}, scanMode, kProgramId);
        if (dress) {
            dress(device.get());
            rttest::SetProgramId(device.get(), kProgramId);  // a new block touched the stamps
        }
        // As a file holds them: a test may repeat an address, as files made before that was refused do.
        comm->AddReadDevice(DeviceHandle(device.release()));
    }
    def->AddComm(comm, -1);
    return comm.Get();
}

using projectparts::AddBlinkCounter;
using projectparts::InternalDevice;
using projectparts::RemoteBlock;
using projectparts::SaveControllerProject;
using projectparts::WriteBlock;

inline std::unique_ptr<ControllerDef> MakeControllerDef() {
    std::unique_ptr<ControllerDef> def(CreateDefaultController(kModeLocal, 1, "Ctl"));
    def->DeleteComm(def->IndexOfComm(kInternalCommChannel));
    return def;
}

// The last value a set-value request wrote into block `block` of the fieldsim device, or NaN.
inline float WrittenValue(fieldsim::FieldSim& sim, int address, uint8_t block) {
    float value = std::numeric_limits<float>::quiet_NaN();
    sim.WithDevice(address, [&](fieldsim::SimDevice& d) {
        auto it = d.BlockValues().find(block);
        if (it != d.BlockValues().end()) std::memcpy(&value, &it->second, sizeof value);
    });
    return value;
}

// The fieldsim requests (function 70) a device received, by sub-command.
inline int CountRequests(const fieldsim::FieldSim& sim, int address, std::vector<uint8_t> subCommands) {
    int count = 0;
    for (const fieldsim::TranscriptEntry& e : sim.Transcript()) {
        if (e.direction != fieldsim::TranscriptEntry::kReceived || e.bytes.size() < 3) continue;
        if (e.bytes[0] != address || e.bytes[1] != fieldsim::kFunctionDevice) continue;
        for (uint8_t sub : subCommands)
            if (e.bytes[2] == sub) ++count;
    }
    return count;
}

inline std::vector<uint8_t> ScanSubCommands() {
    std::vector<uint8_t> subs = {fieldsim::kSubScan};
    for (int s = fieldsim::kSubScanFirst; s <= fieldsim::kSubScanLast; ++s)
        subs.push_back(static_cast<uint8_t>(s));
    return subs;
}

// A block cord as the model makes it; -1 as the device stamp finds the device by address alone.
inline PointAddress BlockCord(ControllerDef* def, const char* comm, int32_t address, int32_t block) {
    PointAddress cord = rttest::Cord(def, comm, address, block);
    cord.stamps[1] = -1;
    return cord;
}

// The device protocol's pause before each request in real time, while the manual clock drives cycles.
class RealRequestPause {
public:
    RealRequestPause() : previous_(SetDeviceRequestPause(&Sleep)) {}
    ~RealRequestPause() { SetDeviceRequestPause(previous_); }
    RealRequestPause(const RealRequestPause&) = delete;
    RealRequestPause& operator=(const RealRequestPause&) = delete;

private:
    static void Sleep(int32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    DeviceRequestPauseFn previous_;
};

// The scanner's pause between two cycles: the first wait it begins once its cycle count has moved, or
// the second after a flash erase pause, from 100 to 1000 ms of the clock.
inline bool IsScannerPause(const WaitersClock::Wait& wait) {
    constexpr uint32_t kShortestPauseMs = 100;
    constexpr uint32_t kPeriodMs = 1000;
    auto pauseLength = [](uint32_t ms) { return ms >= kShortestPauseMs && ms <= kPeriodMs; };
    if (wait.epoch < 0 || !pauseLength(wait.timeoutMs)) return false;
    return wait.indexInEpoch == 0 || (wait.indexInEpoch == 1 && !pauseLength(wait.previousTimeoutMs));
}

// The clock's next move, if one is due now: the deadline to move it to. The clock moves only while
// nothing on it is due (no thread is on its way out of a wait), and only to the deadline of a wait a
// thread is asleep in. The port's scanner pause ends at once: nothing of the port runs until it is
// over. Any other wait ends once its length has passed in real time as well: the serial line times
// its replies in real time, so a device that does not answer is timed out as on a real line, and the
// clock never runs ahead of the waits the code makes.
inline bool NextClockMove(WaitersClock& clock, CommRTDev* port, uint64_t* deadlineMs) {
    if (clock.WaitsDue() > 0) return false;
    const std::vector<WaitersClock::Wait> waits = clock.Waits();
    const WaitersClock::Wait* chosen = nullptr;
    bool pause = false;
    for (const WaitersClock::Wait& wait : waits) {
        if (wait.deadlineMs == UINT64_MAX) continue;
        const bool scannerPause =
            !pause && wait.owner == port && IsScannerPause(wait) && wait.epoch == port->CompletedCycles();
        if (scannerPause) {
            chosen = &wait;
            pause = true;
        } else if (!pause && (!chosen || wait.deadlineMs < chosen->deadlineMs)) {
            chosen = &wait;
        }
    }
    if (!chosen) return false;
    if (!pause &&
        std::chrono::steady_clock::now() < chosen->begun + std::chrono::milliseconds(chosen->timeoutMs))
        return false;
    if (!rttest::WaitUntilAsleep(chosen->thread, 0)) return false;
    *deadlineMs = chosen->deadlineMs;
    return true;
}

// Runs exactly `cycles` scanner cycles of `port` (made by a RecordingPortMaker that has `clock`),
// moving the clock as NextClockMove says; false when they do not come within a minute of real time.
inline bool RunCycles(WaitersClock& clock, CommRTDev* port, int64_t cycles) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int64_t i = 0; i < cycles; ++i) {
        const int64_t target = port->CompletedCycles() + 1;
        while (port->CompletedCycles() < target) {
            if (std::chrono::steady_clock::now() > giveUp) return false;
            uint64_t deadlineMs = 0;
            if (NextClockMove(clock, port, &deadlineMs) && deadlineMs > clock.SteadyMs())
                clock.Advance(deadlineMs - clock.SteadyMs());
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    return true;
}

using testrec::FirmwareRecord;

}  // namespace porttest
