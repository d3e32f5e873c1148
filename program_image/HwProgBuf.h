#pragma once
// The bytes of a finished program image and what its header says: what a transport sends to a device,
// without the builders that made it.

#include <cstdint>

class HwProgBuf {
public:
    virtual ~HwProgBuf() = default;
    virtual uint8_t* Data() = 0;
    virtual int32_t Size() = 0;
    virtual int32_t DeviceType() = 0;
    virtual int32_t MaxFormatVersion() = 0;
    virtual int32_t FormatVersion() = 0;
    virtual int64_t ProgramId() = 0;
};

class HwProgBufImpl : public HwProgBuf {
public:
    HwProgBufImpl(const uint8_t* data, int32_t length);
    ~HwProgBufImpl() override;
    HwProgBufImpl(const HwProgBufImpl&) = delete;
    HwProgBufImpl& operator=(const HwProgBufImpl&) = delete;

    uint8_t* Data() override { return data_; }
    int32_t Size() override { return length_; }
    int32_t DeviceType() override { return deviceType_; }
    int32_t MaxFormatVersion() override { return maxFormatVersion_; }
    int32_t FormatVersion() override { return formatVersion_; }
    int64_t ProgramId() override { return programId_; }

private:
    uint8_t* data_ = nullptr;
    int32_t length_ = 0;
    int32_t deviceType_ = 0;
    int32_t maxFormatVersion_ = 0;
    int32_t formatVersion_ = 0;
    int64_t programId_ = 0;
};

// A holder of a copy of a finished image; never null. The caller owns it.
HwProgBuf* CreateHwProgBuf(const uint8_t* data, int32_t length);
