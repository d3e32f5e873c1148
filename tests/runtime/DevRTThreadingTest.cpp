// A device run-time scanned by one thread while request threads read values, auto/manual states and
// registers, hold and release it, and switch its scan mode: no torn image, no lock-order inversion.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "device_access/DeviceProtocol.h"
#include "fieldsim/SimDevice.h"
#include "runtime/DevRT.h"
#include "tests/support/runtime/DevRTFakes.h"
#include "tests/support/runtime/DevRTTestDefs.h"
#include "tests/support/runtime/ScriptedOvNet.h"
#include "tests/support/runtime/Watchdog.h"

namespace {

TEST(DevRTThreading, ReadersSeeWholeImagesWhileTheScannerRuns) {
    rttest::Watchdog watchdog(120, "device run-time scanner against readers");
    DeviceRequestPauseFn previous = SetDeviceRequestPause([](int32_t) {});
    auto def = rttest::MakeDeviceDef(5, {1, 1, 5, 5}, kScanAlways, 0x77);
    fieldsim::DeviceSetup setup;
    setup.address = 5;
    setup.programId = 0x77;
    setup.scanSize = 16;
    setup.overrideSize = 4;
    fieldsim::SimDevice sim(setup);
    rttest::ScriptedOvNet net;
    // Every scan answers four equal floats of a new generation; a reader that mixes generations
    // sees a torn image.
    std::atomic<int> generation{1};
    net.Answer(5, [&](const std::vector<uint8_t>& request) {
        if (request.size() >= 2 && request[1] == 4) {
            float g = static_cast<float>(generation.fetch_add(1));
            std::vector<uint8_t> reply = {0x46, 'D'};
            for (int i = 0; i < 4; ++i) {
                uint8_t bytes[4];
                std::memcpy(bytes, &g, 4);
                reply.insert(reply.end(), bytes, bytes + 4);
            }
            return reply;
        }
        return sim.Answer(request);
    });
    rttest::FakeDevRTParent parent;
    rttest::RecordingDevHistory history;
    StatusText error;
    std::unique_ptr<DevRT> device(CreateDevRT(def.get(), &parent, PointAddress(), 0, &error));
    ASSERT_TRUE(device) << error.text;

    std::atomic<bool> stop{false};
    std::atomic<int> torn{0}, reads{0};
    std::thread scanner([&] {
        while (!stop) device->ScanStep(&net);
    });
    // The readers start once the first image is in: on a loaded machine they could otherwise run all
    // their rounds before the scanner has identified the device.
    {
        PointAddress first;
        first.level = kLevelBlock;
        first.blockNumber = 0;
        float value = 0;
        uint64_t time = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (device->ReadBlockValue(first, &value, &time).code != 101001u &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (device->ReadBlockValue(first, &value, &time).code != 101001u) {
            stop = true;
            scanner.join();
            FAIL() << "the scanner never read the device";
        }
    }
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&, r] {
            PointAddress block;
            block.level = kLevelBlock;
            for (int i = 0; i < 3000; ++i) {
                if (r == 0 && i % 500 == 250) device->SetScanMode(kScanOff);
                if (r == 0 && i % 500 == 300) device->SetScanMode(kScanAlways);
                float first = 0, v = 0;
                uint64_t time = 0;
                block.blockNumber = 0;
                if (device->ReadBlockValue(block, &first, &time).code != 101001u) continue;
                uint8_t states[4];
                int32_t count = 0;
                device->GetBulkAutoMan(block, &count, states);
                uint16_t reg = 0;
                device->GetRegValue(1, &reg);
                device->ScanRelease();
                ++reads;
                for (int32_t b = 1; b < 4; ++b) {
                    block.blockNumber = b;
                    if (device->ReadBlockValue(block, &v, &time).code != 101001u) continue;
                    if (v < first) ++torn;  // values only grow between scans
                }
            }
        });
    }
    for (std::thread& t : readers) t.join();
    stop = true;
    scanner.join();
    device.reset();
    SetDeviceRequestPause(previous);
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(reads.load(), 0);
    EXPECT_GT(history.SampleCount(), 0);
    EXPECT_EQ(history.MostRanksHeldInAddSample(), 0);
}

}  // namespace
