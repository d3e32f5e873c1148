/*
 * Keeps the devices and the port of one channel, loads and saves them, and passes changes between
 * devices, channel and parent. Changes arrive in DeviceModified, which tells the parent, then the
 * other devices and the copies of the changed one, and finally moves the channel's two stamps. The
 * sync methods use those stamps to bring one channel in line with another, so they set them last.
 * Devices are shared through handles and may outlive the channel; each point back to the channel
 * is therefore cleared when a device leaves. Without a parent, upward queries give null or a
 * locally built answer.
 */
#include "project_model/CommDef.h"

#include <algorithm>
#include <cstring>

#include "program_image/HwType.h"
#include "project_model/DeviceCopy.h"
#include "project_model/ModelClock.h"
#include "project_model/RecordReading.h"
#include "project_model/TextFields.h"
#include "tools/tools_src/MsgRecord.h"
#include "tools/tools_src/RecordStream.h"
#include "tools/tools_src/TextBasics.h"

// A const at namespace scope is local to its source file by default; the extern declaration in the
// header is what makes this one visible elsewhere.
const char kInternalCommChannel[] = "InternalComm";

namespace {

constexpr uint32_t kCommRecord = 3002;
// Copies of copies report back to the channel; deeper nesting than this is a loop of mutual copies.
constexpr int32_t kMaxCopyReportDepth = 4;

}  // namespace

// Both ports get this channel as their parent, so their setters report back through Modified.
CommDefImpl::CommDefImpl(uint32_t portKind, uint8_t defFlag, const char* commName) : MsgBase("CommDefImpl") {
    flag = defFlag;
    CopyField(name, commName);
    port_ = RefHolder<COMMPortDef>(CreateCommPortDef(portKind, this));
    // Only the clone is kept; the temporary port is freed when the constructor ends.
    std::unique_ptr<CommPortDefImpl> simulation(CreateCommPortDef(kPortSimulation, this));
    simulationPort_ = RefHolder<COMMPortDef>(CloneCommPortDef(simulation.get(), this));
}

// Reads in the order Save writes: the base record first, then stamps, name, flag, devices and
// port. The simulation port is not stored and is made afresh.
CommDefImpl::CommDefImpl(pStreamR* parent) : MsgBase("CommDefImpl") {
    LoadOVDef(parent);
    pStreamR r = OpenRecordOfType(parent, kCommRecord, "a channel record");
    r.Read64(&stamps_.portStamp);
    r.Read64(&stamps_.deviceListStamp);
    ReadFixedText(r, name);
    r.Read8(&flag);
    uint32_t count = 0;
    r.Read32(&count);
    for (uint32_t i = 0; i < count; ++i) {
        // The count comes from the file, so each step checks that a record really follows before a
        // device is read.
        if (!CountedRecordFollows(r, count, i, "devices")) break;
        bool leftOut = false;
        DeviceDef* device = CreateDeviceDef(&r, &leftOut);
        // Tested before the null check: a device left out is skipped and reading goes on, while a
        // null without that mark ends the list.
        if (leftOut) continue;
        if (!device) break;
        device->SetParent(this);
        // Added directly, not through AddReadDevice, which would report a change and replace the
        // device list stamp just read.
        devices_.push_back(DeviceHandle(device));
    }
    PostMsg(kMsgInfoReport, "CreateCOMMPort( %s", name);
    port_ = RefHolder<COMMPortDef>(new CommPortDefImpl(&r, this));
    simulationPort_ = RefHolder<COMMPortDef>(CreateCommPortDef(kPortSimulation, this));
}

// A device whose handle is held elsewhere lives on and must not point to a dead channel. One that
// has since been given to another channel keeps its new parent.
CommDefImpl::~CommDefImpl() {
    for (DeviceHandle& d : devices_)
        if (d->GetParent() == this) d->SetParent(nullptr);
}

// Handles reports from devices and, with address -1, from the port. A port change thus reaches the
// parent and the stamps but no device.
void CommDefImpl::DeviceModified(uint32_t flags, int32_t deviceAddress, const char* blockName) {
    if (parent_) {
        if (EqualsNoCase(name, kInternalCommChannel) &&
            (flags & (kChangeDeviceBlocks | kChangeDevice4 | kChangeDevice8)))
            parent_->InternalBlockChanged(blockName);
        parent_->Modified(flags);
    }
    if (deviceAddress >= 0) {
        for (DeviceHandle& d : devices_)
            if (d->GetAddress() != deviceAddress) d->OtherDeviceModified(flags, deviceAddress);
        // With two devices that copy each other, a report could go back and forth without end; the
        // counter lets it nest four deep and then drops it.
        if (copyReportDepth_ < kMaxCopyReportDepth) {
            ++copyReportDepth_;
            // A copy of itself is not told again about its own change.
            for (DeviceHandle& d : devices_)
                if (d->IsCopyOf(deviceAddress) && d->GetAddress() != deviceAddress) d->Touch(flags, nullptr);
            --copyReportDepth_;
        }
    }
    // Taken once, so a change with both flags gives both stamps the same time.
    const int64_t now = static_cast<int64_t>(ModelNowLocal());
    if (flags & kChangePortSettings) stamps_.portStamp = now;
    if (flags & kChangeDeviceList) stamps_.deviceListStamp = now;
}

// Starts from the channel's own address and raises it to device level. Stamps 0 and 1 belong to
// the device; 2 and 3 are the slots the channel fills.
PointAddress CommDefImpl::MakePointAddress(DeviceDef* device, int64_t stamp0, int64_t stamp1) {
    PointAddress a = MakePointAddress();
    a.level = kLevelDevice;
    a.deviceAddress = device->GetAddress();
    a.stamps[0] = stamp0;
    a.stamps[1] = stamp1;
    return a;
}

// With a parent the address is built from the top down; a channel on its own starts it at channel
// level.
PointAddress CommDefImpl::MakePointAddress() {
    if (parent_) return parent_->MakePointAddress(this, stamps_.portStamp, stamps_.deviceListStamp);
    PointAddress a;
    a.level = kLevelComm;
    CopyField(a.commName, name);
    a.stamps[2] = stamps_.portStamp;
    a.stamps[3] = stamps_.deviceListStamp;
    return a;
}

void CommDefImpl::CollectRemoteTargets(RemoteDeviceMap* out) {
    for (DeviceHandle& d : devices_) d->CollectRemoteReadTargets(out);
}

void CommDefImpl::CollectDirectTargets(RemoteDirectMap* out) {
    for (DeviceHandle& d : devices_) d->CollectDirectTargets(out);
}

void CommDefImpl::CollectInternalTargets(RemoteInternalMap* out) {
    for (DeviceHandle& d : devices_) d->CollectInternalTargets(out);
}

// An unknown address gives index -1, which DeviceAt turns into null.
DeviceDef* CommDefImpl::DeviceByAddress(int32_t address) {
    return DeviceAt(IndexOfDeviceByAddress(address));
}

NameList* CommDefImpl::GetCommNames() {
    return parent_ ? parent_->GetCommNames(this) : nullptr;
}

DeviceDef* CommDefImpl::GetInternalDevice() {
    return parent_ ? parent_->GetInternalDevice() : nullptr;
}

void CommDefImpl::DeviceAddressChanged(int32_t oldAddress, int32_t newAddress) {
    for (DeviceHandle& d : devices_) d->SourceAddressChanged(oldAddress, newAddress);
}

int64_t CommDefImpl::SumDeviceTimes() {
    int64_t sum = 0;
    DeviceStamps s;
    for (DeviceHandle& d : devices_) sum += d->GetStamps(&s)->SecondWord();
    return sum;
}

// Looks at port_ itself, not GetPortDef, so the result is 2 either for a real port of simulation
// kind or for a simulated parent.
int32_t CommDefImpl::GetSimulationMode() {
    return (port_->GetKind() == kPortSimulation || IsSimulated()) ? 2 : 0;
}

void CommDefImpl::SyncPortFrom(CommDef* other) {
    CommStamps o = other->GetStamps();
    // Equal stamps mean there is nothing to take over, which spares the clone and the change
    // report.
    if (o.portStamp == stamps_.portStamp && o.deviceListStamp == stamps_.deviceListStamp) return;
    SetPortDef(other->GetPortDef());
    // Must come last: SetPortDef reports a change, which sets the port stamp to the present time,
    // and the next sync would then see a difference.
    stamps_ = o;
}

// Matches devices by address. With 1 and 2 here and 2 and 3 in the other channel, 1 goes to
// `removed`, 2 stays or is replaced in its place if its stamps differ, and 3 is cloned and
// appended. The other channel keeps its own devices.
void CommDefImpl::SyncDevicesFrom(DeviceList* removed, CommDef* other) {
    DeviceList kept;
    for (DeviceHandle& d : devices_) {
        if (other->IndexOfDeviceByAddress(d->GetAddress()) >= 0) {
            kept.push_back(d);
            continue;
        }
        // The caller may keep a removed device longer than this channel lives.
        if (d->GetParent() == this) d->SetParent(nullptr);
        removed->push_back(d);
    }
    devices_.swap(kept);
    for (int32_t i = 0; i < other->DeviceCount(); ++i) {
        DeviceDef* source = other->DeviceAt(i);
        const int32_t here = IndexOfDeviceByAddress(source->GetAddress());
        DeviceStamps mine, theirs;
        if (here >= 0 && *DeviceAt(here)->GetStamps(&mine) == *source->GetStamps(&theirs)) continue;
        DeviceDef* copy = CloneDeviceDef(source);
        if (!copy) continue;
        if (here < 0)
            InsertDevice(DeviceHandle(copy), -1);
        else
            SetDeviceAt(DeviceHandle(copy), here);
    }
    // Set after the loop because InsertDevice moves the device list stamp to the present time.
    stamps_ = other->GetStamps();
}

// The result lives in a member buffer that the next call overwrites, so copy it to keep it. A
// device address that is not on the channel leaves the name with a trailing dot.
const char* CommDefImpl::DisplayPath(PointAddress address) {
    CopyField(pathText_, name);
    if (address.level > kLevelComm) {
        size_t used = std::strlen(pathText_);
        FormatText(pathText_ + used, sizeof pathText_ - used, ".");
        if (DeviceDef* d = DeviceByAddress(address.deviceAddress)) {
            used = std::strlen(pathText_);
            FormatText(pathText_ + used, sizeof pathText_ - used, "%s", d->DisplayName(address));
        }
    }
    return pathText_;
}

// Without devices a count of 0 is written, so the port still follows where the reading constructor
// looks for it.
void CommDefImpl::Save(pStreamW* parent, bool withDevices) {
    SaveOVDef(parent);
    // One copy or Dev32 device is enough to switch the whole record to version 108 and write every
    // device with its kind. It counts even when the devices are not written.
    const bool kinds = NeedsKindRecords();
    pStreamWChild w(parent, kCommRecord, kinds ? 108 : 107);
    w.WriteI64(stamps_.portStamp);
    w.WriteI64(stamps_.deviceListStamp);
    w.WriteBytes(name, sizeof name);
    w.WriteU8(flag);
    w.WriteU32(withDevices ? static_cast<uint32_t>(devices_.size()) : 0);
    if (withDevices) {
        for (DeviceHandle& d : devices_) {
            if (kinds)
                WriteDeviceDef(&w, d.Get());
            else
                d->Save(&w);
        }
    }
    // The real port is stored even while the channel is simulated; GetPortDef would give the
    // simulation port here.
    port_->Save(&w);
}

int32_t CommDefImpl::InsertDevice(DeviceHandle device, int32_t index) {
    if (!device || IndexOfDeviceByAddress(device->GetAddress()) >= 0) return -1;
    return AddReadDeviceAt(device, index);
}

int32_t CommDefImpl::AddReadDevice(DeviceHandle device) {
    return device ? AddReadDeviceAt(device, -1) : -1;
}

int32_t CommDefImpl::AddReadDeviceAt(DeviceHandle device, int32_t index) {
    device->SetParent(this);
    // Reported before the insertion, so the new device is not yet in the list and hears nothing of
    // its own arrival.
    DeviceModified(kChangeDeviceList, device->GetAddress(), nullptr);
    if (index < 0 || index > static_cast<int32_t>(devices_.size())) {
        devices_.push_back(device);
        return static_cast<int32_t>(devices_.size() - 1);
    }
    devices_.insert(devices_.begin() + index, device);
    return index;
}

// Replaces without a change report and without comparing addresses; stamps and uniqueness are left
// to the caller, as in SyncDevicesFrom.
void CommDefImpl::SetDeviceAt(DeviceHandle device, int32_t index) {
    if (!device || index < 0 || index >= static_cast<int32_t>(devices_.size())) return;
    device->SetParent(this);
    DeviceHandle old = devices_[static_cast<size_t>(index)];
    devices_[static_cast<size_t>(index)] = device;
    if (old->GetParent() == this) old->SetParent(nullptr);
}

void CommDefImpl::DeleteDevice(int32_t index) {
    if (index < 0 || index >= static_cast<int32_t>(devices_.size())) return;
    // This handle keeps the device alive past the erase, so its parent can still be read and
    // cleared.
    DeviceHandle d = devices_[static_cast<size_t>(index)];
    DeviceModified(kChangeDeviceList, d->GetAddress(), nullptr);
    devices_.erase(devices_.begin() + index);
    if (d->GetParent() == this) d->SetParent(nullptr);
}

DeviceDef* CommDefImpl::DeviceAt(int32_t index) {
    if (index < 0 || index >= static_cast<int32_t>(devices_.size())) return nullptr;
    return devices_[static_cast<size_t>(index)].Get();
}

int32_t CommDefImpl::IndexOfDevice(DeviceDef* device) {
    for (size_t i = 0; i < devices_.size(); ++i)
        if (devices_[i].Get() == device) return static_cast<int32_t>(i);
    return -1;
}

int32_t CommDefImpl::IndexOfDeviceByAddress(int32_t address) {
    for (size_t i = 0; i < devices_.size(); ++i)
        if (devices_[i]->GetAddress() == address) return static_cast<int32_t>(i);
    return -1;
}

// The first exact match wins; case counts here, though SortDevicesByName ignores it.
int32_t CommDefImpl::IndexOfDeviceByName(const char* deviceName) {
    char key[265];
    CopyField(key, deviceName);
    for (size_t i = 0; i < devices_.size(); ++i)
        if (std::strcmp(devices_[i]->GetName(), key) == 0) return static_cast<int32_t>(i);
    return -1;
}

// Appends to `out` without clearing it. The reference device is left out by its point address, not
// by its pointer.
DeviceList* CommDefImpl::OtherDevices(DeviceList* out, DeviceDef* ref, bool sameHwType) {
    PointAddress refAddress, a;
    ref->MakePointAddress(&refAddress);
    for (DeviceHandle& d : devices_) {
        d->MakePointAddress(&a);
        if (a.Equals(refAddress)) continue;
        if (sameHwType && d->GetHwType() != ref->GetHwType()) continue;
        out->push_back(d);
    }
    return out;
}

void CommDefImpl::SortDevicesByName() {
    // A stable sort keeps devices with equal names in their former order. Indexes held by callers
    // no longer fit afterwards, and no change is reported.
    std::stable_sort(devices_.begin(), devices_.end(), [](const DeviceHandle& a, const DeviceHandle& b) {
        return LessNoCase(a->GetName(), b->GetName());
    });
}

void CommDefImpl::SortDevicesByAddress() {
    std::stable_sort(devices_.begin(), devices_.end(), [](const DeviceHandle& a, const DeviceHandle& b) {
        return a->GetAddress() < b->GetAddress();
    });
}

// Sets the stamp only if it still has the expected value, so a caller notices a change made in
// between; -1 sets it in any case.
bool CommDefImpl::CompareAndSetStamp(int64_t expected, int64_t value) {
    if (expected != -1 && expected != stamps_.deviceListStamp) return false;
    stamps_.deviceListStamp = value;
    return true;
}

COMMPortDef* CommDefImpl::GetPortDef() {
    return IsSimulated() ? simulationPort_.Get() : port_.Get();
}

// The clone is made before the old port is released, so the channel's own port may be passed in. A
// null port changes nothing.
void CommDefImpl::SetPortDef(const COMMPortDef* port) {
    CommPortDefImpl* clone = CloneCommPortDef(port, this);
    if (!clone) return;
    port_ = RefHolder<COMMPortDef>(clone);
    Modified();
}

// The controller's internal device also occupies an address, though it need not be in this list.
bool CommDefImpl::IsAddressFree(int32_t address) {
    if (IndexOfDeviceByAddress(address) >= 0) return false;
    DeviceDef* internal = GetInternalDevice();
    return !(internal && internal->GetAddress() == address);
}

// Searches from `start` up to 254, then again from 1: with start 200 and 200 to 254 taken, the
// lowest free address is found. A start below 1 counts as 1, and 0 means none is free.
int32_t CommDefImpl::FindFreeAddress(int32_t start) {
    if (start < 255)
        for (int32_t a = start < 1 ? 1 : start; a <= 254; ++a)
            if (IsAddressFree(a)) return a;
    for (int32_t a = 1; a <= 254; ++a)
        if (IsAddressFree(a)) return a;
    return 0;
}

void CommDefImpl::RenameReferences(PointAddress oldAddress, PointAddress newAddress) {
    if (newAddress.level < kLevelComm) return;
    for (DeviceHandle& d : devices_) d->RenameRemoteTargets(oldAddress, newAddress);
}

bool CommDefImpl::NeedsKindRecords() {
    for (DeviceHandle& d : devices_) {
        if (d->IsCopy() || IsDev32(d->GetHwType())) return true;
    }
    return false;
}

int32_t CommDefImpl::CountCopiesOf(int32_t address) {
    int32_t n = 0;
    for (DeviceHandle& d : devices_) n += d->IsCopyOf(address) ? 1 : 0;
    return n;
}
