#pragma once
// What the tests of jobs through a network controller share: the field devices behind it, program
// images for it and its devices, and the reports a progress monitor hears.

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fieldsim/FieldSim.h"
#include "image_builders/HwProg.h"
#include "tests/support/runtime/RecordingProgress.h"

namespace netctl_jobs {

using Reports = std::vector<std::string>;

inline constexpr uint64_t kProgramId = 0x0102030405060708ull;

// Devices of the product family at these addresses, serial number 700000 + address.
inline fieldsim::SimOptions DevicesAt(std::vector<uint8_t> addresses) {
    fieldsim::SimOptions options;
    for (uint8_t address : addresses) {
        fieldsim::DeviceSetup device;
        device.address = address;
        device.serialNumber = 700000u + address;
        device.preConfig = {0x47, 3, 0, 0, 12, 0xA1, 0xA2};
        options.devices.push_back(device);
    }
    return options;
}

// A controller program image whose information block (offset in bytes 2 to 5) names program
// kProgramId "Plant", device "Boiler", version "1.2"; `seed` makes two images differ.
inline std::vector<uint8_t> ProgramImage(size_t size, uint8_t seed = 7) {
    std::vector<uint8_t> image(size);
    for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>(i * seed + i / 251);
    const uint32_t info = 378;
    if (size < info + 48) return image;
    std::memcpy(image.data() + 2, &info, 4);
    std::memcpy(image.data() + info, &kProgramId, 8);
    std::memset(image.data() + info + 8, 0, 40);
    std::memcpy(image.data() + info + 8, "Plant", 5);
    std::memcpy(image.data() + info + 24, "Boiler", 6);
    std::memcpy(image.data() + info + 40, "1.2", 3);
    return image;
}

// A device program image of `size` bytes.
inline std::unique_ptr<HwProgBuf> PlainImage(int32_t size) {
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13 + 5);
    return std::unique_ptr<HwProgBuf>(CreateHwProgBuf(bytes.data(), size));
}

inline std::vector<uint8_t> Bytes(HwProgBuf* image) {
    return std::vector<uint8_t>(image->Data(), image->Data() + image->Size());
}

// What the monitor hears of a device program upload of `pages` pages.
inline Reports UploadReports(int32_t pages) {
    Reports reports;
    for (int32_t i = 1; i <= pages; ++i) {
        const std::string of = std::to_string(i) + " of " + std::to_string(pages);
        const std::string n = std::to_string(i) + "/" + std::to_string(pages);
        reports.push_back("note Uploading Page " + of + " " + n);
        reports.push_back("progress " + n);
    }
    reports.push_back("done");
    return reports;
}

inline bool Ended(const Reports& reports) {
    return !reports.empty() && (reports.back() == "done" || reports.back().rfind("error ", 0) == 0);
}

// Waits (real time, generously) until the monitor heard the end of its job.
inline bool JobEnded(rttest::RecordingProgress& monitor, int seconds = 60) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (Ended(monitor.Reports())) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

}  // namespace netctl_jobs
