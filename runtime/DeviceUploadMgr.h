#pragma once
// The data of one background program upload and the sending of one piece of it per call: a copy of
// the image, the device check before anything is sent, the 64-byte pages and the finishing
// identification. Starting, stepping, cancelling and reporting belong to the comm port.

#include <cstdint>
#include <memory>
#include <vector>

#include "device_access/ovNet.h"
#include "tools/tools_src/StatusText.h"

class HwProgBuf;

class DeviceUploadMgr {
public:
    // Keeps the address, the program's identity and a copy of its bytes. Refuses (101005, nothing
    // kept) an empty image or one that the one-byte page numbers cannot carry.
    StatusText Prepare(int32_t address, HwProgBuf* image, int32_t* pageCount);
    // Asks the device's pre-configuration and compares its family and firmware version with the
    // image's, so a device is never given a program it cannot run.
    StatusText CheckDevice(ovNet* net);
    StatusText SendBlock(ovNet* net, int32_t page);
    // The identification after the last page: the device must answer it in full.
    StatusText Finish(ovNet* net);

    int32_t Address() const { return address_; }
    int64_t ProgramId() const { return programId_; }

private:
    struct Program;

    int32_t address_ = 0;
    int64_t programId_ = 0;
    std::shared_ptr<Program> program_;
};
