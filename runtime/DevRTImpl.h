#pragma once
// The device run-time of a field device on a physical comm port (see DevRT.h).
//
// Locks: the image lock (rank "image") guards the data image and the sample values only; it is
// never held while a request is on the line, while the port, the scan manager or the recorder is
// called, or while the scan request database reports. Flags that request threads read while the
// scanner changes them are atomics.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "history/HistTypes.h"
#include "runtime/BlockRegInfo.h"
#include "runtime/DevRT.h"
#include "runtime/DeviceScanBuffer.h"
#include "runtime/FailureHoldOff.h"
#include "runtime/LiveIds.h"
#include "runtime/RecorderScanGate.h"
#include "tools/tools_src/MsgBase.h"

class DevHistorySink;

class DevRTImpl : public DevRT, public ScanReqDBParent, public MsgBase {
public:
    // `image` comes from CreateRtDeviceScanBuffer for the same definition.
    DevRTImpl(DeviceDef* definition, DevRTParent* parent, PointAddress commAddress,
              std::shared_ptr<RtDeviceScanBuffer> image);
    ~DevRTImpl() override;

    RTIds GetIds() override { return ids_; }
    int32_t GetAddress() override { return address_; }
    void ResetStatus() override;
    void ScanStep(ovNet* net) override;
    void SetScanMode(int32_t mode) override { scanDB_.SetMode(mode); }
    void AddScanRequest(uint32_t requester, uint32_t) override { scanDB_.AddRequest(requester); }
    void SetScanRequests(std::vector<ScanRequest> requests) override {
        scanDB_.SetRequests(std::move(requests));
    }
    DevScanState GetScanState() override { return scanDB_.GetState(); }
    void RemoveScanRequest(uint32_t requester) override { scanDB_.RemoveRequest(requester); }
    const RemoteDeviceMap& GetScanTargets() override { return scanTargets_; }
    const MBScanKeySet& GetMBScanKeys() override { return mbScanKeys_; }
    void SuspendScans() override;
    void ClearStatus() override;
    void GetPointList(std::vector<PointAddress*>*) override {}
    StatusText IsScanning(uint8_t* live) override;
    StatusText ScanHold() override;
    StatusText ScanRelease() override;
    StatusText DoWriteManOverride(ovNet* net, PointAddress address, uint8_t manual) override;
    StatusText GetBulkAutoMan(PointAddress address, int32_t* count, uint8_t* states) override;
    StatusText ReadBlockValue(PointAddress address, float* value, uint64_t* time) override;
    StatusText WriteBlockValue(ovNet* net, PointAddress address, float value) override;
    StatusText GetRegValue(uint16_t reg, uint16_t* value) override;
    StatusText SetRegValue(ovNet* net, uint16_t reg, uint16_t value) override;
    uint32_t RecordSize() override { return static_cast<uint32_t>(blockCount_) * 12 + 50; }
    int32_t FindBlockIndex(const char* name) override;

    void ScanGoingOn() override;
    void ScanGoingOff() override;

    uint32_t RequesterId() const { return liveId_.Get(); }
    bool IsIdentified() const { return identified_.load(); }
    bool IsSynced() const { return synced_.load(); }
    int32_t ErrorCount() const { return errorCount_.load(); }

private:
    bool LiveForReads();
    void CountFailure();
    // A scan that did not read the device (a failure, or a line that kept the request back): after
    // the third since the last good one the image's values are too old to show.
    void CountUnreadScan();
    // A scan the busy line kept back: counted against no device, told once per spell.
    void NoteScanKeptBack(const char* why);
    void DoScanIdent(ovNet* net);
    void ScanData(ovNet* net);
    void CloseDataFile();
    // Turns the recorder's counted wish into this device's scan request (scanner thread only).
    void ApplyRecorderRequest();
    // The block index an address names for a write, or a 101005 refusal in *status.
    int32_t ResolveWriteBlock(PointAddress& address, StatusText* status);
    // The block of register r (and whether r is its second register); -1 when none.
    int32_t FindRegBlock(int32_t reg, bool* secondRegister) const;

    DevRTParent* parent_;
    RTIds ids_;
    char name_[80] = {};
    int32_t address_;
    int32_t blockCount_;
    RemoteDeviceMap scanTargets_;
    MBScanKeySet mbScanKeys_;
    BCBindingList bcBindings_;
    ScanReqDB scanDB_;
    std::atomic<int64_t> lastFailureMs_{kNoFailureYet};  // steady time of the last failure
    std::atomic<bool> identified_{false};
    std::atomic<bool> synced_{false};
    std::atomic<int32_t> errorCount_{0};
    std::atomic<int32_t> unreadScans_{
        0};  // scans since the last good one that read nothing (reset by a scan going on)
    std::atomic<int32_t> keptBackScans_{
        0};  // scans in a row the busy line kept back; also reset when a scan goes on
    std::shared_ptr<RtDeviceScanBuffer> image_;
    std::mutex imageLock_;
    DeviceCord cord_;
    std::vector<int32_t> pointIndexes_;
    std::vector<float> samples_;
    std::atomic<bool> dataFileOpen_{true};
    std::vector<BlockRegInfo> blockRegs_;
    int32_t deviceType_;
    std::mutex regStageLock_;
    uint8_t regStage_[4] = {};
    RecorderScanGate recorderGate_;
    LiveId recorderRequester_{&recorderGate_};
    bool recorderRequestApplied_ = false;
    DevHistorySink* history_;
    LiveId liveId_;
};
