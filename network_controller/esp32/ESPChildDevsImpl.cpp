/*
 * Sends single Modbus requests to the field devices behind a controller and runs their program
 * uploads and firmware flashes as background jobs. The single requests work on the caller's thread
 * and turn a StatusText into true, or into false with an error text. A start first ends the
 * running job, then loads the programmer or the flasher, sets the job fields and starts the
 * thread, which calls Run until a step returns 0. Both kinds of job share one index, count and
 * monitor, so one object runs one job at a time.
 */
#include "network_controller/esp32/ESPChildDevsImpl.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device_access/AsyncProgressMonitor.h"
#include "program_image/HwProgBuf.h"
#include "project_model/PointDefList.h"
#include "tools/tools_src/Clock.h"
#include "tools/tools_src/StatusText.h"
#include "transports/modbus/DeviceAddress.h"

namespace {

// One text per calling thread: the controller calls some of these operations without its lock, and
// the job thread fails on its own, so two failures at once must not write over each other's text.
thread_local ErrorHandler failureText;

// Answers false in every case, so a caller can fail and return in one statement. The attribute
// lets the compiler check the arguments against the format.
bool Fail(const char** error, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool Fail(const char** error, const char* format, ...) {
    va_list args;
    va_start(args, format);
    failureText.SetErrorV(format, args);
    va_end(args);
    if (error) *error = failureText.ErrorText();
    return false;
}

// The request's own text, as text: a "%" in it stays as it is.
bool Succeeded(const StatusText& status, const char** error) {
    // Fail runs only for a code other than kRTDone, so a success leaves *error untouched.
    return status.code == kRTDone || Fail(error, "%s", status.text);
}

// The device address a path names in its third text, "12" for device 12.
bool AddressOfPath(const PointNamePath& path, int32_t* address) {
    const char* text = path.part[2];
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // No digit was read: an empty text or a word is refused here instead of passing as address 0.
    if (end == text) return false;
    while (*end == ' ') ++end;
    // Blanks after the number are accepted, anything else is not: "12 " gives 12 and "12a" is
    // refused. *address is written only on success.
    if (*end != 0 || !IsDeviceAddress(static_cast<int32_t>(value))) return false;
    *address = static_cast<int32_t>(value);
    return true;
}

}  // namespace

ESPChildDevsImpl::ESPChildDevsImpl(ovNet* net) : net_(net), programmer_(CreateOVProgrammer(net, 0)) {}

ESPChildDevsImpl::~ESPChildDevsImpl() {
    FinishThread();
}

bool ESPChildDevsImpl::SetValue(int32_t address, uint8_t index, float value, const char** error) {
    uint32_t pattern = 0;
    // Copies the float's bits unchanged, where a cast would convert the number: 1.0 goes out as
    // 0x3F800000.
    std::memcpy(&pattern, &value, sizeof pattern);
    // The leading :: selects the free function; without it the name would mean this member, as in
    // the methods below that share a name with their request.
    return Succeeded(::SetValue(net_, address, index, pattern), error);
}

bool ESPChildDevsImpl::IdentScan(const PointNamePath&, int32_t address, DevIdent* ident, const char** error) {
    return Succeeded(::IdentScan(net_, address, ident), error);
}

bool ESPChildDevsImpl::MBTransaction(const PointNamePath&, int32_t address, const uint8_t* pdu,
                                     int32_t length, MBResult** result, uint8_t expectReply, const char**) {
    // Waits on the caller's thread before each request, so calls in a row are at least this pause
    // apart.
    ActiveClock().SleepMs(kDeviceRequestPauseMs);
    // A null from the transport is replaced by an error result, so the caller can use *result
    // without a null check.
    MBResult* reply = net_->Transact(address, pdu, length, expectReply, 0);
    *result = reply ? reply : new MBResultError(kMBError, "The controller's transport gave no result");
    return true;
}

bool ESPChildDevsImpl::DeviceReset(const PointNamePath&, int32_t address, const char** error) {
    return Succeeded(::DeviceReset(net_, address), error);
}

bool ESPChildDevsImpl::ReadRTC(int32_t address, SYSTEMTIME* time, const char** error) {
    return Succeeded(::DevReadRTC(net_, address, time), error);
}

bool ESPChildDevsImpl::WriteRTC(int32_t address, SYSTEMTIME time, const char** error) {
    return Succeeded(::DevWriteRTC(net_, address, time), error);
}

bool ESPChildDevsImpl::ClearNV(int32_t address, const char** error) {
    return Succeeded(::ClearNV(net_, address), error);
}

bool ESPChildDevsImpl::ChangeAddress(const PointNamePath& addressPath, uint8_t newAddress,
                                     const char** error) {
    int32_t address = 0;
    if (!AddressOfPath(addressPath, &address)) {
        return Fail(error, "The device address \"%.47s\" is not a number from %d to %d: nothing was sent.",
                    addressPath.part[2], kLowestDeviceAddress, kHighestDeviceAddress);
    }
    return Succeeded(::AddressChange(net_, {.from = address, .to = newAddress}), error);
}

bool ESPChildDevsImpl::GetPreconfig(int32_t address, uint8_t* record, const char** error) {
    // The record is filled in one request: three single bytes, then the remaining 12 - 3 = 9 bytes
    // from record[3] on.
    StatusText status;
    ::PreConfig(&status, net_, address, &record[0], &record[1], &record[2], &record[3],
                kChildPreconfigSize - 3);
    return Succeeded(status, error);
}

bool ESPChildDevsImpl::EndRunningJob(const char** error) {
    // Until the old thread has ended it still uses the job fields, the programmer and the flasher,
    // so a start that cannot end it must change none of them.
    if (EndThread()) return true;
    return Fail(error,
                "The previous job on the controller's devices has not ended yet; start again once it has.");
}

bool ESPChildDevsImpl::StartProgramUpload(int32_t address, AsyncProgressMonitor* monitor, HwProgBuf* image,
                                          const char** error) {
    std::lock_guard<std::mutex> guard(startLock_);
    if (!EndRunningJob(error)) return false;
    // A refused image ends the start here, before the job fields are changed.
    if (!programmer_->SetProgram(image))
        return Fail(error, "Error:%s, Starting program upload", programmer_->ErrorText());
    programmer_->SetAddress(address);
    // A flash job cut off before its end leaves its mode behind; this job is a program job.
    flashMode_ = 0;
    jobIndex_ = 0;
    // The count belongs to the image just set, so it is read after SetProgram.
    jobCount_ = programmer_->PageCount();
    monitor_ = monitor;
    // The thread comes last because its first step may run at once and needs the index, count,
    // mode and monitor in place.
    if (!StartThread(nullptr, 0, 0, 0)) return Fail(error, "The program upload thread could not be started.");
    return true;
}

bool ESPChildDevsImpl::StartFlash(int32_t address, AsyncProgressMonitor* monitor, const uint8_t* data,
                                  uint32_t size, const char** error) {
    std::lock_guard<std::mutex> guard(startLock_);
    if (!EndRunningJob(error)) return false;
    int32_t blocks = 0;
    StatusText status = flasher_.LoadImage(address, data, size, &blocks);
    // A refused firmware image leaves the mode and the job fields as they were.
    if (!Succeeded(status, error)) return false;
    flashMode_ = 1;
    jobCount_ = blocks;
    jobIndex_ = 0;
    monitor_ = monitor;
    if (!StartThread(nullptr, 0, 0, 0)) {
        // No step will run to clear the mode, so it is put back here.
        flashMode_ = 0;
        return Fail(error, "The firmware flash thread could not be started.");
    }
    return true;
}

uint32_t ESPChildDevsImpl::Run() {
    // The mode is looked at on each pass, and FlashStep clears it when its job ends or fails.
    return flashMode_ ? FlashStep() : ProgramStep();
}

uint32_t ESPChildDevsImpl::FlashStep() {
    // The block goes out before the end is tested. With a jobCount_ of 3 the flasher is called for
    // indexes 0 to 3, and Done follows the fourth call.
    const StatusText status = flasher_.FlashBlock(net_, jobIndex_);
    if (status.code != kRTDone) {
        if (monitor_) monitor_->Error(status.text, jobIndex_, jobCount_);
        flashMode_ = 0;
        return 0;
    }
    if (jobIndex_ >= jobCount_) {
        if (monitor_) monitor_->Done();
        flashMode_ = 0;
        return 0;
    }
    ++jobIndex_;
    if (monitor_) monitor_->Progress(jobIndex_, jobCount_);
    return 1;
}

uint32_t ESPChildDevsImpl::ProgramStep() {
    // The end is tested before sending, unlike in FlashStep. With 3 pages, indexes 0 to 2 are sent
    // and the fourth pass only reports Done; an image without pages is done on the first pass.
    if (jobIndex_ >= jobCount_) {
        if (monitor_) monitor_->Done();
        return 0;
    }
    const char* pageError = nullptr;
    if (!programmer_->SendPage(jobIndex_, &pageError)) {
        const char* text = nullptr;
        // Fail is used here for its formatting: the text lies in the job thread's own buffer and
        // stays valid while the monitor is called.
        Fail(&text, "Send Program error: %s", pageError ? pageError : programmer_->ErrorText());
        if (monitor_) monitor_->Error(text, jobIndex_, jobCount_);
        return 0;
    }
    char note[256];
    // The index counts from 0 and the note from 1, so index 0 of 5 reads "Uploading Page 1 of 5".
    std::snprintf(note, sizeof note, "Uploading Page %d of %d", jobIndex_ + 1, jobCount_);
    if (monitor_) {
        monitor_->Note(note, jobIndex_ + 1, jobCount_);
        monitor_->Progress(jobIndex_ + 1, jobCount_);
    }
    ++jobIndex_;
    return 1;
}
