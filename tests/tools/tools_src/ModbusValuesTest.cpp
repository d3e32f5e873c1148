// The Modbus value functions, the Modbus TCP receive buffer and stored Modbus TCP results.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tools/tools_src/RecordStream.h"
#include "transports/modbus/ModbusValues.h"
#include "transports/modbus_tcp/ModbusTcp.h"

namespace {

// A scaled value that falls outside a signed 16-bit register is clamped to its end instead of
// wrapping: 100 x 1000 = 100000 gives 32767, and -40 x 1000 = -40000 gives -32768.
TEST(ModbusValues, ScaledRegistersRoundHalfAwayFromZeroAndSaturate) {
    struct Case {
        float value, scale;
        int32_t raw;
    };
    // The pair 2.5 and -2.5 tells rounding away from zero (3, -3) from rounding to even (2, -2)
    // and from adding a half and flooring (3, -2). 21.54 x 10 = 215.4 goes down to 215, and
    // 32766.4 stays just below the clamp.
    for (const Case& c :
         {Case{2.5f, 1, 3}, Case{-2.5f, 1, -3}, Case{100.0f, 1000, 32767}, Case{-40.0f, 1000, -32768},
          Case{21.54f, 10, 215}, Case{-0.4f, 1, 0}, Case{32766.4f, 1, 32766}, Case{0, 1, 0}}) {
        EXPECT_EQ(ScaleToRegister(c.value, c.scale), c.raw) << c.value << " x " << c.scale;
    }
    // The way back divides by the scale, 215 / 10 = 21.5, so the digit lost to rounding 21.54 does
    // not return.
    EXPECT_FLOAT_EQ(ScaleFromRegister(10, 215), 21.5f);
}

TEST(ModbusValues, NamesAndFields) {
    EXPECT_STREQ(ModbusFunctionName(3), "READ_HOLDING_REG");
    EXPECT_STREQ(ModbusFunctionName(7), "Undefined Function 07");
    // Codes 7 and 15 get a text with their two-digit number, while 17, one past the named 16,
    // falls to the general text. A code far beyond that, 70, still has a name of its own.
    EXPECT_STREQ(ModbusFunctionName(15), "Undefined Function 15");
    EXPECT_STREQ(ModbusFunctionName(16), "WRITE_MULTIPLE_REG");
    EXPECT_STREQ(ModbusFunctionName(17), "Unknown Function code");
    EXPECT_STREQ(ModbusFunctionName(70), "OVELTA_CMD");
    EXPECT_STREQ(ModbusExceptionName(2), "ILLEGAL DATA ADDRESS");
    EXPECT_STREQ(ModbusExceptionName(11), "No Responce");
    EXPECT_STREQ(ModbusExceptionName(12), "Unknown Exception code");

    uint8_t pdu[4] = {0x03, 0x02, 0xFF, 0xFE};
    // A field is an offset into the PDU and words are big-endian: bytes 2 and 3, FF FE, read as
    // 0xFFFE, which is -2 when signed.
    EXPECT_EQ((PduField{2}.GetI16(pdu)), -2);
    EXPECT_EQ((PduField{2}.GetU16(pdu)), 0xFFFE);
    EXPECT_EQ((PduField{1}.GetU8(pdu)), 2);
    // The word at offset 1 overwrites bytes 1 and 2, high byte first, and the next write replaces
    // byte 3. Byte 0 must stay 0x03, which the comparison of all four bytes proves.
    PduField{1}.PutU16(0x1234, pdu);
    PduField{3}.PutU8(9, pdu);
    EXPECT_EQ(std::vector<uint8_t>(pdu, pdu + 4), (std::vector<uint8_t>{0x03, 0x12, 0x34, 9}));
}

// Feeds `bytes` in pieces of `piece` as a socket would; the buffer's answer to the last Add.
bool Feed(ModbusRecieveBuffer& buffer, const std::vector<uint8_t>& bytes, size_t piece) {
    size_t at = 0;
    while (at < bytes.size() && !buffer.IsComplete()) {
        // BytesNeeded caps the piece, so one copy never runs past the stage being filled. With
        // pieces of 64 the 11-byte frame still arrives as 7 header bytes and then 4.
        const size_t n = std::min<size_t>({piece, bytes.size() - at, buffer.BytesNeeded()});
        std::memcpy(buffer.WritePointer(), bytes.data() + at, n);
        at += n;
        // Stopping at the first refusal leaves the buffer's ErrorText for the caller to check.
        if (!buffer.Add(static_cast<uint32_t>(n))) return false;
    }
    // Running out of bytes is also a true answer, so callers test IsComplete separately.
    return true;
}

TEST(ModbusRecieveBuffer, AssemblesAFrameFromAnyPieces) {
    // The length word 5 counts the unit id 7 and the PDU behind it, so the PDU has 4 bytes and its
    // last one, Pdu()[3], is 0x2A.
    const std::vector<uint8_t> frame = {0x12, 0x34, 0, 0, 0, 5, 7, 0x03, 0x02, 0x00, 0x2A};
    // Pieces of 1 and 3 split the header across several calls, 7 ends exactly on it, and 64 is
    // more than the whole frame.
    for (size_t piece : {1u, 3u, 7u, 64u}) {
        ModbusRecieveBuffer buffer;
        EXPECT_EQ(buffer.BytesNeeded(), 7u);
        ASSERT_TRUE(Feed(buffer, frame, piece)) << buffer.ErrorText();
        ASSERT_TRUE(buffer.IsComplete()) << piece;
        EXPECT_EQ(buffer.BytesNeeded(), 0u);
        EXPECT_EQ(buffer.TransactionId(), 0x1234);
        EXPECT_EQ(buffer.UnitId(), 7);
        EXPECT_EQ(buffer.PduLength(), 4);
        EXPECT_EQ(buffer.Pdu()[3], 0x2A);
        // A complete buffer refuses even an Add of no bytes, and the refusal sets an error text.
        EXPECT_FALSE(buffer.Add(0));
        EXPECT_STREQ(buffer.ErrorText(), "Attempt to add data to completed buffer.");
    }
}

TEST(ModbusRecieveBuffer, RefusesBadHeaders) {
    struct Case {
        std::vector<uint8_t> header;
        const char* text;
    };
    // Bytes 2 and 3 must be zero, and the length in bytes 4 and 5 must lie from 2 to 506. Length 1
    // would cover the unit id alone and leave no PDU; 0x01FB = 507 is one too many.
    for (const Case& c : {Case{{0, 1, 0, 1, 0, 3, 1}, "Bad Modbus header start word."},
                          Case{{0, 1, 0, 0, 0x01, 0xFB, 1}, "Bad Modbus header length=507"},
                          Case{{0, 1, 0, 0, 0xFF, 0xFF, 1}, "Bad Modbus header length=65535"},
                          Case{{0, 1, 0, 0, 0, 0, 1}, "Bad Modbus header length=0"},
                          Case{{0, 1, 0, 0, 0, 1, 1}, "Bad Modbus header length=1"}}) {
        ModbusRecieveBuffer buffer;
        EXPECT_FALSE(Feed(buffer, c.header, 7));
        EXPECT_STREQ(buffer.ErrorText(), c.text);
        EXPECT_FALSE(buffer.IsComplete());
    }
    // The largest frame that fits: length 506, 512 bytes.
    std::vector<uint8_t> largest = {0, 1, 0, 0, 0x01, 0xFA, 1};
    // 6 bytes up to and including the length word plus 506 make 512. The unit id takes one of the
    // 506, which leaves the PDU 505.
    largest.resize(512, 0x55);
    ModbusRecieveBuffer buffer;
    ASSERT_TRUE(Feed(buffer, largest, 100));
    EXPECT_TRUE(buffer.IsComplete());
    EXPECT_EQ(buffer.PduLength(), 505);
}

// A record {u32 n, n bytes} as a stored result holds it.
std::vector<uint8_t> StoredResult(const std::vector<uint8_t>& frame) {
    std::vector<uint8_t> record(12 + 4 + frame.size());
    // The third header word is the length of what follows the 12 header bytes: the 4-byte count
    // and the frame.
    const uint32_t header[3] = {1, 1, static_cast<uint32_t>(4 + frame.size())};
    std::memcpy(record.data(), header, 12);
    const uint32_t n = static_cast<uint32_t>(frame.size());
    std::memcpy(record.data() + 12, &n, 4);
    // An empty vector may give a null data pointer, which memcpy must not be handed even for zero
    // bytes.
    if (!frame.empty()) std::memcpy(record.data() + 16, frame.data(), frame.size());
    return record;
}

TEST(ReadMBResult, GivesTheStoredFrameOrTheStoredTimeOut) {
    struct Case {
        std::vector<uint8_t> frame;
        int32_t status;
        const char* text;
    };
    // The first frame is whole: length 3 plus 6 bytes before the unit id makes its 9 bytes. No
    // bytes at all stand for a time-out. The last frame claims length 9, so 15 bytes, but holds 9.
    for (const Case& c :
         {Case{{0, 9, 0, 0, 0, 3, 2, 0x06, 0x01}, kMBComplete, ""}, Case{{}, kMBTimeout, "TimeOut"},
          Case{{0, 9, 0, 0, 0, 9, 2, 0x06, 0x01}, kMBError, "Damaged stored Modbus TCP frame"}}) {
        std::vector<uint8_t> outer(12);
        const std::vector<uint8_t> inner = StoredResult(c.frame);
        // The result is nested in an outer record because ReadMBResult is given a reader opened on
        // the parent and finds the result's record inside it.
        const uint32_t header[3] = {2, 1, static_cast<uint32_t>(inner.size())};
        std::memcpy(outer.data(), header, 12);
        outer.insert(outer.end(), inner.begin(), inner.end());
        pStreamReader reader;
        ASSERT_TRUE(reader.OpenBytes(outer.data(), outer.size()));
        std::unique_ptr<MBResult> result(ReadMBResult(&reader));
        EXPECT_EQ(result->Status(), c.status);
        EXPECT_STREQ(result->ErrorText(), c.text);
        if (c.status == kMBComplete) {
            EXPECT_EQ(result->TransactionId(), 9);
            EXPECT_EQ(result->UnitId(), 2);
            EXPECT_EQ(result->PduLength(), 2);
            EXPECT_EQ(result->FrameLength(), 9);
        }
    }
}

}  // namespace
