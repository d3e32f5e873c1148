#pragma once
// The process-wide history recorder: samples of every registered device are accumulated, and once a
// recording period its thread turns each device's accumulation into one record of that device's
// in-memory leveled history. It keeps at most 9 hours of records per device (trimmed back to the last
// 8; hours recorded, not hours on the wall clock) and at most 10,000,000 bytes of records over all
// devices. One lock guards everything; it is the last lock in
// the run-time's order, and nothing is called out under it but the scan sources' leaf operations.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "history/HistAverage.h"
#include "history/HistDataRAM.h"
#include "history/HistRecorderRT.h"
#include "history/HistScanSource.h"
#include "tools/tools_src/CThread.h"
#include "tools/tools_src/LockRank.h"
#include "tools/tools_src/MsgBase.h"

inline constexpr double kHistMaxSpanSeconds = 32400.0;   // 9 hours
inline constexpr double kHistKeptSpanSeconds = 28800.0;  // trimmed back to 8
inline constexpr uint64_t kHistMemoryCap = 10000000;
// A wall clock that moved this much more or less than the steady count between two records was set.
inline constexpr double kHistClockStepSeconds = 10.0;

class HistRecorderRTImpl : public CThread, public HistRecorderRT, public MsgBase {
public:
    // With startThread false no thread runs and records are made only by PeriodStep (tests).
    explicit HistRecorderRTImpl(bool startThread = true);
    ~HistRecorderRTImpl() override;

    bool Start(uint32_t periodSeconds, uint8_t passive) override;
    void Stop() override;
    Blob* GetHistData(const DeviceCord* cord, const uint64_t window[2], uint32_t interval,
                      const NameList* points) override;
    // The same, with the window given back as the span of what was returned.
    Blob* GetHistDataSpan(const DeviceCord* cord, uint64_t window[2], uint32_t interval,
                          const NameList* points);

    void AddDevice(HistScanSource* source, const DeviceCord* cord, OVPointDefList* points,
                   uint32_t address) override;
    void RemoveDevice(const DeviceCord* cord) override;
    void AddSample(const DeviceCord* cord, const float* values, int32_t count) override;
    void CloseDataFile(const DeviceCord* cord) override;
    bool IsRecording() override { return running_.load(std::memory_order_acquire); }

    uint32_t GetDeviceAddress(const DeviceCord* cord);
    // Bytes of the records at or after t, over all devices, and the largest of one device.
    uint64_t GetTotalSize(uint64_t t);
    uint64_t GetLargestSize(uint64_t t);
    // The span recorded over all devices, and the bytes of all their records.
    HistTimeSpan GetSpan(uint64_t* bytes);
    HistDeviceCordList* GetDeviceCordList();
    int32_t TotalPoints();

    // One pass of the thread: a record once the period has passed, then the trims.
    void PeriodStep();

    uint32_t Run() override;

private:
    struct CordLess {
        bool operator()(const DeviceCord& a, const DeviceCord& b) const;
    };
    struct DevFile {
        DevFile(HistScanSource* source, const DeviceCord& cord, OVPointDefList* points, uint32_t address);
        HistScanSource* source;
        bool open = false;
        bool requested = false;  // this file is one of the source's scan requesters
        char info[256] = {};     // scratch for "Segments=%d Records=%d\n"
        char key[256] = {};
        uint32_t address;
        HistDataRAM data;
        int32_t pointCount;
        HistAverage acc;
        // A period of a device recorded in the step before that found no sample: the scan that was
        // due slipped past the step. The first sample within half a period still makes its record.
        bool recordedLastStep = false;
        uint64_t lateRecordTime = 0;     // the record's time; 0 when none waits
        uint64_t lateRecordUntilMs = 0;  // steady time after which the sample counts for the next period
    };
    // The recorder's lock, last in the run-time's lock order and checked with it.
    class Lock : public RankedHold {
    public:
        explicit Lock(std::mutex& lock) : RankedHold(kRankRecorder, lock, "history recorder") {}
    };

    DevFile* Find(const DeviceCord* cord);
    void RequestScans(DevFile& file);
    void WithdrawScans(DevFile& file);
    void StopLocked();
    void RecordNewDataRecord();
    // Adds the file's averaged samples as one record stamped `t` and starts a new average.
    void RecordFile(DevFile& file, uint64_t t);
    // A record stamped `wall` at the steady count `steadyMs`: when the wall clock moved against the
    // steady count since the last record (set by hand, by NTP, a time-zone mistake), every history
    // goes on in a new segment, so no segment runs backwards or spans the jump.
    void NoteClockStep(uint64_t wall, uint64_t steadyMs);
    HistTimeSpan RecordedSpan();
    uint64_t MemorySize();
    void TrimToMaxSpan();
    bool TrimOldestTenth();
    void PostFileInfo(uint32_t category);

    std::mutex lock_;
    std::map<DeviceCord, std::unique_ptr<DevFile>, CordLess> files_;
    std::atomic<uint32_t> period_{0};
    std::atomic<bool> passive_{true};
    std::atomic<bool> running_{false};
    uint64_t periodStartMs_ = 0;
    uint64_t lastRecordWall_ = 0;  // 0: none yet
    uint64_t lastRecordSteadyMs_ = 0;
};

// Start-up's recorder: a new HistRecorderRTImpl with its thread becomes the process recorder.
void InstallProcessHistRecorder();
// Tear-down: the process holder is emptied; the recorder ends once no run-time still holds it.
void ReleaseProcessHistRecorder();
