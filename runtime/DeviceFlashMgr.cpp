/*
 * Takes a firmware image out of a record and programs it into a device, one step per call.
 * LoadImage has to succeed first; FlashBlock is then called for block 0 and upwards, and the block
 * equal to the page count finishes the job. Erase may be called ahead of block 0, which then
 * neither erases nor pauses. The programming interface that Erase creates stays in isp_ and serves
 * the blocks that follow.
 */
#include "runtime/DeviceFlashMgr.h"

#include <atomic>

#include "tools/tools_src/Clock.h"
#include "tools/tools_src/RTStatus.h"
#include "tools/tools_src/RecordStream.h"

namespace {

// The boot loader is entered through the device protocol and numbers its pages.
constexpr int32_t kIspThroughDeviceProtocol = 2;

void ClockPause(uint32_t ms) {
    ActiveClock().SleepMs(ms);
}

// Not null at any time, because SetFlashErasePause puts ClockPause in place of null; it can be
// called unchecked.
std::atomic<FlashErasePauseFn> erasePause{&ClockPause};

}  // namespace

FlashErasePauseFn SetFlashErasePause(FlashErasePauseFn pause) {
    return erasePause.exchange(pause ? pause : &ClockPause);
}

bool RunFlashErasePause(uint32_t ms, const std::function<bool(uint32_t ms)>& wait) {
    // Loaded once, so the comparison and the call see the same function even if another thread
    // swaps it in between.
    const FlashErasePauseFn pause = erasePause.load();
    if (pause == &ClockPause) return wait(ms);
    pause(ms);
    return false;
}

StatusText DeviceFlashMgr::LoadImage(int32_t address, const uint8_t* data, uint32_t size,
                                     int32_t* blockCount) {
    *blockCount = 0;
    pStreamReader reader;
    if (!data || !reader.OpenBytes(data, size))
        return StatusText(kRTNotFound,
                          "Firmware for Dev(%d) holds no whole record (%u bytes): nothing was flashed.",
                          address, size);
    const char* why = nullptr;
    std::shared_ptr<HexFileReader> image(ReadHexFileRecord(&reader, &why));
    if (!image) {
        return StatusText(kRTNotFound,
                          "Firmware for Dev(%d) refused: %s (record %u version %d): nothing was flashed.",
                          address, why, reader.Type(), reader.Version());
    }
    const char* text = nullptr;
    if (!image->IsValid(&text)) {
        return StatusText(kRTNotFound,
                          "Firmware %s for Dev(%d) is marked not valid%s%s: nothing was flashed.",
                          image->FileName(), address, text && *text ? ": " : "", text ? text : "");
    }
    // With no pages, block 0 would erase the device and go straight to Finish.
    if (image->PageCount() < 1)
        return StatusText(kRTNotFound, "Firmware %s for Dev(%d) holds no bytes: nothing was flashed.",
                          image->FileName(), address);
    // The members change only after the last check, and clearing erased_ makes block 0 erase again
    // for the new image.
    address_ = address;
    erased_ = false;
    image_ = std::move(image);
    *blockCount = image_->PageCount();
    return RTDone();
}

StatusText DeviceFlashMgr::Erase(ovNet* net) {
    if (!image_) return StatusText(kRTNotFound, "No firmware image to flash into Dev(%d)", address_);
    const char* error = "";
    isp_.reset(CreateDevISPintf(kIspThroughDeviceProtocol, net, address_));
    // The erase is tried only once the boot loader was entered. A failure leaves erased_ false, so
    // a repeated block 0 starts with the erase again.
    erased_ = isp_->SetIspMode(&error) && isp_->EraseFlash(&error);
    if (!erased_) return StatusText(kRTNotFound, "%.255s", error ? error : "");
    return RTDone();
}

StatusText DeviceFlashMgr::FlashBlock(ovNet* net, int32_t block) {
    if (!image_) return StatusText(kRTNotFound, "No firmware image to flash into Dev(%d)", address_);
    const char* error = "";
    auto failed = [&error] { return StatusText(kRTNotFound, "%.255s", error ? error : ""); };
    // After a successful erase a repeated block 0 only sends its page again.
    if (block == 0 && !erased_) {
        const StatusText erased = Erase(net);
        if (erased.code != kRTDone) return erased;
        erasePause.load()(kFlashErasePauseMs);
    } else if (!isp_) {
        return StatusText(kRTNotFound, "Firmware flash of Dev(%d) was not started at block 0", address_);
    }
    // With 3 pages, blocks 0 to 2 send a page and block 3 finishes.
    if (block < image_->PageCount()) {
        if (!isp_->SendProgPage(image_->PageData(block), image_->PageAddress(block), image_->PageSize(block),
                                &error))
            return failed();
    } else if (!isp_->Finish(&error)) {
        return failed();
    }
    return RTDone();
}
