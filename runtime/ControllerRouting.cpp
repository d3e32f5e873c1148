// How a request of the local controller finds its comm run-time: by comm name, by cord (with the
// definition stamps checked) or by device address, and the guarded forms that hold a read of the
// configuration lock while the request runs.

#include <cstring>

#include "project_model/PointAddress.h"
#include "runtime/ControllerRTLocalImpl.h"
#include "tools/tools_src/TextBasics.h"

namespace {

// An exact, case-sensitive comparison; `name` must not be null.
bool IsInternalChannel(const char* name) {
    return std::strcmp(name, kInternalCommChannel) == 0;
}

// Sets the status together with the pointer, so a lookup that succeeds does not leave an earlier
// error in *status.
CommRT* Found(CommRT* comm, StatusText* status) {
    *status = RTSuccess();
    return comm;
}

// The internal device is asked for while the definition has none.
CommRT* NoInternalDevice(StatusText* status) {
    status->Set(kRTCommNotSynced, "Comm name (%s) not found: the controller has no internal device",
                kInternalCommChannel);
    return nullptr;
}

}  // namespace

// Goes through the whole list for equal names before it accepts a cut one. Otherwise a long
// channel name earlier in the list could take requests meant for a channel whose full name is just
// its first 47 characters.
CommRT* ControllerRTLocalImpl::FindListedCommByName(const char* name, StatusText* status) {
    char key[265];
    CopyText(key, name);
    // A cord keeps 47 characters of a channel's name: equal names first, then a longer name it holds cut.
    for (const bool cutToo : {false, true})
        for (const RefHolder<CommRT>& comm : comms_)
            if (NameMatchesAddress(comm->GetName(), key, cutToo)) return Found(comm.Get(), status);
    status->Set(kRTCommNotSynced, "Comm name (%s) not found", key);
    return nullptr;
}

CommRT* ControllerRTLocalImpl::FindCommByName(const char* name, StatusText* status) {
    // The internal channel's name is decided before the list is searched, so a listed port of the
    // same name cannot be reached this way.
    if (!IsInternalChannel(name)) return FindListedCommByName(name, status);
    return internal_ ? Found(internal_.Get(), status) : NoInternalDevice(status);
}

CommRT* ControllerRTLocalImpl::FindListedCommByCord(PointAddress cord, StatusText* status) {
    return FindByCord(cord, false, status);
}

CommRT* ControllerRTLocalImpl::FindCommByCord(PointAddress cord, StatusText* status) {
    return FindByCord(cord, IsInternalChannel(cord.commName), status);
}

CommRT* ControllerRTLocalImpl::FindByCord(PointAddress cord, bool internal, StatusText* status) {
    // The internal device is recognised by its channel name alone, so its cord may have a level
    // above the comm node.
    if (!internal && cord.level < kLevelComm) {
        status->Set(kRTNotFound, "Cord(%s) doesn't specifiy a COMM node", cord.FormatPath(cord.level));
        return nullptr;
    }
    // The controller's stamps are compared before the channel's, and with a different code, so the
    // caller can tell which level is out of date. The casts compare unsigned 64-bit values.
    // Recording operations can replace stampFirst_ without the configuration lock, so a cord that
    // matched a moment ago may be refused now.
    if (static_cast<uint64_t>(cord.stamps[4]) != stampFirst_.load() ||
        static_cast<uint64_t>(cord.stamps[5]) != stampSecond_.load()) {
        status->Set(kRTNotInSync, "Not in-sync");
        return nullptr;
    }
    CommRT* comm = nullptr;
    if (internal) {
        if (!internal_) return NoInternalDevice(status);
        comm = internal_.Get();
    } else {
        comm = FindListedCommByName(cord.commName, status);
        if (!comm) return nullptr;
    }
    RTIds ids;
    comm->GetIds(&ids);
    // Both ids must match. The name was found, so a mismatch here means the channel's definition
    // differs from the one the cord was made for.
    if (ids.first == static_cast<uint64_t>(cord.stamps[2]) &&
        ids.second == static_cast<uint64_t>(cord.stamps[3]))
        return Found(comm, status);
    char path[124];
    FormatText(path, sizeof path, "%s.%s", cord.FormatPath(kLevelController), cord.commName);
    status->Set(kRTCommNotSynced, "COMM node(%s) not synced", path);
    return nullptr;
}

CommRT* ControllerRTLocalImpl::FindByAddress(int32_t address, bool reverse, StatusText* status) {
    const size_t n = comms_.size();
    for (size_t i = 0; i < n; ++i) {
        // With three ports, the reverse search visits 2, 1, 0. The direction matters when two
        // ports have the same device address: forward finds the first, reverse the last. The
        // subtraction runs inside the loop, so an empty list cannot make it wrap.
        CommRT* comm = comms_[reverse ? n - 1 - i : i].Get();
        if (comm->HasDevice(address)) return Found(comm, status);
    }
    status->Set(kRTNotFound, "Dev address (%d) not found", address);
    return nullptr;
}

CommRT* ControllerRTLocalImpl::FindCommByAddress(int32_t address, StatusText* status) {
    return FindByAddress(address, false, status);
}

CommRT* ControllerRTLocalImpl::FindCommByAddressReverse(int32_t address, StatusText* status) {
    return FindByAddress(address, true, status);
}

CommRTGuard ControllerRTLocalImpl::BeginGuard() {
    CommRTGuard guard(&lock_);
    // Tested before the read is taken, so a request during a reconfiguration is answered busy at
    // once instead of waiting for the write lock to be freed.
    if (reconfiguring_) {
        guard.status.Set(kRTBusy, kRTBusyReconfiguringText);
        return guard;
    }
    guard.TakeRead();
    // A configuration that began while this thread waited for the read has ended by now; one that
    // left the controller reset (no ports) answers busy as before.
    if (reconfiguring_) {
        // The read is given back, so IsLocked() is false and the callers skip their lookup, which
        // may run only under the read.
        guard.Release();
        guard.status.Set(kRTBusy, kRTBusyReconfiguringText);
    }
    return guard;
}

CommRTGuard ControllerRTLocalImpl::LockCommByName(const char* name) {
    CommRTGuard guard = BeginGuard();
    // A failed lookup leaves `comm` null with the reason in `status`, while the read stays held
    // until the guard is released. Test `comm`, not IsLocked(), before using the port.
    if (guard.IsLocked()) guard.comm = FindCommByName(name, &guard.status);
    return guard;
}

CommRTGuard ControllerRTLocalImpl::LockListedCommByName(const char* name) {
    CommRTGuard guard = BeginGuard();
    if (guard.IsLocked()) guard.comm = FindListedCommByName(name, &guard.status);
    return guard;
}

CommRTGuard ControllerRTLocalImpl::LockCommByCord(PointAddress cord) {
    CommRTGuard guard = BeginGuard();
    if (guard.IsLocked()) guard.comm = FindCommByCord(cord, &guard.status);
    return guard;
}

CommRTGuard ControllerRTLocalImpl::LockListedCommByCord(PointAddress cord) {
    CommRTGuard guard = BeginGuard();
    if (guard.IsLocked()) guard.comm = FindListedCommByCord(cord, &guard.status);
    return guard;
}

// Searches the listed ports alone; LockDeviceCommByAddress is the form that also knows the
// internal device.
CommRTGuard ControllerRTLocalImpl::LockCommByAddress(int32_t address) {
    CommRTGuard guard = BeginGuard();
    if (guard.IsLocked()) guard.comm = FindCommByAddress(address, &guard.status);
    return guard;
}

CommRTGuard ControllerRTLocalImpl::LockCommByAddressReverse(int32_t address) {
    CommRTGuard guard = BeginGuard();
    if (guard.IsLocked()) guard.comm = FindCommByAddressReverse(address, &guard.status);
    return guard;
}

CommRTGuard ControllerRTLocalImpl::LockDeviceComm(int32_t address, bool reverse) {
    CommRTGuard guard = BeginGuard();
    if (!guard.IsLocked()) return guard;
    // Both addresses mean the internal device, and its absence ends the lookup without trying the
    // ports. With an own address of 5, requests for 5 and 999 go to the internal device and 7 is
    // searched in the list. A field device at address 5 is therefore not reachable here.
    if (address == kInternalDeviceAddress || address == ownAddress_.load()) {
        if (internal_)
            guard.comm = Found(internal_.Get(), &guard.status);
        else
            guard.status.Set(kRTNotFound, "Dev address (%d) not found: the controller has no internal device",
                             address);
        return guard;
    }
    guard.comm = FindByAddress(address, reverse, &guard.status);
    return guard;
}

CommRTGuard ControllerRTLocalImpl::LockDeviceCommByAddress(int32_t address) {
    return LockDeviceComm(address, false);
}

// The direction affects just the listed ports; the internal device's addresses are tested first
// either way.
CommRTGuard ControllerRTLocalImpl::LockDeviceCommByAddressReverse(int32_t address) {
    return LockDeviceComm(address, true);
}
