// In-system programming of a firmware image record into a simulated device on a pty.

#include <gtest/gtest.h>

#include <memory>

#include "device_access/CommNetImpl.h"
#include "device_access/DevISP.h"
#include "device_access/DeviceProtocol.h"
#include "fieldsim/FieldSim.h"
#include "tools/tools_src/ByteStream.h"

namespace {

using Bytes = std::vector<uint8_t>;

class IspFlashTest : public ::testing::Test {
protected:
    void SetUp() override {
        previousPause_ = SetDeviceRequestPause([](int32_t) {});
        fieldsim::DeviceSetup setup;
        setup.address = 3;
        fieldsim::SimOptions options;
        options.devices = {setup};
        std::string error;
        sim_ = fieldsim::StartPtyFieldSim(options, &error);
        ASSERT_TRUE(sim_) << error;
        net_.Configure(sim_->SlavePath().c_str(), 115200, 300, 'N');
    }
    void TearDown() override {
        SetDeviceRequestPause(previousPause_);
        if (sim_) sim_->Stop();
    }

    // Firmware of `size` bytes with an erased (all 0xFF) page at 256, carried through record 5001.
    static std::unique_ptr<HexFileReader> Firmware(int32_t size) {
        Bytes image(static_cast<size_t>(size));
        for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + i / 256);
        for (size_t i = 256; i < 384 && i < image.size(); ++i) image[i] = 0xFF;
        std::unique_ptr<HexFileReader> made(CreateHexFileReader(image.data(), size, "fw.hex", 42));
        std::unique_ptr<bStreamPlus> stream(CreatebStreamPlus(1024));
        {
            pStreamWriter outer(stream.get(), 1, 1);
            made->Save(&outer);
        }
        pStreamReader reader;
        EXPECT_TRUE(reader.OpenBlob(stream.get()));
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
        const char* error = nullptr;
        ASSERT_TRUE(isp.SetIspMode(&error)) << error;
        ASSERT_TRUE(isp.EraseFlash(&error)) << error;
        for (int32_t page = 0; page <= firmware.PageCount(); ++page)
            ASSERT_TRUE(isp.SendProgPage(firmware.PageData(page), firmware.PageAddress(page),
                                         firmware.PageSize(page), &error))
                << error;
        ASSERT_TRUE(isp.Finish(&error)) << error;
    }

    Bytes Flashed(int* finished) {
        Bytes flash;
        sim_->WithDevice(3, [&](fieldsim::SimDevice& d) {
            flash = d.Flash();
            *finished = d.FlashesFinished();
        });
        return flash;
    }

    int PageWrites() {
        int n = 0;
        for (const fieldsim::TranscriptEntry& e : sim_->Transcript())
            n += e.direction == fieldsim::TranscriptEntry::kReceived && e.bytes.size() > 2 &&
                 e.bytes[1] == 0x10;
        return n;
    }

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
        EXPECT_EQ(finished, mode == 2 ? 1 : mode == 0 ? 2 : 3);
        for (int32_t i = 0; i < 1024; ++i) {
            ASSERT_EQ(flash[static_cast<size_t>(i)], i < 1000 ? firmware->PageData(0)[i] : 0xFF)
                << "byte " << i;
        }
        // The erased page and the pages past the image are skipped; the partial last page goes whole.
        EXPECT_EQ(PageWrites(), 7);
    }
}

TEST_F(IspFlashTest, PagesPastAFullImageReadAsErasedAndRepliesAreChecked) {
    std::unique_ptr<HexFileReader> full = Firmware(131072);
    EXPECT_EQ(full->PageCount(), 1024);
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
    const Bytes page(128, 0x11);
    EXPECT_FALSE(isp->SendProgPage(page.data(), 131072, 128, &error)) << "past the flash";
    EXPECT_STREQ(error, "SendProgPage Error: ExceptionCode:2");
    EXPECT_TRUE(isp->Finish(&error)) << error;
}

}  // namespace
