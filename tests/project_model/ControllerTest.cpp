// The controller definition and its record 3003 with every version gate.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "project_model/ControllerDef.h"
#include "project_model/DeviceCopy.h"
#include "project_model/ModelClock.h"
#include "project_model/RemoteBlocks.h"
#include "project_model/ValueBlocks.h"
#include "tests/project_model/ModelTestSupport.h"
#include "tools/tools_src/NameList.h"

using modeltest::Container;
using modeltest::Done;
using modeltest::Reader;
using modeltest::Written;

namespace {

// As the clock stands still between the explicit steps of now_, a stamp unequal to now_ after a
// step shows that the calls since then left it alone.
class Controllers : public modeltest::FixedIdsAndClock {
protected:
    Controllers() : FixedIdsAndClock(7000, 133000000000000000ull) {}
};

CommHandle Comm(const char* name, uint32_t kind = kPortSerial) {
    return CommHandle(new CommDefImpl(kind, 0, name));
}

// Hardware type 20 with a clear definition flag, which makes it an ordinary device without a
// nested controller.
DeviceHandle Device(const char* name, int32_t address, std::initializer_list<const char*> blocks) {
    auto* d = new DeviceDefImpl(20, name, address, 0);
    for (const char* b : blocks) d->AddBlock(BlockHandle(new AVFncBlkDef(b)));
    return DeviceHandle(d);
}

// The controller name is the "Ctl" that Sample also uses. Device 0 with a null block gives a
// channel address, a device with a null block a device address; RenameReferences relies on this
// level.
PointAddress Point(const char* comm, int32_t device, const char* block) {
    PointAddress a;
    a.Init("Ctl", comm, device, block);
    return a;
}

// A controller with the internal channel and a second channel "K" holding device 5 {T1, T2}.
std::unique_ptr<ControllerDefImpl> Sample() {
    // The order of adding fixes the indexes the tests use: 0 is the internal channel and 1 is "K".
    // The internal device sits at address 247 and has one block, "ADD".
    auto c = std::make_unique<ControllerDefImpl>(kModeLocal, 0, "Ctl");
    CommHandle internal = Comm("InternalComm");
    c->AddComm(internal, -1);
    internal->InsertDevice(DeviceHandle(CreateDefaultIODevice(14, "IO", 247, 1)), -1);
    CommHandle k = Comm("K");
    c->AddComm(k, -1);
    k->InsertDevice(Device("D5", 5, {"T1", "T2"}), -1);
    return c;
}

}  // namespace

// A name that is taken gets the first free suffix: "Gatway" and "Gatway_1" exist, so "Gatway_2"
// comes next. The argument of DefaultCommName chooses the base name, and 5 has none, which gives
// an empty string.
TEST_F(Controllers, ChannelNames) {
    ControllerDefImpl c(kModeLocal, 0, "Ctl");
    c.AddComm(Comm("Gatway"), -1);
    c.AddComm(Comm("Gatway_1"), -1);
    EXPECT_STREQ(c.DefaultCommName(1), "Gatway_2");
    EXPECT_STREQ(c.DefaultCommName(0), "comm");
    EXPECT_STREQ(c.DefaultCommName(5), "");
    c.AddComm(Comm("X"), -1);
    // Uses up "X" and all suffixes from 1 to 99. The search ends there and returns "----", which a
    // caller must not take for a free name.
    for (int i = 1; i <= 99; ++i) c.AddComm(Comm(("X_" + std::to_string(i)).c_str()), -1);
    EXPECT_STREQ(c.MakeUniqueCommName("X"), "----");
    EXPECT_STREQ(c.NewCommName(), "comm");
    c.AddComm(Comm("comm"), -1);
    EXPECT_STREQ(c.NewCommName(), "comm_1");
}

// Only serial channels other than the internal one occupy a port. COM1 and COM2 are in use, so
// COM3 is the next free one although the internal channel names it.
TEST_F(Controllers, ComPorts) {
    ControllerDefImpl c(kModeLocal, 0, "Ctl");
    CommHandle internal = Comm("InternalComm");
    c.AddComm(internal, -1);
    internal->GetPortDef()->GetSerial()->SetPortName("COM3");
    CommHandle a = Comm("A"), b = Comm("B"), gw = Comm("G", kPortMBGateway);
    c.AddComm(a, -1);
    c.AddComm(b, -1);
    c.AddComm(gw, -1);
    a->GetPortDef()->GetSerial()->SetPortName("COM1");
    // Lower case on purpose: port names are compared without regard to case, or COM2 would be
    // offered as free.
    b->GetPortDef()->GetSerial()->SetPortName("com2");
    // A gateway channel has serial settings as well but does not use them, so its COM4 stays free.
    gw->GetPortDef()->GetSerial()->SetPortName("COM4");
    EXPECT_STREQ(c.NextFreeComPort(), "COM3");
    EXPECT_FALSE(c.IsComPortFree("Com1"));
    EXPECT_TRUE(c.IsComPortFree("COM4"));
}

TEST_F(Controllers, ServerSettingsKindAndModes) {
    ControllerDefImpl esp(kModeEsp, 0, "E");
    // The kind is not filled in here. It is worked out when the settings are stored and depends on
    // the mode of the controller: the same settings give 3 for kModeEsp and 1 for kModeRemote.
    ControllerServerSettings s;
    s.viaCloud = 1;
    std::strcpy(s.password, "pw");
    esp.SetServerSettings(s);
    EXPECT_EQ(esp.GetServerSettings().kind, 3u);
    ControllerDefImpl remote(kModeRemote, 0, "R");
    remote.SetServerSettings(s);
    EXPECT_EQ(remote.GetServerSettings().kind, 1u);
    EXPECT_STREQ(remote.GetServerSettings().host, "localhost");

    const int64_t before = esp.GetStamps().stampA;
    now_ += 100;
    esp.Modified(kChangeDevice4);
    EXPECT_EQ(esp.GetStamps().stampA, static_cast<int64_t>(now_));
    // While simulated, the controller reports itself as local. The same kChangeDevice4 that
    // refreshed stamp A above then leaves it alone.
    esp.SetSimulated(1);
    EXPECT_EQ(esp.GetMode(), static_cast<uint32_t>(kModeLocal));
    now_ += 100;
    esp.Modified(kChangeDevice4);
    EXPECT_NE(esp.GetStamps().stampA, static_cast<int64_t>(now_));
    EXPECT_NE(before, esp.GetStamps().stampA);
    // The second argument set to 1 locks the controller against editing.
    ControllerDefImpl locked(kModeEsp, 1, "L");
    EXPECT_FALSE(locked.IsEditable());
    EXPECT_TRUE(esp.IsEditable());
}

TEST_F(Controllers, RecordPointsAreValidatedAndFollowRenames) {
    auto c = Sample();
    // Three of the six points are dropped: "Nope" is no block of device 5, device 6 does not
    // exist, and neither does the channel "Missing". The rest keep their order. Address 99 is
    // accepted because the internal channel has just the one device to mean.
    PointAddressList list = {Point("K", 5, "T1"),       Point("K", 5, "Nope"),
                             Point("K", 6, "T1"),       Point("InternalComm", 99, "ADD"),
                             Point("Missing", 5, "T1"), Point("K", 5, "T2")};
    c->SetRecordPoints(list);
    PointAddressList kept = c->GetRecordPoints();
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_STREQ(kept[0].blockName, "T1");
    EXPECT_STREQ(kept[1].commName, "InternalComm");  // the internal device whatever the address
    EXPECT_STREQ(kept[2].blockName, "T2");

    // Cleared first, so the flag found after the rename was set by it.
    c->ClearSettingsChanged();
    PointAddress oldA = Point("K", 0, nullptr), newA = Point("L", 0, nullptr);
    // Only the stored references change; the channel itself keeps its name "K". Point 1 names
    // another channel and is left as it is.
    c->RenameReferences(oldA, newA);
    EXPECT_STREQ(c->GetRecordPoints()[0].commName, "L");
    EXPECT_STREQ(c->GetRecordPoints()[1].commName, "InternalComm");
    EXPECT_EQ(c->SettingsChanged(), 1);
    // A device address without a block changes every point of that device, here numbers 0 and 2.
    // The call after it names a block as well and therefore changes number 2 only.
    c->RenameReferences(Point("L", 5, nullptr), Point("L", 9, nullptr));
    EXPECT_EQ(c->GetRecordPoints()[0].deviceAddress, 9);
    EXPECT_EQ(c->GetRecordPoints()[2].deviceAddress, 9);
    c->RenameReferences(Point("L", 9, "T2"), Point("L", 9, "T3"));
    EXPECT_STREQ(c->GetRecordPoints()[2].blockName, "T3");
    EXPECT_STREQ(c->GetRecordPoints()[0].blockName, "T1");
}

TEST_F(Controllers, ImagePointsFollowRenamesThroughASaveAndLoad) {
    auto c = Sample();
    c->SetImagePoints({Point("K", 5, "T2")}, false);
    CommDef* k = c->CommAt(1);
    // RenameReferences does not touch the channel or the device, so both get their new name and
    // address separately. After that the image point again names a block that exists, which
    // matters once the record is read back.
    k->SetName("L");
    c->RenameReferences(Point("K", 0, nullptr), Point("L", 0, nullptr));
    // With no record points left and the flag cleared, only the image point can be what sets the
    // flag below.
    c->SetRecordPoints({});
    c->ClearSettingsChanged();
    k->DeviceAt(0)->SetAddress(9);
    c->RenameReferences(Point("L", 5, nullptr), Point("L", 9, nullptr));
    EXPECT_EQ(c->SettingsChanged(), 1) << "an image point changed";

    auto bytes = Written([&](pStreamW* w) { c->Save(w, true); });
    Reader r(bytes);
    ControllerDefImpl read(r.Cursor());
    ASSERT_EQ(read.GetImagePoints().size(), 1u);
    const PointAddress image = read.GetImagePoints()[0];
    EXPECT_STREQ(image.commName, "L");
    EXPECT_EQ(image.deviceAddress, 9);
    EXPECT_STREQ(image.blockName, "T2");
}

// An address holds at most 47 characters of a channel name plus the terminator, so the 60 used
// here are cut. The lookup has to accept the cut name, or the record point would be dropped as
// unknown. The display path shows the full name, taken from the channel that was found.
TEST_F(Controllers, LongChannelNamesAreFoundThroughAddresses) {
    auto c = Sample();
    std::string longName(60, 'L');
    CommHandle comm = Comm(longName.c_str());
    c->AddComm(comm, -1);
    comm->InsertDevice(Device("D", 3, {"B"}), -1);
    PointAddress a;
    comm->DeviceAt(0)->MakeBlockPointAddress(&a, 0);
    EXPECT_EQ(std::strlen(a.commName), 47u);
    c->SetRecordPoints({a});
    EXPECT_EQ(c->GetRecordPoints().size(), 1u);
    EXPECT_EQ(std::string(c->DisplayPath(a)), "Ctl." + longName + ".D(03).B");
}

TEST_F(Controllers, InternalBlockChangesReachOtherChannels) {
    auto c = Sample();
    DeviceDef* io = c->GetInternalDevice();
    ASSERT_NE(io, nullptr);
    BlockHandle add;
    io->FindBlockByName(&add, "ADD");
    auto* rav = new RAVFncBlkDef("R");
    std::strcpy(rav->remote.comm, "InternalComm");
    std::strcpy(rav->remote.block, "ADD");
    c->CommAt(1)->DeviceAt(0)->AddBlock(BlockHandle(rav));
    // Passes on a change without saying which block it was, so the remote reference stays 0.
    io->BlocksChanged();  // no block name: nothing to refresh
    EXPECT_EQ(rav->remote.function, 0u);
    // A local controller refreshes stamp A for a change of its own device's blocks only.
    now_ += 100;
    c->CommAt(1)->DeviceAt(0)->Touch(kChangeDevice4, "T1");
    EXPECT_NE(c->GetStamps().stampA, static_cast<int64_t>(now_));
    io->Touch(kChangeDevice4, "ADD");
    // The reference is the sum of both halves of the block id, cut to 16 bits. An id of 0x0002FFFF
    // gives 0xFFFF + 2 = 0x10001 and so 1: the carry is dropped.
    EXPECT_EQ(rav->remote.function, (add->blockId + (add->blockId >> 16)) & 0xFFFF);
    EXPECT_EQ(c->GetStamps().stampA, static_cast<int64_t>(now_));
}

// The fields get values that differ from their defaults, such as 30 for the rate where 5 is the
// default and 1884 for the port instead of 1883. A field lost on the way would otherwise go
// unnoticed.
TEST_F(Controllers, RoundTripIsByteExactAndKeepsEverything) {
    auto c = Sample();
    ControllerServerSettings s;
    std::strcpy(s.host, "ctl.example");
    s.port = 9000;
    std::strcpy(s.password, "secret");
    std::strcpy(s.connectName, "cloudname");
    c->SetServerSettings(s);
    c->SetCloudHistNames("account", "hist");
    c->SetRecordRate(30);
    c->SetRecording(1);
    c->SetRecordPoints({Point("K", 5, "T1")});
    c->SetImagePoints({Point("K", 5, "T2")}, true);
    ControllerExtraSettings extra;
    std::strcpy(extra.text1, "one");
    std::strcpy(extra.text4, "four");
    extra.port = 1884;
    c->SetExtraSettings(extra);
    c->SetNumberSetting(12);
    c->SetRealSetting(2.5f);

    auto bytes = Written([&](pStreamW* w) { c->Save(w, true); });
    Reader r(bytes);
    ControllerDefImpl read(r.Cursor());
    EXPECT_EQ(read.GetStamps().stampA, c->GetStamps().stampA);
    EXPECT_EQ(read.GetStamps().stampB, c->GetStamps().stampB);
    EXPECT_STREQ(read.GetServerSettings().password, "secret");
    EXPECT_EQ(read.GetServerSettings().kind, 0u);
    EXPECT_STREQ(read.GetCloudHistAccountName(), "account");
    EXPECT_EQ(read.GetRecordRate(), 30u);
    EXPECT_EQ(read.IsRecording(), 1);
    EXPECT_EQ(read.GetRecordPoints().size(), 1u);
    EXPECT_EQ(read.GetImagePoints().size(), 1u);
    EXPECT_STREQ(read.GetExtraSettings().text4, "four");
    EXPECT_EQ(read.GetExtraSettings().port, 1884u);
    EXPECT_EQ(read.GetNumberSetting(), 12u);
    EXPECT_EQ(read.GetRealSetting(), 2.5f);
    EXPECT_EQ(read.GetRecordListTime(), c->GetRecordListTime());
    // Reading alone leaves the flag set, so code that wants to notice later edits has to clear it
    // first.
    EXPECT_EQ(read.SettingsChanged(), 1);
    EXPECT_EQ(read.GetReadVersion(), 5014u);
    ASSERT_EQ(read.CommCount(), 2);
    EXPECT_EQ(read.CommAt(1)->DeviceAt(0)->CountBlocks(63), 2);
    EXPECT_BYTES_EQ(bytes, Written([&](pStreamW* w) { read.Save(w, true); }));

    // With false the channels are still written but their devices are left out.
    auto empty = Written([&](pStreamW* w) { c->Save(w, false); });
    Reader e(empty);
    ControllerDefImpl noDevices(e.Cursor());
    EXPECT_EQ(noDevices.CommAt(1)->DeviceCount(), 0);
}

namespace {

// A record 3003 of the given version; the fields follow the version gates. `channelBytes` holds the
// records of `channels` channels.
std::vector<uint8_t> ControllerRecord(uint32_t version, const char* name, uint32_t channels = 0,
                                      const std::vector<uint8_t>& channelBytes = {}) {
    auto b = Container();
    b.Begin(3000, 101).TextRecord(name).U8(0).End();
    // Stamp B is stored before stamp A, so 222 is B and 111 is A.
    b.Begin(3003, version).I64(222).I64(111).Fixed(name, 256).Fixed("host", 256).U32(8151).Fixed("pw", 256);
    if (version >= 5001) b.U8(1);
    b.Fixed("stored", 8192).Fixed("A", 64).Fixed("B", 64).U32(3).U8(0).U32(kModeEsp).U32(channels);
    // The bytes go in as they are and are not checked against the channel count written before
    // them, so a caller can make the two disagree on purpose.
    b.Raw(channelBytes);
    // Each gate adds its fields behind those of the earlier versions. Versions 5005 and 5012 have
    // no line here because they add no field; they only change what is done after reading.
    if (version >= 5003) b.Fixed("connect", 256);
    if (version >= 5004) b.U32(20).U8(1);
    if (version >= 5006) b.String("hist").String("account");
    if (version >= 5007) b.U32(4);
    // An empty list of record points followed by its time. The second 3022 record, from 5014 on,
    // is the empty list of image points.
    if (version >= 5009) b.Begin(3022, 100).U32(0).End().I64(333);
    if (version >= 5011) b.U32(9).F32(1.5f);
    if (version >= 5014)
        b.Begin(3022, 100).U32(0).End().String("t1").String("t2").String("t3").String("t4").U32(1999);
    b.End();
    return Done(b);
}

}  // namespace

TEST_F(Controllers, GoldenRecordAtTheCurrentVersion) {
    auto bytes = ControllerRecord(5014, "Esp");
    Reader r(bytes);
    ControllerDefImpl c(r.Cursor());
    EXPECT_EQ(c.GetStamps().stampA, 111);
    EXPECT_EQ(c.GetStamps().stampB, 222);
    EXPECT_EQ(c.GetServerSettings().kind, 3u);
    EXPECT_STREQ(c.GetConnectName(), "connect");
    EXPECT_EQ(c.GetExtraSettings().port, 1999u);
    EXPECT_STREQ(c.GetExtraSettings().text3, "t3");
    // The bytes can match only at 5014, as Save writes the current version whatever version was
    // read.
    EXPECT_BYTES_EQ(bytes, Written([&](pStreamW* w) { c.Save(w, true); }));
}

TEST_F(Controllers, VersionGates) {
    struct Gate {
        uint32_t version;
        uint8_t viaCloud;
        const char* connect;
        uint32_t rate;
        const char* hist;
        uint32_t option;
        int64_t listTime;
        uint32_t number;
    } gates[] = {
        {5000, 0, "", 5, "", 0, 0, 0xFFFFFFFF},
        {5001, 1, "", 5, "", 0, 0, 0xFFFFFFFF},
        {5003, 1, "connect", 5, "", 0, 0, 0xFFFFFFFF},
        {5004, 1, "connect", 20, "", 0, 0, 0xFFFFFFFF},
        {5005, 1, "connect", 20, "", 0, 0, 0xFFFFFFFF},
        {5006, 1, "connect", 20, "hist", 0, 0, 0xFFFFFFFF},
        {5007, 1, "connect", 20, "hist", 4, 0, 0xFFFFFFFF},
        {5009, 1, "connect", 20, "hist", 4, 333, 0xFFFFFFFF},
        {5011, 1, "connect", 20, "hist", 4, 333, 9},
        {5012, 1, "connect", 20, "hist", 4, 333, 9},
        {5014, 1, "connect", 20, "hist", 4, 333, 9},
    };
    // In each row, a value that the version does not store is the default. The rate is 5 up to
    // 5003 and 20 from 5004 on, the number 0xFFFFFFFF until 5011 brings 9.
    for (const Gate& g : gates) {
        SCOPED_TRACE(g.version);
        auto bytes = ControllerRecord(g.version, "Esp");
        Reader r(bytes);
        ControllerDefImpl c(r.Cursor());
        EXPECT_EQ(c.GetServerSettings().viaCloud, g.viaCloud);
        EXPECT_STREQ(c.GetConnectName(), g.connect);
        EXPECT_EQ(c.GetRecordRate(), g.rate);
        EXPECT_STREQ(c.GetCloudHistName(), g.hist);
        EXPECT_EQ(c.GetOptionNumber(), g.option);
        // Older records hold no list time, so there is no stored value to compare with.
        if (g.version >= 5009) {
            EXPECT_EQ(c.GetRecordListTime(), g.listTime);
        }
        EXPECT_EQ(c.GetNumberSetting(), g.number);
        EXPECT_EQ(c.GetRealSetting(), g.version >= 5011 ? 1.5f : -1.0f);
        EXPECT_EQ(c.GetExtraSettings().port, g.version >= 5014 ? 1999u : 1883u);
        // Before 5005 the channel list counts as changed on reading; a controller of mode 2 then also
        // refreshes stamp A.
        EXPECT_EQ(c.GetStamps().stampA, g.version >= 5005 ? 111 : static_cast<int64_t>(now_));
        EXPECT_EQ(c.GetStamps().stampB, g.version >= 5005 ? 222 : static_cast<int64_t>(now_));
        EXPECT_EQ(c.SettingsChanged(), 1);
        EXPECT_EQ(c.GetReadVersion(), g.version);
    }
}

// The record has no channels. The name "DefaultController" together with a version below 5002
// makes the reader create the internal channel with its device; with 5002 and the same name the
// list stays empty.
TEST_F(Controllers, OldDefaultControllerGetsItsInternalChannel) {
    auto bytes = ControllerRecord(5001, "DefaultController");
    Reader r(bytes);
    ControllerDefImpl c(r.Cursor());
    ASSERT_EQ(c.CommCount(), 1);
    EXPECT_STREQ(c.CommAt(0)->GetName(), "InternalComm");
    ASSERT_NE(c.GetInternalDevice(), nullptr);
    EXPECT_EQ(c.GetInternalDevice()->GetAddress(), 247);
    EXPECT_STREQ(c.GetInternalDevice()->GetName(), "IO");
    // Before 5009 the record points are every block of every device that is not a copy.
    ASSERT_EQ(c.GetRecordPoints().size(), 1u);
    EXPECT_STREQ(c.GetRecordPoints()[0].blockName, "ADD");
    auto named = ControllerRecord(5002, "DefaultController");
    Reader r2(named);
    ControllerDefImpl c2(r2.Cursor());
    EXPECT_EQ(c2.CommCount(), 0);
}

namespace {

// The records of the two channels of the sample, whose device 5 has a copy at 6 and an RAV block "R"
// that reads "ADD" of the internal device with the internal reference `function`.
std::vector<uint8_t> SampleChannelsWithInternalReader(uint32_t function) {
    auto source = Sample();
    CommDef* k = source->CommAt(1);
    k->InsertDevice(DeviceHandle(new DeviceDefCopyImpl("Copy", 5, 6)), -1);
    auto* rav = new RAVFncBlkDef("R");
    rav->remote.device = 247;
    std::strcpy(rav->remote.block, "ADD");
    std::strcpy(rav->remote.comm, "InternalComm");
    // Stored as given, even if it does not fit the block "ADD". Tests use this to see whether
    // reading replaces it.
    rav->remote.function = function;
    k->DeviceAt(0)->AddBlock(BlockHandle(rav));
    auto written = Written([&](pStreamW* w) {
        for (int i = 0; i < source->CommCount(); ++i) source->CommAt(i)->Save(w, true);
    });
    // Drops the 12 bytes that come before the first record, so that the channel records can be put
    // inside another record.
    return std::vector<uint8_t>(written.begin() + 12, written.end());
}

}  // namespace

TEST_F(Controllers, Version5003TakesRecordPointsFromEveryBlockAndRepairsReferences) {
    // The channels of a real controller, wrapped in a record of version 5003.
    const std::vector<uint8_t> body = SampleChannelsWithInternalReader(0);
    auto b = Container();
    b.Begin(3000, 101).TextRecord("Old").U8(0).End();
    // Laid out for 5003: it has the cloud byte and the connect name but ends before the rate and
    // the recording flag, which is why both are expected at their defaults, 5 and 0.
    b.Begin(3003, 5003).I64(2).I64(1).Fixed("Old", 256).Fixed("h", 256).U32(1).Fixed("", 256).U8(0);
    b.Fixed("", 8192).Fixed("", 64).Fixed("", 64).U32(0).U8(0).U32(kModeLocal).U32(2).Raw(body);
    b.Fixed("", 256).End();
    auto bytes = Done(b);
    Reader r(bytes);
    ControllerDefImpl c(r.Cursor());
    EXPECT_EQ(c.GetRecordRate(), 5u);
    EXPECT_EQ(c.IsRecording(), 0);
    EXPECT_TRUE(c.GetImagePoints().empty());
    // IO: ADD; D5: T1, T2, R; the copy adds nothing.
    EXPECT_EQ(c.GetRecordPoints().size(), 4u);
    BlockHandle add, readRav;
    c.GetInternalDevice()->FindBlockByName(&add, "ADD");
    c.CommAt(1)->DeviceAt(0)->FindBlockByName(&readRav, "R");
    // The reference was written as 0 and has been worked out anew from the block id of "ADD".
    EXPECT_EQ(static_cast<RVFncBlkDef*>(readRav.Get())->remote.function,
              (add->blockId + (add->blockId >> 16)) & 0xFFFF);
    EXPECT_EQ(c.CountCopiedRecordPoints(), 3);  // the copy of D5 counts D5's three points
}

// The channel rows of the version gates: before 5009 the record points are every block of every device
// that is not a copy; before 5012 a remote block that reads the controller's own device gets its
// internal reference from the block it names.
TEST_F(Controllers, ChannelVersionGates) {
    // 0x1234 is not the reference that belongs to "ADD", so finding it again proves that reading
    // left it alone. The versions sit on both sides of each gate: 5008 and 5009, then 5011 and
    // 5012.
    const std::vector<uint8_t> channels = SampleChannelsWithInternalReader(0x1234);
    const struct {
        uint32_t version;
        size_t recordPoints;
        bool repaired;
    } gates[] = {{5008, 4, true}, {5009, 0, true}, {5011, 0, true}, {5012, 0, false}, {5014, 0, false}};
    for (const auto& g : gates) {
        SCOPED_TRACE(g.version);
        auto bytes = ControllerRecord(g.version, "Esp", 2, channels);
        Reader r(bytes);
        ControllerDefImpl c(r.Cursor());
        ASSERT_EQ(c.CommCount(), 2);
        EXPECT_EQ(c.GetRecordPoints().size(), g.recordPoints);
        BlockHandle add, read;
        c.GetInternalDevice()->FindBlockByName(&add, "ADD");
        c.CommAt(1)->DeviceAt(0)->FindBlockByName(&read, "R");
        ASSERT_TRUE(add && read);
        EXPECT_EQ(static_cast<RVFncBlkDef*>(read.Get())->remote.function,
                  g.repaired ? (add->blockId + (add->blockId >> 16)) & 0xFFFF : 0x1234u);
    }
}

TEST_F(Controllers, DamagedRecordsReadCleanly) {
    // The count promises 0x7FFFFFFF channels and none follow. Reading has to stop where the record
    // ends and must not rely on the count for its loop or for memory.
    auto bytes = ControllerRecord(5014, "Esp", 0x7FFFFFFF);
    Reader r(bytes);
    ControllerDefImpl c(r.Cursor());
    EXPECT_LE(c.CommCount(), 20);  // what follows is taken for channels until the record ends
    // No values are expected from a shortened record. It is enough that reading returns and that
    // the controller it leaves behind can be written.
    testrec::ForEachTruncation(bytes, [](std::vector<uint8_t>& cut) {
        Reader rc(cut);
        ControllerDefImpl t(rc.Cursor());
        (void)Written([&](pStreamW* w) { t.Save(w, true); });
    });
}

TEST_F(Controllers, ChannelListOperations) {
    auto c = Sample();
    c->AddComm(Comm("alpha"), -1);
    c->AddComm(Comm("Zulu"), 1);
    // The caller owns the list of names. The order at this point is InternalComm, Zulu, K, alpha.
    std::unique_ptr<NameList> names(c->GetCommNames(nullptr));
    ASSERT_EQ(names->Count(), 4);
    EXPECT_STREQ(names->Name(1), "Zulu");
    c->SortCommsByName();
    // Sorting ignores case: by character codes "alpha" would come after "Zulu", as lower case
    // letters follow upper case ones.
    EXPECT_STREQ(c->CommAt(0)->GetName(), "alpha");
    EXPECT_STREQ(c->CommAt(3)->GetName(), "Zulu");
    EXPECT_EQ(c->IndexOfCommPtr(c->CommAt(2)), 2);
    EXPECT_EQ(c->CommByName("K"), c->CommAt(c->IndexOfComm("K")));

    ControllerDefImpl other(kModeLocal, 0, "Ctl");
    other.AddComm(Comm("K"), -1);
    // The expected value -1 matches whatever stamp is there, which gives the other controller a
    // stamp that is easy to recognise.
    other.CompareAndSetStamp(-1, 4242);
    CommList removed;
    // Channels are matched by name, so only "K" stays. The other three move to the list of removed
    // ones, and stamp A is taken over from the other controller.
    c->RemoveCommsMissingIn(&removed, &other);
    EXPECT_EQ(removed.size(), 3u);
    ASSERT_EQ(c->CommCount(), 1);
    EXPECT_STREQ(c->CommAt(0)->GetName(), "K");
    EXPECT_EQ(c->GetStamps().stampA, 4242);
    // Stamp A is 4242 and not 1, so nothing is stored. The deletion at index 5 below is likewise
    // without effect, since only index 0 exists.
    EXPECT_FALSE(c->CompareAndSetStamp(1, 2));
    c->DeleteComm(5);
    EXPECT_EQ(c->CommCount(), 1);
    c->DeleteComm(0);
    EXPECT_EQ(c->CommCount(), 0);
    // Without channels there is no internal device, and callers get null.
    EXPECT_EQ(c->GetInternalDevice(), nullptr);
}

TEST_F(Controllers, DisplayPathsAndPointAddresses) {
    auto c = Sample();
    PointAddress block;
    c->CommAt(1)->DeviceAt(0)->MakeBlockPointAddress(&block, 1);
    EXPECT_STREQ(block.controllerName, "Ctl");
    EXPECT_STREQ(block.commName, "K");
    EXPECT_EQ(block.stamps[4], c->GetStamps().stampA);
    EXPECT_EQ(block.stamps[5], c->GetStamps().stampB);
    // FormatPath works from the address alone and shows the device address and block index.
    // DisplayPath looks both up in the controller and shows their names, "D5" and "T2".
    EXPECT_STREQ(block.FormatPath(4), "Ctl.K.DevAddr(5).Blk(1)");
    EXPECT_STREQ(c->DisplayPath(block), "Ctl.K.D5(05).T2");
    PointAddress unknown = Point("Nope", 5, "T1");
    // The path ends where the lookup fails, here after the controller name and its dot. An address
    // of the controller alone gives the name without a dot.
    EXPECT_STREQ(c->DisplayPath(unknown), "Ctl.");
    PointAddress controllerOnly = c->MakePointAddress();
    EXPECT_STREQ(c->DisplayPath(controllerOnly), "Ctl");
}
