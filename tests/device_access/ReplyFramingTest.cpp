// Which reply answers which request, and how a burst from the line is cut into frames.

#include <gtest/gtest.h>

#include <vector>

#include "device_access/ReplyFit.h"
#include "device_access/RtuBurst.h"
#include "device_access/RtuBurstJudge.h"
#include "tests/device_access/OthersRequestShapes.h"
#include "transports/modbus/ModbusCrc16.h"

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kReadOne = {0x03, 0x00, 0x07, 0x00, 0x01};
const Bytes kReadTenCoils = {0x01, 0x00, 0x00, 0x00, 0x0A};
const Bytes kWrite = {0x06, 0x00, 0x0C, 0x00, 0x02};
const Bytes kWriteTwo = {0x10, 0x00, 0x07, 0x00, 0x02, 0x04, 0x12, 0x34, 0x56, 0x78};
const Bytes kIdent = {0x46, 0x03}, kReset = {0x46, 0x08}, kClock = {0x46, 0x10}, kScanPart = {0x46, 19};

Bytes DeviceReply(uint8_t code, size_t data) {
    Bytes pdu = {0x46, code};
    pdu.resize(2 + data, 0x11);
    return pdu;
}

TEST(ReplyFit, AReplyAnswersOnlyWithTheRequestsFunctionAndShape) {
    const struct {
        const char* what;
        Bytes request;
        Bytes reply;
        ReplyFit fit;
    } cases[] = {
        {"read answered", kReadOne, {0x03, 0x02, 0x00, 0x07}, ReplyFit::kAnswers},
        {"read refused", kReadOne, {0x83, 0x02}, ReplyFit::kAnswers},
        {"exception with more bytes", kReadOne, {0x83, 0x02, 0x00}, ReplyFit::kWrongShape},
        {"read of two registers", kReadOne, {0x03, 0x04, 0x00, 0x07, 0x00, 0x08}, ReplyFit::kWrongShape},
        {"byte count beyond the bytes", kReadOne, {0x03, 0x02, 0x00}, ReplyFit::kWrongShape},
        {"input registers for holding", kReadOne, {0x04, 0x02, 0x00, 0x07}, ReplyFit::kOtherFunction},
        {"another function's exception", kReadOne, {0x84, 0x02}, ReplyFit::kOtherFunction},
        {"ten coils in two bytes", kReadTenCoils, {0x01, 0x02, 0xFF, 0x03}, ReplyFit::kAnswers},
        {"ten coils in one byte", kReadTenCoils, {0x01, 0x01, 0xFF}, ReplyFit::kWrongShape},
        {"write echoed", kWrite, kWrite, ReplyFit::kAnswers},
        {"write echoed with another value", kWrite, {0x06, 0x00, 0x0C, 0x00, 0x03}, ReplyFit::kWrongShape},
        {"block write echoed", kWriteTwo, {0x10, 0x00, 0x07, 0x00, 0x02}, ReplyFit::kAnswers},
        {"block write with another count", kWriteTwo, {0x10, 0x00, 0x07, 0x00, 0x03}, ReplyFit::kWrongShape},
        {"identity", kIdent, DeviceReply('C', 49), ReplyFit::kAnswers},
        {"identity cut short", kIdent, DeviceReply('C', 48), ReplyFit::kWrongShape},
        {"scan reply for the identity", kIdent, DeviceReply('D', 120), ReplyFit::kWrongShape},
        {"identity refused", kIdent, DeviceReply('B', 0), ReplyFit::kAnswers},
        {"gateway found nobody", kIdent, DeviceReply(0x0B, 0), ReplyFit::kAnswers},
        {"device-protocol exception", kIdent, {0xC6, 0x02}, ReplyFit::kAnswers},
        {"reset acknowledged", kReset, DeviceReply('A', 0), ReplyFit::kAnswers},
        {"reset with another code", kReset, DeviceReply('Z', 0), ReplyFit::kAnswers},
        {"reset answered with data", kReset, DeviceReply('A', 3), ReplyFit::kWrongShape},
        {"clock of seven bytes", kClock, DeviceReply('R', 7), ReplyFit::kAnswers},
        {"clock of six bytes", kClock, DeviceReply('R', 6), ReplyFit::kWrongShape},
        {"first scan continuation", kScanPart, DeviceReply(70, 40), ReplyFit::kAnswers},
        {"the next continuation's reply", kScanPart, DeviceReply(71, 40), ReplyFit::kWrongShape},
        {"a sub-command of unknown reply", {0x46, 0x63}, DeviceReply('Q', 1), ReplyFit::kAnswers},
        {"empty reply", kReadOne, {}, ReplyFit::kWrongShape},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CheckReplyFit(c.request.data(), static_cast<int32_t>(c.request.size()), c.reply.data(),
                                static_cast<int32_t>(c.reply.size())),
                  c.fit)
            << c.what;
    }
}

TEST(ReplyFit, TheLengthOfAReplyFromItsFirstBytes) {
    const struct {
        Bytes request;
        Bytes head;
        int32_t length;
    } cases[] = {
        {kReadOne, {0x03}, 0}, {kReadOne, {0x03, 0x04}, 6},           {kReadOne, {0x83}, 2},
        {kReadOne, {0x06}, 5},  // another function's reply is sized by its own function
        {kReset, {0x46}, 2},   {kIdent, {0x46}, kReplyLengthUnknown}, {kReadOne, {0x2B}, kReplyLengthUnknown},
        {kReadOne, {}, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReplyPduLength(c.request.data(), static_cast<int32_t>(c.request.size()), c.head.data(),
                                 static_cast<int32_t>(c.head.size())),
                  c.length)
            << ::testing::PrintToString(c.head);
    }
}

Bytes Frame(uint8_t address, const Bytes& pdu) {
    Bytes frame = {address};
    frame.insert(frame.end(), pdu.begin(), pdu.end());
    frame.resize(frame.size() + 2);
    ModbusCrc16::Append(frame.data(), static_cast<int32_t>(frame.size()) - 2);
    return frame;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(RtuBurst, ABurstIsCutIntoItsFramesByStructureAndCrc) {
    const Bytes request = Frame(2, kIdent);
    const Bytes ident1 = Frame(1, DeviceReply('C', 58)), ident2 = Frame(2, DeviceReply('C', 58));
    const Bytes read = Frame(1, {0x03, 0x02, 0x00, 0x07}), refused = Frame(1, {0x83, 0x02});
    Bytes corrupt = ident2;
    corrupt[10] ^= 0x40;
    struct Piece {
        int32_t length;
        bool frame;
    };
    const struct {
        const char* what;
        Bytes burst;
        std::vector<Piece> pieces;
    } cases[] = {
        {"one frame", ident2, {{63, true}}},
        {"two frames of no fixed length", Join({ident1, ident2}), {{63, true}, {63, true}}},
        {"frames of fixed length", Join({read, refused, read}), {{7, true}, {5, true}, {7, true}}},
        {"the request's echo, then the reply", Join({request, ident2}), {{5, true}, {63, true}}},
        {"noise in front", Join({{0xFF, 0x00, 0x46}, ident2}), {{3, false}, {63, true}}},
        {"a frame, then one spoilt", Join({ident1, corrupt}), {{63, true}, {63, false}}},
        {"a spoilt frame, then a good one", Join({corrupt, ident1}), {{63, false}, {63, true}}},
        {"too short for a frame", {0x02, 0x46, 0x43}, {{3, false}}},
        // A good frame stays good with a zero byte after it: where no structure fixes the length, the
        // frame that takes the zero too is the one frame; behind a frame of fixed length it is a stray byte.
        {"a frame of no fixed length, then a zero", Join({ident2, {0x00}}), {{64, true}}},
        {"a refusal, then a zero", Join({refused, {0x00}}), {{5, true}, {1, false}}},
        {"a read reply, then a stray byte", Join({read, {0xFF}}), {{7, true}, {1, false}}},
        {"another master's read request, the reply, a zero",
         Join({Frame(9, {0x03, 0x00, 0x10, 0x00, 0x02}), ident2, {0x00}}),
         {{8, true}, {64, true}}},
        {"another master's register write, then the reply",
         Join({Frame(9, {0x10, 0x00, 0x01, 0x00, 0x02, 0x04, 1, 2, 3, 4}), read}),
         {{13, true}, {7, true}}},
        {"noise on both sides", Join({{0xFF}, read, {0xFF}}), {{1, false}, {7, true}, {1, false}}},
    };
    for (const auto& c : cases) {
        const std::vector<RtuPiece> pieces =
            SplitRtuBurst(c.burst.data(), static_cast<int32_t>(c.burst.size()), request.data(),
                          static_cast<int32_t>(request.size()));
        ASSERT_EQ(pieces.size(), c.pieces.size()) << c.what;
        int32_t at = 0;
        for (size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_EQ(pieces[i].begin, at) << c.what << ", piece " << i;
            EXPECT_EQ(pieces[i].length, c.pieces[i].length) << c.what << ", piece " << i;
            EXPECT_EQ(pieces[i].frame, c.pieces[i].frame) << c.what << ", piece " << i;
            at += pieces[i].length;
        }
    }
}

// A burst ends before the line falls silent only when every frame in it has a length its structure
// fixes and has all of it.
TEST(RtuBurst, ABurstIsWholeOnlyWhenItsFramesAreComplete) {
    const Bytes readRequest = Frame(1, kReadOne), resetRequest = Frame(1, kReset);
    const Bytes read = Frame(1, {0x03, 0x02, 0x00, 0x07});
    Bytes spoilt = read;
    spoilt[3] ^= 0x01;
    const struct {
        const char* what;
        Bytes request;
        Bytes burst;
        bool whole;
    } cases[] = {
        {"a read's reply", readRequest, read, true},
        {"all but its last byte", readRequest, Bytes(read.begin(), read.end() - 1), false},
        {"with a bad CRC", readRequest, spoilt, false},
        {"the echo, then the reply", readRequest, Join({readRequest, read}), true},
        {"the echo, then part of the reply", readRequest, Join({readRequest, {0x01, 0x03}}), false},
        {"an acknowledgement", resetRequest, Frame(1, DeviceReply('A', 0)), true},
        {"a device reply of no fixed length", Frame(1, kIdent), Frame(1, DeviceReply('C', 58)), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RtuBurstIsWhole(c.burst.data(), static_cast<int32_t>(c.burst.size()), c.request.data(),
                                  static_cast<int32_t>(c.request.size())),
                  c.whole)
            << c.what;
    }
}

// The first piece of another master's request, however good a frame it is and whatever answer of ours
// it reads as, never ends the burst by its structure: the rest of the request may follow within the
// Modbus gap.
TEST(RtuBurstJudge, NoPieceOfAnotherMastersRequestEndsTheBurst) {
    const RtuBurstJudge judge;
    int goodPrefixes = 0;
    for (uint8_t device : {1, 4, 247}) {
        for (const others_requests::CutRequest& theirs : others_requests::CutEverywhere(device)) {
            goodPrefixes += theirs.goodPrefix;
            const Bytes piece(theirs.frame.begin(), theirs.frame.begin() + static_cast<long>(theirs.cut));
            for (const Bytes& pdu : others_requests::OurRequests()) {
                const Bytes ours = Frame(device, pdu);
                const RtuBurstJudge::Request request{ours.data(), static_cast<int32_t>(ours.size()), device};
                for (bool awaited : {true, false}) {
                    EXPECT_FALSE(
                        judge.EndsNow(piece.data(), static_cast<int32_t>(piece.size()), request, awaited))
                        << theirs.name << " against " << ::testing::PrintToString(pdu)
                        << (awaited ? "" : ", idle");
                }
            }
        }
    }
    EXPECT_GE(goodPrefixes, 60) << "the table holds first pieces that are good frames";
}

}  // namespace
