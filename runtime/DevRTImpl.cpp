/*
 * Runs one field device. A scan step identifies the device, compares its program id with the
 * definition's, reads its data into a private copy, publishes that in the shared image and passes
 * a sample to the history. Reads are answered from the image and only while the device is live;
 * writes go to the device first and change the image after it accepts them. The scan request
 * database decides whether scanning runs, and its on and off callbacks register and drop the
 * remote values this device needs. Failures lead to a hold-off, and scans that read nothing age
 * the image until it is invalidated.
 */
#include "runtime/DevRTImpl.h"

#include <cstdio>
#include <cstring>

#include "device_access/DeviceProtocol.h"
#include "device_access/DeviceRequest.h"
#include "project_model/DeviceDef.h"
#include "project_model/RemoteBlocks.h"
#include "runtime/DevHistory.h"
#include "tools/tools_src/Clock.h"
#include "tools/tools_src/LockRank.h"
#include "tools/tools_src/RTStatus.h"
#include "tools/tools_src/TextBasics.h"
#include "transports/modbus/ModbusFunctions.h"
#include "transports/modbus/ModbusValues.h"

namespace {

// The image lock with its rank noted for the lock-order checker.
class ImageGuard : public RankedHold {
public:
    explicit ImageGuard(std::mutex& lock) : RankedHold(kRankImage, lock, "device image") {}
};

StatusText Done() {
    return RTDone();
}

// The plain Modbus registers that the device's remote-value blocks read.
MBScanKeySet CollectMBScanKeys(DeviceDef* definition) {
    MBScanKeySet keys;
    int32_t count = definition->CountBlocks(63);
    for (int32_t i = 0; i < count; ++i) {
        BlockHandle block;
        definition->BlockAt(&block, i);
        auto* rv = dynamic_cast<RVFncBlkDef*>(block.Get());
        if (rv == nullptr) continue;
        RemoteTarget t;
        rv->GetRemoteTarget(&t);
        if (t.kind != 1) continue;
        MBScanKey key;
        key.device = t.device;
        // A target that names no function (0) gets a default: discrete inputs for a digital block,
        // holding registers otherwise.
        key.function = t.function != 0
                           ? t.function
                           : (rv->IsDigital() ? kModbusReadDiscreteInputs : kModbusReadHoldingRegisters);
        key.mbRegister = t.mbRegister;
        key.formatCode = t.formatIndex;
        FormatText(key.comm, sizeof(key.comm), "%s", t.comm);
        // Inserting into a set folds blocks that read the same register in the same way into one
        // key.
        keys.insert(key);
    }
    return keys;
}

}  // namespace

// blockCount_ is declared before image_, so it is read from `image` before the move empties that
// pointer. Changing the member order in the class would break this.
DevRTImpl::DevRTImpl(DeviceDef* definition, DevRTParent* parent, PointAddress commAddress,
                     std::shared_ptr<RtDeviceScanBuffer> image)
    : MsgBase("DevRTImpl"),
      parent_(parent),
      address_(definition->GetAddress()),
      blockCount_(image->blockCount),
      image_(std::move(image)),
      deviceType_(definition->GetHwType()),
      history_(ProcessDevHistory()),
      liveId_(this) {
    DeviceStamps stamps;
    definition->GetStamps(&stamps);
    ids_.first = static_cast<uint64_t>(stamps.touchTime);
    // DoScanIdent compares this second word with the program id the device reports.
    ids_.second = static_cast<uint64_t>(stamps.SecondWord());
    FormatText(name_, sizeof(name_), "%s(%02d)", definition->GetName(), address_);
    definition->CollectRemoteReadTargets(&scanTargets_);
    mbScanKeys_ = CollectMBScanKeys(definition);
    bcBindings_ = CollectBCBindings(definition);
    // Entries are pushed in block order, so one index serves blockRegs_, the image and the
    // requests sent to the device.
    for (int32_t i = 0; i < blockCount_; ++i) {
        BlockHandle block;
        definition->BlockAt(&block, i);
        blockRegs_.push_back(MakeBlockRegInfo(block.Get()));
    }
    FormatText(cord_.controller, sizeof(cord_.controller), "%s", commAddress.controllerName);
    FormatText(cord_.comm, sizeof(cord_.comm), "%s", commAddress.commName);
    FormatText(cord_.device, sizeof(cord_.device), "%d", address_);
    for (int32_t i = 0; i < blockCount_; ++i) pointIndexes_.push_back(i);
    samples_.assign(pointIndexes_.size(), kMissingValue);

    scanDB_.InitMode(definition->GetMode());
    // The name, remote targets, Modbus keys and bindings are filled before this point because
    // ScanGoingOn hands them to the port.
    scanDB_.SetListener(this);
    scanDB_.Enable();
    if (history_) history_->AddDevice(&recorderGate_, cord_, definition, pointIndexes_, address_);
}

DevRTImpl::~DevRTImpl() {
    // Both calls belong in the destructor body, while the members still exist: the recorder may
    // use recorderGate_ until RemoveDevice returns.
    scanDB_.Shutdown();
    if (history_) history_->RemoveDevice(cord_);
}

DevRT* CreateDevRT(DeviceDef* definition, DevRTParent* parent, PointAddress commAddress, uint64_t stamp,
                   StatusText* error) {
    std::shared_ptr<RtDeviceScanBuffer> image = CreateRtDeviceScanBuffer(definition, stamp, error);
    if (!image) return nullptr;
    return new DevRTImpl(definition, parent, commAddress, std::move(image));
}

// Gives 0 for null and for a DevRT that is not a DevRTImpl.
uint32_t DevRTRequesterId(DevRT* device) {
    auto* impl = dynamic_cast<DevRTImpl*>(device);
    return impl ? impl->RequesterId() : 0;
}

// Takes the device as identified and in sync without asking it, so the next active scan step goes
// straight to reading data. ClearStatus does the opposite and forces a new identification.
void DevRTImpl::ResetStatus() {
    identified_ = true;
    synced_ = true;
    errorCount_ = 0;
}

void DevRTImpl::ClearStatus() {
    identified_ = false;
    synced_ = false;
    errorCount_ = 0;
}

void DevRTImpl::CloseDataFile() {
    if (history_) history_->CloseDataFile(cord_);
}

void DevRTImpl::SuspendScans() {
    PostMsg(11, "SuspendScans");
    CloseDataFile();
    // Puts the device in the same state as three failures in a row: reads are refused at once, and
    // ScanStep sends nothing until more than 60 seconds have passed since the time stored below.
    errorCount_ = kDevRTErrorLimit;
    lastFailureMs_ = FailureTimeNow();
}

bool DevRTImpl::LiveForReads() {
    return scanDB_.Evaluate() && errorCount_ < kDevRTErrorLimit && synced_;
}

StatusText DevRTImpl::IsScanning(uint8_t* live) {
    *live = LiveForReads() ? 1 : 0;
    return Done();
}

StatusText DevRTImpl::ScanHold() {
    scanDB_.Hold();
    return Done();
}

StatusText DevRTImpl::ScanRelease() {
    scanDB_.Release();
    return Done();
}

int32_t DevRTImpl::FindBlockIndex(const char* name) {
    if (name == nullptr) return -1;
    for (int32_t i = 0; i < blockCount_; ++i) {
        // strncmp alone would accept a name longer than the field that agrees with it over the
        // field's whole length; the length test rejects that. With duplicate names the lowest
        // index wins.
        if (std::strncmp(blockRegs_[i].name, name, sizeof(blockRegs_[i].name)) == 0 &&
            std::strlen(name) < sizeof(blockRegs_[i].name))
            return i;
    }
    return -1;
}

void DevRTImpl::ScanGoingOn() {
    PostMsg(9, "Deivce:%s scan going ON", name_);
    // A new spell of scanning starts without the old verdicts: the device is identified again, and
    // an earlier hold-off no longer applies.
    identified_ = false;
    synced_ = false;
    errorCount_ = 0;
    unreadScans_ = 0;
    keptBackScans_ = 0;
    if (parent_) {
        parent_->AddScanRequests(liveId_.Get(), &scanTargets_);
        parent_->AddMBScans(liveId_.Get(), &mbScanKeys_);
        parent_->AddBCScans(liveId_.Get(), &bcBindings_);
    }
}

void DevRTImpl::ScanGoingOff() {
    PostMsg(9, "Deivce:%s scan going OFF", name_);
    {
        // Once scanning resumes, the device counts as live from identification on, before its
        // first data read. Invalidating here keeps readers from getting values from before the
        // pause in that gap. The lock is released before the port is called.
        ImageGuard guard(imageLock_);
        image_->Invalidate(ActiveClock().NowFileTime());
    }
    if (parent_) {
        // Must mirror ScanGoingOn, with the same id and the same three lists, or requests would
        // stay behind for a device that is no longer scanned.
        parent_->RemoveScanRequests(liveId_.Get(), &scanTargets_);
        parent_->RemoveMBScans(liveId_.Get(), &mbScanKeys_);
        parent_->RemoveBCScans(liveId_.Get(), &bcBindings_);
    }
    CloseDataFile();
}

void DevRTImpl::CountFailure() {
    ++errorCount_;
    lastFailureMs_ = FailureTimeNow();
    keptBackScans_ = 0;
}

void DevRTImpl::CountUnreadScan() {
    // Busy scans and failures add up here: two kept-back scans and one failed read make three, so
    // the image is invalidated although errorCount_ is only 1. Reaching the error limit is enough
    // by itself.
    if (++unreadScans_ < kDevRTErrorLimit && errorCount_ < kDevRTErrorLimit) return;
    ImageGuard guard(imageLock_);
    image_->Invalidate(ActiveClock().NowFileTime());
}

void DevRTImpl::NoteScanKeptBack(const char* why) {
    // The count before the increment is 0 only for the first kept-back scan of a spell, so only
    // that one is logged. A good read, a failure or a scan going on ends the spell.
    if (keptBackScans_++ == 0) PostMsg(10, "%s not scanned:%s", name_, why);
    CountUnreadScan();
}

void DevRTImpl::ApplyRecorderRequest() {
    const bool wanted = recorderGate_.Wanted();
    // Comparing with the wish last applied gives the database one add or one remove per change
    // instead of one per scan step.
    if (wanted == recorderRequestApplied_) return;
    recorderRequestApplied_ = wanted;
    if (wanted)
        scanDB_.AddRequest(recorderRequester_.Get());
    else
        scanDB_.RemoveRequest(recorderRequester_.Get());
}

void DevRTImpl::ScanStep(ovNet* net) {
    // Comes before Evaluate so that a new recorder wish can start the scan within this same step.
    ApplyRecorderRequest();
    if (!scanDB_.Evaluate()) return;
    // When the hold-off is over the count returns to 0 and the device must identify itself again,
    // since it may have been changed meanwhile.
    if (errorCount_ >= kDevRTErrorLimit && SecondsSinceFailure(lastFailureMs_) > kDevRTHoldOffSeconds)
        ClearStatus();
    if (errorCount_ < kDevRTErrorLimit) {
        if (!identified_) DoScanIdent(net);
        // Both conditions are tested again because DoScanIdent may just have changed them; a good
        // identification is followed by a data read in the same step. A device found out of sync
        // stays identified, so it is neither asked again nor read until its status is reset.
        if (errorCount_ < kDevRTErrorLimit && synced_) {
            ScanData(net);
            return;
        }
    }
    // Reached when this step read no data because of hold-off, lost sync or failed identification.
    // The exchange closes the file once, not at every idle step; the next good read sets the flag
    // again.
    if (dataFileOpen_.exchange(false)) CloseDataFile();
}

void DevRTImpl::DoScanIdent(ovNet* net) {
    PostMsg(9, "ckeck_status deivce:%s", name_);
    DevIdent ident;
    StatusText result = IdentScan(net, address_, &ident);
    if (result.code != kRTDone) PostMsg(11, "DoScanIdent Error(%s)", result.text);
    if (result.code == kRTDone) {
        errorCount_ = 0;
        // A mismatch is still a good reply: the error count is cleared, but synced_ stays false
        // and keeps data reads off.
        synced_ = static_cast<uint64_t>(ident.programId) == ids_.second;
        identified_ = true;
        PostMsg(9, "_status.synced  %d _status.checked %d", synced_ ? 1 : 0, 1);
        return;
    }
    if (result.code == kRTBusy) {
        // identified_ stays false, so the next step tries again.
        NoteScanKeptBack(result.text);  // the request never reached the device
        return;
    }
    // CountFailure goes first because CountUnreadScan looks at errorCount_: the failure that
    // reaches the limit then invalidates the image in the same step.
    CountFailure();
    CountUnreadScan();
    if (result.code == kRTNotSent) {
        PostMsg(11, "SuspendScanning - %s", name_);
        // A request that could not be sent is not this device's failure alone, so the port is
        // asked to suspend all scans.
        if (parent_) parent_->SuspendAllScans();
    }
}

void DevRTImpl::ScanData(ovNet* net) {
    // The requests fill a copy; the image takes it whole under the lock, so readers never see half.
    std::vector<uint8_t> buffer;
    int32_t overrideLength, bitBytes;
    {
        ImageGuard guard(imageLock_);
        // Starting from the current image means that bytes no request fills, such as the override
        // bits when they are not asked for, go back unchanged.
        buffer = image_->data;
        overrideLength = image_->autoManBytes;
        bitBytes = image_->bitBytes;
    }
    int32_t size = static_cast<int32_t>(buffer.size());
    // The buffer holds 4 leading bytes, the block data, then the override bits. With 60 bytes and
    // 6 override bytes, the data is 50 bytes at offset 4 and the override bits start at offset 54.
    int32_t dataLength = size - 4 - overrideLength;
    StatusText result = DevScan(net, address_, buffer.data() + 4, dataLength, bitBytes);
    if (result.code == kRTDone) {
        errorCount_ = 0;
        unreadScans_ = 0;
        keptBackScans_ = 0;
        if (overrideLength > 0 && deviceType_ >= 19)
            ScanManualOverride(net, address_, buffer.data() + size - overrideLength, overrideLength,
                               overrideLength);
        std::vector<float> samples;
        {
            ImageGuard guard(imageLock_);
            // The 4 leading bytes are left out of the copy.
            std::memcpy(image_->data.data() + 4, buffer.data() + 4, static_cast<size_t>(size - 4));
            image_->SetStatus(kImageStatusValid);
            dataFileOpen_ = true;
            image_->time = ActiveClock().NowFileTime();
            // Samples are taken under the same lock as the copy, so they belong to exactly this
            // scan. The local copy lets the recorder be called after the lock is released.
            for (size_t k = 0; k < pointIndexes_.size(); ++k)
                samples_[k] = image_->GetFloat(image_->data.data(), pointIndexes_[k]);
            samples = samples_;
        }
        if (history_) history_->AddSample(cord_, samples);  // outside the image lock
        return;
    }
    if (result.code == kRTBusy) {
        // The request never reached the device: nothing to count against it, but its values age.
        NoteScanKeptBack(result.text);
        return;
    }
    CountFailure();
    PostMsg(10, "%s err(%d):%s", name_, errorCount_.load(), result.text);
    CountUnreadScan();
    if (result.code == kRTNotSent) {
        PostMsg(10, "ovcrtecCOMMNETERROR");
        if (parent_) parent_->SuspendAllScans();
    }
}

StatusText DevRTImpl::ReadBlockValue(PointAddress address, float* value, uint64_t* time) {
    ScanHold();
    // A negative block number means the address names its block by text.
    int32_t index = address.blockNumber;
    if (index < 0) {
        index = FindBlockIndex(address.blockName);
        if (index < 0) return StatusText(kRTDeviceNotFound, "Blk(%s) Not Found", address.blockName);
    }
    if (LiveForReads()) {
        ImageGuard guard(imageLock_);
        // The time is stored before the status test, so the caller gets it even when the data is
        // refused.
        if (time) *time = image_->time;
        if (!image_->StatusOk(image_->data.data())) return StatusText(kRTBusy, "Device data not available");
        *value = image_->GetFloat(image_->data.data(), index);
        return Done();
    }
    if (time) {
        ImageGuard guard(imageLock_);
        *time = image_->time;
    }
    // The order matters: synced_ is also false before identification, so testing it first would
    // report an unidentified device as out of sync.
    if (!identified_) return StatusText(kRTBusy, "Device-data not available");
    if (!synced_) return StatusText(kRTDeviceOutOfSync, "Device out of sync");
    if (scanDB_.Mode() == kScanOff)
        return StatusText(kRTJobRunning, "Device scan mode is set to OFF, scanning is prohibited");
    if (errorCount_ >= kDevRTErrorLimit)
        return StatusText(kRTJobRunning,
                          "Device encountered many errors, scanning is suspended for %d seconds",
                          static_cast<int32_t>(kDevRTHoldOffSeconds));
    // What normally remains is an identified, synced device below the error limit whose scan
    // requests evaluated to false.
    return StatusText(kRTDeviceReply, "Device comm error");
}

StatusText DevRTImpl::GetBulkAutoMan(PointAddress, int32_t* count, uint8_t* states) {
    ScanHold();
    if (LiveForReads()) {
        ImageGuard guard(imageLock_);
        if (!image_->StatusOk(image_->data.data())) return StatusText(kRTBusy, "Device data not available");
        *count = blockCount_;
        image_->UnpackBits(image_->data.data(), image_->size, states);
        return Done();
    }
    if (!identified_) return StatusText(kRTBusy, "Device data not available");
    if (!synced_) return StatusText(kRTDeviceOutOfSync, "Device out of sync");
    // Differs from ReadBlockValue in two answers: mode off gives kRTNotFound here, and a hold-off
    // has no text of its own but ends in the comm error below.
    if (scanDB_.Mode() == kScanOff)
        return StatusText(kRTNotFound, "Device scan mode is set to OFF, scanning is prohibited");
    return StatusText(kRTDeviceReply, "Device comm error");
}

int32_t DevRTImpl::ResolveWriteBlock(PointAddress& address, StatusText* status) {
    if (address.level < kLevelDevice) {
        *status = StatusText(kRTNotFound, "Cord(%s) doesn't specifiy a Block node",
                             address.FormatPath(address.level));
        return -1;
    }
    int32_t index = address.blockNumber;
    if (index < 0) {
        index = FindBlockIndex(address.blockName);
        if (index < 0) {
            *status = StatusText(kRTNotFound, "Blk(%s) Not Found", address.blockName);
            return -1;
        }
    }
    // Needed for numbers given by the caller; a name lookup already yields an index below
    // blockCount_. The write methods use the result to address the image.
    if (index >= blockCount_) {
        *status = StatusText(kRTNotFound, "Cord(%s) Block ix(%d) not found",
                             address.FormatPath(address.level), index);
        return -1;
    }
    return index;
}

StatusText DevRTImpl::WriteBlockValue(ovNet* net, PointAddress address, float value) {
    StatusText status;
    int32_t index = ResolveWriteBlock(address, &status);
    if (index < 0) return status;
    uint32_t bits;
    // The float travels as its raw bits, not as a converted number: 1.0 is sent as 0x3F800000.
    std::memcpy(&bits, &value, 4);
    StatusText result = ::SetValue(net, address_, static_cast<uint8_t>(index), bits);
    // Every failure is folded into one code, and only the text keeps the original reason.
    if (result.code != kRTDone) return StatusText(kRTDeviceReply, "%s", result.text);
    ImageGuard guard(imageLock_);
    // Reached only after the device accepted the value, so readers see it before the next scan and
    // a refused write leaves the image as it was.
    image_->SetFloat(image_->data.data(), index, value);
    return Done();
}

StatusText DevRTImpl::DoWriteManOverride(ovNet* net, PointAddress address, uint8_t manual) {
    StatusText status;
    int32_t index = ResolveWriteBlock(address, &status);
    if (index < 0) return status;
    const uint8_t pdu[4] = {kDeviceFunction, 0x21, static_cast<uint8_t>(index), manual};
    RefHolder<MBResult> reply = SendDeviceRequest(net, address_, pdu, 4, 0);
    StatusText result = CheckOVAck(reply.Get(), "DoWriteManOverride");
    if (result.code != kRTDone) return StatusText(kRTDeviceReply, "%s", result.text);
    ImageGuard guard(imageLock_);
    // Changes the bit that GetBulkAutoMan unpacks, so the new state shows before the next scan.
    image_->SetBit(image_->data.data(), image_->size, index, manual);
    return Done();
}

// First registers are searched before second ones. If a two-register block starts at 10 and
// another block at 11, register 11 belongs to the latter; without that block it is the second half
// of the former. *secondRegister is left alone when nothing matches.
int32_t DevRTImpl::FindRegBlock(int32_t reg, bool* secondRegister) const {
    for (int32_t i = 0; i < blockCount_; ++i) {
        if (blockRegs_[i].reg == reg) {
            *secondRegister = false;
            return i;
        }
    }
    for (int32_t i = 0; i < blockCount_; ++i) {
        if (blockRegs_[i].reg == reg - 1 && blockRegs_[i].twoRegisters) {
            *secondRegister = true;
            return i;
        }
    }
    return -1;
}

StatusText DevRTImpl::GetRegValue(uint16_t reg, uint16_t* value) {
    bool second = false;
    int32_t index = FindRegBlock(reg, &second);
    if (index < 0) return StatusText(kRTNotFound, "No block with Reg No.(%d) found", reg);
    PointAddress address;
    address.level = kLevelBlock;
    // Giving the number spares ReadBlockValue the search by name.
    address.blockNumber = index;
    address.deviceAddress = address_;
    float v = 0;
    uint64_t time = 0;
    StatusText result = ReadBlockValue(address, &v, &time);
    if (result.code != kRTDone) return result;
    const BlockRegInfo& info = blockRegs_[index];
    // A two-register float is given low word first: 1.0 (0x3F800000) reads as 0x0000 from the
    // first register and 0x3F80 from the second. A single register holds a signed scaled value, so
    // -5 is returned as 0xFFFB.
    if (info.twoRegisters) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        *value = static_cast<uint16_t>(second ? bits >> 16 : bits);
    } else {
        *value = static_cast<uint16_t>(
            static_cast<int16_t>(ScaleToRegister(v, RegisterScaleTable[info.scaleIndex])));
    }
    return result;
}

StatusText DevRTImpl::SetRegValue(ovNet* net, uint16_t reg, uint16_t value) {
    bool second = false;
    int32_t index = FindRegBlock(reg, &second);
    if (index < 0) return StatusText(kRTNotFound, "No block with Reg No.(%d) found", reg);
    const BlockRegInfo& info = blockRegs_[index];
    // A write to a read-only block reports success, but nothing is sent and the image does not
    // change.
    if (info.readOnly) return Done();
    PointAddress address;
    address.level = kLevelBlock;
    address.blockNumber = index;
    address.deviceAddress = address_;
    // The register is taken as signed before scaling, so 0xFFFB counts as -5, matching
    // GetRegValue.
    if (!info.twoRegisters)
        return WriteBlockValue(
            net, address,
            ScaleFromRegister(RegisterScaleTable[info.scaleIndex], static_cast<int16_t>(value)));
    float assembled;
    {
        std::lock_guard<std::mutex> guard(regStageLock_);
        // The first register's write is only stored, and the second one's sends the whole float:
        // 0x0000 and then 0x3F80 give 1.0. The four bytes are shared by all two-register blocks of
        // the device, so the two writes of a pair must follow each other in that order.
        uint8_t* half = regStage_ + (second ? 2 : 0);
        half[0] = static_cast<uint8_t>(value);
        half[1] = static_cast<uint8_t>(value >> 8);
        if (!second) return Done();
        uint32_t bits = static_cast<uint32_t>(regStage_[0]) | (static_cast<uint32_t>(regStage_[1]) << 8) |
                        (static_cast<uint32_t>(regStage_[2]) << 16) |
                        (static_cast<uint32_t>(regStage_[3]) << 24);
        std::memcpy(&assembled, &bits, 4);
    }
    // Sent after regStageLock_ is released, so the stage is not locked while the device is being
    // asked.
    return WriteBlockValue(net, address, assembled);
}
