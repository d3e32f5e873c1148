// The controller's data interface (RTdata): each operation finds its comm run-time through a guard,
// which holds a read of the configuration lock while the run-time works.

#include <cmath>

#include "runtime/ControllerRTLocalImpl.h"
#include "runtime/ScanReqDB.h"
#include "transports/modbus/MBResult.h"

namespace {

// What a register read leaves in the caller's variable when no port is found for the address.
constexpr uint16_t kFailedRegisterValue = 0x8001;
// The status of a result that was never complete: what a broadcast without channels answers.
constexpr int32_t kMBNothingDone = 0;

// A port's 101001 is success here; its text stays unless the operation answers the plain form.
StatusText DataResult(const StatusText& result, bool keepText) {
    // Only kRTDone is translated; every other code passes through with its text unchanged.
    if (result.code != kRTDone) return result;
    if (!keepText) return RTSuccess();
    StatusText out = result;
    out.code = kRTLookupOk;
    return out;
}

// Null means either that the lookup found nothing or that the port is of another type. Callers
// tell the two apart by guard.comm.
CommRTDevice* DevicePort(const CommRTGuard& guard) {
    return dynamic_cast<CommRTDevice*>(guard.comm);
}

// The Modbus-key operations answer the lookup's status when no device port carries the key's comm.
template <typename Call>
StatusText WithKeyPort(CommRTGuard guard, Call call) {
    // The guard is taken by value, so its read of the configuration lock lasts until this function
    // returns and covers the call below.
    CommRTDevice* port = DevicePort(guard);
    if (!port) return guard.comm ? RTNotSupported() : guard.CopyStatus();
    StatusText out;
    call(port, &out);
    return out;
}

}  // namespace

// The failure value is stored before the lookup, so an unknown address cannot leave an old reading
// in the caller's variable. Once a port is found, it gets the pointer and decides what is stored.
StatusText ControllerRTLocalImpl::ReadRegValue(int32_t address, int32_t reg, uint16_t* value,
                                               uint8_t fromLast) {
    *value = kFailedRegisterValue;
    CommRTGuard guard = fromLast ? LockDeviceCommByAddressReverse(address) : LockDeviceCommByAddress(address);
    if (!guard.comm) return guard.CopyStatus();
    StatusText out;
    // ReadReg answers with a pointer to a status; DataResult returns it by value, so nothing
    // refers to the local out after the return.
    return DataResult(*guard.comm->ReadReg(&out, address, reg, value), true);
}

StatusText ControllerRTLocalImpl::WriteRegValue(int32_t address, int32_t reg, int32_t value,
                                                uint8_t fromLast) {
    CommRTGuard guard = fromLast ? LockDeviceCommByAddressReverse(address) : LockDeviceCommByAddress(address);
    if (!guard.comm) return guard.CopyStatus();
    StatusText out;
    // Only the low 16 bits reach the port: -1 is sent as 65535, and 65537 as 1.
    return DataResult(*guard.comm->WriteReg(&out, address, reg, static_cast<uint16_t>(value)), true);
}

// A failed lookup clears the time but leaves the value alone, so the caller must check the status
// before using it.
StatusText ControllerRTLocalImpl::GetValue(float* value, uint64_t* time, PointAddress point) {
    *time = 0;
    CommRTGuard guard = LockCommByName(point.commName);
    if (!guard.comm) return guard.CopyStatus();
    StatusText out;
    // Unlike the register operations, a success here gives up the port's own text for the plain
    // form.
    return DataResult(*guard.comm->GetV(&out, point, value, time), false);
}

StatusText ControllerRTLocalImpl::SetValue(float value, PointAddress point) {
    CommRTGuard guard = LockCommByName(point.commName);
    if (!guard.comm) return guard.CopyStatus();
    StatusText out;
    return DataResult(*guard.comm->SetV(&out, point, value), false);
}

// Nothing is reported when the comm is missing or is not a device port; the subscription is then
// simply not made. The other three subscribe and unsubscribe calls behave the same way.
void ControllerRTLocalImpl::MBScanSubscribe(uint32_t id, const MBScanKey* key) {
    CommRTGuard guard = LockListedCommByName(key->comm);
    if (CommRTDevice* port = DevicePort(guard)) port->MBScanSubscribe(id, key);
}

// The key serves only to find the port, where the subscription is removed by its id.
void ControllerRTLocalImpl::MBScanUnsubscribe(uint32_t id, MBScanKey key) {
    CommRTGuard guard = LockListedCommByName(key.comm);
    if (CommRTDevice* port = DevicePort(guard)) port->MBScanUnsubscribe(id);
}

void ControllerRTLocalImpl::MBWriteSubscribe(uint32_t id, const MBWriteKey* key) {
    CommRTGuard guard = LockListedCommByName(key->comm);
    if (CommRTDevice* port = DevicePort(guard)) port->MBWriteSubscribe(id, key);
}

void ControllerRTLocalImpl::MBWriteUnsubscribe(uint32_t id, MBWriteKey key) {
    CommRTGuard guard = LockListedCommByName(key.comm);
    if (CommRTDevice* port = DevicePort(guard)) port->MBWriteUnsubscribe(id);
}

// The ports keep register values as numbers; a key's value travels here as the register's raw bits.
StatusText ControllerRTLocalImpl::MBScanGetValue(uint32_t* value, uint64_t* time, const MBScanKey* key) {
    return WithKeyPort(LockListedCommByName(key->comm), [&](CommRTDevice* port, StatusText* out) {
        float read = 0;
        port->MBScanGetValue(out, &read, time, key);
        // Rounds to the nearest whole number and goes through a signed type, because converting a
        // negative float straight to unsigned is undefined. A reading of -1.0 becomes 0xFFFFFFFF.
        // The caller's value is written only on kRTLookupOk.
        if (out->code == kRTLookupOk) *value = static_cast<uint32_t>(static_cast<int64_t>(std::lround(read)));
    });
}

StatusText ControllerRTLocalImpl::MBWriteSetValue(uint32_t value, const MBWriteKey* key) {
    return WithKeyPort(LockListedCommByName(key->comm), [&](CommRTDevice* port, StatusText* out) {
        // The reverse of the conversion in MBScanGetValue: the bits are read as signed first, so
        // 0xFFFFFFFF reaches the port as -1.0 and not as about 4.29 billion.
        port->MBWriteSetValue(out, static_cast<float>(static_cast<int32_t>(value)), key);
    });
}

// Without a device port, done and time are left as the caller passed them.
StatusText ControllerRTLocalImpl::MBWriteGetState(uint8_t* done, uint64_t* time, const MBWriteKey* key) {
    return WithKeyPort(LockListedCommByName(key->comm), [&](CommRTDevice* port, StatusText* out) {
        port->MBWriteGetState(out, done, time, key);
    });
}

// The state is 0 when no device port answers for the address, 1 for address 0 or a device whose
// scan is off, and 2 otherwise. The first two tests need no lookup and so take no lock.
StatusText ControllerRTLocalImpl::GetDevScanState(int32_t address, int32_t* state, uint8_t fromLast) {
    *state = 0;
    if (address == 0) {
        *state = 1;
        return RTSuccess();
    }
    if (address == ownAddress_.load()) {
        *state = 2;
        return RTSuccess();
    }
    CommRTGuard guard = fromLast ? LockCommByAddressReverse(address) : LockCommByAddress(address);
    CommRTDevice* port = DevicePort(guard);
    if (!port) return guard.comm ? RTNotSupported() : guard.CopyStatus();
    int32_t mode = 0;
    // The port's status is dropped; the scan mode alone decides the state.
    StatusText ignored;
    port->GetDevScanState(&ignored, address, &mode);
    *state = mode == kScanOff ? 1 : 2;
    return RTSuccess();
}

// The result is never null and belongs to the caller, who has to delete it. Failures come back as
// an MBResultError, so there is no separate status to check.
MBResult* ControllerRTLocalImpl::MBTransaction(int32_t address, const uint8_t* pdu, int32_t length,
                                               uint8_t fromLast) {
    if (address != 0) {
        CommRTGuard guard = fromLast ? LockCommByAddressReverse(address) : LockCommByAddress(address);
        CommRTDevice* port = DevicePort(guard);
        if (!port) {
            const StatusText why = guard.comm ? RTNotSupported() : guard.CopyStatus();
            return new MBResultError(kMBError, why.text);
        }
        MBResult* result = port->MBTransaction(address, pdu, length, 1);
        return result ? result : new MBResultError(kMBError, "The comm port returned no result");
    }
    // The broadcast goes out on every channel whatever the configuration does; the last channel answers.
    ConfigReadHold read(&lock_);
    // Starts as a real result, so that a controller with no device port still has something to
    // return.
    MBResult* kept = new MBResultError(kMBNothingDone, "no comms defined");
    for (const RefHolder<CommRT>& comm : comms_) {
        auto* port = dynamic_cast<CommRTDevice*>(comm.Get());
        if (!port) continue;
        MBResult* result = port->MBTransaction(0, pdu, length, 0);
        if (!result) result = new MBResultError(kMBError, "The comm port returned no result");
        // Each port's result replaces the one before, which must be freed here. With three device
        // ports, the first two results are deleted and the third is returned, even if it is an
        // error.
        delete kept;
        kept = result;
    }
    return kept;
}

// Answers -1 when the comm is not found or is not a device port; otherwise the port's own answer
// is passed on.
int32_t ControllerRTLocalImpl::FindBlockIndex(const char* commName, int32_t address, const char* blockName) {
    CommRTGuard guard = LockListedCommByName(commName);
    CommRTDevice* port = DevicePort(guard);
    return port ? port->FindBlockIndex(address, blockName) : -1;
}
