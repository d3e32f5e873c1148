#pragma once
// Fakes around a device run-time: a port that writes down what its devices ask of it (and, like the
// real port, passes scan requests on to its other devices and Modbus keys to a scan manager), and
// a history sink that keeps what it was given. Both may be called from any thread.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/DevHistory.h"
#include "runtime/DevRT.h"

namespace rttest {

class FakeDevRTParent : public DevRTParent {
public:
    void AddScanRequests(uint32_t requester, const RemoteDeviceMap* targets) override;
    void RemoveScanRequests(uint32_t requester, const RemoteDeviceMap* targets) override;
    void AddMBScans(uint32_t requester, const MBScanKeySet* keys) override;
    void RemoveMBScans(uint32_t requester, const MBScanKeySet* keys) override;
    void AddBCScans(uint32_t requester, const BCBindingList* bindings) override;
    void RemoveBCScans(uint32_t requester, const BCBindingList* bindings) override;
    void SuspendAllScans() override;

    // Lines such as "AddScanRequests 7 [3,5]" or "SuspendAllScans", in order.
    std::vector<std::string> Calls();
    void ClearCalls();

    // The port's devices (not owned) and scan manager (not owned; may stay null).
    std::vector<DevRT*> devices;
    MBScanMgr* scanMgr = nullptr;
    BCScanMgr* bcMgr = nullptr;

private:
    void Note(std::string line);
    std::mutex lock_;
    std::vector<std::string> calls_;
};

class RecordingDevHistory : public DevHistorySink {
public:
    RecordingDevHistory() : previous_(SetProcessDevHistory(this)) {}
    ~RecordingDevHistory() override { SetProcessDevHistory(previous_); }

    void AddDevice(HistScanSource* source, const DeviceCord& cord, DeviceDef*,
                   const std::vector<int32_t>& points, int32_t address) override;
    void RemoveDevice(const DeviceCord& cord) override;
    void AddSample(const DeviceCord& cord, const std::vector<float>& samples) override;
    void CloseDataFile(const DeviceCord& cord) override;

    std::vector<std::string> Events();
    std::vector<float> LastSample();
    int32_t SampleCount() const { return samples_.load(); }
    // The most ranked locks the device held while it handed over a sample (the recorder locks inside).
    int32_t MostRanksHeldInAddSample() const { return ranksInAddSample_.load(); }

private:
    void Note(std::string line);
    DevHistorySink* previous_;
    std::mutex lock_;
    std::vector<std::string> events_;
    std::vector<float> last_;
    std::atomic<int32_t> samples_{0};
    std::atomic<int32_t> ranksInAddSample_{0};
};

}  // namespace rttest
