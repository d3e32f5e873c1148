// The requests a physical comm port answers on the caller's thread. R is the configuration read lock
// (the routing holds one as well), C the comm lock; C is taken after R.
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "device_access/DeviceProtocol.h"
#include "runtime/CommRTDev.h"
#include "tools/tools_src/TextBasics.h"
#include "transports/modbus/MBResult.h"

namespace {

// A cord stamp of -1 becomes this value after the cast to unsigned, and the lookup then accepts
// the device whatever its stamp is. WriteReg relies on it.
constexpr uint64_t kAnyStamp = ~0ull;

// Returning `out` lets a request store its result and return in one statement.
StatusText* Answer(StatusText* out, const StatusText& result) {
    *out = result;
    return out;
}

// "Ctl.COM1.DevAddr(5)": the cord's path at the comm level with the device address, 123 characters
// at most.
void DevicePath(PointAddress cord, char (&text)[124]) {
    FormatText(text, sizeof(text), "%s.DevAddr(%d)", cord.FormatPath(kLevelComm), cord.deviceAddress);
}

// Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3. Values beyond the range are
// clamped, so 3e9 gives 2147483647, while NaN and the infinities give 0.
int32_t RoundToRegister(float value) {
    if (!std::isfinite(value)) return 0;
    // A double holds both int32 limits exactly, which a float cannot do for INT32_MAX. The clamps
    // must precede the cast, since converting an out-of-range value is undefined behaviour.
    const double rounded = std::round(static_cast<double>(value));
    if (rounded > INT32_MAX) return INT32_MAX;
    if (rounded < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(rounded);
}

// The managers report only whether they know the key, so an unknown key is the one failure that
// can be told here.
StatusText* ManagerAnswer(StatusText* out, bool known) {
    *out = known ? RTSuccess() : StatusText(kRTUnknownRequest, "%s", "Unknown Request");
    return out;
}

}  // namespace

namespace {

// The device a cord names on the port, or null with the lookup's failure in *out.
DevRT* FindDeviceByCord(CommPortCore* core, PointAddress cord, StatusText* out) {
    // The checks run from coarse to fine: the cord must reach device level, the address must exist
    // on this port, and the stamp must fit. It works on the core alone, so a queued write can use
    // it without the CommRTDev object.
    if (cord.level < kLevelDevice) {
        PointAddress copy = cord;
        out->Set(kRTNotFound, "Cord(%s) doesn't specifiy a Device node", copy.FormatPath(copy.level));
        return nullptr;
    }
    DevRT* device = core->FindDevice(cord.deviceAddress);
    char path[124];
    if (!device) {
        DevicePath(cord, path);
        out->Set(kRTDeviceNotSynced, "Device node(%s) not found", path);
        return nullptr;
    }
    // A cord stamped 7 is refused once the device's second id is 8, so a request built on an older
    // definition does not reach a changed device.
    const auto stamp = static_cast<uint64_t>(cord.stamps[1]);
    if (stamp != kAnyStamp && stamp != device->GetIds().second) {
        DevicePath(cord, path);
        out->Set(kRTDeviceNotSynced, "Device node(%s) not synced", path);
        return nullptr;
    }
    return device;
}

// "V:5:#3" or "V:5:SP": one queued write per operation, device and block.
std::string WriteKey(char operation, const PointAddress& cord) {
    std::string key = std::string(1, operation) + ":" + std::to_string(cord.deviceAddress) + ":";
    // A block number of zero or more wins over the name, and the # keeps block number 3 apart from
    // a block named 3. strnlen stops at the array's end when a name fills it without a terminator.
    if (cord.blockNumber >= 0) return key + "#" + std::to_string(cord.blockNumber);
    return key + std::string(cord.blockName, strnlen(cord.blockName, sizeof cord.blockName));
}

}  // namespace

// The pointer is good only while the caller keeps the configuration read lock, because a sync
// destroys devices under the write lock.
DevRT* CommRTDev::LookupByCord(PointAddress cord, StatusText* out) {
    return FindDeviceByCord(core_.get(), cord, out);
}

// Two ports that each held their own comm lock and waited for the other's would block forever.
// Requests therefore ask this before they take the comm lock.
bool CommRTDev::FromOtherPort() const {
    return HoldsOtherPortLock(&core_->commLock);
}

StatusText* CommRTDev::HandOverWrite(StatusText* out, const std::string& key, PointAddress cord,
                                     DeviceWrite write) {
    // The closure owns copies of the key, cord and write, because it runs after the caller has
    // returned. It receives the core as an argument and does not capture `this`.
    return Answer(out, core_->HandOver(key, [key, cord, write = std::move(write)](CommPortCore* core) {
        StatusText result;
        // The device is looked up at run time, as a sync may have replaced or removed it since the
        // write was queued. When it is missing, `result` already holds the lookup's failure and
        // nothing is sent.
        DevRT* device = FindDeviceByCord(core, cord, &result);
        ovCommNet* net = core->Net();
        if (device && net) {
            CommLockHold hold(core->commLock);
            result = write(device, net);
        } else if (device) {
            result.Set(kRTNotSent, "Comm(%s) has no line to send on", core->commName);
        }
        // Success is noted as well as failure, under the same key that the next write to this
        // target will use.
        core->NoteHandedResult(key, result);
        if (result.code != kRTDone)
            core->PostMsg(kMsgWarning,
                          "Comm(%s): a write that another port handed over to device %d failed: %s",
                          core->commName, cord.deviceAddress, result.text);
    }));
}

// Line requests fill the caller's buffers before they return, so unlike writes they cannot be
// queued for later and have to be refused.
StatusText* CommRTDev::RefuseFromOtherPort(StatusText* out) {
    return Answer(out, StatusText(kRTNotSent,
                                  "Comm(%s) cannot take a line request from another port's step: ask again "
                                  "from a request",
                                  core_->commName));
}

// Leaves *out alone on success. As with devices, the pointer may be used only under the
// configuration lock, since SyncComm replaces the transport under the write lock.
ovCommNet* CommRTDev::NetOrFail(StatusText* out) {
    ovCommNet* net = core_->Net();
    if (!net)
        out->Set(kRTNotSent, "Comm(%s) has no line to send on: its port kind (%u) has no transport here",
                 core_->commName, portKind_);
    return net;
}

StatusText* CommRTDev::IdentScan(StatusText* out, int32_t address, DevIdent* ident) {
    if (FromOtherPort()) return RefuseFromOtherPort(out);
    // The order is configuration lock first, comm lock second; every request that needs both must
    // keep to it.
    ConfigReadHold read(&core_->config);
    ovCommNet* net = NetOrFail(out);
    if (!net) return out;
    {
        CommLockHold hold(core_->commLock);
        *out = ::IdentScan(net, address, ident);
    }
    if (out->code != kRTDone) return out;
    // The comm lock is already released here, as this part needs only the port's own device list.
    // An address the port does not hold, or a device that gives no scan state, leaves
    // ident->scanning as the scan set it.
    if (DevRT* device = core_->FindDevice(address)) {
        uint8_t live = 0;
        if (device->IsScanning(&live).code == kRTDone) ident->scanning = live;
    }
    return out;
}

// The request itself must fill *out: nothing here sets a success status. Both locks last until it
// has returned, so a lambda may capture the caller's arguments by reference.
StatusText* CommRTDev::OnLine(StatusText* out, const LineRequest& request) {
    if (FromOtherPort()) return RefuseFromOtherPort(out);
    ConfigReadHold read(&core_->config);
    ovCommNet* net = NetOrFail(out);
    if (!net) return out;
    CommLockHold hold(core_->commLock);
    request(net);
    return out;
}

// `info` needs room for at least three bytes, because the addresses of elements 0 and 2 are passed
// on.
StatusText* CommRTDev::PreConfig(StatusText* out, int32_t address, uint8_t* info) {
    return OnLine(out, [&](ovCommNet* net) {
        ::PreConfig(out, net, address, &info[0], nullptr, &info[2], nullptr, 0);
    });
}

// The range is that of Modbus unit addresses. Address 0 means broadcast there and would reach
// every device at once, so 0 and 248 are both refused while 1 and 247 pass.
bool CommRTDev::JobAddressOk(StatusText* out, int32_t address) {
    if (address >= 1 && address <= 247) return true;
    out->Set(kRTNotFound, "Device address %d on Comm(%s) is outside 1..247: nothing was sent.", address,
             core_->commName);
    return false;
}

StatusText* CommRTDev::InitUpload(StatusText* out, int32_t address, AsyncProgressMonitor* monitor,
                                  HwProgBuf* program) {
    ConfigReadHold read(&core_->config);
    // The first check that fails leaves its message in *out, and the job is not started.
    if (!NetOrFail(out) || !JobAddressOk(out, address)) return out;
    // Only the start happens on this thread and no comm lock is taken here, which is why there is
    // no test for a caller from another port.
    return Answer(out, core_->jobs.StartUpload(address, monitor, program));
}

StatusText* CommRTDev::InitFlash(StatusText* out, int32_t address, AsyncProgressMonitor* monitor,
                                 const uint8_t* image, int32_t length) {
    ConfigReadHold read(&core_->config);
    if (!NetOrFail(out) || !JobAddressOk(out, address)) return out;
    return Answer(out, core_->jobs.StartFlash(address, monitor, image, length));
}

StatusText* CommRTDev::CancelFlash(StatusText* out) {
    ConfigReadHold read(&core_->config);
    // Needs neither a line nor an address: it goes to the port's job object, whichever device the
    // job is for.
    return Answer(out, core_->jobs.Cancel());
}

StatusText* CommRTDev::DevGetStatus(StatusText* out, PointAddress cord, uint8_t* scanning) {
    ConfigReadHold read(&core_->config);
    DevRT* device = LookupByCord(cord, out);
    if (!device) return out;
    device->IsScanning(scanning);
    return Answer(out, RTDone());
}

// Hold, release and GetV pass no line to the device, so they take the read lock alone and do not
// queue behind a transaction in progress.
StatusText* CommRTDev::ScanHold(StatusText* out, PointAddress cord) {
    ConfigReadHold read(&core_->config);
    DevRT* device = LookupByCord(cord, out);
    return device ? Answer(out, device->ScanHold()) : out;
}

StatusText* CommRTDev::ScanRelease(StatusText* out, PointAddress cord) {
    ConfigReadHold read(&core_->config);
    DevRT* device = LookupByCord(cord, out);
    return device ? Answer(out, device->ScanRelease()) : out;
}

StatusText* CommRTDev::GetV(StatusText* out, PointAddress cord, float* value, uint64_t* time) {
    ConfigReadHold read(&core_->config);
    DevRT* device = LookupByCord(cord, out);
    return device ? Answer(out, device->ReadBlockValue(cord, value, time)) : out;
}

StatusText* CommRTDev::SendWrite(StatusText* out, DevRT* device, const DeviceWrite& write) {
    ovCommNet* net = NetOrFail(out);
    if (!net) return out;
    // Taken after the line check, so a port without a transport answers without waiting for the
    // comm lock.
    CommLockHold hold(core_->commLock);
    return Answer(out, write(device, net));
}

StatusText* CommRTDev::WriteToCord(StatusText* out, char operation, PointAddress cord, DeviceWrite write) {
    // This test comes before any lock. On the queued path the cord is not looked up yet, so an
    // unknown device or a wrong stamp shows up only when the scanner runs the write.
    if (FromOtherPort()) return HandOverWrite(out, WriteKey(operation, cord), cord, std::move(write));
    ConfigReadHold read(&core_->config);
    DevRT* device = LookupByCord(cord, out);
    return device ? SendWrite(out, device, write) : out;
}

StatusText* CommRTDev::SetV(StatusText* out, PointAddress cord, float value) {
    // The cord and value are captured by copy because the write may run later on the scanner's
    // thread.
    return WriteToCord(out, 'V', cord, [cord, value](DevRT* device, ovCommNet* net) {
        return device->WriteBlockValue(net, cord, value);
    });
}

StatusText* CommRTDev::SetAutoMan(StatusText* out, PointAddress cord, uint32_t value) {
    // Compared with zero before narrowing: a plain cast to eight bits would turn 256 into 0,
    // whereas this gives 1.
    const auto manual = static_cast<uint8_t>(value != 0);
    return WriteToCord(out, 'A', cord, [cord, manual](DevRT* device, ovCommNet* net) {
        return device->DoWriteManOverride(net, cord, manual);
    });
}

StatusText* CommRTDev::GetAutoMan(StatusText* out, PointAddress cord, int32_t* count, uint8_t* flags) {
    ConfigReadHold read(&core_->config);
    DevRT* device = LookupByCord(cord, out);
    if (!device) return out;
    // The flags come from the device's image: another port's step reads them without the comm lock.
    if (FromOtherPort()) return Answer(out, device->GetBulkAutoMan(cord, count, flags));
    // A caller that holds no other port's lock can wait here, and so reads the flags while no line
    // request is running.
    CommLockHold hold(core_->commLock);
    return Answer(out, device->GetBulkAutoMan(cord, count, flags));
}

StatusText* CommRTDev::ReadReg(StatusText* out, int32_t address, int32_t reg, uint16_t* value) {
    ConfigReadHold read(&core_->config);
    // Addressed by number and not by cord, so there is no stamp to compare: whichever device now
    // has the address answers.
    DevRT* device = core_->FindDevice(address);
    if (!device) return Answer(out, StatusText(kRTDeviceNotFound, "Device(%d) not found", address));
    return Answer(out, device->GetRegValue(static_cast<uint16_t>(reg), value));
}

StatusText* CommRTDev::WriteReg(StatusText* out, int32_t address, int32_t reg, uint16_t value) {
    ConfigReadHold read(&core_->config);
    DevRT* device = core_->FindDevice(address);
    if (!device) return Answer(out, StatusText(kRTDeviceNotFound, "Device(%d) not found", address));
    // The device arrives as a parameter, not a capture, because a queued write may run against a
    // rebuilt device.
    DeviceWrite write = [reg, value](DevRT* target, ovCommNet* net) {
        return target->SetRegValue(net, static_cast<uint16_t>(reg), value);
    };
    // Unlike WriteToCord, the lookup has been made by now, so a missing device is reported at once
    // even to another port's step.
    if (FromOtherPort()) {
        PointAddress cord = core_->cord;
        // The core's cord stands at comm level, which FindDeviceByCord would refuse; it needs
        // device level and an address.
        cord.level = kLevelDevice;
        cord.deviceAddress = address;
        // A register write carries no stamp of its own, so -1 lets the later lookup accept the
        // device as it then is.
        cord.stamps[1] = -1;
        // The register takes the block number's place only to form the key. Register 100 of device
        // 5 gives R:5:#100, so writes to different registers queue separately.
        cord.blockNumber = reg;
        return HandOverWrite(out, WriteKey('R', cord), cord, std::move(write));
    }
    return SendWrite(out, device, write);
}

StatusText* CommRTDev::SaveNV(StatusText* out, PointAddress) {
    return Answer(out, RTNotImplemented());
}

StatusText* CommRTDev::ClearNV(StatusText* out, PointAddress cord) {
    // Only the cord's address counts here and in the clock requests: there is no lookup, so the
    // device need not be in this port's list and the stamp is not compared.
    return OnLine(out, [&](ovCommNet* net) { ::ClearNV(out, net, cord.deviceAddress); });
}

StatusText* CommRTDev::DirtyNV(StatusText* out, PointAddress, uint8_t*, uint64_t*) {
    return Answer(out, RTNotImplemented());
}

MBResult* CommRTDev::MBTransaction(int32_t address, const uint8_t* pdu, int32_t length, uint8_t expectReply) {
    StatusText why;
    // Tested before the pause, so another port's step is turned away without being delayed.
    if (FromOtherPort()) return new MBResultError(kMBNotSent, RefuseFromOtherPort(&why)->text);
    // The line rests between requests as the device protocol's own requests let it, on the same
    // injectable pause.
    PauseBeforeDeviceRequest();
    // The locks are taken after the pause, which therefore holds up neither a sync nor other users
    // of the line.
    ConfigReadHold read(&core_->config);
    ovCommNet* net = NetOrFail(&why);
    if (!net) return new MBResultError(kMBNotSent, why.text);
    CommLockHold hold(core_->commLock);
    MBResult* result = net->Transact(address, pdu, length, expectReply, 0);
    // A null from the transport becomes an error object, which keeps the promise that callers
    // never get null.
    return result ? result : new MBResultError(kMBError, "The transport gave no result");
}

StatusText* CommRTDev::GetDevScanState(StatusText* out, int32_t address, int32_t* mode) {
    *mode = 0;
    DevRT* device = core_->FindDevice(address);
    if (!device) return Answer(out, StatusText(kRTDeviceNotFound, "Device(%d) not found", address));
    *mode = device->GetScanState().mode;
    return Answer(out, RTDone());
}

StatusText* CommRTDev::ChangeAddress(StatusText* out, DeviceAddressMove move) {
    StatusText refusal;
    // The new address is checked before any lock or traffic, so a refused move leaves the device
    // as it was. An accepted move is sent to the device; the port's own device list is not changed
    // here.
    if (!NewDeviceAddressAllowed(move.to, &refusal)) return Answer(out, refusal);
    return OnLine(out, [&](ovCommNet* net) { ::AddressChange(out, net, move); });
}

StatusText* CommRTDev::ReadRTC(StatusText* out, PointAddress cord, SYSTEMTIME* time) {
    return OnLine(out, [&](ovCommNet* net) { ::DevReadRTC(out, net, cord.deviceAddress, time); });
}

StatusText* CommRTDev::WriteRTC(StatusText* out, PointAddress cord, SYSTEMTIME time) {
    // The pointer to this function's own copy of the time is sound because OnLine finishes the
    // request before it returns.
    return OnLine(out, [&](ovCommNet* net) { ::DevWriteRTC(out, net, cord.deviceAddress, &time); });
}

StatusText* CommRTDev::DeviceReset(StatusText* out, int32_t address) {
    return OnLine(out, [&](ovCommNet* net) { ::DeviceReset(out, net, address); });
}

// Changes the run-time device only, not its definition: a later SyncDev with unchanged stamps
// applies the definition's mode again.
StatusText* CommRTDev::SetScanMode(StatusText* out, PointAddress cord, int32_t mode) {
    ConfigReadHold read(&core_->config);
    DevRT* device = LookupByCord(cord, out);
    if (!device) return out;
    device->SetScanMode(mode);
    return Answer(out, RTDone());
}

int32_t CommRTDev::FindBlockIndex(int32_t address, const char* blockName) {
    DevRT* device = core_->FindDevice(address);
    return device ? device->FindBlockIndex(blockName) : -1;
}

void CommRTDev::MBWriteSubscribe(uint32_t id, const void* key) {
    // The untyped key must really point to an MBWriteKey, since the cast cannot check it; the scan
    // calls expect an MBScanKey in the same way.
    core_->mbWrite->Subscribe(id, static_cast<const MBWriteKey*>(key));
}

void CommRTDev::MBWriteUnsubscribe(uint32_t id) {
    core_->mbWrite->Unsubscribe(id);
}

void CommRTDev::MBScanSubscribe(uint32_t id, const void* key) {
    // The key is dereferenced here, so it must not be null.
    core_->mbScan->Subscribe(id, *static_cast<const MBScanKey*>(key));
}

void CommRTDev::MBScanUnsubscribe(uint32_t id) {
    core_->mbScan->Unsubscribe(id);
}

// There are three outcomes. An unknown key leaves value and time alone; a known key that was never
// read answers busy with time 0 and the value untouched; otherwise both are filled. `time` may be
// null, `value` may not.
StatusText* CommRTDev::MBScanGetValue(StatusText* out, float* value, uint64_t* time, const void* key) {
    int32_t raw = 0;
    uint64_t readTime = 0;
    const auto* scanKey = static_cast<const MBScanKey*>(key);
    const bool known = core_->mbScan->GetValue(&raw, &readTime, scanKey);
    if (time && known) *time = readTime;
    // A read time of 0 marks a subscription still waiting for its first read. Without this test
    // the initial raw 0 could pass for a real reading.
    if (known && readTime == 0) {
        out->Set(kRTBusy,
                 "Modbus Func(%d)Dev(%d)Reg(%d) has no value yet: the port has not read it since it was "
                 "asked for.",
                 scanKey->function, scanKey->device, scanKey->mbRegister);
        return out;
    }
    // A float holds integers exactly up to 16777216, so a raw value of 16777217 comes back as
    // 16777216.
    if (known) *value = static_cast<float>(raw);
    return ManagerAnswer(out, known);
}

StatusText* CommRTDev::MBWriteSetValue(StatusText* out, float value, const void* key) {
    // The value is rounded before it is queued: 12.6 is stored as 13, and NaN as 0. Success means
    // that the manager knows the key, not that the write has reached the device; MBWriteGetState
    // tells that.
    return ManagerAnswer(
        out, core_->mbWrite->SetValue(RoundToRegister(value), static_cast<const MBWriteKey*>(key)));
}

StatusText* CommRTDev::MBWriteGetState(StatusText* out, uint8_t* done, uint64_t* time, const void* key) {
    return ManagerAnswer(out, core_->mbWrite->GetState(done, time, static_cast<const MBWriteKey*>(key)));
}
