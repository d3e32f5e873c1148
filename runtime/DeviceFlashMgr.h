#pragma once
// The data of one background firmware flash and one block of it per call: the firmware image read
// from its record, then in-system programming block by block (block 0 enters the boot loader and
// erases; the call past the last block finishes). Starting, stepping, retrying, cancelling and
// reporting belong to the caller.

#include <cstdint>
#include <functional>
#include <memory>

#include "device_access/DevISP.h"
#include "tools/tools_src/StatusText.h"

class DeviceFlashMgr {
public:
    // Reads the firmware image record (5001, version 100) that `data` holds. A record of another kind
    // or version, a short one, one marked not valid or one without firmware is refused (101005, the
    // previous image kept), because block 0 erases the device.
    StatusText LoadImage(int32_t address, const uint8_t* data, uint32_t size, int32_t* blockCount);
    // 101001, or 101005 with the programming interface's text. Block 0 erases first and pauses for
    // the erase, unless Erase came before it.
    StatusText FlashBlock(ovNet* net, int32_t block);
    // Enters the boot loader and erases, without the pause: the caller pauses (RunFlashErasePause)
    // before block 0 while it holds no lock.
    StatusText Erase(ovNet* net);
    bool Erased() const { return erased_; }

    int32_t Address() const { return address_; }

private:
    std::shared_ptr<DevISPintf> isp_;
    std::shared_ptr<HexFileReader> image_;
    int32_t address_ = 0;
    bool erased_ = false;
};

// The pause after the erase, while the device clears its flash.
constexpr uint32_t kFlashErasePauseMs = 3000;

// The erase pause sleeps on the active clock; tests whose line time-outs run on a manual clock
// install their own (null restores the clock's sleep) and get the one it replaces.
using FlashErasePauseFn = void (*)(uint32_t ms);
FlashErasePauseFn SetFlashErasePause(FlashErasePauseFn pause);
// The erase pause of a caller that can be stopped: `wait` (true when a stop ended it) unless a test
// installed its own pause, which runs instead (false).
bool RunFlashErasePause(uint32_t ms, const std::function<bool(uint32_t ms)>& wait);
