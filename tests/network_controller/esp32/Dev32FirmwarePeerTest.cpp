// Firmware updates of both processors against the network-controller simulator on loopback: the
// image it boots is compared byte for byte with the one sent.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "network_controller/esp32/Dev32Commands.h"
#include "tests/network_controller/esp32/NetCtlBench.h"

namespace {

using fieldsim::NetCtlFault;
using netctl_bench::Bench;
using netctl_bench::Fault;

std::vector<uint8_t> Image(size_t size, uint32_t seed) {
    std::vector<uint8_t> image(size);
    for (uint8_t& byte : image) {
        // The multiplication wraps at 32 bits, which is defined for unsigned values. Bits 16 to 23
        // are taken because the low eight repeat after at most 256 steps, and then pages of 128
        // bytes could be swapped with the next but one unnoticed.
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(seed >> 16);
    }
    return image;
}

// A controller that keeps the images it boots.
struct FirmwareBench {
    explicit FirmwareBench(const std::string& password = "", bool relay = false)
        : bench(password, password, relay, {}, [this](fieldsim::NetCtlOptions& options) {
              options.onFirmwareBooted = [this](const fieldsim::NetCtlFirmwareUpdate& update) {
                  std::lock_guard<std::mutex> hold(lock);
                  booted.push_back(update);
              };
          }) {}
    // Returns a copy made under the lock, so a test can go through it while the controller's
    // thread may still add to the list.
    std::vector<fieldsim::NetCtlFirmwareUpdate> Booted() {
        std::lock_guard<std::mutex> hold(lock);
        return booted;
    }
    // Sends the co-processor image in pages of `pageSize` bytes, from page `from` on.
    bool SendPages(const std::vector<uint8_t>& image, uint32_t pageSize, uint32_t from, const char** err) {
        // A page's offset is its number times the page size: 1317 bytes in pages of 128 make pages
        // 0 to 10, the last of 37 bytes. A start at or past the end sends nothing and returns
        // true.
        for (uint32_t page = from; page * pageSize < image.size(); ++page) {
            const uint32_t n =
                std::min<uint32_t>(pageSize, static_cast<uint32_t>(image.size()) - page * pageSize);
            // Stops at the first failed page, so err keeps the text of that page.
            if (!bench.intf.OtaPICPageWrite(page, image.data() + page * pageSize, n, err)) return false;
        }
        return true;
    }

    std::mutex lock;  // the controller reports on its own thread
    std::vector<fieldsim::NetCtlFirmwareUpdate> booted;
    // Declared after the lock and the list, because its simulator's callback uses both: they must
    // be constructed before it and destroyed after it.
    Bench bench;
};

TEST(Dev32Firmware, ProcessorImageArrivesWholeInFramesOfAnySize) {
    struct Case {
        std::string password;
        uint32_t frameSize;
    };
    // Frames larger than one datagram travel split and joined again; enciphered ones as well.
    const Case cases[] = {{"", 1024}, {"", 9000}, {"fw-pass", 4096}, {"fw-pass", 20000}};
    for (const Case& c : cases) {
        FirmwareBench fw(c.password);
        // 45001 is no multiple of any frame size in the table, so each run ends with a short
        // frame; with 9000 it is a single byte.
        const std::vector<uint8_t> image = Image(45001, c.frameSize);
        const char* err = nullptr;
        ASSERT_TRUE(fw.bench.intf.OtaBegin(static_cast<uint32_t>(image.size()), &err)) << err;
        for (size_t at = 0; at < image.size(); at += c.frameSize) {
            const auto n = static_cast<uint32_t>(std::min<size_t>(c.frameSize, image.size() - at));
            ASSERT_TRUE(fw.bench.intf.OtaFrameWrite(image.data() + at, n, &err)) << err;
        }
        // Completing is a step of its own: the controller compares the bytes received with the
        // size announced, and refuses to boot an image that was not completed.
        ASSERT_TRUE(fw.bench.intf.OtaComplete(&err)) << err;
        ASSERT_TRUE(fw.bench.intf.OtaBootFromApp(&err)) << err;
        const auto booted = fw.Booted();
        ASSERT_EQ(booted.size(), 1u) << c.frameSize;
        EXPECT_FALSE(booted[0].coprocessor);
        EXPECT_TRUE(booted[0].image == image) << "frames of " << c.frameSize << " bytes";
    }
}

TEST(Dev32Firmware, CoprocessorImageArrivesWholeInPages) {
    FirmwareBench fw("pic");
    const std::vector<uint8_t> image = Image(128 * 10 + 37, 7);
    const char* err = nullptr;
    ASSERT_TRUE(fw.bench.intf.OtaPICBegin(static_cast<uint32_t>(image.size()), &err)) << err;
    ASSERT_TRUE(fw.SendPages(image, 128, 0, &err)) << err;
    ASSERT_TRUE(fw.bench.intf.OtaPICComplete(&err)) << err;
    ASSERT_TRUE(fw.bench.intf.OtaBootPICApp(&err)) << err;
    const auto booted = fw.Booted();
    ASSERT_EQ(booted.size(), 1u);
    EXPECT_TRUE(booted[0].coprocessor);
    EXPECT_TRUE(booted[0].image == image);
}

// A page whose acknowledge is lost is sent again through a relay, and the controller takes it once.
TEST(Dev32Firmware, PageRepeatedAfterALostAcknowledgeIsTakenOnce) {
    FirmwareBench fw("", /*relay=*/true);
    const std::vector<uint8_t> image = Image(128 * 4, 11);
    const char* err = nullptr;
    ASSERT_TRUE(fw.bench.intf.OtaPICBegin(static_cast<uint32_t>(image.size()), &err)) << err;
    ASSERT_TRUE(fw.bench.intf.OtaPICPageWrite(0, image.data(), 128, &err)) << err;
    // One request goes unanswered, which is page 1; the relay's single repeat then brings it
    // again, though the controller has already taken it.
    fw.bench.sim->SetFault(Fault(NetCtlFault::kSilent, "", 1));
    ASSERT_TRUE(fw.SendPages(image, 128, 1, &err)) << err;
    ASSERT_TRUE(fw.bench.intf.OtaPICComplete(&err)) << err;
    ASSERT_TRUE(fw.bench.intf.OtaBootPICApp(&err)) << err;
    const auto booted = fw.Booted();
    ASSERT_EQ(booted.size(), 1u);
    EXPECT_TRUE(booted[0].image == image);
    const auto commands = fw.bench.sim->Commands();
    // Four pages and one repeat: 1 + 2 + 1 + 1 = 5.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), dev32::kOtaPICPageWrite), 5);
}

// Rows of several steps chain them with &&, so the first failure ends the row and leaves its text
// in err; the command named in the expected text shows that the earlier steps were accepted.
TEST(Dev32Firmware, StepsTheControllerRefusesOrAnswersWronglyFail) {
    const std::vector<uint8_t> image = Image(300, 3);
    using Steps = std::function<bool(Dev32IntfImpl&, const char**)>;
    struct Case {
        Steps steps;
        std::string text;
    };
    const uint8_t* data = image.data();
    const Case cases[] = {
        {[&](Dev32IntfImpl& intf, const char** err) { return intf.OtaFrameWrite(data, 10, err); },
         "OTA FRAME WRITE:RspErr(OTA update not begun)"},
        {[&](Dev32IntfImpl& intf, const char** err) {
             // Too few bytes only show on completion, since more frames could still follow; too
             // many show at once, on the frame that passes the announced size.
             return intf.OtaBegin(20, err) && intf.OtaFrameWrite(data, 10, err) && intf.OtaComplete(err);
         },
         "OTA COMPLETE:RspErr(OTA image of 10 bytes, 20 announced)"},
        {[&](Dev32IntfImpl& intf, const char** err) {
             return intf.OtaBegin(5, err) && intf.OtaFrameWrite(data, 6, err);
         },
         "OTA FRAME WRITE:RspErr(OTA image larger than the 5 bytes announced)"},
        {[&](Dev32IntfImpl& intf, const char** err) {
             return intf.OtaBegin(10, err) && intf.OtaFrameWrite(data, 10, err) && intf.OtaBootFromApp(err);
         },
         "OTA BOOT FROM APP:RspErr(No complete OTA image to boot)"},
        {[&](Dev32IntfImpl& intf, const char** err) {
             return intf.OtaPICBegin(300, err) && intf.OtaPICPageWrite(0, data, 100, err) &&
                    intf.OtaPICPageWrite(2, data + 200, 100, err);
         },
         "OTA PIC Page WRITE:RspErr(PIC page 2 out of order, expected 1)"},
        {[&](Dev32IntfImpl& intf, const char** err) { return intf.OtaPICComplete(err); },
         "OTA PIC COMPLETE:RspErr(PIC update not begun)"},
    };
    for (const Case& c : cases) {
        // A new controller for each row, as an update begun in one would carry over into the next.
        FirmwareBench fw;
        const char* err = nullptr;
        EXPECT_FALSE(c.steps(fw.bench.intf, &err)) << c.text;
        // err may still be null if the steps unexpectedly succeed, and a std::string must not be
        // made from null.
        EXPECT_EQ(std::string(err ? err : ""), c.text);
        EXPECT_TRUE(fw.Booted().empty()) << c.text;
    }

    // A data reply where an acknowledge is due is no acknowledge.
    FirmwareBench fw;
    const char* err = nullptr;
    // An empty update is begun and completed first, so the boot below has one to act on and fails
    // only for its reply code.
    ASSERT_TRUE(fw.bench.intf.OtaPICBegin(0, &err)) << err;
    ASSERT_TRUE(fw.bench.intf.OtaPICComplete(&err)) << err;
    fw.bench.sim->SetFault(Fault(NetCtlFault::kWrongCode));
    // The fault stays on for both commands; they word the missing acknowledge differently.
    EXPECT_FALSE(fw.bench.intf.OtaBegin(300, &err));
    EXPECT_STREQ(err, "OTA BEGIN:Set NoACK");
    EXPECT_FALSE(fw.bench.intf.OtaBootPICApp(&err));
    EXPECT_STREQ(err, "OTA BOOT PIC APP:No ACK");
}

}  // namespace
