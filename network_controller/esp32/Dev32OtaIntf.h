#pragma once
// Firmware updates of an ESP32-based device: its own processor frame by frame, its co-processor
// page by page; each ends with a command that boots the new image.

#include <cstdint>

class qdOtaIntf {
public:
    // The value is the image size.
    virtual bool OtaBegin(uint32_t value, const char** err) = 0;
    // Each frame travels as one command whatever its size.
    virtual bool OtaFrameWrite(const uint8_t* data, uint32_t length, const char** err) = 0;
    virtual bool OtaComplete(const char** err) = 0;
    virtual bool OtaBootFromApp(const char** err) = 0;

protected:
    ~qdOtaIntf() = default;
};

class qdOtaPICIntf {
public:
    virtual bool OtaPICBegin(uint32_t value, const char** err) = 0;
    virtual bool OtaPICPageWrite(uint32_t page, const uint8_t* data, uint32_t length, const char** err) = 0;
    virtual bool OtaPICComplete(const char** err) = 0;
    virtual bool OtaBootPICApp(const char** err) = 0;

protected:
    ~qdOtaPICIntf() = default;
};
