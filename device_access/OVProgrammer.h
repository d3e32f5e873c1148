#pragma once
// Uploads one device program image to one device at a time: holds the image, checks that the device
// takes it, and sends it as 64-byte pages with the device protocol's program-upload request.

#include <cstdint>
#include <string>

#include "device_access/ovNet.h"

class HwProgBuf;

class OVProgrammer {
public:
    virtual ~OVProgrammer() = default;
    // Reads a program text file: hexadecimal digit pairs, first byte first.
    virtual bool LoadProgramFile(const char* path, const char** error) = 0;
    // Keeps a copy of the image's bytes. False (the text in ErrorText) when the image cannot go
    // through the one-byte page protocol.
    virtual bool SetProgram(HwProgBuf* image) = 0;
    virtual int32_t SetAddress(int32_t address) = 0;
    // Asks the device for its family and firmware version and compares them with the image's.
    virtual bool CheckDevice(const char** error) = 0;
    virtual int32_t PageCount() = 0;
    virtual bool SendPage(int32_t page, const char** error) = 0;
    virtual bool ClearNV(const char** error) = 0;
    virtual const char* ErrorText() const = 0;
};

// 64 bytes a page; the page number and the page count each travel in one byte.
constexpr int32_t kProgramPageSize = 64;
constexpr int32_t kMaxProgramPages = 255;
// What a program text file may hold.
constexpr int32_t kMaxProgramFileBytes = 32768;

// The refusal of a program for devices of `programType` by the device at `address` of another family.
std::string FamilyMismatchText(int32_t programType, int32_t address, int32_t deviceType);

// A programmer on `net` (not owned) for `address`, without an image. The caller owns it.
OVProgrammer* CreateOVProgrammer(ovNet* net, int32_t address);
