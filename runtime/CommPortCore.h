#pragma once
// What a physical comm port and its scanner thread share: the line, the device run-times, the Modbus
// managers, the port's lock and the scanner's figures. The port and its thread both hold it, so a
// thread that misses its stop never works on freed memory.
//
// Locks: the configuration lock guards the device list and the transport holder (the scanner and
// requests read, reconfiguration writes); the comm lock (rank "port") guards every transaction on the
// line and is taken after the configuration lock.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "device_access/ovCommNet.h"
#include "project_model/PointAddress.h"
#include "runtime/BCScanMgr.h"
#include "runtime/CommPortJobs.h"
#include "runtime/CommRT.h"
#include "runtime/ConfigLock.h"
#include "runtime/DevRT.h"
#include "runtime/MBScanMgr.h"
#include "runtime/MBWriteMgr.h"
#include "runtime/PortHoldMark.h"
#include "runtime/StopHandshake.h"
#include "tools/tools_src/LockRank.h"
#include "tools/tools_src/MsgBase.h"

class CommDef;
class DeviceDef;
class RTdata;

// Holds the port's comm lock, noted for the lock-order checker and as the thread's port lock.
class CommLockHold : public RankedHold {
public:
    explicit CommLockHold(std::mutex& lock) : RankedHold(kRankPort, lock, "comm lock"), mark_(&lock) {}

private:
    PortHoldMark mark_;
};

class CommPortCore : public DevRTParent, public MsgBase {
public:
    // A write handed over by a thread that holds another port's lock; the scanner runs it under the
    // configuration read, and it takes the comm lock itself.
    using HandedWrite = std::function<void(CommPortCore* core)>;

    // `rtdata` (may be null) gives the BC scan its source values and the controller's own address.
    CommPortCore(PointAddress cord, RTdata* rtdata);
    ~CommPortCore() override;

    // DevRTParent: the device list is stable because every caller holds the configuration lock.
    void AddScanRequests(uint32_t requester, const RemoteDeviceMap* targets) override;
    void RemoveScanRequests(uint32_t requester, const RemoteDeviceMap* targets) override;
    void AddMBScans(uint32_t requester, const MBScanKeySet* keys) override;
    void RemoveMBScans(uint32_t requester, const MBScanKeySet* keys) override;
    void AddBCScans(uint32_t requester, const BCBindingList* bindings) override;
    void RemoveBCScans(uint32_t requester, const BCBindingList* bindings) override;
    void SuspendAllScans() override;

    // Scan requests between devices wait while devices are being made, so that a device never asks
    // one that does not exist yet; FlushDeferred hands them over in their order.
    void BeginDeferring() { deferring_ = true; }
    void FlushDeferred();

    // The first device with the address, or null (configuration lock held).
    DevRT* FindDevice(int32_t address);
    // Appends a run-time for the definition; false (with a diagnostic) when it cannot be scanned.
    bool AppendDevice(DeviceDef* def);
    // Takes the first device with the address out of the order and hands it back.
    std::unique_ptr<DevRT> TakeDevice(int32_t address);

    // The line, or null when the port kind has none (configuration lock held).
    ovCommNet* Net() { return transport_.get(); }
    void ReplaceTransport(std::unique_ptr<ovCommNet> transport);

    // Queues a write for the scanner; a later write with the same key replaces one still queued, so
    // the queue never holds more than one write per target. Answers how the last write with that key
    // ended when it failed (success otherwise), so the writer learns of it and writes again.
    StatusText HandOver(const std::string& key, HandedWrite write);
    // Notes how a handed-over write with the key ended (the scanner, after running it).
    void NoteHandedResult(const std::string& key, const StatusText& result);
    size_t PendingWrites();
    // Runs the oldest queued write (configuration read held); false when none was queued.
    bool ApplyOneHandedWrite();

    // The scanner: one cycle with its wait; false once it acknowledged a stop.
    bool RunCycle();
    void RequestStop();
    // Waits up to `ms` on the active clock for the scanner's acknowledgement.
    bool WaitStopped(uint32_t ms);

    ConfigLock config;
    std::mutex commLock;
    std::vector<std::unique_ptr<DevRT>> devices;
    std::unique_ptr<MBScanMgr> mbScan;
    std::unique_ptr<MBWriteMgr> mbWrite;
    std::unique_ptr<BCScanMgr> bcScan;
    PointAddress cord;
    char commName[265] = {};
    std::atomic<int32_t> cycleTimeMs{0};
    std::atomic<int32_t> phase{1};
    std::atomic<bool> scanning{true};
    std::atomic<int64_t> completedCycles{0};
    // The background program upload and firmware flash.
    CommPortJobs jobs;

private:
    struct Deferred {
        bool add;
        uint32_t requester;
        RemoteDeviceMap targets;
    };

    // One step of the current phase under the configuration read lock; true when it ended the cycle.
    bool Step();
    bool StepDevices();
    // Takes the comm lock only around the send, after the source value was read.
    bool StepBCScan();
    bool StepUpload();
    void ScanDevice(DevRT* device);

    std::unique_ptr<ovCommNet> transport_;
    std::mutex handedLock_;
    std::deque<std::pair<std::string, HandedWrite>> handed_;
    std::map<std::string, StatusText> handedFailures_;
    bool deferring_ = false;
    std::vector<Deferred> deferred_;
    int32_t lastDeviceAddress_ = 0;
    int32_t lastDeviceIndex_ = -1;
    uint64_t cycleStartMs_;
    StopHandshake stop_;
};
