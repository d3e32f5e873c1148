#pragma once
// In-system programming: the device's boot loader takes new firmware over the Modbus line, and the
// firmware image record (5001) that carries it.

#include <cstdint>

#include "device_access/ovNet.h"
#include "tools/tools_src/RecordStream.h"

class DevISPintf {
public:
    virtual ~DevISPintf() = default;
    virtual bool SetIspMode(const char** error) = 0;
    virtual bool EraseFlash(const char** error) = 0;
    virtual bool EraseFlashAlt(const char** error) = 0;
    virtual bool SendProgPage(const uint8_t* data, int32_t pageAddress, int32_t length,
                              const char** error) = 0;
    virtual bool Finish(const char** error) = 0;
};

// Mode 2 enters through the device protocol and numbers pages; other modes enter through a register
// write and address bytes; mode 1 also selects memory bank 1 when finishing. `net` is not owned.
DevISPintf* CreateDevISPintf(int32_t mode, ovNet* net, int32_t address);

constexpr int32_t kFirmwareImageSize = 131072;
constexpr int32_t kFirmwarePageSize = 128;
constexpr uint32_t kFirmwareRecordType = 5001;
constexpr uint32_t kFirmwareRecordVersion = 100;

class HexFileReader {
public:
    virtual ~HexFileReader() = default;
    virtual bool IsValid(const char** text) = 0;
    virtual int32_t PageCount() = 0;
    // 128 bytes; a page outside the image reads as erased flash (all 0xFF).
    virtual const uint8_t* PageData(int32_t page) = 0;
    virtual int32_t PageAddress(int32_t page) = 0;
    virtual int32_t PageSize(int32_t page) = 0;
    virtual const char* FileName() = 0;
    virtual void Save(pStreamW* parent) = 0;
};

// An image of `size` bytes (cut to the 131072 the device holds).
HexFileReader* CreateHexFileReader(const uint8_t* image, int32_t size, const char* fileName,
                                   int32_t secondValue);
// Reads record 5001 at the parent's cursor; null with `error` when it is not a whole firmware record.
HexFileReader* LoadHexFileReader(pStreamR* parent, const char** error);
// The same for a record already opened (the outermost record of a byte range, for instance).
HexFileReader* ReadHexFileRecord(pStreamR* record, const char** error);
