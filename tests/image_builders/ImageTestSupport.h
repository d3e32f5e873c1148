#pragma once
// Devices, comm channels and controllers for the image tests, and reading an image back by its layout.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "image_builders/HwProg.h"
#include "project_model/CommDef.h"
#include "project_model/ControllerDef.h"
#include "project_model/DeviceDef.h"
#include "tests/support/records/RecordBuilder.h"

namespace imagetest {

constexpr uint64_t kStampWord = 0x1122334455667788ull;

// A device of that type without blocks.
inline DeviceHandle MakeDevice(int32_t hwType, const char* name = "Dev", int32_t address = 1) {
    return DeviceHandle(new DeviceDefImpl(hwType, name, address, 0));
}

// Fixed stamps, so that the program id is kStampWord (edits move the stamps on).
inline void FixStamps(DeviceDef* d) {
    DeviceStamps s;
    s.touchTime = 5;
    s.structureTime = static_cast<uint32_t>(kStampWord);
    s.changeTime = static_cast<uint32_t>(kStampWord >> 32);
    d->SetStamps(s);
}

template <typename T>
T* Add(DeviceDef* device, T* block) {
    device->AddBlock(BlockHandle(block));
    return block;
}

inline void SetSource(BlockInputRef& in, const char* source, double value, uint8_t connected,
                      int32_t kind = 2) {
    in = BlockInputRef(source, value, connected, kind);
}

// Builds through the factory; fails the test when no image comes back.
inline std::unique_ptr<ovHwProg> Build(DeviceDef* device, int32_t version,
                                       const char* project = "Plant.prj") {
    FixStamps(device);
    std::string error;
    std::unique_ptr<ovHwProg> image(CreateHwProg(project, device, version, nullptr, &error));
    EXPECT_TRUE(image) << error;
    return image;
}

inline std::vector<uint8_t> Bytes(ovHwProg& image) {
    return std::vector<uint8_t>(image.Data(), image.Data() + image.Size());
}

// An image's bytes, or the error that refused it (and no bytes).
struct Built {
    std::vector<uint8_t> bytes;
    std::string error;
};

// Builds through the factory as the user's tools do; a refused build comes back with its error.
inline Built TryBuild(DeviceDef* device, int32_t version) {
    FixStamps(device);
    Built out;
    std::unique_ptr<ovHwProg> image(CreateHwProg("Plant.prj", device, version, nullptr, &out.error));
    EXPECT_EQ(image == nullptr, !out.error.empty());
    if (image) out.bytes = Bytes(*image);
    return out;
}

inline uint16_t U16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}

// The block data run of block `i`: from its entry's offset to the next block's (or the history section).
inline std::vector<uint8_t> BlockRun(ovHwProg& image, size_t i) {
    const std::vector<uint8_t> b = Bytes(image);
    const size_t table = U16(b, 4), entry = b.at(6), area = U16(b, 7), count = b.at(29 + 48);
    const size_t from = area + U16(b, table + entry * i + 5);
    const size_t to = i + 1 < count ? area + U16(b, table + entry * (i + 1) + 5) : U16(b, 9);
    return std::vector<uint8_t>(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to));
}

// The image's text dump.
inline std::string DumpText(ovHwProg& image) {
    char* text = nullptr;
    size_t length = 0;
    FILE* f = open_memstream(&text, &length);
    image.Dump(f);
    std::fclose(f);
    std::string dump(text, length);
    std::free(text);
    return dump;
}

inline std::vector<float> Usage(ovHwProg& image) {
    std::vector<float> u(kUsageFigures, 0.0f);
    image.GetUsage(u.data());
    return u;
}

// A controller (with its internal channel) holding one channel "Line1" of the given devices.
inline std::unique_ptr<ControllerDef> MakeController(std::vector<DeviceHandle> devices) {
    std::unique_ptr<ControllerDef> c(CreateDefaultController(kModeLocal, 0, "Plant"));
    CommHandle comm(new CommDefImpl(kPortSerial, 0, "Line1"));
    c->AddComm(comm, -1);
    for (DeviceHandle& d : devices) comm->InsertDevice(d, -1);
    return c;
}

// Hand-written bytes.
using Hand = testrec::RecordBuilder;

inline std::vector<uint8_t> Operand(float constant, uint8_t mode, uint8_t index) {
    return Hand().F32(constant).U8(mode).U8(index).Bytes();
}

}  // namespace imagetest
