// In-system programming of a firmware image record into a simulated device on a pty.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>

#include "device_access/CommNetImpl.h"
#include "device_access/DevISP.h"
#include "device_access/DeviceProtocol.h"
#include "fieldsim/FieldSim.h"
#include "tools/tools_src/ByteStream.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs the three programming modes against a simulated device at address 3 and judges them by what
// the simulator then holds. A test makes a DevISPintf over `net_`, enters with SetIspMode, sends
// pages and ends with Finish. Results come back by three routes: the device's flash with its
// finish count, the transcript of frames, and the images passed to the callback. The simulator
// lives for one whole test, so flash, finish count and images carry over from mode to mode, while
// the transcript is cleared where a loop counts writes.
class IspFlashTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A pause that does nothing lets requests follow one another without a wait. The function
        // it replaces is kept because the setting outlives the fixture, and TearDown must put it
        // back.
        previousPause_ = SetDeviceRequestPause([](int32_t) {});
        fieldsim::DeviceSetup setup;
        setup.address = 3;
        fieldsim::SimOptions options;
        options.devices = {setup};
        options.onImage = [this](const fieldsim::ReceivedImage& image) {
            std::lock_guard<std::mutex> lock(imagesMutex_);
            images_.push_back(image);
        };
        std::string error;
        sim_ = fieldsim::StartPtyFieldSim(options, &error);
        ASSERT_TRUE(sim_) << error;
        net_.Configure(sim_->SlavePath().c_str(), 115200, 300, 'N');
    }
    void TearDown() override {
        SetDeviceRequestPause(previousPause_);
        // TearDown also runs when SetUp stopped at its assertion, and then there is no simulator
        // to stop.
        if (sim_) sim_->Stop();
    }

    // Firmware of `size` bytes with an erased (all 0xFF) page at 256, carried through record 5001.
    static std::unique_ptr<HexFileReader> Firmware(int32_t size) {
        Bytes image(static_cast<size_t>(size));
        // i * 7 alone repeats every 256 bytes; i / 256 sets those blocks apart, so that a page in
        // the wrong place shows: byte 0 is 0, byte 512 is 2 (3584 + 2, cut to 8 bits).
        for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + i / 256);
        for (size_t i = 256; i < 384 && i < image.size(); ++i) image[i] = 0xFF;
        std::unique_ptr<HexFileReader> made(CreateHexFileReader(image.data(), size, "fw.hex", 42));
        std::unique_ptr<bStreamPlus> stream(CreatebStreamPlus(1024));
        {
            // The writer is gone at the end of this block, before the same stream is opened for
            // reading.
            pStreamWriter outer(stream.get(), 1, 1);
            made->Save(&outer);
        }
        pStreamReader reader;
        EXPECT_TRUE(reader.OpenBlob(stream.get()));
        // The length is read through a copy, which leaves `reader` itself for the load below. It
        // is the same for a 1000-byte image as for a full one: the 131072 bytes of the flash and
        // 521 more.
        pStreamR probe = reader;
        pStreamR record(&probe);
        EXPECT_EQ(record.Length(), 131593u);
        const char* error = nullptr;
        std::unique_ptr<HexFileReader> read(LoadHexFileReader(&reader, &error));
        EXPECT_TRUE(read) << error;
        return read;
    }

    // What the flash manager does: enter, erase, every page and one past the last, finish.
    void Flash(DevISPintf& isp, HexFileReader& firmware) {
        // A failed ASSERT leaves only this helper, not the test that called it. For 1000 bytes the
        // loop sends pages 0 to 8, and page 8 lies wholly past the image.
        const char* error = nullptr;
        ASSERT_TRUE(isp.SetIspMode(&error)) << error;
        ASSERT_TRUE(isp.EraseFlash(&error)) << error;
        for (int32_t page = 0; page <= firmware.PageCount(); ++page)
            ASSERT_TRUE(isp.SendProgPage(firmware.PageData(page), firmware.PageAddress(page),
                                         firmware.PageSize(page), &error))
                << error;
        ASSERT_TRUE(isp.Finish(&error)) << error;
    }

    // The flash is copied and the finishes counted in one visit to the device, so the two belong
    // to the same moment.
    Bytes Flashed(int* finished) {
        Bytes flash;
        sim_->WithDevice(3, [&](fieldsim::SimDevice& d) {
            flash = d.Flash();
            *finished = d.FlashesFinished();
        });
        return flash;
    }

    // Counts the frames received since the last ClearTranscript whose function code is 0x10, write
    // multiple registers. The size is tested first so that a shorter frame is not indexed; a match
    // adds 1.
    int PageWrites() {
        int n = 0;
        for (const fieldsim::TranscriptEntry& e : sim_->Transcript())
            n += e.direction == fieldsim::TranscriptEntry::kReceived && e.bytes.size() > 2 &&
                 e.bytes[1] == 0x10;
        return n;
    }

    // The images the simulator handed over, as its dump option writes them.
    std::vector<fieldsim::ReceivedImage> Handed() {
        std::lock_guard<std::mutex> lock(imagesMutex_);
        return images_;
    }

    // The callback given to the simulator writes `images_` under this mutex. Both are declared
    // before `sim_` and so are destroyed after it; moved below it, they would be gone while the
    // simulator still stood.
    std::mutex imagesMutex_;
    std::vector<fieldsim::ReceivedImage> images_;
    DeviceRequestPauseFn previousPause_ = nullptr;
    std::unique_ptr<fieldsim::FieldSim> sim_;
    CommNetImpl net_;
};

TEST_F(IspFlashTest, FirmwareRecordIsFlashedPageByPageInEveryMode) {
    for (int32_t mode : {2, 0, 1}) {
        SCOPED_TRACE(mode);
        sim_->ClearTranscript();
        std::unique_ptr<HexFileReader> firmware = Firmware(1000);
        ASSERT_TRUE(firmware);
        EXPECT_EQ(firmware->PageCount(), 8);
        EXPECT_STREQ(firmware->FileName(), "fw.hex");
        std::unique_ptr<DevISPintf> isp(CreateDevISPintf(mode, &net_, 3));
        Flash(*isp, *firmware);
        int finished = 0;
        const Bytes flash = Flashed(&finished);
        ASSERT_EQ(flash.size(), 131072u);
        // The count runs on over the loop, so it follows the order of the modes: 2 comes first,
        // then 0, then 1.
        EXPECT_EQ(finished, mode == 2 ? 1 : mode == 0 ? 2 : 3);
        for (int32_t i = 0; i < 1024; ++i) {
            // Page 0 is indexed far beyond its own 128 bytes, which relies on the pages lying one
            // after another in memory. Bytes 1000 to 1023 are the filled-up rest of the last page.
            ASSERT_EQ(flash[static_cast<size_t>(i)], i < 1000 ? firmware->PageData(0)[i] : 0xFF)
                << "byte " << i;
        }
        // The erased page and the pages past the image are skipped; the partial last page goes whole.
        EXPECT_EQ(PageWrites(), 7);
        // Images pile up over the modes, one for each finish, so the last one belongs to this
        // mode.
        const std::vector<fieldsim::ReceivedImage> handed = Handed();
        ASSERT_EQ(handed.size(), static_cast<size_t>(finished));
        EXPECT_EQ(handed.back().kind, fieldsim::ReceivedImage::kFlash);
        EXPECT_EQ(handed.back().address, 3);
        EXPECT_TRUE(handed.back().bytes == flash);
    }
}

TEST_F(IspFlashTest, PagesPastAFullImageReadAsErasedAndRepliesAreChecked) {
    std::unique_ptr<HexFileReader> full = Firmware(131072);
    EXPECT_EQ(full->PageCount(), 1024);
    // Pages count from 0, so 1024 is the first one past a full image; it must still give 128
    // readable bytes.
    const uint8_t* past = full->PageData(1024);
    for (int i = 0; i < 128; ++i) ASSERT_EQ(past[i], 0xFF);
    std::unique_ptr<HexFileReader> empty(CreateHexFileReader(nullptr, 0, "none", 0));
    const char* text = nullptr;
    EXPECT_FALSE(empty->IsValid(&text));

    std::unique_ptr<DevISPintf> isp(CreateDevISPintf(2, &net_, 3));
    const char* error = nullptr;
    // Before the boot loader runs, the device refuses an erase.
    EXPECT_FALSE(isp->EraseFlash(&error));
    EXPECT_STREQ(error, "EraseFlash Exception code:4");
    ASSERT_TRUE(isp->SetIspMode(&error)) << error;
    // Any value but 0xFF will do: an erased page would be skipped, and the device would have
    // nothing to refuse.
    const Bytes page(128, 0x11);
    // 131072 is 1024 pages of 128 bytes, the first address behind the flash. Page mode sends it,
    // and the refusal is the device's own exception.
    EXPECT_FALSE(isp->SendProgPage(page.data(), 131072, 128, &error)) << "past the flash";
    EXPECT_STREQ(error, "SendProgPage Error: ExceptionCode:2");
    EXPECT_TRUE(isp->Finish(&error)) << error;
}

// The byte-address modes reach 64 KiB: a page past it is refused before anything is sent, so the low
// half is never overwritten; page mode goes on.
TEST_F(IspFlashTest, ByteAddressModesRefusePagesPast64KiB) {
    const Bytes page(128, 0x33);
    for (int32_t mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        sim_->ClearTranscript();
        std::unique_ptr<DevISPintf> isp(CreateDevISPintf(mode, &net_, 3));
        const char* error = nullptr;
        ASSERT_TRUE(isp->SetIspMode(&error)) << error;
        // The last page that fits: 0xFF80 + 128 is exactly 0x10000.
        EXPECT_TRUE(isp->SendProgPage(page.data(), 0xFF80, 128, &error)) << error;
        // Cut to 16 bits, this address would be 0, and the 0x33 bytes would land on the first
        // page.
        const bool sent = isp->SendProgPage(page.data(), 0x10000, 128, &error);
        EXPECT_EQ(sent, mode == 2) << (error ? error : "");
        if (mode != 2) {
            EXPECT_THAT(error, ::testing::HasSubstr("past 0xFFFF"));
        }
        EXPECT_EQ(PageWrites(), mode == 2 ? 2 : 1);
        ASSERT_TRUE(isp->Finish(&error)) << error;
        int finished = 0;
        EXPECT_EQ(Flashed(&finished)[0], 0xFF) << "the low half stays as it was";
    }
}

// The device answers a register or page write with another value or count than it was given: no
// answer to that write, so the write fails as unanswered.
TEST_F(IspFlashTest, AnEchoThatDiffersFailsTheWrite) {
    const Bytes page(128, 0x22);
    struct Case {
        int32_t mode;
        int passing;          // writes answered truly before the wrong echo
        const char* failure;  // null: the step succeeds
    };
    using Step = std::function<bool(DevISPintf&, const char**)>;
    // Each step runs with the wrong echo at a chosen write, and the error text shows which write
    // failed. Finish in mode 1 writes twice: with 0 passing the memory bank write fails, with 1
    // passing the end-of-file write does.
    const struct {
        const char* name;
        bool enterFirst;
        Step step;
        std::vector<Case> cases;
    } steps[] = {
        {"SetIspMode",
         false,
         [](DevISPintf& isp, const char** e) { return isp.SetIspMode(e); },
         // Off page mode the first write restarts the device and its reply is not looked at.
         {{0, 0, nullptr}, {0, 1, "SetIspMode Error:COMM Receive timeout after(400ms)."}}},
        {"EraseFlash",
         true,
         [](DevISPintf& isp, const char** e) { return isp.EraseFlash(e); },
         {{2, 0, "EraseFlash Error:COMM Receive timeout after(400ms)."}}},
        {"SendProgPage",
         true,
         [&page](DevISPintf& isp, const char** e) { return isp.SendProgPage(page.data(), 256, 128, e); },
         {{2, 0, "SendProgPage Error:COMM Receive timeout after(800ms)."},
          {0, 0, "SendProgPage Error:COMM Receive timeout after(800ms)."}}},
        {"Finish",
         true,
         [](DevISPintf& isp, const char** e) { return isp.Finish(e); },
         {{2, 0, "SetIspEOF Error:COMM Receive timeout after(400ms)."},
          {1, 0, "SetIspMemorybank1 Error:COMM Receive timeout after(400ms)."},
          {1, 1, "SetIspEOF Error:COMM Receive timeout after(400ms)."}}},
    };
    for (const auto& step : steps) {
        for (const Case& c : step.cases) {
            SCOPED_TRACE(::testing::Message() << step.name << " mode " << c.mode << " after " << c.passing);
            std::unique_ptr<DevISPintf> isp(CreateDevISPintf(c.mode, &net_, 3));
            const char* error = nullptr;
            // Boot mode is entered before the fault is set, so that `passing` counts only the
            // writes of the step under test.
            if (step.enterFirst) {
                ASSERT_TRUE(isp->SetIspMode(&error)) << error;
            }
            fieldsim::Fault echo;
            echo.kind = fieldsim::FaultKind::kBadEcho;
            echo.count = 1;
            echo.after = c.passing;
            sim_->SetFault(3, echo);
            // Cleared so that the text compared below can only come from this step.
            error = nullptr;
            EXPECT_EQ(step.step(*isp, &error), c.failure == nullptr);
            if (c.failure) {
                EXPECT_STREQ(error, c.failure);
            }
            // The fault goes first, so that one left unused cannot spoil the Finish below. That
            // result is not checked, since the step may have been Finish itself.
            sim_->ClearFaults();
            // Leave the boot loader for the next case.
            isp->Finish(&error);
        }
    }
}

}  // namespace
