#pragma once
// The simulated device: one simulated block per block of a device definition, stepped in definition
// order on the device's data image, answering the value, auto/manual, register and non-volatile
// requests a field device answers, and keeping its settable values in a file across restarts.
//
// The device takes no lock: its owner (a simulated port or the internal device) runs one operation
// at a time on it, the step included. Only the published copy of its values (PublishedValue,
// PublishedReg) may be read from other threads, for cross-port reads made while another port's
// lock is held.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "history/HistTypes.h"
#include "project_model/FncBlkDef.h"
#include "project_model/PointAddress.h"
#include "runtime/BlockRegInfo.h"
#include "runtime/CommRT.h"
#include "runtime/sim/SimBlockFactory.h"
#include "runtime/sim/SimRtScanBuffer.h"
#include "tools/tools_src/MsgBase.h"
#include "tools/tools_src/StatusText.h"

class DeviceDef;
class DevHistorySink;
class RTdata;

class DevSimRT {
public:
    virtual ~DevSimRT() = default;
    virtual void Step(uint8_t stampTime) = 0;
    virtual StatusText SetAutoMan(PointAddress address, uint8_t manual) = 0;
    // *count: on entry the room in flags, on return the flags written.
    virtual StatusText GetAutoMan(PointAddress address, int32_t* count, uint8_t* flags) = 0;
    virtual StatusText GetValue(PointAddress address, float* value, uint64_t* time) = 0;
    virtual StatusText SetValue(PointAddress address, float value) = 0;
    // word[0] the low byte, word[1] the high byte.
    virtual StatusText ReadReg(uint16_t reg, uint8_t word[2]) = 0;
    virtual StatusText WriteReg(uint16_t reg, int16_t word) = 0;
    virtual StatusText SaveNV() = 0;
    virtual StatusText ClearNV() = 0;
    virtual StatusText DirtyNV(uint8_t* changed, uint64_t* lastSave) = 0;
    // The first block with exactly that name, or -1.
    virtual int32_t FindBlockIndex(const char* name) = 0;
    virtual int32_t RecordSize() = 0;
};

// Builds the simulated block of a remote value block (types 14, 15, 36 and 37), which reads or writes
// a value elsewhere in the controller through `data`. Without one installed the factory's remote
// blocks are used; tests install their own to watch cross-port traffic.
using SimRemoteBlockMaker = std::function<SimBlockHandle(DeviceDef* device, int32_t index, RTdata* data)>;
// Installs `maker` (empty: none) for devices built afterwards; returns the one it replaces.
SimRemoteBlockMaker SetSimRemoteBlockMaker(SimRemoteBlockMaker maker);
bool IsRemoteValueBlockType(BlockType type);

class DevSimRTImpl : public DevSimRT, public MsgBase {
public:
    // `commAddress` names the controller and comm channel of the owning port; `stamp` marks the image.
    DevSimRTImpl(DeviceDef* device, RTdata* data, PointAddress commAddress, uint64_t stamp);
    ~DevSimRTImpl() override;
    DevSimRTImpl(const DevSimRTImpl&) = delete;
    DevSimRTImpl& operator=(const DevSimRTImpl&) = delete;

    void Step(uint8_t stampTime) override;
    // Before a step, without locks: each block's wait for its outside inputs (safe from the stepping
    // thread: the blocks are fixed once built).
    void AwaitInputs(uint64_t deadlineMs, const std::function<bool()>& stopped);
    StatusText SetAutoMan(PointAddress address, uint8_t manual) override;
    StatusText GetAutoMan(PointAddress address, int32_t* count, uint8_t* flags) override;
    StatusText GetValue(PointAddress address, float* value, uint64_t* time) override;
    StatusText SetValue(PointAddress address, float value) override;
    StatusText ReadReg(uint16_t reg, uint8_t word[2]) override;
    StatusText WriteReg(uint16_t reg, int16_t word) override;
    StatusText SaveNV() override;
    StatusText ClearNV() override;
    StatusText DirtyNV(uint8_t* changed, uint64_t* lastSave) override;
    int32_t FindBlockIndex(const char* name) override;
    int32_t RecordSize() override { return 12 * count_ + 50; }

    // Safe from any thread: the values as of the last step or change the owner made.
    StatusText PublishedValue(PointAddress address, float* value, uint64_t* time);
    StatusText PublishedReg(uint16_t reg, uint8_t word[2]);

    // Stops the device and takes it off the history recorder; its owner calls it when it drops the
    // device, as a reader on another thread may still hold it for a moment.
    void Retire();
    bool IsRunning() const { return running_.load(); }
    void SetRunning(bool on) { running_ = on; }
    int32_t Address() const { return address_; }
    RTIds Ids() const { return ids_; }
    uint8_t HardwareCode() const { return hardwareCode_; }
    StatusText LastStatus() const { return lastStatus_; }
    // {101001, ""}, or {101005, why} when only part of the definition could be simulated.
    StatusText BuildStatus() const { return buildStatus_; }
    const std::string& NVFilePath() const { return nvPath_; }
    int32_t BlockCount() const { return count_; }

private:
    struct Published {
        std::vector<float> blockValues;
        std::vector<float> image;
        uint64_t time = 0;
    };

    // The slot a value request names, or -1 with {101016, "Device out of sync"} in *status.
    int32_t ResolveBlock(const PointAddress& address, bool byNameForGet, StatusText* status);
    // The register-table entry of `reg`; *high set for the second register of a 32-bit value.
    int32_t FindRegEntry(uint16_t reg, bool* high);
    StatusText RegWord(uint16_t reg, const float* values, uint8_t word[2]);
    void ApplyValue(int32_t slot, float value);
    void BuildBlocks(DeviceDef* device);
    void LoadNV();
    void Publish();

    std::atomic<bool> running_;
    RTIds ids_;
    uint8_t hardwareCode_ = 0;
    int32_t address_;
    std::shared_ptr<SimRtScanBuffer> image_;
    StatusText lastStatus_;
    StatusText buildStatus_;
    std::vector<SimBlockHandle> blocks_;
    int32_t count_;
    std::vector<BlockRegInfo> regs_;
    // The low words of 32-bit values written so far, one per block, until their high word comes.
    std::vector<uint16_t> stagedLow_;
    RTdata* data_;
    std::string nvPath_;
    int32_t stepCounter_ = 0;
    bool nvChanged_ = false;
    bool keepDamagedNV_ = false;  // the file read at start was damaged: the next save keeps a copy
    DeviceCord cord_;
    std::vector<int32_t> sampleIndexes_;
    std::vector<float> samples_;
    uint64_t lastNVSave_;
    DevHistorySink* history_;
    std::atomic<bool> retired_{false};

    std::mutex publishLock_;
    Published published_;
};
