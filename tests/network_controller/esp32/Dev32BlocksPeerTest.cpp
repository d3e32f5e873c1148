// Block, recording, device-state, image and proxy commands against the network-controller
// simulator on loopback. Requests are compared with records written out by hand.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fieldsim/NetCtlBlocks.h"
#include "network_controller/esp32/Dev32Commands.h"
#include "tests/network_controller/esp32/NetCtlBench.h"
#include "tests/support/records/RecordBuilder.h"
#include "tools/tools_src/Blob.h"
#include "tools/tools_src/NameList.h"

namespace {

using fieldsim::NetCtlFault;
using netctl_bench::AnswerWith;
using netctl_bench::Bench;
using netctl_bench::Fault;
using testrec::RecordBuilder;

// All 64 bits set. DevIsScanOn hands this back as the stamp when the reply holds the flag but no
// time, so it stays distinct from a real stamp of 0.
constexpr uint64_t kNoStamp = ~uint64_t{0};

// With no block the path stops at the device and the tests expect depth 3 on the wire; with a
// block the depth is 4. Calls that address by index or by a list of names take the device form.
PointNamePath Path(const char* controller, const char* comm, const char* device,
                   const char* block = nullptr) {
    PointNamePath path;
    path.Set(controller, comm, device, block);
    return path;
}

// i32 depth, then always four texts.
RecordBuilder& PathBytes(RecordBuilder& b, int32_t depth, const char* controller, const char* comm,
                         const char* device, const char* block = "") {
    // The depth is passed in, not worked out from the texts, because the two can disagree: a
    // record list writes depth 3 together with a block name in the fourth text.
    return b.I32(depth).String(controller).String(comm).String(device).String(block);
}

// The caller owns the list and must keep it alive for as long as a call uses the raw pointer from
// get(). With no names it gives an empty list, which is not the same input as a null list.
std::unique_ptr<NameList> Names(std::initializer_list<const char*> names) {
    std::unique_ptr<MutableNameList> list(CreateMutableNameList());
    for (const char* name : names) list->Add(name);
    return list;
}

// Each row makes one call through the client and holds the exact payload that the simulator must
// have received for that command. The expected side is built field by field, so a change in order,
// width, type or version of a record shows up as a byte difference.
TEST(Dev32Blocks, RequestsCarryTheirRecordsByteForByte) {
    const PointNamePath temp = Path("A", "c1", "d1", "Temp");
    const PointNamePath device = Path("A", "c1", "d1");
    const std::unique_ptr<NameList> twoNames = Names({"Temp", "Pump"});
    const std::unique_ptr<NameList> noNames = Names({});
    struct Case {
        const char* what;
        uint32_t command;
        std::function<bool(Dev32IntfImpl&, const char**)> call;
        std::vector<uint8_t> expected;
    };
    // Shared by the rows that read values. Four floats are enough, as no row asks for more than
    // two; the contents are not looked at here, only the requests.
    float values[4] = {};
    // A builder keeps what has been written to it, so each row that uses this array takes its own
    // element and no record runs into the next.
    RecordBuilder b[20];
    const Case cases[] = {
        {"SetValueIx", dev32::kSetValueIx,
         [&](Dev32IntfImpl& i, const char** e) { return i.SetValueIx(device, 2, 1.5f, e); },
         PathBytes(b[0].Begin(9008, 2), 3, "A", "c1", "d1").U32(2).F32(1.5f).End().Bytes()},
        {"SetValue", dev32::kSetValue,
         [&](Dev32IntfImpl& i, const char** e) { return i.SetValue(temp, 3.25f, e); },
         PathBytes(b[1].Begin(9008, 2), 4, "A", "c1", "d1", "Temp").F32(3.25f).End().Bytes()},
        {"GetValueIx", dev32::kGetValueIx,
         [&](Dev32IntfImpl& i, const char** e) { return i.GetValueIx(device, 1, values, e); },
         PathBytes(b[2].Begin(9008, 2), 3, "A", "c1", "d1").U32(1).F32(0).End().Bytes()},
        {"GetValue", dev32::kGetValue,
         [&](Dev32IntfImpl& i, const char** e) { return i.GetValue(temp, values, e); },
         PathBytes(b[3].Begin(9008, 2), 4, "A", "c1", "d1", "Temp").F32(0).End().Bytes()},
        {"GetNValues", dev32::kGetNValues,
         [&](Dev32IntfImpl& i, const char** e) { return i.GetNValues(device, twoNames.get(), values, e); },
         PathBytes(b[4].Begin(9008, 2), 3, "A", "c1", "d1")
             .U32(2)
             .String("Temp")
             .String("Pump")
             .End()
             .Bytes()},
        {"GetNValues empty", dev32::kGetNValues,
         [&](Dev32IntfImpl& i, const char** e) { return i.GetNValues(device, noNames.get(), nullptr, e); },
         PathBytes(b[5].Begin(9008, 2), 3, "A", "c1", "d1").U32(0).End().Bytes()},
        {"GetNValuesIxs", dev32::kGetNValuesIxs,
         [&](Dev32IntfImpl& i, const char** e) {
             // Indexes travel under record type 9007, whereas the name and single value requests
             // use 9008. The body is a count of 2 followed by the indexes 0 and 3 in the order
             // given.
             return i.GetNValuesIxs(device, {0, 3}, values, e);
         },
         PathBytes(b[6].Begin(9007, 2), 3, "A", "c1", "d1").U32(2).U32(0).U32(3).End().Bytes()},
        {"GetVs", dev32::kGetVs,
         [&](Dev32IntfImpl& i, const char** e) {
             return i.GetVs({temp, Path("A", "c1", "d2", "Pump")}, values, e);
         },
         [&] {
             // The count comes first, then one full path for each point. Each path carries its own
             // device, so one request can span d1 and d2, unlike GetNValues, which sends one
             // device path and bare names. The lambda is run on the spot because the record takes
             // several statements.
             b[7].Begin(9026, 1).U32(2);
             PathBytes(b[7], 4, "A", "c1", "d1", "Temp");
             return PathBytes(b[7], 4, "A", "c1", "d2", "Pump").End().Bytes();
         }()},
        {"GetHistData", dev32::kGetHistData,
         [&](Dev32IntfImpl& i, const char** e) {
             // On success the call gives the blob to its caller, who must delete it. Starting from
             // null keeps the delete valid when the call fails without setting it.
             Blob* blob = nullptr;
             const bool ok = i.GetHistData(1000, 2000, 60, device, twoNames.get(), &blob, e);
             delete blob;
             return ok;
         },
         [&] {
             PathBytes(b[8].Begin(9009, 1), 3, "A", "c1", "d1").U64(1000).U64(2000).U32(60);
             // The name list is a record of its own, opened while the outer 9009 record is still
             // open, so the inner End must come before the outer one. It holds the count 2, the
             // width 5, and then both names at that width: four letters and one byte more.
             b[8].Begin(20002, 100).U32(2).U32(5).Fixed("Temp", 5).Fixed("Pump", 5).End();
             return b[8].End().Bytes();
         }()},
        {"ClearNV", dev32::kClearNV, [](Dev32IntfImpl& i, const char** e) { return i.ClearNV(e); },
         b[9].Begin(9015, 1).End().Bytes()},
        {"SendHistoryNow", dev32::kSendHistoryNow,
         [](Dev32IntfImpl& i, const char** e) { return i.SendHistoryNow(e); },
         b[10].Begin(9016, 1).End().Bytes()},
        {"SetRecordingSettings", dev32::kSetRecordingSettings,
         [](Dev32IntfImpl& i, const char** e) {
             // The record has its own field order: both texts, then the rate in 32 bits, then the
             // flag in one byte. The order of the assignments here plays no part.
             RecordingSettings s;
             s.recordingRate = 300;
             std::strcpy(s.accountName, "acct");
             std::strcpy(s.cloudHistoryName, "hist");
             s.recordingFlag = 1;
             return i.SetRecordingSettings(&s, e);
         },
         b[11].Begin(9011, 1).String("acct").String("hist").U32(300).U8(1).End().Bytes()},
        // Devices in the order of their first point, each written with that point's block name.
        {"SetRecList", dev32::kSetRecList,
         [](Dev32IntfImpl& i, const char** e) {
             const uint64_t id = 0x1122334455667788ull;
             return i.SetRecList(
                 {Path("A", "c1", "d1", "b1"), Path("A", "c1", "d2", "b2"), Path("A", "c1", "d1", "b3")}, &id,
                 e);
         },
         [&] {
             // Three points on two devices become two groups. d1 comes first with a count of 2 and
             // takes b1 and b3, although b3 was given after d2's point; d2 follows with a count of
             // 1. The depth stays 3 even though the fourth text is filled.
             b[12].Begin(9012, 1).U64(0x1122334455667788ull).U32(2);
             PathBytes(b[12], 3, "A", "c1", "d1", "b1").U32(2).String("b1").String("b3");
             return PathBytes(b[12], 3, "A", "c1", "d2", "b2").U32(1).String("b2").End().Bytes();
         }()},
        {"SetRecList empty", dev32::kSetRecList,
         [](Dev32IntfImpl& i, const char** e) { return i.SetRecList({}, nullptr, e); },
         b[13].Begin(9012, 1).U64(0).U32(0).End().Bytes()},
        {"DevIsScanOn", dev32::kDevIsScanOn,
         [&](Dev32IntfImpl& i, const char** e) {
             // The query's record ends after the path. DevSetScan and SetAutoMan send the same
             // type 9024 with one state byte added, so only the command and that byte tell them
             // apart.
             uint8_t on = 0;
             uint64_t stamp = 0;
             return i.DevIsScanOn(device, &on, &stamp, e);
         },
         PathBytes(b[14].Begin(9024, 1), 3, "A", "c1", "d1").End().Bytes()},
        {"DevSetScan", dev32::kDevSetScan,
         [&](Dev32IntfImpl& i, const char** e) { return i.DevSetScan(device, 0, e); },
         PathBytes(b[15].Begin(9024, 1), 3, "A", "c1", "d1").U8(0).End().Bytes()},
        {"SetAutoMan", dev32::kSetAutoMan,
         [&](Dev32IntfImpl& i, const char** e) { return i.SetAutoMan(temp, 1, e); },
         PathBytes(b[16].Begin(9024, 1), 4, "A", "c1", "d1", "Temp").U8(1).End().Bytes()},
        {"ImageStart", dev32::kImageStart,
         [](Dev32IntfImpl& i, const char** e) {
             // Image commands send bare fields with no record header around them: the request is
             // just the four bytes of 10000.
             uint32_t frame = 0;
             return i.ImageStart(10000, &frame, e);
         },
         RecordBuilder().U32(10000).Bytes()},
        {"ImageWrite", dev32::kImageWrite,
         [](Dev32IntfImpl& i, const char** e) {
             // The payload is the first argument, the byte count and then the bytes themselves,
             // again without a record header.
             const uint8_t bytes[] = {9, 8, 7};
             return i.ImageWrite(0, bytes, 3, e);
         },
         RecordBuilder().U32(0).U32(3).U8(9).U8(8).U8(7).Bytes()},
        {"ModbusProxyTransaction", dev32::kModbusProxyTransaction,
         [](Dev32IntfImpl& i, const char** e) {
             // Only the first length bytes of data go out, so the request holds the count 3 and
             // three bytes, not the whole array.
             ModbusProxyFrame request, reply;
             request.length = 3;
             request.data[0] = 1;
             request.data[1] = 3;
             request.data[2] = 0;
             return i.ModbusProxyTransaction(&request, &reply, e);
         },
         b[17].Begin(9030, 1).U32(3).U8(1).U8(3).U8(0).End().Bytes()},
        {"StartRecord",
         dev32::kStartRecord,
         [](Dev32IntfImpl& i, const char** e) { return i.StartRecord(e); },
         {}},
        {"ClearProg", dev32::kClearProg, [](Dev32IntfImpl& i, const char** e) { return i.ClearProg(e); }, {}},
    };
    Bench bench;
    // Commands without arguments come in two forms: ClearNV and SendHistoryNow send an empty
    // record, while StartRecord and ClearProg send no payload at all.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const char* err = nullptr;
        EXPECT_TRUE(c.call(bench.intf, &err)) << err;
        // The request is looked up by command code, and GetNValues and SetRecList each occur in
        // two rows. The comparison therefore has to follow its own call at once, before a later
        // row replaces the stored request.
        EXPECT_BYTES_EQ(c.expected, bench.sim->Blocks().LastRequest(c.command));
    }
}

TEST(Dev32Blocks, ValuesByNameIndexAndPath) {
    Bench bench;
    const char* err = nullptr;
    const PointNamePath device = Path("A", "c1", "d1");
    ASSERT_TRUE(bench.intf.SetValue(Path("A", "c1", "d1", "Setpoint"), 23.5f, &err)) << err;
    EXPECT_EQ(bench.sim->Blocks().Block("Setpoint"), 23.5f);
    // Indexes follow the simulator's block order, starting at 0: Temp is 0, Setpoint 1, Pump 2 and
    // Valve 3. Writing index 2 must therefore change Pump.
    ASSERT_TRUE(bench.intf.SetValueIx(device, 2, 0.0f, &err)) << err;
    EXPECT_EQ(bench.sim->Blocks().Block("Pump"), 0.0f);

    float one = 0;
    ASSERT_TRUE(bench.intf.GetValue(Path("A", "c1", "d1", "Temp"), &one, &err)) << err;
    EXPECT_EQ(one, 21.5f);
    ASSERT_TRUE(bench.intf.GetValueIx(device, 1, &one, &err)) << err;
    EXPECT_EQ(one, 23.5f);
    // The third element has no matching request below. It must still be -1 after each read of two
    // values, which shows that the client copies no more than was asked for.
    float many[3] = {-1, -1, -1};
    const std::unique_ptr<NameList> names = Names({"Setpoint", "Temp"});
    ASSERT_TRUE(bench.intf.GetNValues(device, names.get(), many, &err)) << err;
    EXPECT_EQ(std::vector<float>(many, many + 3), std::vector<float>({23.5f, 21.5f, -1}));
    // Values come back in the order of the request, not of the blocks: index 3 gives 0.0 in the
    // first place and index 0 gives 21.5 in the second.
    ASSERT_TRUE(bench.intf.GetNValuesIxs(device, {3, 0}, many, &err)) << err;
    EXPECT_EQ(std::vector<float>(many, many + 3), std::vector<float>({0.0f, 21.5f, -1}));
    ASSERT_TRUE(bench.intf.GetVs({Path("A", "c1", "d1", "Temp")}, many, &err)) << err;
    EXPECT_EQ(many[0], 21.5f);

    // An empty list asks for nothing and copies nothing.
    float untouched = -7;
    const std::unique_ptr<NameList> none = Names({});
    ASSERT_TRUE(bench.intf.GetNValues(device, none.get(), &untouched, &err)) << err;
    EXPECT_EQ(untouched, -7);

    // A refusal by the controller reaches the caller as the command's label followed by the
    // controller's own text inside RspErr(...).
    EXPECT_FALSE(bench.intf.GetValue(Path("A", "c1", "d1", "Nope"), &one, &err));
    EXPECT_STREQ(err, "Get Value:RspErr(No such block)");
}

TEST(Dev32Blocks, RecordingHistoryAndRecordList) {
    Bench bench;
    const char* err = nullptr;
    RecordingSettings written;
    written.recordingRate = 900;
    // Fills all but the last byte, giving the longest name that fits. The read below must return
    // 63 letters, so neither direction may cut the name short or lose its end.
    std::memset(written.accountName, 'a', sizeof written.accountName - 1);
    std::strcpy(written.cloudHistoryName, "history-host");
    written.recordingFlag = 1;
    ASSERT_TRUE(bench.intf.SetRecordingSettings(&written, &err)) << err;
    RecordingSettings read;
    ASSERT_TRUE(bench.intf.GetRecordingSettings(&read, &err)) << err;
    EXPECT_EQ(std::strlen(read.accountName), 63u);
    EXPECT_STREQ(read.cloudHistoryName, "history-host");
    EXPECT_EQ(read.recordingRate, 900u);
    EXPECT_EQ(read.recordingFlag, 1);

    // 9 is neither of the two states, so the first check cannot pass on a value that the call left
    // alone.
    uint8_t status = 9;
    ASSERT_TRUE(bench.intf.StartRecord(&err)) << err;
    ASSERT_TRUE(bench.intf.GetRecStatus(&status, &err)) << err;
    EXPECT_EQ(status, 1);
    ASSERT_TRUE(bench.intf.StopRecord(&err)) << err;
    ASSERT_TRUE(bench.intf.GetRecStatus(&status, &err)) << err;
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(bench.intf.GetRecSetting(&status, &err)) << err;

    const uint64_t id = 0xABCDEF0123456789ull;
    ASSERT_TRUE(bench.intf.SetRecList(
        {Path("A", "c1", "d1", "b1"), Path("A", "c1", "d2", "b2"), Path("A", "c1", "d1", "b3")}, &id, &err))
        << err;
    // The list is returned by value and has no separate success flag, so the size is checked
    // before the elements are used.
    const std::vector<PointNamePath> back = bench.intf.GetRecList(&err);
    ASSERT_EQ(back.size(), 3u) << err;
    // The order read back differs from the order written. Grouping by device brings b3 next to b1,
    // ahead of d2's point, so callers cannot count on getting their own order back.
    const PointNamePath expected[] = {Path("A", "c1", "d1", "b1"), Path("A", "c1", "d1", "b3"),
                                      Path("A", "c1", "d2", "b2")};
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(PointNamePath::Equals(back[i], expected[i])) << i;
    uint64_t backId = 0;
    ASSERT_TRUE(bench.intf.GetRecListID(&backId, &err)) << err;
    EXPECT_EQ(backId, id);

    const auto before = std::chrono::system_clock::now();
    ASSERT_TRUE(bench.intf.SendHistoryNow(&err)) << err;
    uint64_t sent = 0;
    ASSERT_TRUE(bench.intf.GetLastHistSend(&sent, &err)) << err;
    // FILETIME: 100 ns since 1601; the peer keeps the time of the request frame.
    const uint64_t unixSeconds = sent / 10000000 - 11644473600ull;
    EXPECT_NEAR(static_cast<double>(unixSeconds),
                static_cast<double>(std::chrono::system_clock::to_time_t(before)), 60.0);

    // The range runs from 0 to the largest value and the name list is null, which the call accepts
    // as well as the list used in the request table.
    Blob* blob = nullptr;
    ASSERT_TRUE(bench.intf.GetHistData(0, ~uint64_t{0}, 60, Path("A", "c1", "d1"), nullptr, &blob, &err))
        << err;
    std::unique_ptr<Blob> history(blob);
    // These 176 bytes are what the simulator serves until SetHistory replaces them.
    ASSERT_EQ(history->Size(), 176);
    EXPECT_EQ(history->Data()[0], 0x93);
    const std::vector<uint8_t> custom(3000, 0x5A);
    bench.sim->Blocks().SetHistory(custom);
    ASSERT_TRUE(bench.intf.GetHistData(0, 1, 60, Path("A", "c1", "d1"), nullptr, &blob, &err)) << err;
    // The second call has overwritten the raw pointer, but the first blob still belongs to
    // history. The reset frees it and takes over the new one, so each blob is deleted once.
    history.reset(blob);
    EXPECT_EQ(std::vector<uint8_t>(history->Data(), history->Data() + history->Size()), custom);

    // Not something the controller does: refused without a word sent.
    const size_t commands = bench.sim->Commands().size();
    EXPECT_FALSE(bench.intf.SetRecSetting(1, &err));
    EXPECT_STREQ(err, "not impl.");
    EXPECT_EQ(bench.sim->Commands().size(), commands);
}

// GetRecList has to return nothing at all when any part of a reply is bad, not the points read so
// far. A good reply is parsed first, then a cut one, a wrong record type and an error reply are
// tried in turn.
TEST(Dev32Blocks, RecordListIsEmptyOnEveryFailure) {
    RecordBuilder two;
    two.Begin(9012, 1).U64(7).U32(2);
    // The block texts x and y in the device paths must not turn up in the result. Each point takes
    // its block from the names after the count, which is why the third point is d2 with b3, and
    // why the depth goes from 3 in the record to 4 in the point.
    PathBytes(two, 3, "C", "p", "d1", "x").U32(2).String("b1").String("b2");
    PathBytes(two, 3, "C", "p", "d2", "y").U32(1).String("b3").End();
    Bench bench;
    const char* err = nullptr;
    AnswerWith(bench, dev32::kGetRecList, two.Bytes());
    const std::vector<PointNamePath> points = bench.intf.GetRecList(&err);
    ASSERT_EQ(points.size(), 3u);
    EXPECT_TRUE(PointNamePath::Equals(points[2], Path("C", "p", "d2", "b3")));
    EXPECT_EQ(points[0].depth, 4);

    std::vector<uint8_t> cut = two.Bytes();
    // Dropping three bytes damages the end of the last name, while b1 and b2 are still complete.
    // They must be thrown away too.
    cut.resize(cut.size() - 3);
    // Byte 8 is the low byte of the header's length, which counts what follows the first 12 bytes.
    // It is brought into line with the shortened record, so that the header agrees with the body
    // and the reader reaches the damaged point.
    cut[8] = static_cast<uint8_t>(cut.size() - 12);
    AnswerWith(bench, dev32::kGetRecList, cut);
    EXPECT_TRUE(bench.intf.GetRecList(&err).empty());
    EXPECT_STREQ(err, "GETRECLIST:reply record too short");
    AnswerWith(bench, dev32::kGetRecList, RecordBuilder().Begin(9011, 1).End().Bytes());
    EXPECT_TRUE(bench.intf.GetRecList(&err).empty());
    EXPECT_STREQ(err, "GETRECLIST:unexpected type");
    bench.sim->SetFault(Fault(NetCtlFault::kErrorReply, "busy"));
    EXPECT_TRUE(bench.intf.GetRecList(&err).empty());
    EXPECT_STREQ(err, "GETRECLIST:RspErr(busy)");
}

TEST(Dev32Blocks, ScanStateAndAutoManualBits) {
    Bench bench;
    const char* err = nullptr;
    const PointNamePath device = Path("A", "c1", "d1");
    // Both outputs start with values the simulator does not send, so the checks show that the call
    // really wrote 1 and 0.
    uint8_t on = 9;
    uint64_t stamp = 5;
    ASSERT_TRUE(bench.intf.DevIsScanOn(device, &on, &stamp, &err)) << err;
    EXPECT_EQ(on, 1);
    EXPECT_EQ(stamp, 0u);
    ASSERT_TRUE(bench.intf.DevSetScan(device, 0, &err)) << err;
    ASSERT_TRUE(bench.intf.DevIsScanOn(device, &on, &stamp, &err)) << err;
    EXPECT_EQ(on, 0);

    // A controller that answers the flag alone.
    AnswerWith(bench, dev32::kDevIsScanOn, {1});
    ASSERT_TRUE(bench.intf.DevIsScanOn(device, &on, &stamp, &err)) << err;
    EXPECT_EQ(on, 1);
    // A reply of one byte is accepted: the flag is taken and the missing time is marked. An empty
    // reply, tried next, is refused because the flag itself is required.
    EXPECT_EQ(stamp, kNoStamp);
    AnswerWith(bench, dev32::kDevIsScanOn, {});
    EXPECT_FALSE(bench.intf.DevIsScanOn(device, &on, &stamp, &err));

    // Valve starts manual (bit 3); Setpoint is switched to manual (bit 1). The reply has 64 bits.
    ASSERT_TRUE(bench.intf.SetAutoMan(Path("A", "c1", "d1", "Setpoint"), 1, &err)) << err;
    // One byte more than the 64 bits of the reply can fill, so a write past the end shows up in
    // the last element.
    uint8_t bytes[9];
    // capacity and count are in bits, copied is in bytes. A capacity of 10 bits needs two bytes,
    // 64 bits need eight, and 0 leaves the buffer alone. The count reported is the number of bits
    // delivered, limited by the capacity, not the 64 in the reply.
    struct Case {
        uint32_t capacity;
        uint32_t count;
        size_t copied;
    };
    for (const Case& c : {Case{10, 10, 2}, Case{64, 64, 8}, Case{0, 0, 0}}) {
        // Refilled for each case, so that 0xEE marks the bytes that this call did not touch.
        std::memset(bytes, 0xEE, sizeof bytes);
        BitBuffer bits{bytes, c.capacity};
        uint32_t count = 99;
        ASSERT_TRUE(bench.intf.GetAutoMan(device, &bits, &count, &err)) << err;
        EXPECT_EQ(count, c.count);
        // Bits are numbered from the lowest: bit 1 gives 2 and bit 3 gives 8, together 0x0A.
        EXPECT_EQ(bytes[0], c.copied ? 0x0A : 0xEE);
        for (size_t i = 1; i < sizeof bytes; ++i)
            EXPECT_EQ(bytes[i], i < c.copied ? 0 : 0xEE) << c.capacity << ":" << i;
    }

    // A record that counts more bits than it carries is refused, nothing copied.
    AnswerWith(bench, dev32::kGetAutoMan, RecordBuilder().Begin(9027, 1).U32(64).U8(0xFF).End().Bytes());
    std::memset(bytes, 0xEE, sizeof bytes);
    // There is room for all 64 bits, so the refusal can only come from the record, which carries
    // 8.
    BitBuffer bits{bytes, 64};
    uint32_t count = 99;
    EXPECT_FALSE(bench.intf.GetAutoMan(device, &bits, &count, &err));
    EXPECT_STREQ(err, "GetAutoMan:reply record carries fewer bits than it counts");
    EXPECT_EQ(bytes[0], 0xEE);
}

// Each row feeds one malformed or mismatched reply to a call and expects failure with an exact
// message. The messages tell apart a short payload, a wrong record type or version, a length that
// does not fit, and the wrong kind of reply.
TEST(Dev32Blocks, BadRepliesAreRefusedWithoutOverrun) {
    struct Case {
        const char* what;
        uint32_t command;
        std::vector<uint8_t> payload;
        std::function<bool(Dev32IntfImpl&, const char**)> call;
        std::string text;
    };
    // Shared by the rows that read values and checked once after the loop. No failed call may have
    // stored anything in it.
    float values[3] = {-1, -1, -1};
    const std::unique_ptr<NameList> three = Names({"Temp", "Pump", "Valve"});
    RecordBuilder proxy, longProxy;
    const Case cases[] = {
        {"value too short",
         dev32::kGetValue,
         {1, 2},
         [&](Dev32IntfImpl& i, const char** e) { return i.GetValue(Path("A", "c", "d", "Temp"), values, e); },
         "Get Value:short response(2 of 4 bytes)"},
        {"fewer values than names", dev32::kGetNValues, std::vector<uint8_t>(8, 0),
         [&](Dev32IntfImpl& i, const char** e) {
             // Three names need 12 bytes and the reply has 8. The two values that did arrive are
             // not handed over either; the answer is taken whole or not at all.
             return i.GetNValues(Path("A", "c", "d"), three.get(), values, e);
         },
         "Get N Values:short response(8 of 12 bytes)"},
        {"config version too short",
         dev32::kGetDev32ConfigVer,
         {3},
         [](Dev32IntfImpl& i, const char** e) { return i.GetDev32ConfigVer(e) != 0; },
         "GetDev32ConfigVer:short response(1 of 4 bytes)"},
        {"frame size missing",
         dev32::kImageStart,
         {},
         [](Dev32IntfImpl& i, const char** e) {
             uint32_t frame = 0;
             return i.ImageStart(100, &frame, e);
         },
         "Image Start:short response(0 of 4 bytes)"},
        {"image info of another type", dev32::kGetImageInfo, RecordBuilder().Begin(9008, 2).End().Bytes(),
         [](Dev32IntfImpl& i, const char** e) { return i.GetImageInfo(e) != nullptr; },
         "Get Image Info:unexpected type"},
        {"settings too new", dev32::kGetRecordingSettings, RecordBuilder().Begin(9011, 1002).End().Bytes(),
         [](Dev32IntfImpl& i, const char** e) {
             // The record is otherwise of the right type, 9011, so the version 1002 alone causes
             // the refusal.
             RecordingSettings s;
             return i.GetRecordingSettings(&s, e);
         },
         "GETRECORDINGSETTINGS:unexpected version"},
        {"proxy reply over 256 bytes", dev32::kModbusProxyTransaction,
         proxy.Begin(9030, 1).U32(300).Raw(std::vector<uint8_t>(300, 1)).End().Bytes(),
         [](Dev32IntfImpl& i, const char** e) {
             // The record is consistent in itself, with a count of 300 and 300 bytes behind it.
             // Only the limit of 256 bytes stops it from being copied into the frame.
             ModbusProxyFrame request, reply;
             return i.ModbusProxyTransaction(&request, &reply, e);
         },
         "Modbus Proxy Transaction:reply longer than 256 bytes"},
        {"proxy length beyond its record", dev32::kModbusProxyTransaction,
         longProxy.Begin(9030, 1).U32(20).U8(1).End().Bytes(),
         [](Dev32IntfImpl& i, const char** e) {
             // The opposite case: 20 is well within 256, but one byte follows it. The count must
             // be checked against the record as well as against the frame.
             ModbusProxyFrame request, reply;
             return i.ModbusProxyTransaction(&request, &reply, e);
         },
         "Modbus Proxy Transaction:reply longer than its record"},
        {"an acknowledge to a data request",
         dev32::kGetRecStatus,
         {},
         [](Dev32IntfImpl& i, const char** e) {
             uint8_t status = 0;
             return i.GetRecStatus(&status, e);
         },
         "GETRECSTATUS:incorrect response"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new bench for each row, so a prepared answer cannot carry over to the next one.
        Bench bench;
        // The reply kind is picked from the expected text: only the last row contains "incorrect"
        // and gets an acknowledge. With an empty data reply the same call would have to fail for
        // its length instead, as the image start row does.
        AnswerWith(bench, c.command, c.payload,
                   c.text.find("incorrect") != std::string::npos ? dev32::kAckReply : dev32::kDataReply);
        const char* err = nullptr;
        EXPECT_FALSE(c.call(bench.intf, &err));
        EXPECT_EQ(std::string(err), c.text);
    }
    EXPECT_EQ(std::vector<float>(values, values + 3), std::vector<float>({-1, -1, -1}));
}

TEST(Dev32Blocks, ModbusOnTheLineWaitsAtLeastTwoSecondsAndTellsTheControllerItsOwnTime) {
    Bench bench;
    std::mutex lock;  // the handler runs on the peer's thread
    std::vector<uint8_t> sent;
    // The handler echoes the request as a data reply. This works because the reply is read with
    // the same layout as the request, so the address and length sent must come back unchanged.
    bench.sim->SetHandler(dev32::kBlocksDoMbTransaction,
                          [&](const fieldsim::NetFrame& request, fieldsim::NetFrame* reply) {
                              std::lock_guard<std::mutex> hold(lock);
                              sent = request.payload;
                              reply->command = request.command + dev32::kDataReply;
                              reply->payload = request.payload;
                              return true;
                          });
    // The reply comes after 1000 ms: later than the 500 ms the controller is told, within the wait.
    NetCtlFault delay = Fault(NetCtlFault::kDelay, "", 1);
    // A client that waited only for the 500 ms passed to the call would give up before this reply
    // arrived.
    delay.delayMs = 1000;
    bench.sim->SetFault(delay);
    MbTransactionFrame request, reply;
    request.address = 9;
    request.length = 3;
    // data[1] is not set here, and the expected bytes below count on the frame starting out with 0
    // in it.
    request.data[0] = 3;
    request.data[2] = 1;
    const char* err = nullptr;
    // The separate address argument is not sent; the frame's own is.
    ASSERT_TRUE(bench.intf.BlocksDoMbTransaction(200, &request, &reply, 500, 1, &err)) << err;
    EXPECT_EQ(reply.address, 9u);
    EXPECT_EQ(reply.length, 3u);
    // The payload was stored on the peer's thread, so the lock is needed for reading it here too.
    std::lock_guard<std::mutex> hold(lock);
    // The record holds the time of 500, the one-byte argument 1, the address 9, the length 3 and
    // three data bytes. The 200 given as the first argument appears nowhere.
    EXPECT_BYTES_EQ(
        RecordBuilder().Begin(9025, 1).U32(500).U8(1).U32(9).U32(3).U8(3).U8(0).U8(1).End().Bytes(), sent);
}

}  // namespace
