/*
 * Checks three desktop helpers: bus traffic is printed to a temporary file and read back as text,
 * the memory block is probed at its bounds, and error text is formatted and cut.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tools/portable/qdDesktopDevices.h"
#include "tools/portable/qdErrorHandler.h"

namespace {

TEST(qdDesktopDevices, I2cMasterPrintsTrafficAndReadsCountingBytes) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    SetDesktopI2cOutput(out);
    const uint8_t data[] = {0x0A, 0xFF, 0x10};
    EXPECT_EQ(DesktopI2cBus(1)->Write(0x50, data, 3, 0), 0u);
    uint8_t buffer[300];
    EXPECT_EQ(DesktopI2cBus(0)->Read(0x20, buffer, 300, 0), 0u);
    // The output is switched away from out before fclose, so no later print can reach a closed
    // stream.
    SetDesktopI2cOutput(nullptr);
    EXPECT_EQ(buffer[0], 0);
    // Read bytes count up and wrap at 256, so index 257 holds 257 - 256 = 1.
    EXPECT_EQ(buffer[257], 1);

    std::rewind(out);
    char text[256] = {};
    const size_t n = std::fread(text, 1, sizeof text - 1, out);
    std::fclose(out);
    // Addresses and lengths print in decimal, data in hex: 0x50 gives 80 and 0x20 gives 32.
    EXPECT_EQ(std::string(text, n), "W(1,80,3)[0AFF10]\nR(0,32,300)\n");
}

TEST(qdDesktopDevices, ExternalRamIsTwoMebibytes) {
    qdEXPSRAM* ram = DesktopExternalRam();
    EXPECT_TRUE(ram->Lock());
    ram->Unlock();
    EXPECT_EQ(ram->Size(), 0x200000u);
    uint8_t* start = ram->Address(0, 99);
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(ram->Address(0x1FFFFF, 0), start + 0x1FFFFF);
    start[0x1FFFFF] = 0x5A;
    EXPECT_EQ(ram->Address(0x200000, 0), nullptr) << "no pointer past the block";
}

TEST(qdErrorHandler, FormatsAndCutsTheText) {
    qdErrorHandler handler;
    EXPECT_STREQ(handler.ErrorText(), "");
    EXPECT_STREQ(handler.FormatErrorText("Bind(%d) failed", 8160), "Bind(8160) failed");
    const std::string longText(2000, 'x');
    handler.FormatErrorText("%s", longText.c_str());
    EXPECT_EQ(std::string(handler.ErrorText()).size(), 1023u);
}

}  // namespace
