#pragma once
// A comm run-time without a line, for testing the controller around it: it holds the device addresses
// and stamps of the channel it was made from, answers value requests from them, counts what it was
// asked, and "opens" its port in a shared book so that a test sees two run-times holding one port.

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "runtime/CommRT.h"
#include "runtime/CommRTMaker.h"

namespace rttest {

// The ports that fake run-times hold now, and every time one was opened while another held it.
class FakePortBook {
public:
    void Open(const std::string& port);
    void Close(const std::string& port);
    bool IsOpen(const std::string& port);
    int32_t Conflicts() const { return conflicts_.load(); }

private:
    std::mutex lock_;
    std::multiset<std::string> open_;
    std::atomic<int32_t> conflicts_{0};
};

// The value a fake answers for a block: address x 1000 + block number.
inline float FakeValue(int32_t address, int32_t block) {
    return static_cast<float>(address * 1000 + block);
}

class FakeCommRT : public CommRTDevice {
public:
    // The port is named "port:<controller>.<channel>" after the cord's controller name.
    FakeCommRT(CommDef* channel, int32_t kind, FakePortBook* book, const PointAddress& cord = PointAddress());
    ~FakeCommRT() override;

    int32_t GetCommKind() override { return kind_; }
    const char* GetName() override { return name_.c_str(); }
    RTIds* GetIds(RTIds* out) override;
    uint64_t GetIdSum() override { return ids_.first + ids_.second + 7; }
    bool ReplaceIds(uint64_t oldId, uint64_t newId) override;
    void ClearDevStatus() override {}
    void SyncComm(CommDef* def) override;
    void SyncDev(DeviceDef*) override { ++syncDevs; }
    void GetPointList(std::vector<PointAddress*>*) override {}
    int32_t GetCycleTime() override { return cycleTime; }
    RecordSizes* GetRecordSizes(RecordSizes* out) override;
    StatusText* IdentScan(StatusText* out, int32_t address, DevIdent*) override { return Done(out, address); }
    StatusText* InitUpload(StatusText* out, int32_t address, AsyncProgressMonitor*, HwProgBuf*) override {
        return Done(out, address);
    }
    StatusText* InitFlash(StatusText* out, int32_t address, AsyncProgressMonitor*, const uint8_t*,
                          int32_t) override {
        return Done(out, address);
    }
    StatusText* CancelFlash(StatusText* out) override { return Done(out, -1); }
    StatusText* DevGetStatus(StatusText* out, PointAddress cord, uint8_t* scanning) override;
    StatusText* ScanHold(StatusText* out, PointAddress cord) override {
        return Done(out, cord.deviceAddress);
    }
    StatusText* ScanRelease(StatusText* out, PointAddress cord) override {
        return Done(out, cord.deviceAddress);
    }
    StatusText* GetV(StatusText* out, PointAddress cord, float* value, uint64_t* time) override;
    StatusText* SetV(StatusText* out, PointAddress cord, float value) override;
    StatusText* SetAutoMan(StatusText* out, PointAddress cord, uint32_t) override {
        return Done(out, cord.deviceAddress);
    }
    StatusText* GetAutoMan(StatusText* out, PointAddress cord, int32_t*, uint8_t*) override {
        return Done(out, cord.deviceAddress);
    }
    StatusText* ReadReg(StatusText* out, int32_t address, int32_t, uint16_t*) override {
        return Done(out, address);
    }
    StatusText* WriteReg(StatusText* out, int32_t address, int32_t, uint16_t) override {
        return Done(out, address);
    }
    bool HasDevice(int32_t address) override;
    StatusText* SaveNV(StatusText* out, PointAddress cord) override { return Done(out, cord.deviceAddress); }
    StatusText* ClearNV(StatusText* out, PointAddress cord) override { return Done(out, cord.deviceAddress); }
    StatusText* DirtyNV(StatusText* out, PointAddress cord, uint8_t* changed, uint64_t* lastSave) override;
    bool StopScanning() override;
    StatusText* GetDevScanState(StatusText* out, int32_t address, int32_t*) override {
        return Done(out, address);
    }
    StatusText* ChangeAddress(StatusText* out, DeviceAddressMove move) override {
        return Done(out, move.from);
    }
    StatusText* ReadRTC(StatusText* out, PointAddress cord, SYSTEMTIME*) override {
        return Done(out, cord.deviceAddress);
    }
    StatusText* WriteRTC(StatusText* out, PointAddress cord, SYSTEMTIME) override {
        return Done(out, cord.deviceAddress);
    }
    StatusText* DeviceReset(StatusText* out, int32_t address) override { return Done(out, address); }
    StatusText* SetScanMode(StatusText* out, PointAddress cord, int32_t) override {
        return Done(out, cord.deviceAddress);
    }
    int32_t FindBlockIndex(int32_t address, const char*) override { return HasDevice(address) ? 0 : -1; }

    // Settings and counters that tests read and change.
    std::atomic<int32_t> stopRefusals{0};  // StopScanning answers false this many times first
    std::atomic<int32_t> stopCalls{0};
    std::atomic<int32_t> syncComms{0};
    std::atomic<int32_t> syncDevs{0};
    std::atomic<bool> scanning{true};
    std::atomic<int32_t> cycleTime{0};
    int32_t recordSize = 62;  // bytes per device
    uint8_t nvChanged = 1;
    uint64_t lastNvSave = 0x1234;
    // Runs inside StopScanning before it answers (a test may block a configuration there).
    std::function<void()> onStop;

protected:
    // 101001 for an address the channel holds (or -1), else "Device(%d) not found".
    StatusText* Done(StatusText* out, int32_t address);

private:
    void TakeChannel(CommDef* channel);

    std::string name_;
    int32_t kind_;
    RTIds ids_;
    std::vector<int32_t> addresses_;
    FakePortBook* book_;
    std::string port_;
    // Set while the object lives: a request on a dropped run-time shows as a broken magic.
    uint32_t magic_ = 0xFACADE01;
};

// Makes fake run-times and remembers the names and kinds it made, in order.
class FakeCommRTMaker : public CommRTMaker {
public:
    CommRT* MakeCommRT(CommDef* channel, int32_t kind, RTdata*, PointAddress, double) override;
    CommRT* MakeInternal(CommDef* channel, DeviceDef*, RTdata*, PointAddress, double) override;
    std::vector<std::string> Made();
    // Null makers give no run-time (a port that cannot be made).
    std::atomic<bool> refuse{false};
    // Runs on every run-time made, before the controller sees it.
    std::function<void(FakeCommRT*)> onMake;
    FakePortBook book;

private:
    std::mutex lock_;
    std::vector<std::string> made_;
    CommRT* Made(FakeCommRT* comm, const std::string& what);
};

}  // namespace rttest
