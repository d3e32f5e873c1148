// The SHP frame reader fed as a TCP socket feeds it: at most BytesNeeded at the write pointer, then Add.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "transports/shp/ShpFrame.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the three words low byte first, whatever the host's byte order. The magic 0x62A0B300
// becomes 00 B3 A0 62.
Bytes Header(uint32_t magic, uint32_t type, uint32_t size) {
    Bytes bytes;
    for (uint32_t v : {magic, type, size})
        for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<uint8_t>(v >> (8 * b)));
    return bytes;
}

// Feeds `bytes` in pieces of the given sizes (the last size repeats); false at the first refused Add.
bool Feed(shpRecieveBuffer* buffer, const Bytes& bytes, std::vector<uint32_t> pieces) {
    size_t at = 0;
    size_t piece = 0;
    while (at < bytes.size()) {
        // Sizes {5, 7, 100} give 5, then 7, then 100 for every later turn. With a 20-byte payload
        // the third turn is cut to 20 by BytesNeeded.
        const uint32_t want = pieces[std::min(piece++, pieces.size() - 1)];
        const uint32_t n =
            std::min<uint32_t>({want, buffer->BytesNeeded(), static_cast<uint32_t>(bytes.size() - at)});
        // Zero here means the buffer wants nothing more while bytes are left over. Without this
        // return the loop would never end.
        if (n == 0) return false;
        // The write pointer is asked for anew on each turn, because a buffer that grows for a
        // large payload may have moved.
        std::memcpy(buffer->WritePointer(), bytes.data() + at, n);
        at += n;
        if (!buffer->Add(n)) return false;
    }
    return true;
}

TEST(ShpFrame, AssemblesFramesWhateverPiecesTheyArriveIn) {
    struct Case {
        const char* what;
        uint32_t type;
        uint32_t size;
        std::vector<uint32_t> pieces;
    };
    const Case cases[] = {
        {"empty payload is complete with its header", 7, 0, {12}},
        {"header in pieces of 5 and 7", 9, 20, {5, 7, 100}},
        {"one byte at a time", 3, 30, {1}},
        {"a frame larger than the first block grows it", 5, 150000, {12, 65536}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        shpRecieveBuffer buffer;
        Bytes frame = Header(kShpMagic, c.type, c.size);
        // The pattern takes 256 steps to repeat, so a piece that lands in the wrong place or goes
        // missing shows up in the comparison.
        for (uint32_t i = 0; i < c.size; ++i) frame.push_back(static_cast<uint8_t>(i * 7));
        ASSERT_TRUE(Feed(&buffer, frame, c.pieces)) << buffer.ErrorText();
        ASSERT_TRUE(buffer.IsComplete());
        EXPECT_EQ(buffer.Type(), c.type);
        ASSERT_EQ(buffer.PayloadSize(), c.size);
        EXPECT_EQ(Bytes(buffer.Payload(), buffer.Payload() + c.size), Bytes(frame.begin() + 12, frame.end()));
        EXPECT_GE(buffer.Capacity(), c.size);
        // Zero is also what tells a feeding loop to stop, so bytes of the next frame are not read
        // into this one.
        EXPECT_EQ(buffer.BytesNeeded(), 0u);
    }
}

// The size is read as a signed number, which is why 0x80000000 shows up as -2147483648 in the
// text. Either way the header alone completes the frame: its type is replaced by the error type
// and its payload by the text.
TEST(ShpFrame, AnOversizedOrNegativeSizeBecomesAnErrorFrame) {
    const struct {
        uint32_t size;
        const char* text;
    } cases[] = {{40000001, "Error SHP packet size=40000001"},
                 {0x80000000u, "Error SHP packet size=-2147483648"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        shpRecieveBuffer buffer;
        ASSERT_TRUE(Feed(&buffer, Header(kShpMagic, 44, c.size), {12}));
        ASSERT_TRUE(buffer.IsComplete());
        EXPECT_EQ(buffer.Type(), kShpTypeError);
        // The payload includes the terminating zero, so a receiver can use it as a C string.
        EXPECT_EQ(buffer.PayloadSize(), std::strlen(c.text) + 1);
        EXPECT_STREQ(reinterpret_cast<const char*>(buffer.Payload()), c.text);
        EXPECT_EQ(buffer.Capacity(), kShpInitialCapacity) << "nothing was allocated for it";
    }
    shpRecieveBuffer largest;
    // The limit is inclusive: one byte less than the refused 40000001 leaves the reader waiting
    // for the payload.
    ASSERT_TRUE(Feed(&largest, Header(kShpMagic, 44, kShpMaxPayload), {12}));
    EXPECT_EQ(largest.State(), shpRecieveBuffer::kPayloadPending) << "40000000 is still a frame";
}

TEST(ShpFrame, RefusesAnotherMagicAndBytesBeyondTheFrame) {
    shpRecieveBuffer buffer;
    // Differs from the right magic in its lowest byte alone, 01 in place of 00, so all four bytes
    // have to be compared.
    EXPECT_FALSE(Feed(&buffer, Header(0x62A0B301u, 1, 0), {12}));
    EXPECT_STREQ(buffer.ErrorText(), "Bad SHP packet start word.");

    // Reset makes a buffer usable again after a refusal, without building a new one.
    buffer.Reset();
    ASSERT_TRUE(Feed(&buffer, Header(kShpMagic, 1, 0), {12}));
    // Add takes just a count, and the bytes are expected at the write pointer beforehand. A count
    // of 1 is enough to be refused once the frame is complete.
    EXPECT_FALSE(buffer.Add(1));
    EXPECT_STREQ(buffer.ErrorText(), "Attempt to add data to completed buffer.");

    buffer.Reset();
    ASSERT_TRUE(Feed(&buffer, Header(kShpMagic, 1, 4), {12}));
    EXPECT_FALSE(buffer.Add(5)) << "more than the frame holds";
}

TEST(ShpFrame, BuildsTheHeaderInFrontOfThePayload) {
    // The keep-alive reply. Its magic is 0x62A0B300, as in every frame header.
    const Bytes expected = {0x00, 0xB3, 0xA0, 0x62, 0x0C, 0x00, 0x00, 0x00,
                            0x04, 0x00, 0x00, 0x00, 0x4B, 0x41, 0x52, 0x00};
    // The size of 4 counts the terminating zero after "KAR", and the type shows up as 0C in the
    // fifth byte.
    EXPECT_EQ(BuildShpFrame(kShpTypeKeepAliveReply, 4, "KAR", 4), expected);
}

}  // namespace
