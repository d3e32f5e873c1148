// The requests that the local controller passes on to one comm run-time: each takes its guard, runs
// the comm run-time's operation under the guard's read and answers its result, or the guard's status
// when the lookup failed.

#include <cstdlib>

#include "runtime/ControllerRTLocalImpl.h"
#include "tools/tools_src/TextBasics.h"

namespace {

// The request pattern: the lookup's status when nothing was found, else what `call` answers.
template <typename Call>
StatusText Route(CommRTGuard guard, Call call) {
    // The guard is a by-value parameter, so it lives until this function returns and the comm
    // run-time cannot be dropped while `call` uses it. The callables capture their arguments by
    // reference, which works because they run before the return.
    if (!guard.comm) return guard.CopyStatus();
    StatusText out;
    call(guard.comm, &out);
    return out;
}

// The same for operations that only ports with field devices have.
template <typename Call>
StatusText RouteDevice(CommRTGuard guard, Call call) {
    // The order decides the answer: a failed lookup gives the guard's status, and a comm run-time
    // that was found but is no CommRTDevice gives RTNotSupported. In both cases `call` does not
    // run, so the caller's output arguments stay as they were.
    if (!guard.comm) return guard.CopyStatus();
    auto* device = dynamic_cast<CommRTDevice*>(guard.comm);
    if (!device) return RTNotSupported();
    StatusText out;
    call(device, &out);
    return out;
}

}  // namespace

// Looked up by cord, so the stamps of the controller and of the channel must match before the port
// is touched. A caller with an outdated definition gets a sync error instead of data for another
// configuration.
StatusText ControllerRTLocalImpl::DevGetPreconfig(PointAddress device, uint8_t* info) {
    return Route(LockCommByCord(device),
                 [&](CommRT* c, StatusText* out) { c->PreConfig(out, device.deviceAddress, info); });
}

StatusText ControllerRTLocalImpl::DevInitUpload(PointAddress device, AsyncProgressMonitor* monitor,
                                                HwProgBuf* program) {
    return Route(LockCommByCord(device), [&](CommRT* c, StatusText* out) {
        c->InitUpload(out, device.deviceAddress, monitor, program);
    });
}

// The cord's stamps are checked before the flash begins, so an image chosen for an older
// definition is refused. The image pointer and length are passed on without a check here.
StatusText ControllerRTLocalImpl::DevInitFlash(PointAddress device, AsyncProgressMonitor* monitor,
                                               const uint8_t* image, int32_t length) {
    return Route(LockCommByCord(device), [&](CommRT* c, StatusText* out) {
        c->InitFlash(out, device.deviceAddress, monitor, image, length);
    });
}

// The device address is not passed on: the cord selects the channel and proves its stamps, and the
// cancel goes to that comm run-time as a whole.
StatusText ControllerRTLocalImpl::CancelFlash(PointAddress device) {
    return Route(LockCommByCord(device), [&](CommRT* c, StatusText* out) { c->CancelFlash(out); });
}

// The lookup itself is the test. A cord whose stamps match sets *synced to 1; otherwise the status
// tells why and *synced is not written. A null `synced` is accepted by callers that need just the
// status.
StatusText ControllerRTLocalImpl::CommGetStatus(PointAddress comm, uint8_t* synced) {
    return Route(LockCommByCord(comm), [&](CommRT*, StatusText* out) {
        if (synced) *synced = 1;
        *out = RTDone();
    });
}

StatusText ControllerRTLocalImpl::CommScanIdent(PointAddress comm, int32_t address, DevIdent* ident) {
    return Route(LockCommByCord(comm),
                 [&](CommRT* c, StatusText* out) { c->IdentScan(out, address, ident); });
}

StatusText ControllerRTLocalImpl::CommMBTransaction(PointAddress comm, int32_t address, const uint8_t* pdu,
                                                    int32_t length, MBResult** result, uint8_t expectReply) {
    // Uses the listed lookup, which does not consider the internal device. Once the port has been
    // asked, the status is done whatever the transaction gave, so the caller must look at *result
    // for the outcome. *result is not written when the lookup or the port type refuses the
    // request.
    return RouteDevice(LockListedCommByCord(comm), [&](CommRTDevice* c, StatusText* out) {
        *result = c->MBTransaction(address, pdu, length, expectReply);
        *out = RTDone();
    });
}

StatusText ControllerRTLocalImpl::CommSendReset(PointAddress comm, int32_t address) {
    return RouteDevice(LockListedCommByCord(comm),
                       [&](CommRTDevice* c, StatusText* out) { c->DeviceReset(out, address); });
}

// Found by channel name among the listed ports, so the cord's stamps are not compared here. The
// cord's device address is the old address.
StatusText ControllerRTLocalImpl::DevChangeAddress(PointAddress device, int32_t newAddress) {
    return RouteDevice(LockListedCommByName(device.commName), [&](CommRTDevice* c, StatusText* out) {
        c->ChangeAddress(out, {.from = device.deviceAddress, .to = newAddress});
    });
}

StatusText ControllerRTLocalImpl::SetScanMode(PointAddress device, int32_t mode, uint64_t oldStamp,
                                              uint64_t newStamp) {
    return RouteDevice(LockListedCommByName(device.commName), [&](CommRTDevice* c, StatusText* out) {
        // The stamp pair goes to the port before the mode changes, and to the port's own ids, not
        // to the controller's stamps as in ApplyStampPair.
        c->ReplaceIds(oldStamp, newStamp);
        c->SetScanMode(out, device, mode);
    });
}

StatusText ControllerRTLocalImpl::DevReadRTC(PointAddress device, SYSTEMTIME* time) {
    return RouteDevice(LockListedCommByName(device.commName),
                       [&](CommRTDevice* c, StatusText* out) { c->ReadRTC(out, device, time); });
}

StatusText ControllerRTLocalImpl::DevWriteRTC(PointAddress device, SYSTEMTIME time) {
    return RouteDevice(LockListedCommByName(device.commName),
                       [&](CommRTDevice* c, StatusText* out) { c->WriteRTC(out, device, time); });
}

// From here on, the operations for one device or point find their port by name, without a stamp
// check in the lookup, and also reach the internal device through its channel name.
StatusText ControllerRTLocalImpl::DevGetStatus(PointAddress device, uint8_t* scanning) {
    return Route(LockCommByName(device.commName),
                 [&](CommRT* c, StatusText* out) { c->DevGetStatus(out, device, scanning); });
}

// A scan hold does not keep the configuration lock: the guard ends with this call, and
// DevScanRelease looks the port up again by name.
StatusText ControllerRTLocalImpl::DevScanHold(PointAddress device) {
    return Route(LockCommByName(device.commName),
                 [&](CommRT* c, StatusText* out) { c->ScanHold(out, device); });
}

StatusText ControllerRTLocalImpl::DevScanRelease(PointAddress device) {
    return Route(LockCommByName(device.commName),
                 [&](CommRT* c, StatusText* out) { c->ScanRelease(out, device); });
}

StatusText ControllerRTLocalImpl::DevGetV(PointAddress point, float* value) {
    return Route(LockCommByName(point.commName), [&](CommRT* c, StatusText* out) {
        // GetV also delivers the value's time, which this request has no way to return, so it is
        // dropped.
        uint64_t time = 0;
        c->GetV(out, point, value, &time);
    });
}

StatusText ControllerRTLocalImpl::DevSetV(PointAddress point, float value) {
    return Route(LockCommByName(point.commName),
                 [&](CommRT* c, StatusText* out) { c->SetV(out, point, value); });
}

StatusText ControllerRTLocalImpl::DevSetBlkAutoManV(PointAddress point, uint8_t value) {
    return Route(LockCommByName(point.commName),
                 [&](CommRT* c, StatusText* out) { c->SetAutoMan(out, point, value); });
}

StatusText ControllerRTLocalImpl::DevGetBlukAutoManV(PointAddress device, int32_t* count, uint8_t* flags) {
    return Route(LockCommByName(device.commName),
                 [&](CommRT* c, StatusText* out) { c->GetAutoMan(out, device, count, flags); });
}

StatusText ControllerRTLocalImpl::DevSaveNV(PointAddress device) {
    return Route(LockCommByName(device.commName),
                 [&](CommRT* c, StatusText* out) { c->SaveNV(out, device); });
}

StatusText ControllerRTLocalImpl::DevClearNV(PointAddress device) {
    return Route(LockCommByName(device.commName),
                 [&](CommRT* c, StatusText* out) { c->ClearNV(out, device); });
}

// CtrlGetStatus calls this too, with a cord in which just the internal channel's name is filled
// in.
StatusText ControllerRTLocalImpl::DirtyNV(PointAddress device, uint8_t* changed, uint64_t* lastSave) {
    return Route(LockCommByName(device.commName),
                 [&](CommRT* c, StatusText* out) { c->DirtyNV(out, device, changed, lastSave); });
}

// ---- lists of values: one guard per value ----

StatusText ControllerRTLocalImpl::DevGetVs(const std::vector<PointAddress>* points, float* values) {
    if (!points) return RTDone();
    for (size_t i = 0; i < points->size(); ++i) {
        float v = 0;
        // A point that cannot be read gets -1e37 in its place and the request still answers done,
        // so one failure does not shift or stop the others. If the second of three points fails,
        // the result is like 1.5, -1e37, 2.0. `values` needs room for one float per point. Since
        // the guard is taken per point, a reconfiguration can fall between two values.
        values[i] = DevGetV((*points)[i], &v).code == kRTDone ? v : -1e37f;
    }
    return RTDone();
}

StatusText ControllerRTLocalImpl::DevGetVsSM(const std::vector<PointNamePath>* points, float* values) {
    if (!points) return RTDone();
    std::vector<PointAddress> addresses;
    addresses.reserve(points->size());
    for (const PointNamePath& path : *points) {
        PointAddress a;
        a.Clear();
        a.level = path.depth;
        CopyText(a.controllerName, path.part[0]);
        CopyText(a.commName, path.part[1]);
        CopyText(a.blockName, path.part[3]);
        // Part 2 of the path is the device address as text: "12" gives 12, and text without
        // leading digits gives 0.
        a.deviceAddress = static_cast<int32_t>(std::strtol(path.part[2], nullptr, 10));
        a.stamps[1] = -1;  // no device stamp check
        addresses.push_back(a);
    }
    return DevGetVs(&addresses, values);
}

StatusText ControllerRTLocalImpl::DevGetBulkV(PointAddress device, std::vector<int32_t> blockNumbers,
                                              int32_t* count, float* values) {
    const auto wanted = static_cast<int32_t>(blockNumbers.size());
    // *count comes in as the room in `values` and goes out as the number of values written. With
    // room for 2 and 3 blocks asked for, nothing is read and *count becomes 0.
    if (!count || *count < wanted) {
        // Built before *count is cleared, because the message reports the room the caller gave.
        StatusText refused(kRTNotFound, "Value buffer holds %d values, %d block values were asked for",
                           count ? *count : 0, wanted);
        if (count) *count = 0;
        return refused;
    }
    StatusText result = RTDone();
    int32_t written = 0;
    for (int32_t block : blockNumbers) {
        // A copy of the device cord keeps its names and stamps; the level and the block number are
        // what turn it into a point.
        PointAddress point = device;
        point.level = kLevelBlock;
        point.blockNumber = block;
        float v = 0;
        result = DevGetV(point, &v);
        // Stops at the first failure. If the third of five blocks fails, *count is 2, the first
        // two values are valid and the status is that of the third.
        if (result.code != kRTDone) break;
        values[written++] = v;
    }
    *count = written;
    return result;
}

StatusText ControllerRTLocalImpl::DevSetBulkV(PointAddress device, std::vector<int32_t> blockNumbers,
                                              int32_t valueCount, const float* values) {
    const auto wanted = static_cast<int32_t>(blockNumbers.size());
    // Refused before the first write, so too few values change nothing. Extra values are ignored:
    // 5 values for 3 blocks use the first 3.
    if (valueCount < wanted)
        return StatusText(kRTNotFound, "%d values given for %d blocks", valueCount < 0 ? 0 : valueCount,
                          wanted);
    StatusText result = RTDone();
    for (int32_t i = 0; i < wanted; ++i) {
        PointAddress point = device;
        point.level = kLevelBlock;
        point.blockNumber = blockNumbers[static_cast<size_t>(i)];
        result = DevSetV(point, values[i]);
        // Blocks written before a failure keep their new values; nothing is rolled back, and the
        // status does not tell how many were set.
        if (result.code != kRTDone) break;
    }
    return result;
}
