/*
 * Keeps its own copy of a program image and sends it to a device in pages. Prepare has to succeed
 * first; CheckDevice, SendBlock for each page from 0 and Finish then follow in that order. No
 * progress is stored here, so the caller counts the pages and decides what to do after a failed
 * step.
 */
#include "runtime/DeviceUploadMgr.h"

#include <algorithm>

#include "device_access/DeviceProtocol.h"
#include "device_access/DeviceRequest.h"
#include "device_access/OVProgrammer.h"
#include "program_image/HwProgBuf.h"
#include "tools/tools_src/RTStatus.h"

namespace {

constexpr int32_t kFinishIdentTimeoutMs = 3000;
constexpr int32_t kIdentDataBytes = 49;

}  // namespace

// The kept copy answers the image's own family and versions: a copy made from the bytes alone could
// only guess them from header bytes that some layouts use for other things.
struct DeviceUploadMgr::Program : HwProgBuf {
    // Owned here, so the pages can still be sent after the caller has released its image.
    std::vector<uint8_t> bytes;
    int32_t pages = 0;
    int32_t deviceType = 0;
    int32_t maxFormatVersion = 0;
    int32_t formatVersion = 0;
    int64_t programId = 0;

    uint8_t* Data() override { return bytes.data(); }
    int32_t Size() override { return static_cast<int32_t>(bytes.size()); }
    int32_t DeviceType() override { return deviceType; }
    int32_t MaxFormatVersion() override { return maxFormatVersion; }
    int32_t FormatVersion() override { return formatVersion; }
    int64_t ProgramId() override { return programId; }
};

StatusText DeviceUploadMgr::Prepare(int32_t address, HwProgBuf* image, int32_t* pageCount) {
    *pageCount = 0;
    // Made without a net, because it only tests whether the image is acceptable.
    std::unique_ptr<OVProgrammer> check(CreateOVProgrammer(nullptr, address));
    if (!check->SetProgram(image)) return StatusText(kRTNotFound, "%s", check->ErrorText());
    auto program = std::make_shared<Program>();
    program->bytes.assign(image->Data(), image->Data() + image->Size());
    // Rounded up, so a partly filled last page counts: with 64-byte pages, 130 bytes make 3 pages.
    program->pages = (image->Size() + kProgramPageSize - 1) / kProgramPageSize;
    program->deviceType = image->DeviceType();
    program->maxFormatVersion = image->MaxFormatVersion();
    program->formatVersion = image->FormatVersion();
    program->programId = image->ProgramId();
    // The members change only after the image has passed the check; a refusal leaves them as they
    // were.
    address_ = address;
    programId_ = program->programId;
    program_ = std::move(program);
    *pageCount = program_->pages;
    return RTDone();
}

StatusText DeviceUploadMgr::CheckDevice(ovNet* net) {
    if (!program_) return StatusText(kRTNotFound, "No program to upload to Dev(%d)", address_);
    std::unique_ptr<OVProgrammer> programmer(CreateOVProgrammer(net, address_));
    const char* error = nullptr;
    // If SetProgram refuses, CheckDevice does not run and error stays null; the text then comes
    // from the programmer itself.
    if (!programmer->SetProgram(program_.get()) || !programmer->CheckDevice(&error))
        return StatusText(kRTNotFound, "%s", error ? error : programmer->ErrorText());
    return RTDone();
}

StatusText DeviceUploadMgr::SendBlock(ovNet* net, int32_t page) {
    if (!program_ || page < 0 || page >= program_->pages)
        return StatusText(kRTNotFound, "Program Upload error:no page %d in the program being uploaded", page);
    const int32_t offset = page * kProgramPageSize;
    // The last page may be short: of 130 bytes, page 2 starts at offset 128 and carries 2.
    const int32_t length = std::min(kProgramPageSize, program_->Size() - offset);
    return ProgramUpload(net, address_, program_->bytes.data() + offset, length, page, program_->pages);
}

StatusText DeviceUploadMgr::Finish(ovNet* net) {
    const uint8_t pdu[] = {kDeviceFunction, 3};
    RefHolder<MBResult> result = SendDeviceRequest(net, address_, pdu, sizeof pdu, kFinishIdentTimeoutMs);
    // The reply decides the result of this step; the kept program is not consulted.
    return CheckOVRsp(result.Get(), devop::kIdentScan, 'C', kIdentDataBytes);
}
