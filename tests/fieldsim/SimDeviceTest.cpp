/*
 * Hands request PDUs, without unit address or CRC, to a simulated device and compares the reply
 * bytes and the state left behind. Requests starting with 0x46 name a sub-command in their second
 * byte; a plain 'A' accepts and a plain 'B' refuses, while a malformed request gets a Modbus
 * exception. A device keeps its state between calls to Answer, so the order of requests within a
 * test matters. SimCore adds the addressing on top: it passes a request to the devices at an
 * address and marks the reply when several answer. The CRC functions are checked on their own
 * against known values.
 */
#include <gtest/gtest.h>

#include "fieldsim/SimCore.h"
#include "fieldsim/SimCrc.h"
#include "fieldsim/SimDevice.h"

namespace fieldsim {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(SimCrc, MatchesTheModbusCheckValues) {
    const uint8_t request[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01};
    EXPECT_EQ(BitwiseCrc16(request, sizeof request), 0x0A84);
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(BitwiseCrc16(check, sizeof check), 0x4B37);
    // The CRC travels low byte first, so the ending C5 CD stands for 0xCDC5. With the last byte
    // cut off, the check has to fail.
    const uint8_t frame[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD};
    EXPECT_TRUE(FrameCrcMatches(frame, sizeof frame));
    EXPECT_FALSE(FrameCrcMatches(frame, sizeof frame - 1));
}

TEST(SimDevice, IdentityReplyCarriesEveryFieldAtItsPlace) {
    DeviceSetup setup;
    setup.serialNumber = 0x01020304;
    setup.hardwareCode = 27;
    setup.hardwareByte2 = 9;
    setup.versionMajor = 3;
    setup.versionMinor = 14;
    setup.programId = 0x1122334455667788;
    setup.programName = "BOILER";
    setup.lastByte = 0x55;
    SimDevice device(setup);
    Bytes reply = device.Answer({0x46, 3});
    ASSERT_EQ(reply.size(), 2u + 58u);
    EXPECT_EQ(reply[0], 0x46);
    EXPECT_EQ(reply[1], 'C');
    // Offsets from here on leave out the two leading bytes, 0x46 and 'C'. Numbers are stored low
    // byte first: serial 0x01020304 puts 0x04 at offset 0 and 0x01 at offset 3, and the program ID
    // fills offsets 8 to 15.
    const uint8_t* data = &reply[2];
    EXPECT_EQ(data[0], 0x04);
    EXPECT_EQ(data[3], 0x01);
    EXPECT_EQ(data[4], 27);
    EXPECT_EQ(data[5], 9);
    EXPECT_EQ(data[6], 14);  // minor first
    EXPECT_EQ(data[7], 3);
    EXPECT_EQ(data[8], 0x88);
    EXPECT_EQ(data[15], 0x11);
    // The string is built up to the first zero byte, so this also requires a zero right after the
    // name.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data + 16)), "BOILER");
    EXPECT_EQ(data[57], 0x55);

    setup.identLength = 49;
    EXPECT_EQ(SimDevice(setup).Answer({0x46, 3}).size(), 2u + 49u);
}

TEST(SimDevice, ScanAreaComesInChunksUntilAShortOne) {
    DeviceSetup setup;
    // 250 bytes in chunks of 120 come as 120, 120, 10 and 0. With two leading bytes the replies
    // are 122, 122, 12 and 2 long, and sub-commands 4, 19, 20 and 21 fetch them in turn.
    setup.scanSize = 250;
    setup.scanChunk = 120;
    SimDevice device(setup);
    Bytes first = device.Answer({0x46, 4});
    Bytes second = device.Answer({0x46, 19});
    Bytes third = device.Answer({0x46, 20});
    Bytes fourth = device.Answer({0x46, 21});
    EXPECT_EQ(first[1], 'D');
    EXPECT_EQ(first.size(), 122u);
    EXPECT_EQ(second[1], 70);
    EXPECT_EQ(second.size(), 122u);
    EXPECT_EQ(third[1], 71);
    EXPECT_EQ(third.size(), 12u);
    EXPECT_EQ(fourth[1], 72);
    EXPECT_EQ(fourth.size(), 2u);
    EXPECT_EQ(second[2], device.ScanArea()[120]);
}

TEST(SimDevice, ValuesAndClearNvChangeTheScanArea) {
    SimDevice device(DeviceSetup{});
    // The third byte is the index of a four-byte value, so index 2 starts at offset 8 of the scan
    // area. The value 0x12345678 is sent and stored low byte first.
    EXPECT_EQ(device.Answer({0x46, 5, 2, 0x78, 0x56, 0x34, 0x12}), (Bytes{0x46, 'A'}));
    EXPECT_EQ(device.ScanArea()[8], 0x78);
    EXPECT_EQ(device.ScanArea()[11], 0x12);
    EXPECT_EQ(device.Answer({0x46, 5, 200, 0, 0, 0, 0}), (Bytes{0x46, 'B'}));  // past the area
    EXPECT_EQ(device.Answer({0x46, 35}), (Bytes{0x46, 'A'}));
    for (uint8_t byte : device.ScanArea()) ASSERT_EQ(byte, 0);
}

TEST(SimDevice, ProgramPagesInOrderSetTheProgramIdFromTheImage) {
    SimDevice device(DeviceSetup{});
    Bytes image(100, 0);
    image[2] = 29;  // info block at 29
    for (int i = 0; i < 8; ++i) image[29 + i] = static_cast<uint8_t>(0x10 + i);
    // Builds one page request: page index, number of pages, data size, then that part of the
    // image. The 100 bytes go as 64 and 36.
    auto page = [&](int index, int count, size_t from, size_t size) {
        Bytes request = {0x46, 6, static_cast<uint8_t>(index), static_cast<uint8_t>(count),
                         static_cast<uint8_t>(size)};
        request.insert(request.end(), image.begin() + static_cast<long>(from),
                       image.begin() + static_cast<long>(from + size));
        return device.Answer(request);
    };
    EXPECT_EQ(page(0, 2, 0, 64), (Bytes{0x46, 'A'}));
    // The ID stays 0 after the first page and is taken from the image only when the last page
    // completes it.
    EXPECT_EQ(device.ProgramId(), 0);
    EXPECT_EQ(page(1, 2, 64, 36), (Bytes{0x46, 'A'}));
    EXPECT_EQ(device.ProgramImage(), image);
    // The eight bytes 0x10 to 0x17 at offset 29 are read low byte first, which makes 0x17 the
    // highest.
    EXPECT_EQ(device.ProgramId(), 0x1716151413121110);
    EXPECT_EQ(device.Answer({0x46, 3})[2 + 8], 0x10);   // the next identification shows it
    EXPECT_EQ(page(1, 2, 64, 36), (Bytes{0x46, 'B'}));  // out of order
}

TEST(SimDevice, AddressAndLineSettingsWaitForReset) {
    DeviceSetup setup;
    setup.address = 5;
    SimDevice device(setup);
    // Locked registers refuse writes until the unlock request.
    EXPECT_EQ(device.Answer({6, 0, 12, 0, 19}), (Bytes{0x86, 4}));
    EXPECT_EQ(device.Answer({0x46, 14, 0x5A}), (Bytes{0x46, 'A'}));
    EXPECT_EQ(device.Answer({6, 0, 12, 0, 19}), (Bytes{6, 0, 12, 0, 19}));
    EXPECT_EQ(device.Answer({0x46, 11, 9}), (Bytes{0x46, 'A'}));
    EXPECT_EQ(device.Address(), 5);
    // The new values are only stored so far. Register 12 already reads back 19 while setting 0
    // still works with 2, and the address is still 5; sub-command 8, the reset, puts both into
    // effect and locks the registers again.
    EXPECT_EQ(device.ActiveLineSetting(0), 2);
    EXPECT_EQ(device.Answer({3, 0, 12, 0, 2}), (Bytes{3, 4, 0, 19, 0, 2}));
    EXPECT_EQ(device.Answer({0x46, 8}), (Bytes{0x46, 'A'}));
    EXPECT_EQ(device.Address(), 9);
    EXPECT_EQ(device.ActiveLineSetting(0), 19);
    EXPECT_FALSE(device.Unlocked());
    EXPECT_EQ(device.Answer({3, 0, 14, 0, 1}), (Bytes{0x83, 2}));  // 14 is no register
}

TEST(SimDevice, ClockKeepsWhatWasWrittenInBcd) {
    SimDevice device(DeviceSetup{});
    // 2024-03-05 (Tuesday) 14:07:09
    EXPECT_EQ(device.Answer({0x46, 17, 0x09, 0x07, 0x14, 0x05, 0x02, 0x03, 0x24}), (Bytes{0x46, 'A'}));
    // The data starts at index 2 with the seconds, then minutes, hours, day, weekday, month and
    // year. The comparison starts at the minutes.
    Bytes clock = device.Answer({0x46, 16});
    ASSERT_EQ(clock.size(), 9u);
    EXPECT_EQ(clock[3], 0x07);
    EXPECT_EQ(clock[4], 0x14);
    EXPECT_EQ(clock[5], 0x05);
    EXPECT_EQ(clock[6], 0x02);
    EXPECT_EQ(clock[7], 0x03);
    EXPECT_EQ(clock[8], 0x24);
    EXPECT_EQ(device.Answer({0x46, 17, 0x1A, 0, 0, 1, 1, 1, 0x24}), (Bytes{0x46, 'B'}));  // not BCD
}

TEST(SimDevice, MalformedRequestsGetExceptions) {
    SimDevice device(DeviceSetup{});
    // An exception repeats the function code with the top bit set, so 0x46 becomes 0xC6. Code 1
    // answers an unknown function or sub-command and code 3 a request of the wrong length.
    EXPECT_EQ(device.Answer({0x46, 99}), (Bytes{0xC6, 1}));
    EXPECT_EQ(device.Answer({0x46, 5, 1}), (Bytes{0xC6, 3}));
    EXPECT_EQ(device.Answer({0x46, 6, 0, 1, 10, 1, 2}), (Bytes{0xC6, 3}));  // count says 10, 2 follow
    EXPECT_EQ(device.Answer({0x46}), (Bytes{0xC6, 3}));
    EXPECT_EQ(device.Answer({4, 0, 0, 0, 1}), (Bytes{0x84, 1}));
}

TEST(SimCore, DeviceMovedOntoATakenAddressJoinsTheOneThere) {
    SimOptions options;
    DeviceSetup first;
    first.address = 5;
    first.serialNumber = 5005;
    DeviceSetup second = first;
    second.address = 9;
    second.serialNumber = 9009;
    options.devices = {first, second};
    SimCore core(options);
    ASSERT_TRUE(core.Handle(9, {0x46, 11, 5}).send);  // address change, effective with the reset
    ReplyPlan reset = core.Handle(9, {0x46, 8});
    EXPECT_EQ(reset.note, "a device moved to address 5, where another device is: both answer there");

    EXPECT_FALSE(core.Handle(9, {0x46, 3}).served);
    ReplyPlan ident = core.Handle(5, {0x46, 3});
    EXPECT_TRUE(ident.send);
    EXPECT_TRUE(ident.collision);
    // Both identities went into the collided reply.
    ASSERT_GE(ident.pdu.size(), 6u);
    // A collision merges the replies bit by bit with OR. 5005 is 0x138D and 9009 is 0x2331, which
    // gives 0x33BD. Three bytes are enough to hold either serial.
    const uint32_t serials = static_cast<uint32_t>(ident.pdu[2] | ident.pdu[3] << 8 | ident.pdu[4] << 16);
    EXPECT_EQ(serials, 5005u | 9009u);

    // Moved away again, each answers alone.
    ASSERT_TRUE(core.Handle(5, {0x46, 11, 7}).send);
    core.Handle(5, {0x46, 8});
    ReplyPlan alone = core.Handle(7, {0x46, 3});
    EXPECT_TRUE(alone.send);
    EXPECT_TRUE(alone.collision) << "both devices heard the change, as on a real line";
}

}  // namespace
TEST(SimDevice, ByteAddressPagesPast64KiBOrWrappedToTheStartAreRefused) {
    SimDevice device{DeviceSetup{}};
    // Register 16 takes this write without the unlock request that register 12 needs.
    ASSERT_EQ(device.Answer({6, 0, 16, 0, 127}), (Bytes{6, 0, 16, 0, 127}));  // boot loader, byte addresses
    auto page = [](uint16_t at) {
        // Function 16 normally counts registers of two bytes. Here the quantity and the byte count
        // are both 16, as the page is counted in bytes.
        Bytes request{16, static_cast<uint8_t>(at >> 8), static_cast<uint8_t>(at & 0xFF), 0, 16, 16};
        request.insert(request.end(), 16, 0xAB);
        return request;
    };
    const Bytes refused{0x90, 2};
    EXPECT_EQ(device.Answer(page(0xFF00)), (Bytes{16, 0xFF, 0x00, 0, 16}));
    EXPECT_EQ(device.Answer(page(0xFF00)), (Bytes{16, 0xFF, 0x00, 0, 16}));  // a page sent again
    EXPECT_EQ(device.Answer(page(0x0000)), refused);                         // the address wrapped
    // 0xFFF8 plus 16 is 0x10008, eight bytes beyond the end.
    EXPECT_EQ(device.Answer(page(0xFFF8)), refused);                         // runs past 64 KiB
    // The pages carry 0xAB, so 0xFF at offset 0 shows that the refused page wrote nothing there.
    EXPECT_EQ(device.Flash()[0], 0xFF);
}

}  // namespace fieldsim
