// The upload manager's pages and its finishing identification, on a scripted line.

#include <gtest/gtest.h>

#include <memory>

#include "device_access/DeviceProtocol.h"
#include "image_builders/HwProg.h"
#include "runtime/DeviceUploadMgr.h"
#include "tests/support/runtime/ScriptedOvNet.h"
#include "tools/tools_src/RTStatus.h"

namespace {

// Swaps the process-wide device request pause for a no-op while an object of this class lives, so
// exchanges run without waiting; the destructor puts the earlier function back, even when an
// ASSERT leaves the test early.
class NoRequestPause {
public:
    NoRequestPause() : previous_(SetDeviceRequestPause([](int32_t) {})) {}
    ~NoRequestPause() { SetDeviceRequestPause(previous_); }

private:
    DeviceRequestPauseFn previous_;
};

// Byte i holds i + 1 cut to eight bits, so the bytes of a page tell which offset they came from:
// offset 64 holds 65, offset 128 holds 129.
std::unique_ptr<HwProgBuf> Image(int32_t size) {
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i + 1);
    return std::unique_ptr<HwProgBuf>(CreateHwProgBuf(bytes.data(), size));
}

TEST(DeviceUploadMgr, PagesAreSixtyFourBytesWithTheLastOneShorter) {
    NoRequestPause noPause;
    // 130 bytes leave a remainder of 2 for a third page, 128 divide evenly and must not yield an
    // empty last page, and 1 is a lone short page.
    const struct {
        int32_t size;
        std::vector<int> pageBytes;
    } cases[] = {{130, {64, 64, 2}}, {128, {64, 64}}, {1, {1}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        rttest::ScriptedOvNet net;
        net.Answer(7, [](const std::vector<uint8_t>&) { return std::vector<uint8_t>{0x46, 'A'}; });
        DeviceUploadMgr uploader;
        std::unique_ptr<HwProgBuf> image = Image(c.size);
        // Starts at a value no page count can take, so a Prepare that leaves it unset fails the
        // comparison below.
        int32_t pages = -1;
        ASSERT_EQ(uploader.Prepare(7, image.get(), &pages).code, kRTDone);
        ASSERT_EQ(pages, static_cast<int32_t>(c.pageBytes.size()));
        for (int32_t page = 0; page < pages; ++page) EXPECT_EQ(uploader.SendBlock(&net, page).code, kRTDone);
        // Pages count from zero, so the index equal to the count is the first one past the end;
        // the size check on the sent list below would catch a request for it.
        EXPECT_EQ(uploader.SendBlock(&net, pages).code, kRTNotFound);  // no such page: nothing sent

        const std::vector<rttest::NetExchange> sent = net.Sent();
        ASSERT_EQ(sent.size(), c.pageBytes.size());
        for (size_t page = 0; page < sent.size(); ++page) {
            const std::vector<uint8_t>& pdu = sent[page].pdu;
            const auto n = static_cast<uint8_t>(c.pageBytes[page]);
            ASSERT_EQ(pdu.size(), 5u + n);
            // Five bytes precede the data: function, sub-command, zero-based page, total pages and
            // the data length of this page. The last page of 130 bytes therefore starts 0x46, 6,
            // 2, 3, 2.
            EXPECT_EQ(
                std::vector<uint8_t>(pdu.begin(), pdu.begin() + 5),
                (std::vector<uint8_t>{0x46, 6, static_cast<uint8_t>(page), static_cast<uint8_t>(pages), n}));
            EXPECT_EQ(pdu[5], static_cast<uint8_t>(page * 64 + 1));  // the page's first byte
        }
    }
}

TEST(DeviceUploadMgr, RefusesWhatThePageNumbersCannotCarryAndKeepsThePreviousProgram) {
    DeviceUploadMgr uploader;
    int32_t pages = -1;
    // The page total travels in one byte, which makes 255 full pages, 16320 bytes, the largest
    // program that fits; one more byte needs page 256.
    std::unique_ptr<HwProgBuf> fits = Image(255 * 64);
    ASSERT_EQ(uploader.Prepare(7, fits.get(), &pages).code, kRTDone);
    EXPECT_EQ(pages, 255);
    std::unique_ptr<HwProgBuf> tooBig = Image(255 * 64 + 1);
    const StatusText refused = uploader.Prepare(9, tooBig.get(), &pages);
    EXPECT_EQ(refused.code, kRTNotFound);
    EXPECT_STREQ(
        refused.text,
        "The program image of 16321 bytes needs 256 pages; a device takes at most 255 pages (16320 bytes). "
        "Nothing was sent.");
    // A refusal resets the count to 0, replacing the 255 of the successful call, so a caller
    // looping over it sends nothing.
    EXPECT_EQ(pages, 0);
    EXPECT_EQ(uploader.Prepare(9, nullptr, &pages).code, kRTNotFound);
    // Both refused calls named address 9; the 7 shows they left the earlier preparation in place.
    EXPECT_EQ(uploader.Address(), 7);
}

TEST(DeviceUploadMgr, FinishNeedsAWholeIdentification) {
    NoRequestPause noPause;
    // The two sizes straddle the limit: 49 data bytes after the two-byte reply head are enough, 48
    // are one short.
    for (int dataBytes : {48, 49}) {
        SCOPED_TRACE(dataBytes);
        rttest::ScriptedOvNet net;
        net.Answer(7, [dataBytes](const std::vector<uint8_t>&) {
            std::vector<uint8_t> reply = {0x46, 'C'};
            reply.resize(2 + static_cast<size_t>(dataBytes), 0);
            return reply;
        });
        DeviceUploadMgr uploader;
        std::unique_ptr<HwProgBuf> image = Image(10);
        int32_t pages = 0;
        ASSERT_EQ(uploader.Prepare(7, image.get(), &pages).code, kRTDone);
        // No page was sent before this call: Finish needs a prepared address, and its result here
        // depends on the identification reply alone.
        const StatusText finished = uploader.Finish(&net);
        // An identity cut short answers no request: the transport takes it for a bad frame.
        EXPECT_EQ(finished.code, dataBytes >= 49 ? kRTDone : kRTBadFrame) << finished.text;
        // One request in both cases: a short reply is reported at once and not asked for again.
        ASSERT_EQ(net.Sent().size(), 1u);
        EXPECT_EQ(net.Sent()[0].pdu, (std::vector<uint8_t>{0x46, 3}));
    }
}

}  // namespace
