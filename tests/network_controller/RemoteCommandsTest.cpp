// Every remote command against the loopback server: the request record byte for byte, and what the
// command makes of the server's reply.

#include <cstring>
#include <functional>
#include <string>

#include "device_access/DeviceProtocol.h"
#include "network_controller/RemoteCommandIds.h"
#include "runtime/ControllerStatus.h"
#include "tests/network_controller/RemoteFixture.h"
#include "tests/support/records/RecordBuilder.h"
#include "transports/modbus/MBResult.h"

namespace {

using testrec::RecordBuilder;
using Build = std::function<void(RecordBuilder&)>;

// The block name is null here and "Temp" in Block(); controller, line and number 7 are the same.
// The table uses these addresses both in the calls and in the expected requests, so a changed
// value here moves both sides together.
PointAddress Device() {
    PointAddress pa;
    pa.Init("Plant", "Line1", 7, nullptr);
    return pa;
}

PointAddress Block() {
    PointAddress pa;
    pa.Init("Plant", "Line1", 7, "Temp");
    return pa;
}

// Record 3004 version 102 written field by field.
void Pa(RecordBuilder& b, const PointAddress& pa) {
    // The order of the calls is the layout on the wire, since the finished record is compared byte
    // for byte with what the server received. The three names take 48 bytes each whatever their
    // length.
    b.Begin(3004, 102).I32(pa.level).Fixed(pa.blockName, 48).I32(pa.blockNumber).I32(pa.deviceAddress);
    b.Fixed(pa.commName, 48).Fixed(pa.controllerName, 48);
    // Stamp 5 goes out before stamp 4. Writing them in plain index order would give other bytes
    // whenever these two stamps differ.
    for (int i : {0, 1, 2, 3, 5, 4}) b.I64(pa.stamps[i]);
    b.End();
}

// What the commands hand back to their caller.
struct Outs {
    // The zeroes here and in the other arrays are part of the checks: an element past the expected
    // count must still be zero after the call, which shows that the command wrote no further.
    uint8_t bytes[16] = {};
    uint8_t* nv = nullptr;
    int32_t n = 0, i[5] = {};
    uint32_t u[2] = {};
    float f[5] = {};
    char text[256] = {};
    // GetFlashLog takes the address of this pointer, while its check reads text. The command
    // therefore has to write into the buffer the pointer leads to; pointing log elsewhere would
    // leave text empty and fail the check.
    char* log = text;
    SYSTEMTIME time;
    RecInfo rec;
    DevIdent ident;
    ControllerStatus status;
    MBResult* mb = nullptr;
    Blob* blob = nullptr;
    std::vector<PointAddress> points;
    // The commands hand over nv, mb and blob for the caller to free: nv as an array, the other two
    // as single objects. log is left alone because it points into this struct. A copy of Outs
    // would free the same pointers twice, so it is passed by reference.
    ~Outs() {
        delete[] nv;
        delete mb;
        delete blob;
    }
};

// One row of the table. The test serves reply, runs call against a connected controller, rebuilds
// the request from id, version and request for comparison, and then lets check look at the outputs
// in Outs.
struct CommandCase {
    const char* name;
    uint32_t id;
    // Version of the request record, which is part of the compared bytes. It differs between
    // commands (112, 113 or 114) and is separate from the version 100 that the test gives the
    // reply record.
    uint32_t version;
    Build request;  // the body after the record header
    Build reply;    // the reply record; null: accepted without data
    std::function<StatusText(ControllerRTRemote&, Outs&)> call;
    std::function<void(const Outs&)> check;
};

// GoogleTest finds this function through the argument's type and prints the case name in failure
// messages; without it the parameter would appear as a dump of its bytes.
void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << c.name;
}

void Nothing(RecordBuilder&) {}
// Has the Build signature, so a row whose request body is just the device address can name it
// directly. Rows with more fields call it first and append theirs.
void DevicePa(RecordBuilder& b) {
    Pa(b, Device());
}
// For commands that return nothing but a status. Their status and request bytes are still compared
// by the test itself.
void NoCheck(const Outs&) {}

std::vector<CommandCase> Cases() {
    // SYSTEMTIME puts the day of the week before the day, so this is Monday 14 December 2026,
    // 20:30:45. The 999 milliseconds have no place in the DevWriteRTC record, and a command that
    // sent them would fail the byte comparison.
    const SYSTEMTIME t{2026, 12, 1, 14, 20, 30, 45, 999};
    // The lambdas below capture dev and t by value because they run long after this function has
    // returned; a reference would dangle.
    const PointAddress dev = Device();
    return {
        {"Ping", kRcPing, 112, Nothing, nullptr, [](auto& c, auto&) { return c.Ping(); }, NoCheck},
        {"ValidatePassword", kRcValidatePassword, 112, [](auto& b) { b.String("pw"); }, nullptr,
         [](auto& c, auto&) { return c.ValidatePassword("pw"); }, NoCheck},
        {"StartRecord", kRcStartRecord, 114, [](auto& b) { b.U64(5).U64(6); }, nullptr,
         [](auto& c, auto&) { return c.StartRecord(5, 6); }, NoCheck},
        {"StopRecord", kRcStopRecord, 114, [](auto& b) { b.U64(7).U64(8); }, nullptr,
         [](auto& c, auto&) { return c.StopRecord(7, 8); }, NoCheck},
        {"SetRecordingRate", kRcSetRecordingRate, 114, [](auto& b) { b.U32(60).U64(1).U64(2); }, nullptr,
         [](auto& c, auto&) { return c.SetRecordingRate(60, 1, 2); }, NoCheck},
        {"SetCloudHistName", kRcSetCloudHistName, 112,
         [](auto& b) { b.String("acct").String("hist").U64(3).U64(4); }, nullptr,
         [](auto& c, auto&) { return c.SetCloudHistName("acct", "hist", 3, 4); }, NoCheck},
        {"GetRecInfo", kRcGetRecInfo, 112, Nothing,
         [](auto& b) {
             // The eight bytes of the stamp all differ, so a wrong byte order or a shifted read
             // shows. The history name is sent with 80 characters, more than the caller's field
             // keeps.
             b.U64(0x1122334455667788ull).U32(30).U8(1).String("acct").String(std::string(80, 'h').c_str());
         },
         [](auto& c, auto& o) { return c.GetRecInfo(&o.rec); },
         [](const Outs& o) {
             EXPECT_EQ(o.rec.recordingStamp, 0x1122334455667788ull);
             EXPECT_EQ(o.rec.recordRate, 30u);
             EXPECT_EQ(o.rec.recording, 1);
             EXPECT_STREQ(o.rec.accountName, "acct");
             // Of the 80 characters sent, 63 are kept and the text still ends properly: a long
             // name is cut, not refused.
             EXPECT_EQ(std::string(o.rec.historyName), std::string(63, 'h'));
         }},
        {"ForceHistSend", kRcForceHistSend, 113, Nothing, [](auto& b) { b.U32(77); },
         [](auto& c, auto& o) { return c.ForceHistSend(&o.u[0]); },
         [](const Outs& o) { EXPECT_EQ(o.u[0], 77u); }},
        {"GetHistSendInfo", kRcGetHistSendInfo, 112, Nothing, [](auto& b) { b.U32(1).U8(2).U32(3).U8(4); },
         [](auto& c, auto& o) { return c.GetHistSendInfo(&o.u[0], &o.u[1], &o.bytes[0], &o.bytes[1]); },
         [](const Outs& o) {
             // The reply alternates word, byte, word, byte with the values 1, 2, 3, 4, but the
             // call takes both words first. The second output is therefore the third value sent,
             // 3, and the first byte output is the second, 2.
             EXPECT_EQ(o.u[0], 1u);
             EXPECT_EQ(o.u[1], 3u);
             EXPECT_EQ(o.bytes[0], 2);
             EXPECT_EQ(o.bytes[1], 4);
         }},
        {"GetRecList", kRcGetRecList, 112, Nothing, [](auto& b) { b.Begin(3022, 100).U32(0).End(); },
         [](auto& c, auto& o) { return c.GetRecList(&o.points, 0); },
         [](const Outs& o) { EXPECT_TRUE(o.points.empty()); }},
        {"DevGetPreconfig", kRcDevGetPreconfig, 112, DevicePa,
         [](auto& b) {
             // The twelve bytes come without a count in front, so their number is fixed by the
             // command and not by the reply.
             b.Raw(std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
         },
         [dev](auto& c, auto& o) { return c.DevGetPreconfig(dev, o.bytes); },
         [](const Outs& o) {
             for (int k = 0; k < 12; ++k) EXPECT_EQ(o.bytes[k], k + 1);
             // The thirteenth byte is still the initial zero: the command copied twelve and
             // stopped.
             EXPECT_EQ(o.bytes[12], 0);
         }},
        {"DevChangeAddress", kRcDevChangeAddress, 112, [](auto& b) { DevicePa(b), b.U32(9); }, nullptr,
         [dev](auto& c, auto&) { return c.DevChangeAddress(dev, 9); }, NoCheck},
        {"DevRefreshNVs", kRcDevRefreshNVs, 112, DevicePa, [](auto& b) { b.U32(3).U8(9).U8(8).U8(7); },
         [dev](auto& c, auto& o) { return c.DevRefreshNVs(dev, &o.nv, &o.n); },
         [](const Outs& o) {
             // Must stop the check on failure, because the next line reads three bytes through nv,
             // which stays null if the command allocated nothing.
             ASSERT_EQ(o.n, 3);
             EXPECT_EQ(std::vector<uint8_t>(o.nv, o.nv + 3), (std::vector<uint8_t>{9, 8, 7}));
         }},
        {"SetScanMode", kRcSetScanMode, 113, [](auto& b) { DevicePa(b), b.U32(2).U64(10).U64(11); }, nullptr,
         [dev](auto& c, auto&) { return c.SetScanMode(dev, 2, 10, 11); }, NoCheck},
        {"DevReadRTC", kRcDevReadRTC, 112, DevicePa,
         [](auto& b) {
             // Seven 16-bit words in SYSTEMTIME order, ending with the seconds; milliseconds are
             // not part of the record.
             for (uint16_t v : {2026, 12, 1, 14, 20, 30, 45}) b.U16(v);
         },
         [dev](auto& c, auto& o) { return c.DevReadRTC(dev, &o.time); },
         [](const Outs& o) {
             EXPECT_EQ(o.time.wYear, 2026);
             // The third word, 1, is the day of the week and the fourth, 14, is the day. Reading
             // them the other way round would give 14 here.
             EXPECT_EQ(o.time.wDayOfWeek, 1);
             EXPECT_EQ(o.time.wSecond, 45);
         }},
        {"DevWriteRTC", kRcDevWriteRTC, 112,
         [](auto& b) {
             DevicePa(b);
             // The same seven words as in the DevReadRTC reply, placed after the device address.
             for (uint16_t v : {2026, 12, 1, 14, 20, 30, 45}) b.U16(v);
         },
         nullptr, [dev, t](auto& c, auto&) { return c.DevWriteRTC(dev, t); }, NoCheck},
        {"DevGetNpoints", kRcDevGetNpoints, 112, [](auto& b) { DevicePa(b), b.U32(4).U64(100).U64(200); },
         [](auto& b) { b.U32(42); },
         [dev](auto& c, auto& o) { return c.DevGetNpoints(dev, 4, 100, 200, &o.n); },
         [](const Outs& o) { EXPECT_EQ(o.n, 42); }},
        {"FlashStatus", kRcFlashStatus, 112, DevicePa, [](auto& b) { b.U32(1).U32(2).U32(3).U32(4).U32(5); },
         [dev](auto& c, auto& o) { return c.FlashStatus(dev, &o.i[0], &o.i[1], &o.i[2], &o.i[3], &o.i[4]); },
         [](const Outs& o) {
             // The reply holds 1 to 5 in order, so any two outputs filled the wrong way round
             // would show.
             for (int k = 0; k < 5; ++k) EXPECT_EQ(o.i[k], k + 1);
         }},
        {"GetFlashLog", kRcGetFlashLog, 112, DevicePa, [](auto& b) { b.String("flashed 3 of 3"); },
         [dev](auto& c, auto& o) { return c.GetFlashLog(dev, &o.log); },
         [](const Outs& o) { EXPECT_STREQ(o.text, "flashed 3 of 3"); }},
        {"CancelFlash", kRcCancelFlash, 112, DevicePa, nullptr,
         [dev](auto& c, auto&) { return c.CancelFlash(dev); }, NoCheck},
        {"CommGetStatus", kRcCommGetStatus, 112, DevicePa, [](auto& b) { b.U8(1); },
         [dev](auto& c, auto& o) { return c.CommGetStatus(dev, &o.bytes[0]); },
         [](const Outs& o) { EXPECT_EQ(o.bytes[0], 1); }},
        {"DevGetStatus", kRcDevGetStatus, 112, DevicePa, [](auto& b) { b.U8(2); },
         [dev](auto& c, auto& o) { return c.DevGetStatus(dev, &o.bytes[0]); },
         [](const Outs& o) { EXPECT_EQ(o.bytes[0], 2); }},
        {"CommMBTransaction", kRcCommMBTransaction, 112,
         [](auto& b) { DevicePa(b), b.U32(5).U32(2).U8(3).U8(4).U8(1); },
         [](auto& b) { b.Begin(1, 1).U32(0).End(); },
         [dev](auto& c, auto& o) {
             // The request carries the length 2 ahead of these two bytes, although the call takes
             // the length after the pointer. The 5 goes before the length and the closing 1 after
             // the bytes.
             const uint8_t pdu[2] = {3, 4};
             return c.CommMBTransaction(dev, 5, pdu, 2, &o.mb, 1);
         },
         [](const Outs& o) {
             // The result object is created by the command and freed by the destructor of Outs;
             // the assertion keeps the next line from reading through null.
             ASSERT_NE(o.mb, nullptr);
             EXPECT_EQ(o.mb->Status(), 2);
         }},
        {"CommScanIdent", kRcCommScanIdent, 112, [](auto& b) { DevicePa(b), b.U32(7); },
         [](auto& b) {
             // The three texts have fixed widths of 16, 16 and 8 bytes, so short ones such as "x"
             // are padded and the bytes after them keep their place.
             b.U32(123456)
                 .U8(0x11)
                 .U8(0x22)
                 .U8(3)
                 .U8(4)
                 .I64(-5)
                 .Fixed("Heater", 16)
                 .Fixed("two", 16)
                 .Fixed("x", 8);
             // These bytes follow the last text directly. The check expects scanning to be 3, the
             // last of them, so a reader that is one byte off would deliver 2.
             b.U8(1).U8(2).U8(3);
         },
         [dev](auto& c, auto& o) { return c.CommScanIdent(dev, 7, &o.ident); },
         [](const Outs& o) {
             EXPECT_EQ(o.ident.serialNumber, 123456u);
             EXPECT_EQ(o.ident.hardwareCode, 0x11);
             EXPECT_EQ(o.ident.versionMinor, 4);
             EXPECT_EQ(o.ident.programId, -5);
             EXPECT_STREQ(o.ident.programName, "Heater");
             EXPECT_STREQ(o.ident.thirdText, "x");
             EXPECT_EQ(o.ident.scanning, 3);
         }},
        {"CommSendReset", kRcCommSendReset, 112, [](auto& b) { DevicePa(b), b.U32(7); }, nullptr,
         [dev](auto& c, auto&) { return c.CommSendReset(dev, 7); }, NoCheck},
        {"DevGetV", kRcDevGetV, 112, [](auto& b) { Pa(b, Block()); }, [](auto& b) { b.F32(21.5f); },
         [](auto& c, auto& o) { return c.DevGetV(Block(), &o.f[0]); },
         [](const Outs& o) { EXPECT_EQ(o.f[0], 21.5f); }},
        {"DevSetV", kRcDevSetV, 112, [](auto& b) { Pa(b, Block()), b.F32(19.25f); }, nullptr,
         [](auto& c, auto&) { return c.DevSetV(Block(), 19.25f); }, NoCheck},
        {"DevSetBlkAutoManV", kRcDevSetBlkAutoManV, 112, [](auto& b) { Pa(b, Block()), b.U8(1); }, nullptr,
         [](auto& c, auto&) { return c.DevSetBlkAutoManV(Block(), 1); }, NoCheck},
        {"DevGetBlukAutoManV holds to the caller's room", kRcDevGetBlukAutoManV, 112, DevicePa,
         [](auto& b) { b.U32(6).U8(1).U8(0).U8(1).U8(1).U8(0).U8(1); },
         [dev](auto& c, auto& o) {
             // The count works in both directions: it goes in as the room in the caller's array
             // and comes back as the number of values delivered. The reply announces six, the room
             // is four, so four is reported.
             o.n = 4;
             return c.DevGetBlukAutoManV(dev, &o.n, o.bytes);
         },
         [](const Outs& o) {
             EXPECT_EQ(o.n, 4);
             EXPECT_EQ(std::vector<uint8_t>(o.bytes, o.bytes + 5), (std::vector<uint8_t>{1, 0, 1, 1, 0}));
         }},
        {"DevSaveNV", kRcDevSaveNV, 112, DevicePa, nullptr,
         [dev](auto& c, auto&) { return c.DevSaveNV(dev); }, NoCheck},
        {"DevClearNV", kRcDevClearNV, 112, DevicePa, nullptr,
         [dev](auto& c, auto&) { return c.DevClearNV(dev); }, NoCheck},
        {"DevGetVs", kRcDevGetVs, 112, [](auto& b) { b.U32(2), Pa(b, Block()), Pa(b, Device()); },
         [](auto& b) { b.F32(1.5f).F32(2.5f).F32(9.0f); },
         [](auto& c, auto& o) {
             // The request is the count 2 followed by the full address records in the order of
             // this vector, and the values come back in that same order.
             const std::vector<PointAddress> points{Block(), Device()};
             return c.DevGetVs(&points, o.f);
         },
         [](const Outs& o) {
             EXPECT_EQ(o.f[0], 1.5f);
             EXPECT_EQ(o.f[1], 2.5f);
             // The reply holds a third value, 9.0, that no point asked for. The command takes as
             // many values as it sent points, so this element keeps its zero.
             EXPECT_EQ(o.f[2], 0.0f);
         }},
        {"DevGetVsSM", kRcDevGetVsSM, 112,
         [](auto& b) {
             // The count comes first, then the size in bytes and the record of each path.
             b.U32(2);
             for (const char* block : {"Temp", "Fan"}) {
                 // The size goes in front of the record, so the record is built separately and
                 // measured before it is added. A fresh builder per path keeps the sizes from
                 // adding up.
                 RecordBuilder e;
                 e.Begin(3023, 100).U32(4).String("Plant").String("Line1").String("7").String(block).End();
                 b.U32(static_cast<uint32_t>(e.Size())).Raw(e.Bytes());
             }
         },
         [](auto& b) { b.F32(3.0f).F32(4.0f); },
         [](auto& c, auto& o) {
             std::vector<PointNamePath> points(2);
             points[0].Set("Plant", "Line1", "7", "Temp");
             points[1].Set("Plant", "Line1", "7", "Fan");
             return c.DevGetVsSM(&points, o.f);
         },
         [](const Outs& o) {
             EXPECT_EQ(o.f[0], 3.0f);
             EXPECT_EQ(o.f[1], 4.0f);
         }},
        {"DevGetBulkV takes no more values than block numbers", kRcDevGetBulkV, 112,
         [](auto& b) { DevicePa(b), b.U32(3).I32(1).I32(2).I32(5); },
         [](auto& b) { b.U32(5).F32(1).F32(2).F32(3).F32(4).F32(5); },
         [dev](auto& c, auto& o) {
             // The caller has room for five and the reply brings five, but just three block
             // numbers are asked for. The smallest of these decides: n comes back as 3 and the
             // fourth value stays zero.
             o.n = 5;
             return c.DevGetBulkV(dev, {1, 2, 5}, &o.n, o.f);
         },
         [](const Outs& o) {
             EXPECT_EQ(o.n, 3);
             EXPECT_EQ(o.f[2], 3.0f);
             EXPECT_EQ(o.f[3], 0.0f);
         }},
        {"DevSetBulkV", kRcDevSetBulkV, 112,
         [](auto& b) { DevicePa(b), b.U32(2).I32(4).I32(6).U32(2).F32(0.5f).F32(-1.0f); }, nullptr,
         [dev](auto& c, auto&) {
             // The count 2 appears twice in the request, once before the block numbers and once
             // before the values.
             const float values[2] = {0.5f, -1.0f};
             return c.DevSetBulkV(dev, {4, 6}, 2, values);
         },
         NoCheck},
        {"DevGetHistData arrives in the clear", kRcDevGetHistData, 112,
         [](auto& b) { DevicePa(b), b.U64(1000).U64(2000).U32(60).Begin(20002, 100).U32(0).U32(1).End(); },
         [](auto& b) { b.U32(3).U8(0xAA).U8(0xBB).U8(0xCC); },
         [dev](auto& c, auto& o) {
             // This command returns the data itself and no status, so the lambda reports success
             // on its own and the outcome is judged by the blob. The null last argument still
             // leaves a record 20002, holding 0 and 1, at the end of the request.
             o.blob = c.DevGetHistData(dev, 1000, 2000, 60, nullptr);
             return RTDone();
         },
         [](const Outs& o) {
             ASSERT_NE(o.blob, nullptr);
             EXPECT_EQ(std::vector<uint8_t>(o.blob->Data(), o.blob->Data() + o.blob->Size()),
                       (std::vector<uint8_t>{0xAA, 0xBB, 0xCC}));
         }},
        {"CtrlGetStatus bounds the scan-time count by the record", kRcCtrlGetStatus, 112, Nothing,
         [](auto& b) {
             // Fills a 256-byte field completely and leaves no terminator in it, so the reader has
             // to end the text itself.
             const std::vector<uint8_t> text(256, 'v');
             b.Begin(9, 101).U32(0x80).U32(0).U64(2).U64(1).U32(3).U32(4).Raw(text).Raw(text).Raw(text);
             // The count claims 1,000,000 scan times, but two words follow before the record ends.
             // A reader that trusted the count would run past the record or reserve far too much.
             b.U64(5).U64(6).String("t4").U32(7).U32(8).I32(1000000).U32(11).U32(12).End();
         },
         [](auto& c, auto& o) { return c.CtrlGetStatus(&o.status); },
         [](const Outs& o) {
             EXPECT_EQ(o.status.flags, 0x80u);
             // The record has 2 first and 1 second, so the second sum comes before the first on
             // the wire.
             EXPECT_EQ(o.status.stampSum, 1u);
             EXPECT_EQ(o.status.secondStampSum, 2u);
             // 256 characters were sent without a terminator; the last one gives way to it, which
             // leaves 255.
             EXPECT_EQ(std::string(o.status.version), std::string(255, 'v'));
             EXPECT_STREQ(o.status.text3, "t4");
             EXPECT_EQ(o.status.word4, 8u);
             // The two words really present are kept and the excess count is dropped without
             // failing the command.
             EXPECT_EQ(o.status.cycleTimes, (std::vector<uint32_t>{11, 12}));
             // This is the version of the inner record 9. The reply record around it has version
             // 100, so a mix-up of the two shows.
             EXPECT_EQ(o.status.recordVersion, 101u);
         }},
        {"GetCloudHistDataName below version 101 takes the local server", kRcGetCloudHistDataName, 112,
         Nothing, [](auto& b) { b.String("hist").String("acct"); },
         [](auto& c, auto&) { return c.GetCloudHistDataName(); }, NoCheck},
    };
}

class RemoteCommandTest : public RemoteFixture, public ::testing::WithParamInterface<CommandCase> {};

// Besides the bytes and the outputs, this holds each command to a single request and to a status
// of kRTDone with an empty text. The reply is complete before the handler is set, because the
// server may need it as soon as the command runs.
TEST_P(RemoteCommandTest, SendsItsRecordAndReadsTheReply) {
    const CommandCase& c = GetParam();
    RecordBuilder reply;
    if (c.reply) {
        reply.Begin(c.id, 100);
        c.reply(reply);
        reply.End();
    }
    // The handler keeps references to c and reply, which both live to the end of the test. Without
    // a reply builder it returns a default answer, which the command has to take as success.
    server.SetHandler([&](const RemoteRequest&) {
        return c.reply ? RemoteAnswer{c.id, reply.Bytes()} : RemoteAnswer{};
    });
    auto controller = Direct();
    Outs outs;
    const StatusText result = c.call(*controller, outs);
    EXPECT_EQ(result.code, kRTDone) << result.text;
    EXPECT_STREQ(result.text, "");

    RecordBuilder expected;
    expected.Begin(c.id, c.version);
    c.request(expected);
    expected.End();
    const std::vector<RemoteRequest> requests = server.Requests();
    // Stops the test before requests[0] is read from an empty list. Exactly one also means that
    // the command was not repeated and that setting up the connection is not counted here.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].id, c.id);
    EXPECT_BYTES_EQ(expected.Bytes(), requests[0].record);
    c.check(outs);
}

// The controller would hand the address on to a line as it stands; one it may not reach never leaves here.
TEST_F(RemoteFixture, DevChangeAddressSendsNoAddressOutsideOneTo247) {
    // Accepts anything, so an address that slipped through would come back as success and stand in
    // the request list.
    server.SetHandler([](const RemoteRequest&) { return RemoteAnswer{}; });
    auto controller = Direct();
    // 0 and 248 lie just outside the permitted range. -1 and 256 do not fit in a byte; cut to one
    // they would become 255 and 0, so the test has to be made on the full number.
    for (int32_t address : {0, 248, -1, 256}) {
        const StatusText result = controller->DevChangeAddress(Device(), address);
        EXPECT_EQ(result.code, kRTNotFound) << address;
        EXPECT_EQ(std::string(result.text), "The new address " + std::to_string(address) +
                                                " is not a number from 1 to 247: nothing was sent");
    }
    EXPECT_TRUE(server.Requests().empty());
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, RemoteCommandTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<CommandCase>& info) {
                             std::string name = info.param.name;
                             // GoogleTest allows just letters, digits and underscores in a test
                             // name, so "DevGetHistData arrives in the clear" becomes
                             // DevGetHistData_arrives_in_the_clear. Case names must still differ
                             // from each other after this replacement.
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

}  // namespace
