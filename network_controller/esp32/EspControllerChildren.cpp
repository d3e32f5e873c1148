// The operations that reach a field device on the controller's line when the target is one, and the
// controller itself otherwise: identification, address change, Modbus, reset, clock, pre-configuration,
// non-volatile values, program upload and firmware flash.

#include <cstdio>

#include "network_controller/esp32/ControllerRTESP.h"
#include "program_image/HwProgBuf.h"
#include "runtime/NewDeviceAddress.h"
#include "tools/tools_src/TextBasics.h"
#include "transports/modbus/MBResult.h"

namespace {

// The answer of the operations that work only on a child device when the target is not one.
constexpr char kWrongDeviceType[] = "Wrong Device Type";

}  // namespace

namespace {

// The address only from device level, the block name only when asked for and from block level.
PointNamePath PathOf(const PointAddress& target, bool withBlock) {
    // Sixteen bytes hold the longest 32-bit number, "-2147483648", with its NUL. Below device
    // level the text stays empty.
    char address[16] = {};
    if (target.level >= kLevelDevice) std::snprintf(address, sizeof address, "%d", target.deviceAddress);
    PointNamePath path;
    path.Set(target.controllerName, target.commName, address,
             withBlock && target.level >= kLevelBlock ? target.blockName : nullptr);
    return path;
}

}  // namespace

// For commands that may name a block; a target above block level gets a path without one.
PointNamePath ControllerRTESP::DevicePath(const PointAddress& target) {
    return PathOf(target, true);
}

// Leaves the block out even for a block target. ChangeAddress reads the device address back from
// the third text of this path.
PointNamePath ControllerRTESP::AddressPath(const PointAddress& target) {
    return PathOf(target, false);
}

// Names only the controller and the line; the operations that use it pass the device address as a
// separate argument.
PointNamePath ControllerRTESP::CommPath(const PointAddress& target) {
    PointNamePath path;
    path.Set(target.controllerName, target.commName, nullptr, nullptr);
    return path;
}

StatusText ControllerRTESP::DevChangeAddress(PointAddress device, int32_t newAddress) {
    EnsureTransport();
    std::lock_guard<std::recursive_mutex> guard(BaseLock());
    if (!IsChildTarget(device)) return StatusText(kRTNotFound, kWrongDeviceType);
    StatusText refusal;
    // The check sees the full number, because the cast below would turn 257 into 1 unnoticed. A
    // refusal comes back before the device is asked anything.
    if (!NewDeviceAddressAllowed(newAddress, &refusal)) return refusal;
    return RunOnChild([&](const char** error) {
        return childDevs_->ChangeAddress(AddressPath(device), static_cast<uint8_t>(newAddress), error);
    });
}

StatusText ControllerRTESP::CommMBTransaction(PointAddress comm, int32_t address, const uint8_t* pdu,
                                              int32_t length, MBResult** result, uint8_t expectReply) {
    *result = nullptr;
    // A target that is not a child leaves *result null, so a caller must check it before use when
    // this operation fails.
    EnsureTransport();
    std::lock_guard<std::recursive_mutex> guard(BaseLock());
    if (!IsChildTarget(comm)) return StatusText(kRTNotFound, kWrongDeviceType);
    const StatusText sent = RunOnChild([&](const char** error) {
        return childDevs_->MBTransaction(CommPath(comm), address, pdu, length, result, expectReply, error);
    });
    // MBTransaction answers true whatever the device did, so a good code here only means that
    // there is a result to look at. The test after this one judges the reply itself.
    if (sent.code != kRTDone) return sent;
    // The result is the caller's either way; a transaction without its reply is not a success.
    if ((*result)->Status() != kMBComplete) return Failure((*result)->ErrorText());
    return RTDone();
}

StatusText ControllerRTESP::CommSendReset(PointAddress comm, int32_t address) {
    EnsureTransport();
    std::lock_guard<std::recursive_mutex> guard(BaseLock());
    if (!IsChildTarget(comm)) return StatusText(kRTNotFound, kWrongDeviceType);
    return RunOnChild(
        [&](const char** error) { return childDevs_->DeviceReset(CommPath(comm), address, error); });
}

// The address counts only for a child; otherwise the controller describes itself and the address
// is ignored.
StatusText ControllerRTESP::CommScanIdent(PointAddress comm, int32_t address, DevIdent* ident) {
    EnsureTransport();
    std::lock_guard<std::recursive_mutex> guard(BaseLock());
    if (IsChildTarget(comm))
        return RunOnChild(
            [&](const char** error) { return childDevs_->IdentScan(CommPath(comm), address, ident, error); });
    return ControllerScanIdent(ident);
}

// Builds the identity from two reads, the device ID and the image information. Both must succeed
// before a field is written, so a failure leaves `ident` as it was.
StatusText ControllerRTESP::ControllerScanIdent(DevIdent* ident) {
    DevIDRecord id;
    const StatusText idRead = ReadRecord(&Dev32IntfImpl::GetDevID, &id);
    if (idRead.code != kRTDone) return idRead;
    ImageInfoRecord image;
    const StatusText imageRead = ReadRecord(&Dev32IntfImpl::GetImageInfo, &image);
    if (imageRead.code != kRTDone) return imageRead;
    ident->serialNumber = id.number;
    // Keeps the low byte of the word: 0x1234 gives 0x34.
    ident->hardwareByte2 = static_cast<uint8_t>(id.secondWord);
    // The controller's version is passed on as text in thirdText; the two numbers are set to 0 so
    // they do not keep what the caller had there.
    ident->versionMajor = 0;
    ident->versionMinor = 0;
    ident->programId = static_cast<int64_t>(image.programId);
    CopyText(ident->programName, image.projectName);
    CopyText(ident->secondText, image.deviceName);
    CopyText(ident->thirdText, image.version);
    ident->flag = image.extra[0];
    ident->lastByte = image.extra[1];
    ident->scanning = image.extra[2];
    return RTDone();
}

StatusText ControllerRTESP::DevReadRTC(PointAddress device, SYSTEMTIME* time) {
    EnsureTransport();
    std::lock_guard<std::recursive_mutex> guard(BaseLock());
    if (IsChildTarget(device))
        return RunOnChild(
            [&](const char** error) { return childDevs_->ReadRTC(device.deviceAddress, time, error); });
    return ControllerReadRTC(time);
}

StatusText ControllerRTESP::DevWriteRTC(PointAddress device, SYSTEMTIME time) {
    EnsureTransport();
    std::lock_guard<std::recursive_mutex> guard(BaseLock());
    if (IsChildTarget(device))
        return RunOnChild(
            [&](const char** error) { return childDevs_->WriteRTC(device.deviceAddress, time, error); });
    uint64_t fileTime = 0;
    // Only the controller's own clock takes a 64-bit file time, while a child is given the
    // SYSTEMTIME as it is. A date that cannot be converted is refused before anything is sent.
    if (!SystemTimeToFileTime(&time, &fileTime))
        return StatusText(kRTNotFound, "The date and time to write are not a valid date");
    return Run([&](const char** err) { return interface_->SetRTC(fileTime, err); });
}

StatusText ControllerRTESP::DevClearNV(PointAddress device) {
    EnsureTransport();
    std::lock_guard<std::recursive_mutex> guard(BaseLock());
    if (IsChildTarget(device))
        return RunOnChild(
            [&](const char** error) { return childDevs_->ClearNV(device.deviceAddress, error); });
    return Run([&](const char** err) { return interface_->ClearNV(err); });
}

StatusText ControllerRTESP::DevGetPreconfig(PointAddress device, uint8_t* info) {
    // Set before the target is known, because ControllerPreconfig fills only bytes 0 and 2. For a
    // child, `info` needs room for all kChildPreconfigSize bytes.
    info[3] = 0;
    EnsureTransport();
    if (IsChildTarget(device))
        return RunOnChild(
            [&](const char** error) { return childDevs_->GetPreconfig(device.deviceAddress, info, error); });
    return ControllerPreconfig(info);
}

StatusText ControllerRTESP::ControllerPreconfig(uint8_t* info) {
    // The ID is asked for only to learn whether the controller answers; its content is not used.
    const StatusText id = Run([&](const char** err) { return interface_->GetDevID(err) != nullptr; });
    if (id.code != kRTDone) return id;
    uint32_t version = 0;
    // A failed read is reported, not shown as version 0.
    const StatusText versionRead = Run([&](const char** err) {
        // The version comes back as a plain number, so only the error pointer can tell a failure
        // from a real 0. This relies on *err being null before the call.
        version = interface_->GetDev32ConfigVer(err);
        return *err == nullptr;
    });
    if (versionRead.code != kRTDone) return versionRead;
    // The record has one byte for the version, so 258 would show as 2.
    info[0] = static_cast<uint8_t>(version);
    info[2] = kEspControllerDeviceType;
    return RTDone();
}

// Starts an upload to a child device through childDevs_, or to the controller itself through
// upload_. On the child path a success means only that the job has started; page errors and the
// end reach the monitor later.
StatusText ControllerRTESP::DevInitUpload(PointAddress device, AsyncProgressMonitor* monitor,
                                          HwProgBuf* program) {
    monitor_ = monitor;
    // Reached once before, so a first request that is an upload does not fail for want of a transport.
    EnsureTransport();
    if (IsChildTarget(device)) {
        // The controller stops scanning the device while its program changes.
        const StatusText scanOff =
            Run([&](const char** err) { return interface_->DevSetScan(DevicePath(device), 0, err); });
        // If the scan cannot be turned off, the upload is not started.
        if (scanOff.code != kRTDone) return scanOff;
        return RunOnChild([&](const char** error) {
            return childDevs_->StartProgramUpload(device.deviceAddress, monitor, program, error);
        });
    }
    // The size is tested before the cast, which would turn -1 into 4294967295 bytes. A size of 0
    // is passed on to Begin.
    if (!program || program->Size() < 0) return StatusText(kRTNotFound, "Failed to SetImage");
    return upload_->Begin(program->Data(), static_cast<uint32_t>(program->Size()), monitor);
}

StatusText ControllerRTESP::DevInitFlash(PointAddress device, AsyncProgressMonitor* monitor,
                                         const uint8_t* image, int32_t length) {
    monitor_ = monitor;
    // Only child devices can be flashed this way; for the controller itself the request ends
    // before the transport is touched.
    if (!IsChildTarget(device)) return RTNotImplemented();
    EnsureTransport();
    // Unlike the program upload, a length of 0 is refused here too.
    if (!image || length <= 0) return StatusText(kRTNotFound, "There is no firmware image to flash");
    // StartFlash returns once its thread is running, so a success does not mean that the device
    // has its new firmware.
    return RunOnChild([&](const char** error) {
        return childDevs_->StartFlash(device.deviceAddress, monitor, image, static_cast<uint32_t>(length),
                                      error);
    });
}
