// The device programmer against a simulated device on a pty, and the program text file it reads.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "device_access/CommNetImpl.h"
#include "device_access/DeviceProtocol.h"
#include "device_access/OVProgrammer.h"
#include "device_access/ProgramFileReader.h"
#include "fieldsim/FieldSim.h"
#include "image_builders/HwProg.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An image with the PIC18/Dravik header: hardware type, highest and built format version.
Bytes Image(int32_t size, uint8_t hwType, uint8_t maxVersion, uint8_t version) {
    Bytes image(static_cast<size_t>(size));
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13 + 5);
    if (size >= 40) {
        image[2] = 29;
        image[3] = 0;
        image[22] = hwType;
        image[23] = maxVersion;
        image[24] = version;
    }
    return image;
}

class ProgrammerTest : public ::testing::Test {
protected:
    void SetUp() override {
        previousPause_ = SetDeviceRequestPause([](int32_t) {});
        char folder[] = "/tmp/trelvo-programmer-XXXXXX";
        ASSERT_TRUE(mkdtemp(folder));
        folder_ = folder;
    }
    void TearDown() override {
        SetDeviceRequestPause(previousPause_);
        if (sim_) sim_->Stop();
        std::filesystem::remove_all(folder_);
    }

    void StartDevice(uint8_t type, uint8_t version) {
        fieldsim::DeviceSetup setup;
        setup.address = 4;
        setup.preConfig = {type, 0, 0, 0, version};
        fieldsim::SimOptions options;
        options.devices = {setup};
        std::string error;
        sim_ = fieldsim::StartPtyFieldSim(options, &error);
        ASSERT_TRUE(sim_) << error;
        net_.Configure(sim_->SlavePath().c_str(), 115200, 300, 'N');
        programmer_.reset(CreateOVProgrammer(&net_, 4));
    }

    bool Set(const Bytes& image) {
        std::unique_ptr<HwProgBuf> held(CreateHwProgBuf(image.data(), static_cast<int32_t>(image.size())));
        return programmer_->SetProgram(held.get());
    }

    std::string WriteFile(const std::string& text) {
        const std::string path = folder_ + "/prog.txt";
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    DeviceRequestPauseFn previousPause_ = nullptr;
    std::string folder_;
    std::unique_ptr<fieldsim::FieldSim> sim_;
    CommNetImpl net_;
    std::unique_ptr<OVProgrammer> programmer_;
};

TEST_F(ProgrammerTest, PagesOfAnImageReachTheDeviceWhole) {
    StartDevice(20, 25);
    // Highest version 27 (not below 24): the device must run the built version 25.
    const Bytes image = Image(129, 20, 27, 25);
    ASSERT_TRUE(Set(image));
    EXPECT_EQ(programmer_->PageCount(), 3);
    const char* error = nullptr;
    ASSERT_TRUE(programmer_->CheckDevice(&error)) << error;
    for (int32_t page = 0; page < programmer_->PageCount(); ++page)
        ASSERT_TRUE(programmer_->SendPage(page, &error)) << error;
    EXPECT_FALSE(programmer_->SendPage(3, &error)) << "no page past the image";
    ASSERT_TRUE(sim_->WithDevice(4, [&](fieldsim::SimDevice& d) {
        EXPECT_EQ(d.ProgramImage(), image);
        EXPECT_EQ(d.ProgramsReceived(), 1);
    }));
}

TEST_F(ProgrammerTest, TheDeviceMustRunTheVersionAndFamilyOfTheImage) {
    struct Case {
        uint8_t deviceType, deviceVersion, imageType, maxVersion, version;
        bool accepted;
    };
    const Case cases[] = {
        {20, 20, 20, 20, 0, true},    // highest version below 24: that one
        {20, 25, 20, 27, 25, true},   // else the built version
        {20, 27, 20, 27, 25, false},  //
        {21, 15, 21, 14, 0, true},    // Dravik firmware 15 runs format 14
        {21, 16, 21, 14, 0, false},   //
        {20, 16, 21, 16, 0, false},   // a PIC18 device is offered a Dravik program
        {21, 28, 20, 28, 28, false},  // and a Dravik device a PIC18 one
        {20, 0, 20, 28, 28, false},   // firmware 0 runs no program, not even the newest format
        {21, 0, 21, 14, 0, false},    //
    };
    StartDevice(0, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.deviceType) << " V" << int(c.deviceVersion));
        ASSERT_TRUE(sim_->WithDevice(4, [&](fieldsim::SimDevice& d) {
            const_cast<fieldsim::DeviceSetup&>(d.Setup()).preConfig = {c.deviceType, 0, 0, 0,
                                                                       c.deviceVersion};
        }));
        ASSERT_TRUE(Set(Image(200, c.imageType, c.maxVersion, c.version)));
        const char* error = nullptr;
        EXPECT_EQ(programmer_->CheckDevice(&error), c.accepted) << (error ? error : "");
    }
    ASSERT_TRUE(Set(Image(200, 20, 27, 25)));
    ASSERT_TRUE(sim_->WithDevice(4, [&](fieldsim::SimDevice& d) {
        const_cast<fieldsim::DeviceSetup&>(d.Setup()).preConfig = {20, 0, 0, 0, 26};
    }));
    const char* error = nullptr;
    EXPECT_FALSE(programmer_->CheckDevice(&error));
    EXPECT_STREQ(error, "Program File(V27/DV25) not compatible with device firmware(V26).");
    programmer_->SetAddress(9);
    EXPECT_FALSE(programmer_->CheckDevice(&error));
    EXPECT_STREQ(error, "PreConfig error:COMM Receive timeout after(300ms)., Getting Device Preconfig");
}

TEST_F(ProgrammerTest, AnImageBeyondTheOneBytePageCountIsRefusedBeforeAnyPage) {
    StartDevice(20, 28);
    EXPECT_TRUE(Set(Image(255 * 64, 20, 28, 28)));
    EXPECT_EQ(programmer_->PageCount(), 255);
    EXPECT_FALSE(Set(Image(255 * 64 + 1, 20, 28, 28)));
    EXPECT_STREQ(programmer_->ErrorText(),
                 "The program image of 16321 bytes needs 256 pages; a device takes at most 255 pages (16320 "
                 "bytes). Nothing was sent.");
    // The image held before stays.
    EXPECT_EQ(programmer_->PageCount(), 255);
}

TEST_F(ProgrammerTest, ProgramTextFiles) {
    StartDevice(20, 28);
    struct Case {
        const char* text;
        Bytes bytes;
    };
    const Case cases[] = {
        {"0A0B0C\n", {0x0A, 0x0B, 0x0C}},
        {"0a,0b\n", {0x0A, 0x00, 0xB0}},  // a separator inside a line is decoded like any character
        {"0A0B0C\r\n\r\n  ,\t\r\n0d0E\r\n", {0x0A, 0x0B, 0x0C, 0x0D, 0x0E}},
        {"0A0B0C\n\n0d0E", {0x0A, 0x0B, 0x0C, 0x0D, 0x0E}},
        {"zz1\n", {0x00, 0x10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Bytes read;
        std::string why;
        ASSERT_TRUE(ReadProgramText(WriteFile(c.text).c_str(), kMaxProgramFileBytes, &read, &why)) << why;
        EXPECT_EQ(read, c.bytes);
    }
    const char* error = nullptr;
    const std::string blank = WriteFile("\r\n , \n\t\n");
    EXPECT_FALSE(programmer_->LoadProgramFile(blank.c_str(), &error));
    EXPECT_EQ(std::string(error), "Blank OV program file " + blank);
    const std::string missing = folder_ + "/none.txt";
    EXPECT_FALSE(programmer_->LoadProgramFile(missing.c_str(), &error));
    EXPECT_EQ(std::string(error), "Can't read OV program file " + missing);
    // 32768 bytes at most are taken; as pages they are more than a device takes.
    Bytes read;
    std::string why;
    ASSERT_TRUE(
        ReadProgramText(WriteFile(std::string(70000, 'F')).c_str(), kMaxProgramFileBytes, &read, &why));
    EXPECT_EQ(read.size(), 32768u);
    std::string lines;
    for (int i = 0; i < 40; ++i) lines += "0102030405060708\r\n";
    ASSERT_TRUE(programmer_->LoadProgramFile(WriteFile(lines).c_str(), &error)) << error;
    EXPECT_EQ(programmer_->PageCount(), 5);
}

}  // namespace
