// The device protocol's request frames, reply checks and decoding, against a scripted transport.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "device_access/DeviceProtocol.h"
#include "tests/device_access/DeviceClockFields.h"
#include "tests/support/net/ScriptedNet.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The replaced pause is a free function with no object to write to, so the requested lengths land
// in this namespace-level vector. It outlives a single test, and SetUp therefore empties it before
// use.
std::vector<int32_t> g_pauses;
void RecordPause(int32_t ms) {
    g_pauses.push_back(ms);
}

// Fixture for the tests that send requests: ScriptedNet holds the prepared replies and the frames
// sent, while RecordPause stands in for the pause between requests, so no test really waits.
class DeviceProtocolTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_pauses.clear();
        // The pause function is shared state outside the fixture. The former one is kept so that
        // TearDown can put it back; without that, later tests in the same process would go on
        // recording instead of pausing.
        previous_ = SetDeviceRequestPause(RecordPause);
    }
    void TearDown() override { SetDeviceRequestPause(previous_); }

    ScriptedNet net_;
    DeviceRequestPauseFn previous_ = nullptr;
};

// The rows pin the order of the checks. Length comes first, then the gateway's 0x0B, which gives
// the same text behind 0x46 and 0xC6, then the exception form, then the function code. The reply
// code stays 0 for the first two kinds but is reported for the others, even in a failed reply.
// Data length is the PDU length less the two leading bytes: 5 bytes give 3.
TEST(ParseOVRsp, ChecksInOrder) {
    const struct {
        Bytes pdu;
        bool ok;
        uint8_t code;
        int32_t dataLength;
        const char* text;
    } cases[] = {
        {{0x46}, false, 0, 0, "Rsp len(1), too short."},
        {{0x46, 0x0B}, false, 0, 0, "Gateway exception(0x0B), Receive timeout"},
        {{0xC6, 0x0B}, false, 0, 0, "Gateway exception(0x0B), Receive timeout"},
        {{0xC6, 0x02}, false, 0x02, 0, "Exception Response(02)  len=2"},
        {{0x03, 0x41, 0x00}, false, 0x41, 1, "Wrong OV Rsp code(0341) len=3"},
        {{0x46, 'C', 1, 2, 3}, true, 'C', 3, ""},
    };
    for (const auto& c : cases) {
        ModbusRspOVImpl rsp = ParseOVRsp(c.pdu.data(), static_cast<int32_t>(c.pdu.size()));
        EXPECT_EQ(rsp.IsOk(), c.ok) << c.text;
        EXPECT_EQ(rsp.RspCode(), c.code) << c.text;
        EXPECT_EQ(rsp.DataLength(), c.dataLength) << c.text;
        EXPECT_STREQ(rsp.ErrorText(), c.text);
    }
    // A null pointer with a negative length must be answered from the length alone, before a byte
    // is read, and the text shows the length with its sign.
    EXPECT_STREQ(ParseOVRsp(nullptr, -3).ErrorText(), "Rsp len(-3), too short.");
}

// An acknowledgement carries its answer in the reply code: 0x41 is done, 0x42 is a refusal, and
// another code such as 0x43 is reported in hex. Among the transport failures only a bad frame puts
// "error:" after the operation name and gets 101010; the others join name and text with a space.
TEST(CheckOVAck, AnswersByReplyCodeAndTransportStatus) {
    const struct {
        int32_t status;
        Bytes pdu;
        uint32_t code;
        const char* text;
    } cases[] = {
        {kMBComplete, {0x46, 0x41}, 101001, ""},
        {kMBComplete, {0x46, 0x42}, 101004, "Device Reset not accepted"},
        {kMBComplete, {0x46, 0x43}, 101004, "Device Reset not acknowledged  rsp code=(43)"},
        {kMBComplete, {0xC6, 0x02}, 101004, "Device Reset error:Exception Response(02)  len=2"},
        {kMBBadFrame, {}, 101010, "Device Reset error:COMM RX error (CRC does not match)"},
        {kMBNotSent, {}, 101004, "Device Reset COMM RX error (CRC does not match)"},
        {kMBTimeout, {}, 101004, "Device Reset COMM RX error (CRC does not match)"},
        {kMBLineBusy, {}, 101008, "Device Reset COMM RX error (CRC does not match)"},
        {kMBOtherMaster, {}, 101008, "Device Reset COMM RX error (CRC does not match)"},
    };
    for (const auto& c : cases) {
        ScriptedResult reply(c.pdu);
        MBResultError failure(c.status, "COMM RX error (CRC does not match)");
        // Both result objects exist in each round and the status picks the one to check. The cast
        // gives the two branches of the conditional a common type, as they point to different
        // classes.
        MBResult* result = c.status == kMBComplete ? static_cast<MBResult*>(&reply) : &failure;
        StatusText status = CheckOVAck(result, "Device Reset");
        EXPECT_EQ(status.code, c.code) << c.text;
        EXPECT_STREQ(status.text, c.text);
    }
}

// Differs from the acknowledgement check in two ways: a request that was not sent gives 101009
// instead of 101004, and transport texts follow "error:" throughout. Of a complete reply the code
// is judged before the length, and the length is a minimum number of data bytes.
TEST(CheckOVRsp, MapsTransportStatusesCodesAndLengths) {
    const struct {
        int32_t status;
        Bytes pdu;
        uint32_t code;
        const char* text;
    } cases[] = {
        {kMBNotSent, {}, 101009, "Ident Scan error:lost"},
        {kMBBadFrame, {}, 101010, "Ident Scan error:lost"},
        {kMBTimeout, {}, 101004, "Ident Scan error:lost"},
        {kMBError, {}, 101004, "Ident Scan error:lost"},
        {kMBLineBusy, {}, 101008, "Ident Scan error:lost"},
        {kMBOtherMaster, {}, 101008, "Ident Scan error:lost"},
        {kMBComplete, {0x46, 0x0B}, 101004, "Ident Scan error:Gateway exception(0x0B), Receive timeout"},
        {kMBComplete, {0x46, 'D', 0, 0, 0, 0}, 101004, "Unexpected rsp code(44) for Ident Scan"},
        {kMBComplete, {0x46, 'C', 0, 0, 0}, 101004, "Unexpected rsp length(3) for Ident Scan"},
        {kMBComplete, {0x46, 'C', 0, 0, 0, 0}, 101001, ""},
    };
    for (const auto& c : cases) {
        ScriptedResult reply(c.pdu);
        MBResultError failure(c.status, "lost");
        MBResult* result = c.status == kMBComplete ? static_cast<MBResult*>(&reply) : &failure;
        // With 'C' and 4 asked for, a 'D' reply with 4 data bytes fails on its code, a 'C' reply
        // with 3 fails on its length, and a 'C' reply with 4 passes.
        StatusText status = CheckOVRsp(result, "Ident Scan", 'C', 4);
        EXPECT_EQ(status.code, c.code) << c.text;
        EXPECT_STREQ(status.text, c.text);
    }
}

// What went wrong, without the operation's name, for every form of failure text the checks make, with
// a device's refusal in words wherever the text carries one.
TEST(FailureCause, LeavesOutTheOperationNameAndSaysRefusalsInWords) {
    // Codes are read as hex and exceptions told in decimal, so 0b becomes exception 11 and ff 255,
    // while zz is no hex number and its text stays whole. A text that only resembles a known form,
    // such as "length(3) of 5", is also left alone. In the page upload row just the refusal in the
    // middle is replaced; what stands before and after it is kept.
    const struct {
        const char* text;
        const char* cause;
    } cases[] = {
        {"Ident Scan error:COMM Receive timeout after(500ms).", "COMM Receive timeout after(500ms)."},
        {"DevWriteRTC TCPIP Network Time-out", "TCPIP Network Time-out"},
        {"DevWriteRTC not accepted", "the device did not accept it"},
        {"Device Reset not acknowledged  rsp code=(43)",
         "the device answered with an unexpected reply code 0x43"},
        {"Unexpected rsp code(4a) for DevScan", "the device answered with an unexpected reply code 0x4A"},
        {"Unexpected rsp code(42) for Ident Scan", "the device answered with an unexpected reply code 0x42"},
        {"Unexpected rsp length(3) for DevScan2", "the device's reply is too short (3 data bytes)"},
        {"Unexpected rsp length(3) of 5", "Unexpected rsp length(3) of 5"},
        {"DevScan2 error:Gateway exception(0x0B), Receive timeout",
         "Gateway exception(0x0B), Receive timeout"},
        {"Clear NV error:Exception Response(02)  len=2",
         "the device refused: illegal data address (exception 2)"},
        {"DevReadRTC error:Exception Response(01)  len=2",
         "the device refused: illegal function (exception 1)"},
        {"Exception Response(06)  len=2", "the device refused: device busy (exception 6)"},
        {"Exception Response(0b)  len=2",
         "the device refused: no answer from the device behind the gateway (exception 11)"},
        {"Exception Response(07)  len=2", "the device refused: unknown exception (exception 7)"},
        {"Exception Response(ff)  len=2", "the device refused: unknown exception (exception 255)"},
        {"Error:Program Upload error:Exception Response(04)  len=2, Sending OV Program Page 2 of 15",
         "Error:Program Upload error:the device refused: device failure (exception 4), Sending OV Program "
         "Page 2 "
         "of 15"},
        {"MB Read error: COMM Receive timeout after(500ms).", "COMM Receive timeout after(500ms)."},
        {"MB Read response error: ExceptionCode:2", "the device refused: illegal data address (exception 2)"},
        {"Exception Response(zz)  len=2", "Exception Response(zz)  len=2"},
        {"Cannot fill scan buffer of requested size", "Cannot fill scan buffer of requested size"},
        {"Ident Scan", "Ident Scan"},
    };
    // The code is the same for every row, so the cause can come from the text alone. Passing the
    // text through "%s" keeps it from being read as a format.
    for (const auto& c : cases) EXPECT_EQ(FailureCause(StatusText(kRTDeviceReply, "%s", c.text)), c.cause);
}

TEST_F(DeviceProtocolTest, EveryRequestSendsItsPduWithItsTimeOutAfterThePause) {
    // The clock frame carries these fields in BCD from seconds up to year: 09 07 14 05 02 03 24,
    // with 2024 cut to its last two digits. The DevReadRTC row gets a pointer to this same
    // variable before the DevWriteRTC row sends it, so the expected bytes also depend on that read
    // leaving it unchanged.
    SYSTEMTIME when{};
    when.wYear = 2024;
    when.wMonth = 3;
    when.wDay = 5;
    when.wDayOfWeek = 2;
    when.wHour = 14;
    when.wMinute = 7;
    when.wSecond = 9;
    const uint8_t page[3] = {0xAA, 0xBB, 0xCC};
    DevIdent ident;
    uint8_t version = 0, type = 0, buffer[16] = {};
    int32_t value = 0;
    // Multi-byte values go out low byte first: 0x12345678 is sent as 78 56 34 12. An upload frame
    // holds page, page count and byte count ahead of the data. Pages count from 0, so page 4 of 5
    // is the last one and waits 3500 ms where page 3 waits 1500. DevScan2 adds its index to 19,
    // which makes index 3 sub-command 22. An address change goes to the old address with the new
    // one as data.
    const struct {
        std::function<StatusText()> request;
        Bytes pdu;
        int32_t timeoutMs;
    } cases[] = {
        {[&] { return IdentScan(&net_, 7, &ident); }, {0x46, 3}, 0},
        {[&] { return DevScan(&net_, 7, buffer, 4, 0); }, {0x46, 4}, 500},
        {[&] { return SetValue(&net_, 7, 9, 0x12345678); }, {0x46, 5, 9, 0x78, 0x56, 0x34, 0x12}, 0},
        {[&] { return ProgramUpload(&net_, 7, page, 3, 3, 5); }, {0x46, 6, 3, 5, 3, 0xAA, 0xBB, 0xCC}, 1500},
        {[&] { return ProgramUpload(&net_, 7, page, 3, 4, 5); }, {0x46, 6, 4, 5, 3, 0xAA, 0xBB, 0xCC}, 3500},
        {[&] { return DeviceReset(&net_, 7); }, {0x46, 8}, 0},
        {[&] { return PreConfig(&net_, 7, &version, &type); }, {0x46, 10}, 0},
        {[&] { return AddressChange(&net_, {.from = 7, .to = 12}); }, {0x46, 11, 12}, 0},
        {[&] { return DevReadRTC(&net_, 7, &when); }, {0x46, 16}, 0},
        {[&] { return DevWriteRTC(&net_, 7, when); },
         {0x46, 0x11, 0x09, 0x07, 0x14, 0x05, 0x02, 0x03, 0x24},
         0},
        {[&] { return DevScan2(&net_, 7, 3, buffer, 4); }, {0x46, 22}, 0},
        {[&] { return ScanManualOverride(&net_, 7, buffer, 16, 4); }, {0x46, 34}, 0},
        {[&] { return ClearNV(&net_, 7); }, {0x46, 35}, 0},
        {[&] { return MBRead(&net_, 7, &value); }, {0x03, 0x00, 0x0F, 0x00, 0x01}, 0},
    };
    for (const auto& c : cases) {
        // Both logs are emptied for each row, because the checks below expect exactly one frame
        // and one pause from the request. Its status is ignored, as no reply was scripted.
        net_.sent.clear();
        g_pauses.clear();
        c.request();
        ASSERT_EQ(net_.sent.size(), 1u);
        EXPECT_EQ(net_.sent[0].address, 7);
        EXPECT_EQ(net_.sent[0].pdu, c.pdu);
        EXPECT_EQ(net_.sent[0].timeoutMs, c.timeoutMs);
        // The braces make a vector with the single element 20, not twenty zeros: one pause of 20
        // ms for one request.
        EXPECT_EQ(g_pauses, std::vector<int32_t>{20});
    }
}

// A request that others' traffic kept off the line never reached the device: it answers busy (101008),
// which charges no device, whether its check wants an acknowledgement or a reply.
TEST_F(DeviceProtocolTest, ARequestTheBusyLineKeptBackAnswersBusy) {
    // An all-zero time has no valid month or day, yet the DevWriteRTC row still gets the
    // transport's answer: the request does not judge the date before sending.
    SYSTEMTIME when{};
    const uint8_t page[1] = {0xAA};
    DevIdent ident;
    uint8_t version = 0, type = 0, buffer[16] = {};
    // The texts show which check a request uses. Those that wait for an acknowledgement put the
    // transport's text right after their name, those that read data put " error:" between. The
    // code is the same for both, so a caller need not tell them apart.
    const struct {
        std::function<StatusText()> request;
        const char* text;
    } cases[] = {
        {[&] { return SetValue(&net_, 7, 9, 1); }, "Set value RS485 line is busy"},
        {[&] { return ProgramUpload(&net_, 7, page, 1, 0, 2); }, "Program Upload RS485 line is busy"},
        {[&] { return DeviceReset(&net_, 7); }, "Device Reset RS485 line is busy"},
        {[&] { return AddressChange(&net_, {.from = 7, .to = 12}); }, "Address Change RS485 line is busy"},
        {[&] { return DevWriteRTC(&net_, 7, when); }, "DevWriteRTC RS485 line is busy"},
        {[&] { return ClearNV(&net_, 7); }, "Clear NV RS485 line is busy"},
        {[&] { return IdentScan(&net_, 7, &ident); }, "Ident Scan error:RS485 line is busy"},
        {[&] { return DevScan(&net_, 7, buffer, 4, 0); }, "DevScan error:RS485 line is busy"},
        {[&] { return PreConfig(&net_, 7, &version, &type); }, "PreConfig error:RS485 line is busy"},
    };
    for (const auto& c : cases) {
        net_.Fail(kMBLineBusy, "RS485 line is busy");
        const StatusText status = c.request();
        EXPECT_EQ(status.code, kRTBusy) << c.text;
        EXPECT_STREQ(status.text, c.text);
    }
}

// The type is the sum of data bytes 0, 2 and 3, and byte 4 is the version: 0x10 + 0x20 + 0x17 =
// 0x47. A sum of 0x48 counts only from the newer version: with version 11 it becomes 0xFF, with
// version 12 it stands. The 0x7F row shows that larger sums are not cut off for an old version.
TEST_F(DeviceProtocolTest, PreConfigTypeRule) {
    const struct {
        Bytes data;
        uint8_t version;
        uint8_t type;
    } cases[] = {
        {{0x10, 0x00, 0x20, 0x17, 0x0B}, 11, 0x47},
        {{0x10, 0x00, 0x20, 0x18, 0x0B}, 11, 0xFF},
        {{0x10, 0x00, 0x20, 0x18, 0x0C}, 12, 0x48},
        {{0x7F, 0x00, 0x00, 0x00, 0x03}, 3, 0x7F},
    };
    for (const auto& c : cases) {
        Bytes reply = {0x46, 'E'};
        reply.insert(reply.end(), c.data.begin(), c.data.end());
        net_.Reply(reply);
        uint8_t version = 0, type = 0;
        StatusText status = PreConfig(&net_, 1, &version, &type);
        EXPECT_EQ(status.code, 101001u);
        EXPECT_EQ(version, c.version);
        EXPECT_EQ(type, c.type);
    }
    // The run-times' record form reads the same reply.
    net_.Reply({0x46, 'E', 0x10, 0x33, 0x20, 0x17, 0x0B, 0x61});
    StatusText status;
    // The reply has one byte after the version for three reserved places. The nines show that the
    // place after it is set to 0 and not left as it was. Byte 1, 0x33, comes out as the second
    // value and has no part in the type, which is still 0x47.
    uint8_t version = 0, second = 0, type = 0, reserved[3] = {9, 9, 9};
    PreConfig(&status, &net_, 1, &version, &second, &type, reserved, 3);
    EXPECT_EQ(status.code, 101001u);
    EXPECT_EQ(version, 11);
    EXPECT_EQ(second, 0x33);
    EXPECT_EQ(type, 0x47);
    EXPECT_EQ(reserved[0], 0x61);
    EXPECT_EQ(reserved[1], 0);
    // Too few data bytes leave the outputs as they were: such a reply answers no request.
    net_.Reply({0x46, 'E', 1, 2, 3, 4});
    // 77 is a value the reply cannot produce, so finding it afterwards proves that the output was
    // not written. The failure arrives as a transport result with the bad-frame code 101010, not
    // as PreConfig's own complaint about the length.
    version = 77;
    status = PreConfig(&net_, 1, &version, &type);
    EXPECT_EQ(status.code, 101010u);
    EXPECT_STREQ(
        status.text,
        "PreConfig error:script: the reply does not answer the request (reply code 45 with 4 data bytes "
        "for sub-command 10)");
    EXPECT_EQ(version, 77);
}

TEST_F(DeviceProtocolTest, IdentityDecodesWhatTheReplyHolds) {
    // The data is laid out as a 4-byte serial number, low byte first, four single bytes, the
    // 8-byte program id, also low byte first, then texts of 16, 16 and 8 characters, the flag and
    // the last byte: 58 data bytes in all.
    Bytes full = {0x46, 'C',  0x04, 0x03, 0x02, 0x01, 27,   5,    14,
                  3,    0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    // The byte 0xFF inside a name is decoded as '-', hence "BOIL-R". It is written as 0xFF - 256,
    // that is -1, because 0xFF itself does not fit a signed char in a braced list.
    const char name[16] = {'B', 'O', 'I', 'L', 0xFF - 256, 'R', 0};
    full.insert(full.end(), name, name + 16);
    full.resize(2 + 48, 'x');  // second text: 16 characters without a terminator
    const char third[8] = {'T', 'H', 'R', 'E', 'E', 'L', 'O', 'N'};
    full.insert(full.end(), third, third + 8);
    full.push_back(9);  // flag
    full.push_back(0x42);
    net_.Reply(full);
    DevIdent ident;
    ASSERT_EQ(IdentScan(&net_, 1, &ident).code, 101001u);
    EXPECT_EQ(ident.serialNumber, 0x01020304u);
    EXPECT_EQ(ident.hardwareCode, 27);
    EXPECT_EQ(ident.hardwareByte2, 5);
    EXPECT_EQ(ident.versionMinor, 14);
    EXPECT_EQ(ident.versionMajor, 3);
    EXPECT_EQ(ident.programId, 0x1122334455667788);
    EXPECT_STREQ(ident.programName, "BOIL-R");
    // A text that fills its field gives up its last character to the terminator: 16 characters
    // become 15, and the 8 of the third text become "THREELO".
    EXPECT_EQ(std::string(ident.secondText), std::string(15, 'x'));
    EXPECT_STREQ(ident.thirdText, "THREELO");
    // A flag byte other than zero is reduced to 1, here from 9.
    EXPECT_EQ(ident.flag, 1);
    EXPECT_EQ(ident.lastByte, 0x42);

    // 49 data bytes: the texts stop where the reply stops, flag and last byte keep their defaults.
    Bytes shortReply(full.begin(), full.begin() + 2 + 49);
    net_.Reply(shortReply);
    // The structure still holds the full reply's values, so the defaults below show that IdentScan
    // sets anew what a shorter reply lacks, rather than leaving an earlier device's data in place.
    ASSERT_EQ(IdentScan(&net_, 1, &ident).code, 101001u);
    EXPECT_STREQ(ident.thirdText, "T");
    EXPECT_EQ(ident.flag, 0);
    EXPECT_EQ(ident.lastByte, 13);

    // 48 data bytes are one fewer than the shortest identity accepted above. Such a reply must
    // leave the caller's structure alone, which the serial number 5 set beforehand proves.
    net_.Reply(Bytes(full.begin(), full.begin() + 2 + 48));
    DevIdent untouched;
    untouched.serialNumber = 5;
    StatusText status = IdentScan(&net_, 1, &untouched);
    EXPECT_EQ(status.code, 101010u);
    EXPECT_STREQ(status.text,
                 "Ident Scan error:script: the reply does not answer the request (reply code 43 with 48 data "
                 "bytes for sub-command 3)");
    EXPECT_EQ(untouched.serialNumber, 5u);
}

// Builds a reply of the function byte, the given code and a run of data bytes rising by one from a
// start value, so that a test can tell from a byte's value which reply and which place it came
// from.
Bytes Counting(uint8_t code, int count, int from) {
    Bytes reply = {0x46, code};
    for (int i = 0; i < count; ++i) reply.push_back(static_cast<uint8_t>(from + i));
    return reply;
}

TEST_F(DeviceProtocolTest, ScansFillTheBufferFromSeveralReplies) {
    // 10 bytes asked, head 3: the first reply of 6 bytes gives the head and one word (bytes 3..5 are
    // 3 bytes, no whole word), the rest comes from sub-command 19 in whole words.
    net_.Reply(Counting('D', 6, 0));
    net_.Reply(Counting(70, 4, 100));
    uint8_t buffer[10];
    // 0xEE marks what the scan does not write. Places 3 to 5 keep it, yet the second reply starts
    // at place 6: the position moves on by the first reply's full length, including the bytes that
    // were not copied.
    std::memset(buffer, 0xEE, sizeof buffer);
    StatusText status = DevScan(&net_, 1, buffer, 10, 3);
    EXPECT_EQ(status.code, 101001u) << status.text;
    EXPECT_EQ(Bytes(buffer, buffer + 10), (Bytes{0, 1, 2, 0xEE, 0xEE, 0xEE, 100, 101, 102, 103}));
    ASSERT_EQ(net_.sent.size(), 2u);
    EXPECT_EQ(net_.sent[1].pdu, (Bytes{0x46, 19}));

    // Empty replies move on through every sub-command up to 29, then the scan gives up.
    net_.sent.clear();
    // Reply codes 70 to 80 answer sub-commands 19 to 29, so eleven empty replies are needed to
    // take the scan from index 0 to its end.
    for (int n = 0; n <= 10; ++n) net_.Reply({0x46, static_cast<uint8_t>(70 + n)});
    status = DevScan2(&net_, 1, 0, buffer, 4);
    EXPECT_EQ(status.code, 101005u);
    EXPECT_STREQ(status.text, "Cannot fill scan buffer of requested size");
    EXPECT_EQ(net_.sent.size(), 11u);
    EXPECT_EQ(net_.sent.back().pdu, (Bytes{0x46, 29}));

    net_.sent.clear();
    // Index 11 would be sub-command 30, beyond the last one, so the scan fails with the same code
    // before anything is sent.
    EXPECT_EQ(DevScan2(&net_, 1, 11, buffer, 4).code, 101005u);
    EXPECT_TRUE(net_.sent.empty());

    // A reply shorter than the head: what it holds is kept and the scan fails.
    net_.Reply(Counting('D', 2, 50));
    status = DevScan(&net_, 1, buffer, 10, 4);
    EXPECT_EQ(status.code, 101004u);
    // The reply held 2 of the 4 head bytes. They are in the buffer although the call failed, so a
    // caller must go by the status and not by the buffer.
    EXPECT_EQ(buffer[0], 50);
}

// A raw scan has no requested size and learns the end from the length of a reply. A first reply of
// 100 bytes ends it while one of 120 does not; in the replies that follow, 116 bytes lead to
// another request and 115 end the scan.
TEST_F(DeviceProtocolTest, RawScanCountsUntilAShortReply) {
    std::vector<uint8_t> buffer(kScanRawSize);
    int32_t total = 0;
    net_.Reply(Counting('D', 100, 0));
    EXPECT_EQ(DevScanRaw(&net_, 1, buffer.data(), &total).code, 101001u);
    EXPECT_EQ(total, 100);
    EXPECT_EQ(net_.sent.size(), 1u);

    net_.sent.clear();
    net_.Reply(Counting('D', 120, 0));
    net_.Reply(Counting(70, 116, 1));
    net_.Reply(Counting(71, 115, 2));
    EXPECT_EQ(DevScanRaw(&net_, 1, buffer.data(), &total).code, 101001u);
    // The total is set afresh and not added to the 100 left from the first scan: 120 + 116 + 115 =
    // 351.
    EXPECT_EQ(total, 120 + 116 + 115);
    EXPECT_EQ(net_.sent.size(), 3u);
    // The replies are joined without gaps: the second starts at 120 and the third at 120 + 116 =
    // 236, each recognised by its own start value.
    EXPECT_EQ(buffer[120], 1);
    EXPECT_EQ(buffer[236], 2);
}

// The two numbers passed are the buffer's size, 8, and the bytes wanted, 4. Of a 6-byte reply only
// 4 are copied, so place 4 stays 0. A 2-byte reply is copied before its length is refused, which
// leaves 9 and 10 in front of the 3 and 4 from the call before.
TEST_F(DeviceProtocolTest, ManualOverrideCopiesWhatIsAskedAndTheReplyHolds) {
    uint8_t buffer[8] = {};
    net_.Reply(Counting('S', 6, 1));
    EXPECT_EQ(ScanManualOverride(&net_, 1, buffer, 8, 4).code, 101001u);
    EXPECT_EQ(Bytes(buffer, buffer + 5), (Bytes{1, 2, 3, 4, 0}));
    net_.Reply(Counting('S', 2, 9));
    StatusText status = ScanManualOverride(&net_, 1, buffer, 8, 4);
    EXPECT_EQ(status.code, 101004u);
    EXPECT_STREQ(status.text, "Unexpected rsp length(2) for ScanManualOverride");
    EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{9, 10, 3, 4}));
}

TEST_F(DeviceProtocolTest, ClockAndRegisterReads) {
    net_.Reply({0x46, 'R', 0x09, 0x07, 0x14, 0x05, 0x02, 0x03, 0x24});
    SYSTEMTIME when{};
    // The reply has no milliseconds, and DevReadRTC leaves that field to the caller. The year
    // comes back as 24, in two digits, so a time that was written with 2024 does not compare equal
    // when read.
    when.wMilliseconds = 321;
    ASSERT_EQ(DevReadRTC(&net_, 1, &when).code, 101001u);
    EXPECT_EQ(DeviceClockFields(when), (std::vector<int>{24, 3, 5, 2, 14, 7}));
    EXPECT_EQ(when.wSecond, 9);
    EXPECT_EQ(when.wMilliseconds, 321);
    net_.Reply({0x46, 'R', 0x09});
    EXPECT_STREQ(
        DevReadRTC(&net_, 1, &when).text,
        "script: the reply does not answer the request (reply code 52 with 1 data bytes for sub-command "
        "16)");
    // Long replies that are no clock leave the time as it was.
    const struct {
        std::vector<uint8_t> reply;
        const char* text;
    } notClocks[] = {
        {{0x46, 'B', 0x33, 0x07, 0x14, 0x05, 0x02, 0x03, 0x24}, "DevReadRTC not accepted"},
        {{0x03, 0x0E, 0x33, 0x07, 0x14, 0x05, 0x02, 0x03, 0x24},
         "script: the reply does not answer the request (function 03 for 46)"},
        {{0x46, 'R', 0x33, 0x07, 0x14, 0x05, 0x02, 0x1A, 0x24}, "DevReadRTC reply byte 7 is not BCD (1A)"},
    };
    for (const auto& c : notClocks) {
        net_.Reply(c.reply);
        StatusText refused = DevReadRTC(&net_, 1, &when);
        EXPECT_EQ(refused.code, 101004u);
        EXPECT_STREQ(refused.text, c.text);
        EXPECT_EQ(when.wSecond, 9);
    }
    // DevReadRTC passes a transport text on without its own name in front, unlike IdentScan or
    // DeviceReset.
    net_.Fail(kMBTimeout, "COMM Receive timeout after(500ms).");
    StatusText status = DevReadRTC(&net_, 1, &when);
    EXPECT_EQ(status.code, 101004u);
    EXPECT_STREQ(status.text, "COMM Receive timeout after(500ms).");

    int32_t value = 0;
    // After the function code and the byte count 2, the register comes high byte first and is
    // taken as a signed 16-bit number: FF FE is -2, not 65534. In the next reply 0x83 is the read
    // function with its top bit set, the Modbus form of an exception.
    net_.Reply({0x03, 0x02, 0xFF, 0xFE});
    EXPECT_EQ(MBRead(&net_, 1, &value).code, 101001u);
    EXPECT_EQ(value, -2);
    net_.Reply({0x83, 0x02});
    EXPECT_STREQ(MBRead(&net_, 1, &value).text, "MB Read response error: ExceptionCode:2");
    net_.Fail(kMBTimeout, "late");
    EXPECT_STREQ(MBRead(&net_, 1, &value).text, "MB Read error: late");
}

// Page, page count and byte count travel in one byte each, where 256 would turn into 0 and -1 into
// 255. The requests therefore refuse such values with 101005 instead of sending a different number
// from the one they were given.
TEST_F(DeviceProtocolTest, ArgumentsThatDoNotFitTheirByteAreRefusedWithoutSending) {
    std::vector<uint8_t> page(256, 1);
    uint8_t scan[64] = {};
    int32_t total = 0;
    const struct {
        const char* what;
        std::function<StatusText()> request;
        const char* text;
    } cases[] = {
        {"256 bytes", [&] { return ProgramUpload(&net_, 1, page.data(), 256, 0, 1); },
         "Program Upload error:page of 256 bytes cannot be sent"},
        {"page 256", [&] { return ProgramUpload(&net_, 1, page.data(), 64, 256, 300); },
         "Program Upload error:page 256 of 300 cannot be sent (0 to 255 each)"},
        {"negative page", [&] { return ProgramUpload(&net_, 1, page.data(), 64, -1, 2); },
         "Program Upload error:page -1 of 2 cannot be sent (0 to 255 each)"},
        {"page count 256", [&] { return ProgramUpload(&net_, 1, page.data(), 64, 0, 256); },
         "Program Upload error:page 0 of 256 cannot be sent (0 to 255 each)"},
        // 19 - 5 is the EEPROM unlock.
        {"scan index -5", [&] { return DevScan2(&net_, 1, -5, scan, sizeof scan); },
         "DevScan2 error:scan index -5 is below 0"},
        {"raw scan index -1", [&] { return DevScanRaw2(&net_, 1, -1, scan, sizeof scan, &total); },
         "DevScan2 error:scan index -1 is below 0"},
        {"new address 0", [&] { return AddressChange(&net_, {.from = 5, .to = 0}); },
         "Address Change error:new address 0 is outside 1 to 247"},
        {"new address 248", [&] { return AddressChange(&net_, {.from = 5, .to = 248}); },
         "Address Change error:new address 248 is outside 1 to 247"},
    };
    for (const auto& c : cases) {
        StatusText status = c.request();
        EXPECT_EQ(status.code, 101005u) << c.what;
        EXPECT_STREQ(status.text, c.text) << c.what;
    }
    EXPECT_TRUE(net_.sent.empty());
    // No pause was asked for either, so the arguments are judged before the request starts its
    // wait.
    EXPECT_TRUE(g_pauses.empty());
}

TEST_F(DeviceProtocolTest, OnlyDeviceAddressesReachTheTransport) {
    DevIdent ident;
    int32_t value = 0;
    // Cut to one byte, 261 would become 5 and reach a real device, and 256 would become 0, the
    // Modbus broadcast address. The full 32-bit value has to be compared for these to be caught.
    for (int32_t address : {0, -1, 248, 256, 261}) {
        const std::string refusal =
            "Device address " + std::to_string(address) + " is outside 1 to 247: nothing was sent";
        StatusText reset = DeviceReset(&net_, address);
        EXPECT_EQ(reset.code, 101004u) << address;
        EXPECT_EQ(std::string(reset.text), "Device Reset " + refusal);
        StatusText ident3 = IdentScan(&net_, address, &ident);
        // The refusal counts as a request that was not sent, which IdentScan reports as 101009,
        // while the acknowledgement check and the register read answer 101004.
        EXPECT_EQ(ident3.code, 101009u) << address;
        EXPECT_EQ(std::string(ident3.text), "Ident Scan error:" + refusal);
        StatusText read = MBRead(&net_, address, &value);
        EXPECT_EQ(read.code, 101004u) << address;
        EXPECT_EQ(std::string(read.text), "MB Read error: " + refusal);
    }
    EXPECT_TRUE(net_.sent.empty());
    // Both ends of the range are valid addresses and must arrive at the transport unchanged.
    for (int32_t address : {1, 247}) {
        net_.Reply({0x46, 'A'});
        EXPECT_EQ(DeviceReset(&net_, address).code, 101001u) << address;
        ASSERT_FALSE(net_.sent.empty());
        EXPECT_EQ(net_.sent.back().address, address);
    }
}

}  // namespace
