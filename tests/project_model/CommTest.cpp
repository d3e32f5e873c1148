// Comm channels with ordinary devices and copies: changes passed on, addresses, records 3002 v107/v108,
// kind records, clones and synchronisation.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "project_model/CommDef.h"
#include "project_model/ControllerDef.h"
#include "project_model/DeviceCopy.h"
#include "project_model/IOBlocks.h"
#include "project_model/ModelClock.h"
#include "project_model/RemoteBlocks.h"
#include "project_model/ValueBlocks.h"
#include "tests/project_model/ModelTestSupport.h"
#include "tests/project_model/ProjectTestSupport.h"

using modeltest::Reader;
using modeltest::Written;

namespace {

// The base class fixes the clock at the given start value, and it stands still until a test adds
// to now_. A stamp that equals now_ after such a step was therefore set by the calls that follow
// the step. List, port and touch stamps hold the clock value itself, while structure and change
// times count seconds, so 10000000 clock steps move them by 1.
class Comms : public modeltest::FixedIdsAndClock {
protected:
    Comms() : FixedIdsAndClock(900, 133000000000000000ull) {}
};

// Takes the place of a controller above a channel and writes down what the channel reports. The
// channel gets a plain pointer to it, so the tests declare the parent before the channel, which
// makes it live longer. With internal left null the channel has no internal device to ask about.
struct RecordingParent : CommDefParent {
    void Modified(uint32_t flags) override { modified.push_back(flags); }
    // The two values passed in go to stamps 2 and 3 of a channel address under the fixed
    // controller name "Ctl"; device 0 and a null block keep the address at channel level.
    PointAddress MakePointAddress(CommDef* comm, int64_t a, int64_t b) override {
        PointAddress p;
        p.Init("Ctl", comm->GetName(), 0, nullptr);
        p.stamps[2] = a;
        p.stamps[3] = b;
        return p;
    }
    CommDef* CommByName(const char*) override { return nullptr; }
    NameList* GetCommNames(CommDef*) override { return nullptr; }
    DeviceDef* GetInternalDevice() override { return internal; }
    void InternalBlockChanged(const char* blockName) override {
        // A null name is stored as an empty string, because building a std::string from a null
        // pointer is undefined.
        internalChanges.push_back(blockName ? blockName : "");
    }
    bool IsSimulated() override { return simulated; }

    std::vector<uint32_t> modified;
    std::vector<std::string> internalChanges;
    DeviceDef* internal = nullptr;
    bool simulated = false;
};

// Builds an ordinary device with its definition flag clear. Block names count from 1 but block
// indexes from 0, so with blocks = 3 the block at index 2 is "AV3". The handle returned takes over
// the new device.
DeviceHandle Device(int32_t hw, const char* name, int32_t address, int blocks = 0) {
    auto* d = new DeviceDefImpl(hw, name, address, 0);
    for (int i = 0; i < blocks; ++i)
        d->AddBlock(BlockHandle(new AVFncBlkDef(("AV" + std::to_string(i + 1)).c_str())));
    return DeviceHandle(d);
}

// Device 2 with an RAV block that reads "AV1" of device 1 on "Line1".
DeviceHandle ReaderOfDevice1() {
    DeviceHandle reader = Device(3, "Reader", 2);
    auto* rav = new RAVFncBlkDef("R");
    std::strcpy(rav->remote.comm, "Line1");
    // The target is given by channel name, device address and block name, not by pointer. Device 1
    // need not exist when the reader is built, and a test can use the reader without putting it
    // into a channel.
    rav->remote.device = 1;
    std::strcpy(rav->remote.block, "AV1");
    reader->AddBlock(BlockHandle(rav));
    return reader;
}

// The source is the address of another device in the same channel, looked up when the copy is
// asked for something. It may name a device that comes later or never, and -1 names none.
DeviceHandle Copy(const char* name, int32_t source, int32_t address) {
    return DeviceHandle(new DeviceDefCopyImpl(name, source, address));
}

}  // namespace

// A touch with kChangeDevice4 and a block name goes from the device through the channel to
// InternalBlockChanged of the parent. A device list change without a block name takes the other
// way only: it reaches Modified with its flag and leaves the list of block changes at one entry.
TEST_F(Comms, InternalChannelRelaysBlockChanges) {
    RecordingParent parent;
    CommDefImpl comm(kPortSerial, 1, "internalcomm");
    comm.SetParent(&parent);
    DeviceHandle io = Device(14, "IO", 247);
    comm.InsertDevice(io, -1);
    io->Touch(kChangeDevice4, "T1");
    // Asserted and not just expected, since the next line reads element 0, which an empty vector
    // does not have.
    ASSERT_EQ(parent.internalChanges.size(), 1u);
    EXPECT_EQ(parent.internalChanges[0], "T1");
    io->Touch(kChangeDeviceList, nullptr);
    EXPECT_EQ(parent.internalChanges.size(), 1u);
    EXPECT_EQ(parent.modified.back(), static_cast<uint32_t>(kChangeDeviceList));
}

// Two channels are used: the first has a parent with an internal device and shows how addresses
// are handed out, the second has no parent and shows indexes, stamps and paths.
TEST_F(Comms, AddressesAndStamps) {
    RecordingParent parent;
    DeviceHandle internal = Device(14, "IO", 247);
    parent.internal = internal.Get();
    CommDefImpl comm(kPortSerial, 0, "Line1");
    comm.SetParent(&parent);
    // The channel is still empty here. Address 247 counts as taken because the internal device of
    // the parent has it.
    EXPECT_FALSE(comm.IsAddressFree(247));
    for (int a = 250; a <= 254; ++a) comm.InsertDevice(Device(3, "D", a), -1);
    // The search starts at the wanted address and wraps after 254: 250 to 254 are filled above, so
    // it goes on at 1 and finds it free. A start address that is free, such as 5, is returned as
    // it is.
    EXPECT_EQ(comm.FindFreeAddress(250), 1);
    EXPECT_EQ(comm.FindFreeAddress(5), 5);
    // Fills what is left of 1 to 254 except 247, which the internal device holds. With no address
    // left the search returns 0, so callers have to treat 0 as "none" and not as an address.
    for (int a = 1; a < 250; ++a)
        if (a != 247) comm.InsertDevice(Device(3, "D", a), -1);
    EXPECT_EQ(comm.FindFreeAddress(1), 0);

    CommDefImpl small(kPortSerial, 0, "Small");
    for (int a = 1; a <= 3; ++a) small.InsertDevice(Device(3, "D", a), -1);
    // Moves the clock away from the time of the first three inserts, so that the list stamp
    // checked below can only come from the fourth.
    now_ += 10;
    // The return value is the index the device got. Index -1 appends, so after devices 0 to 2 the
    // new one is number 3, while index 0 puts a device in front and shifts the others up.
    EXPECT_EQ(small.InsertDevice(Device(3, "D", 9), -1), 3);
    EXPECT_EQ(small.GetStamps().deviceListStamp, static_cast<int64_t>(now_));
    EXPECT_EQ(small.InsertDevice(Device(3, "First", 10), 0), 0);
    EXPECT_EQ(small.IndexOfDeviceByName("First"), 0);
    // An expected value of -1 matches whatever stamp is set, so 5 is stored. The next call expects
    // 4, finds 5 and changes nothing; the third expects 5 and stores 6.
    EXPECT_TRUE(small.CompareAndSetStamp(-1, 5));
    EXPECT_FALSE(small.CompareAndSetStamp(4, 6));
    EXPECT_TRUE(small.CompareAndSetStamp(5, 6));
    EXPECT_EQ(small.GetStamps().deviceListStamp, 6);
    // An index outside the list is ignored, so the five devices with addresses 10, 1, 2, 3 and 9
    // all remain. Sorting then moves the one at address 10 from index 0 to index 4.
    small.DeleteDevice(99);
    EXPECT_EQ(small.DeviceCount(), 5);
    small.SortDevicesByAddress();
    EXPECT_EQ(small.DeviceAt(4)->GetAddress(), 10);

    PointAddress a = small.MakePointAddress();
    EXPECT_EQ(a.level, kLevelComm);
    EXPECT_STREQ(a.commName, "Small");
    EXPECT_EQ(a.stamps[3], 6);
    PointAddress d;
    small.DeviceAt(0)->MakePointAddress(&d);
    EXPECT_EQ(d.level, kLevelDevice);
    EXPECT_EQ(d.deviceAddress, 1);
    // The address is shown with at least two digits, and the path starts at the channel because
    // this one has no parent to put a controller name in front.
    EXPECT_STREQ(small.DisplayPath(d), "Small.D(01)");
}

// The channel asks its parent at each call of GetPortDef, so flipping the parent's flag is enough
// to swap the port; nothing is set on the channel itself.
TEST_F(Comms, SimulationSwitchesThePort) {
    RecordingParent parent;
    CommDefImpl comm(kPortMBGateway, 0, "GW");
    comm.SetParent(&parent);
    EXPECT_EQ(comm.GetPortDef()->GetKind(), static_cast<uint32_t>(kPortMBGateway));
    EXPECT_EQ(comm.GetSimulationMode(), 0);
    parent.simulated = true;
    EXPECT_EQ(comm.GetPortDef()->GetKind(), static_cast<uint32_t>(kPortSimulation));
    EXPECT_EQ(comm.GetSimulationMode(), 2);
    // Simulation is switched off before the host is set, so that GetPortDef hands out the gateway
    // port of the channel and not the simulation port. The setter reports through the channel: it
    // refreshes the port stamp and sends kChangePortSettings to the parent without a further call.
    parent.simulated = false;
    comm.GetPortDef()->GetMBGateway()->SetHost("h");
    EXPECT_EQ(comm.GetStamps().portStamp, static_cast<int64_t>(now_));
    EXPECT_EQ(parent.modified.back(), static_cast<uint32_t>(kChangePortSettings));
}

// A copy has its own name and address and takes hardware type and blocks from the device at its
// source address. Here "Copy1" at 5 mirrors "Src" at 3.
TEST_F(Comms, CopiesAnswerFromTheirSource) {
    CommDefImpl comm(kPortSerial, 0, "Line1");
    comm.InsertDevice(Device(20, "Src", 3, 3), -1);
    DeviceHandle copy = Copy("Copy1", 3, 5);
    comm.InsertDevice(copy, -1);
    EXPECT_EQ(copy->CountBlocks(63), 3);
    BlockHandle b;
    // BlockAt fills the handle passed in and returns a pointer to it, which is why the call can be
    // chained.
    EXPECT_STREQ(copy->BlockAt(&b, 2)->Get()->GetName(), "AV3");
    EXPECT_EQ(copy->GetAddress(), 5);
    EXPECT_EQ(copy->GetHwType(), 20);
    EXPECT_TRUE(copy->IsCopyOf(3));
    EXPECT_EQ(comm.CountCopiesOf(3), 1);
    PointAddress a;
    // Both halves of the name come from different devices: "Copy1(05)" from the copy, and "AV2",
    // the block at index 1, from the source.
    EXPECT_STREQ(copy->DisplayName(*copy->MakeBlockPointAddress(&a, 1)), "Copy1(05).AV2");

    // The source moves from 3 to 9 and the copy's stored address moves along. If it stayed at 3,
    // the copy would find no device and lose its three blocks.
    comm.DeviceAt(0)->SetAddress(9);
    EXPECT_EQ(copy->GetSourceAddress(), 9);
    EXPECT_EQ(copy->CountBlocks(63), 3);

    // The three ways to have no source: a copy of its own address, the value -1, and an address
    // that no device in the channel has. Each one answers as a blank device of type 19 without
    // blocks instead of failing.
    DeviceHandle self = Copy("Self", 6, 6);
    DeviceHandle none = Copy("None", -1, 7);
    DeviceHandle missing = Copy("Missing", 100, 8);
    for (const DeviceHandle& d : {self, none, missing}) {
        comm.InsertDevice(d, -1);
        EXPECT_EQ(d->GetHwType(), 19);
        EXPECT_EQ(d->CountBlocks(63), 0);
    }
}

// Every copy whose source does not resolve answers from one shared blank device: an edit through such
// a copy must not reach it.
TEST_F(Comms, EditsThroughAnUnresolvedCopyNeverReachTheSharedDefault) {
    CommDefImpl comm(kPortSerial, 0, "Line1");
    DeviceHandle missing = Copy("Missing", 100, 8);
    comm.InsertDevice(missing, -1);
    DeviceDef* shared = DefaultDevice();
    // The present values are kept for comparison, and the writes below use them plus one, so a
    // write that got through would show whatever the defaults are.
    const uint32_t extraA = shared->GetExtraValueA(), extraB = shared->GetExtraValueB();
    const uint8_t option = shared->GetOptionFlag();
    const uint8_t attachment[] = {1, 2, 3};
    // With no source there is nowhere to put the block, and AddBlock answers -1 instead of an
    // index.
    EXPECT_EQ(missing->AddBlock(BlockHandle(new AVFncBlkDef("AV1"))), -1);
    missing->SetExtraValueA(extraA + 1);
    missing->SetExtraValueB(extraB + 1);
    missing->SetOptionFlag(static_cast<uint8_t>(option + 1));
    missing->SetAttachment("note", attachment, sizeof attachment, 0);
    // Attachments() and GetHistorySettings() hand out objects to write into directly, past the
    // setters of the copy. They must not be those of the shared device, or these two writes would
    // show up in every other unresolved copy.
    missing->Attachments()->Set("other", attachment, sizeof attachment);
    missing->GetHistorySettings()->value1 = 1;

    EXPECT_EQ(shared->CountBlocks(63), 0);
    EXPECT_EQ(shared->GetExtraValueA(), extraA);
    EXPECT_EQ(shared->GetExtraValueB(), extraB);
    EXPECT_EQ(shared->GetOptionFlag(), option);
    uint32_t length = 0;
    EXPECT_EQ(shared->GetAttachment("note", &length), nullptr);
    EXPECT_EQ(shared->Attachments()->Get("other").length, 0u);
    EXPECT_EQ(shared->GetHistorySettings()->value1, 300u);
    EXPECT_EQ(Copy("Other", -1, 9)->CountBlocks(63), 0) << "another unresolved copy sees a blank device";

    // Once the source is there, edits reach it.
    comm.InsertDevice(Device(20, "Src", 100, 1), -1);
    // The same copy now resolves to the device at 100. That device already has "AV1" at index 0,
    // so the new block gets index 1 and the source itself ends up with two blocks.
    EXPECT_EQ(missing->AddBlock(BlockHandle(new AVFncBlkDef("AV9"))), 1);
    EXPECT_EQ(comm.DeviceAt(comm.IndexOfDeviceByAddress(100))->CountBlocks(63), 2);
}

// Copies are followed both when a copy looks for its source and when a change is passed to the
// copies of a device. A ring of copies must end both walks, otherwise the calls here would recurse
// until the stack is used up.
TEST_F(Comms, MutualCopiesAndChainsDoNotRecurse) {
    CommDefImpl comm(kPortSerial, 0, "Line1");
    comm.InsertDevice(Device(20, "Src", 1, 2), -1);
    // A at address 2 copies 3, B at 3 copies 2, and C at 4 copies A, so C leads into the ring
    // without being part of it.
    DeviceHandle a = Copy("A", 3, 2), b = Copy("B", 2, 3), chain = Copy("C", 2, 4);
    comm.InsertDevice(a, -1);
    comm.InsertDevice(b, -1);
    comm.InsertDevice(chain, -1);
    EXPECT_EQ(a->GetHwType(), 19);  // A and B mirror each other: neither resolves
    // A's change is a change for its copy B, whose copy is A again. Returning from the touch and
    // from the renaming below is the whole check.
    a->Touch(kChangeDeviceBlocks, nullptr);
    b->SetName("B2");
    DeviceHandle viaCopy = Copy("D", 4, 5);  // a copy of a copy of a copy of A
    comm.InsertDevice(viaCopy, -1);
    EXPECT_EQ(viaCopy->CountBlocks(63), 0);
    // E at 7 copies address 6, where F is inserted only afterwards; F copies device 1. The order
    // does not matter, because the source is looked up at the time of the question.
    DeviceHandle good = Copy("E", 6, 7), middle = Copy("F", 1, 6);
    comm.InsertDevice(good, -1);
    comm.InsertDevice(middle, -1);
    EXPECT_EQ(good->CountBlocks(63), 2);  // a copy of a copy of an ordinary device reaches it
    comm.DeviceAt(0)->Touch(kChangeDeviceBlocks, nullptr);
}

// A channel with ordinary devices only is written as version 107. The copies and the device with a
// controller raise it to 108, where a kind record precedes each device. The test walks the raw
// records first, then reads the channel back and writes it again.
TEST_F(Comms, RecordVersionsAndKindRecords) {
    CommDefImpl plain(kPortSerial, 0, "Plain");
    plain.InsertDevice(Device(19, "D19", 1, 1), -1);
    auto v107 = Written([&](pStreamW* w) { plain.Save(w, true); });
    Reader r107(v107);
    // Each pStreamR takes the next record when it is constructed, so the order of these
    // declarations matters: the first takes record 3000, which holds the name, and only then is
    // record 3002 next.
    pStreamR ovdef(r107.Cursor());
    pStreamR record(r107.Cursor());
    EXPECT_EQ(record.Type(), 3002u);
    EXPECT_EQ(record.Version(), 107);

    CommDefImpl mixed(kPortSerial, 0, "Mixed");
    mixed.InsertDevice(Device(20, "D20", 1, 2), -1);
    mixed.InsertDevice(Copy("C", 1, 2), -1);
    auto* esp = new DeviceDefImpl(27, "Esp", 3, 0);
    std::unique_ptr<ControllerDef> nested(CreateDefaultController(kModeEsp, 0, "Nested"));
    esp->SetNestedController(nested.get());
    mixed.InsertDevice(DeviceHandle(esp), -1);
    mixed.InsertDevice(Copy("C27", 3, 4), -1);
    auto v108 = Written([&](pStreamW* w) { mixed.Save(w, true); });
    Reader r108(v108);
    pStreamR ovdef2(r108.Cursor());
    pStreamR rec(r108.Cursor());
    EXPECT_EQ(rec.Version(), 108);
    // The kind records in order: ordinary, copy, device with controller, copy.
    std::vector<uint32_t> kinds;
    std::vector<uint32_t> types;
    // The fixed part of record 3002: two 64-bit stamps, the name in 256 bytes, one byte and the
    // 32-bit device count, 277 bytes together. The child records start right after it.
    uint8_t skip[8 + 8 + 256 + 1 + 4];
    rec.ReadBytes(skip, sizeof skip);
    while (true) {
        pStreamR child(&rec);
        if (child.IsEmpty()) break;
        types.push_back(child.Type());
        // Type 0 marks a kind record, whose content is a single 32-bit kind. The other types are
        // only noted, and their content is skipped.
        if (child.Type() == 0) {
            uint32_t k = 0;
            child.Read32(&k);
            kinds.push_back(k);
        }
    }
    // The last device copies one with a controller and is still written as a plain copy, 3021: the
    // kind is that of the device itself, not of its source.
    EXPECT_EQ(kinds, (std::vector<uint32_t>{3001, 3021, 3024, 3021}));
    // Read in groups: 0, 3000, 3001 is the ordinary device and 0, 3000, 3021 a copy. The device
    // with a controller puts the controller's 3000 and 3003 before its own 3000 and 3001. Record
    // 5000, the port, closes the channel.
    EXPECT_EQ(types, (std::vector<uint32_t>{0, 3000, 3001, 0, 3000, 3021, 0, 3000, 3003, 3000, 3001, 0, 3000,
                                            3021, 5000}));

    Reader back(v108);
    CommDefImpl read(back.Cursor());
    ASSERT_EQ(read.DeviceCount(), 4);
    EXPECT_TRUE(read.DeviceAt(1)->IsCopy());
    EXPECT_EQ(read.DeviceAt(1)->CountBlocks(63), 2);
    ASSERT_NE(read.DeviceAt(2)->GetNestedController(), nullptr);
    EXPECT_STREQ(read.DeviceAt(2)->GetNestedController()->GetName(), "Nested");
    // The device is also listed in the channel of its nested controller, yet its parent has to
    // stay the channel that was read.
    EXPECT_EQ(read.DeviceAt(2)->GetParent(), &read);
    // The nested controller's channel now also holds the device of the networked family, so it is
    // written as version 108 (with no devices); from then on the record stays the same.
    auto second = Written([&](pStreamW* w) { read.Save(w, true); });
    // Only the length is compared with the first writing, since the version of the nested channel
    // differs. The byte comparison starts with the second writing, which reading and saving must
    // reproduce.
    EXPECT_EQ(second.size(), v108.size());
    Reader third(second);
    CommDefImpl again(third.Cursor());
    EXPECT_BYTES_EQ(second, Written([&](pStreamW* w) { again.Save(w, true); }));
    EXPECT_BYTES_EQ(v107, Written([&](pStreamW* w) {
                        Reader again(v107);
                        CommDefImpl c(again.Cursor());
                        c.Save(w, true);
                    }));
}

// The kind a device is written with: a device of the networked family (hardware types 26 to 29) with
// a clear definition flag is written with its controller; with the flag set, or of another type, as
// an ordinary device.
TEST_F(Comms, KindFollowsTheHardwareTypeAndTheDefinitionFlag) {
    std::unique_ptr<ControllerDef> nested(CreateDefaultController(kModeEsp, 0, "Nested"));
    const struct {
        int32_t hw;
        uint8_t defFlag;
        uint32_t kind;
    } cases[] = {{25, 0, kDeviceOrdinary}, {26, 0, kDeviceWithController}, {29, 0, kDeviceWithController},
                 {30, 0, kDeviceOrdinary}, {26, 1, kDeviceOrdinary},       {29, 1, kDeviceOrdinary}};
    for (const auto& c : cases) {
        // The flag is turned into an int because a uint8_t would be printed as a character.
        SCOPED_TRACE(testing::Message() << "hardware type " << c.hw << ", flag " << int{c.defFlag});
        DeviceDefImpl device(c.hw, "Esp", 3, c.defFlag);
        device.SetNestedController(nested.get());
        EXPECT_EQ(DeviceKindOf(&device), c.kind);
        // One controller serves all the cases, so each device gives it up before it goes out of
        // scope and the next one takes it.
        device.SetNestedController(nullptr);
    }
}

// No device has address 42, so the copy never resolves. It must still be written with 42, or a
// source added later could not be found again after saving and loading.
TEST_F(Comms, CopyKeepsItsStoredSourceAddress) {
    CommDefImpl comm(kPortSerial, 0, "Line1");
    comm.InsertDevice(Copy("Orphan", 42, 5), -1);
    auto bytes = Written([&](pStreamW* w) { comm.Save(w, true); });
    Reader r(bytes);
    CommDefImpl read(r.Cursor());
    EXPECT_EQ(read.DeviceAt(0)->GetSourceAddress(), 42);
}

// This controller is built without any channel, unlike one from CreateDefaultController. Reading
// has to cope with a nested controller that has no channel in which its device could be listed.
TEST_F(Comms, NestedControllerWithoutChannelIsRead) {
    CommDefImpl comm(kPortSerial, 0, "Line1");
    auto* esp = new DeviceDefImpl(28, "Esp", 3, 0);
    std::unique_ptr<ControllerDef> nested(new ControllerDefImpl(kModeEsp, 0, "Bare"));
    esp->SetNestedController(nested.get());
    comm.InsertDevice(DeviceHandle(esp), -1);
    auto bytes = Written([&](pStreamW* w) { comm.Save(w, true); });
    Reader r(bytes);
    CommDefImpl read(r.Cursor());
    ASSERT_EQ(read.DeviceCount(), 1);
    EXPECT_EQ(read.DeviceAt(0)->GetNestedController()->CommCount(), 0);
}

TEST_F(Comms, DevicesWithControllersDoNotNestInsideANestedController) {
    CommDefImpl comm(kPortSerial, 0, "Line1");
    const auto controllers = projecttest::NestControllers(&comm, 3);
    auto bytes = Written([&](pStreamW* w) { comm.Save(w, true); });
    Reader r(bytes);
    CommDefImpl read(r.Cursor());
    ASSERT_EQ(read.DeviceCount(), 1);
    ControllerDef* nested = read.DeviceAt(0)->GetNestedController();
    ASSERT_NE(nested, nullptr);
    ASSERT_EQ(nested->CommCount(), 1);
    // The inner device with a controller is refused; only the outer device is listed as the
    // internal device of its nested controller.
    CommDef* inner = nested->CommAt(0);
    for (int32_t i = 0; i < inner->DeviceCount(); ++i)
        EXPECT_EQ(inner->DeviceAt(i)->GetNestedController(),
                  i == inner->DeviceCount() - 1 ? nested : nullptr);
    // The same object, not a second one with equal content: the outer channel and the nested
    // channel both list it.
    EXPECT_EQ(inner->DeviceAt(inner->DeviceCount() - 1), read.DeviceAt(0));
}

// Two devices are needed here: if the reader took the first record of "A" for a kind record, it
// would lose its place, and the name of "B" would not come out right.
TEST_F(Comms, Version107ReadsNoKindRecords) {
    CommDefImpl comm(kPortSerial, 0, "Old");
    comm.InsertDevice(Device(3, "A", 1, 1), -1);
    comm.InsertDevice(Device(3, "B", 2, 0), -1);
    auto bytes = Written([&](pStreamW* w) { comm.Save(w, true); });
    Reader r(bytes);
    CommDefImpl read(r.Cursor());
    ASSERT_EQ(read.DeviceCount(), 2);
    EXPECT_FALSE(read.DeviceAt(0)->IsCopy());
    EXPECT_STREQ(read.DeviceAt(1)->GetName(), "B");
}

// SaveAsDevice turns a copy into a full device, with the name, address and stamps of the copy and
// the blocks of its source. CloneDeviceDef keeps the kind: the clone of a copy is a copy again
// with the same source address.
TEST_F(Comms, SaveAsDeviceAndClone) {
    CommDefImpl comm(kPortSerial, 0, "Line1");
    DeviceHandle src = Device(20, "Src", 3, 3);
    const uint8_t notes[] = {'h', 'i', 0};
    src->SetAttachment("Notes", notes, 3, 0);
    comm.InsertDevice(src, -1);
    DeviceHandle copy = Copy("Copy1", 3, 5);
    comm.InsertDevice(copy, -1);
    // The order is touch time, structure time, change time.
    DeviceStamps stamps{77, 88, 99};
    copy->SetStamps(stamps);

    auto bytes = Written([&](pStreamW* w) { copy->SaveAsDevice(w); });
    Reader r(bytes);
    DeviceDefImpl full(r.Cursor(), nullptr);
    EXPECT_STREQ(full.GetName(), "Copy1");
    EXPECT_EQ(full.GetAddress(), 5);
    EXPECT_EQ(full.CountBlocks(63), 3);
    DeviceStamps s;
    EXPECT_TRUE(*full.GetStamps(&s) == stamps);

    std::unique_ptr<DeviceDef> clone(CloneDeviceDef(src.Get()));
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->GetParent(), nullptr);
    EXPECT_EQ(clone->CountBlocks(63), 3);
    uint32_t length = 0;
    ASSERT_NE(clone->GetAttachment("Notes", &length), nullptr);
    EXPECT_EQ(length, 3u);
    // GetStamps fills the struct passed in and returns a pointer to it, so the two calls need
    // different structs; with one for both, the comparison would be of a value with itself.
    EXPECT_TRUE(*clone->GetStamps(&s) == *src->GetStamps(&stamps));
    std::unique_ptr<DeviceDef> copyClone(CloneDeviceDef(copy.Get()));
    EXPECT_TRUE(copyClone->IsCopy());
    EXPECT_EQ(copyClone->GetSourceAddress(), 3);
}

// Devices are matched by address. Address 1 is missing in the other channel and goes, 2 has equal
// stamps and stays, 3 differs and is replaced, and 4 is new. The removed list gets only the first;
// the replaced "Old" is not in it.
TEST_F(Comms, SyncDevicesFromAnotherChannel) {
    CommDefImpl mine(kPortSerial, 0, "Line1");
    mine.InsertDevice(Device(3, "Gone", 1), -1);
    mine.InsertDevice(Device(3, "Same", 2, 1), -1);
    mine.InsertDevice(Device(3, "Old", 3, 1), -1);
    CommDefImpl other(kPortSerial, 0, "Line1");
    // A clone carries the stamps of its original, which makes this pair count as unchanged.
    DeviceHandle same(CloneDeviceDef(mine.DeviceAt(1)));
    other.InsertDevice(same, -1);
    DeviceHandle newer = Device(3, "New", 3, 2);
    // Explicit stamps make sure that "New" differs from "Old", as both were built while the clock
    // stood still.
    newer->SetStamps(DeviceStamps{1, 2, 3});
    other.InsertDevice(newer, -1);
    other.InsertDevice(Device(3, "Added", 4, 0), -1);
    DeviceDef* kept = mine.DeviceAt(1);

    DeviceList removed;
    mine.SyncDevicesFrom(&removed, &other);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_STREQ(removed[0]->GetName(), "Gone");
    EXPECT_EQ(removed[0]->GetParent(), nullptr) << "a removed device outlives the channel it left";
    ASSERT_EQ(mine.DeviceCount(), 3);
    EXPECT_EQ(mine.DeviceAt(0), kept);  // equal stamps: kept as it was
    EXPECT_STREQ(mine.DeviceAt(1)->GetName(), "New");
    EXPECT_EQ(mine.DeviceAt(1)->CountBlocks(63), 2);
    EXPECT_STREQ(mine.DeviceAt(2)->GetName(), "Added");
    EXPECT_EQ(mine.DeviceAt(2)->GetParent(), &mine);
    // Taking over the list stamp marks the two lists as equal from now on.
    EXPECT_EQ(mine.GetStamps().deviceListStamp, other.GetStamps().deviceListStamp);
}

TEST_F(Comms, RenamesReachRemoteTargets) {
    CommDefImpl comm(kPortSerial, 0, "Line1");
    DeviceHandle d = Device(3, "D", 1);
    auto* rav = new RAVFncBlkDef("R");
    std::strcpy(rav->remote.comm, "Line1");
    rav->remote.device = 2;
    d->AddBlock(BlockHandle(rav));
    comm.InsertDevice(d, -1);
    // Device 0 and a null block make these channel addresses, so the rename concerns the channel
    // name only. The block's target device 2 is not in the channel; its reference changes all the
    // same, because it is matched by name.
    PointAddress oldA, newA;
    oldA.Init("C", "Line1", 0, nullptr);
    newA.Init("C", "Line9", 0, nullptr);
    comm.RenameReferences(oldA, newA);
    EXPECT_STREQ(rav->remote.comm, "Line9");
}

namespace {

// The port record of a new serial port definition (kind 0, every settings record at its defaults).
void DefaultPort(testrec::RecordBuilder& b) {
    // The five settings records lie inside record 5000, which the last End closes. They are
    // present whatever the port kind is, so a channel's unused settings survive saving.
    b.Begin(5000, 105).U32(0);
    b.Begin(5002, 104).Fixed("COM1", 32).U32(19200).U32(500).I32('N').End();
    b.Begin(5003, 101).Fixed("", 256).U32(502).End();
    b.Begin(5004, 101).Fixed("", 256).Fixed("", 256).Fixed("", 256).U32(0).U32(0).U8(0).End();
    b.Begin(5005, 101).Fixed("", 256).U32(0).End();
    b.Begin(5006, 101).Fixed("", 256).U32(0).Fixed("", 256).Fixed("", 256).U32(0).End();
    b.End();
}

// Writes the name record and then record 3001, where 19 is the hardware type and the address
// follows. The two 3004 records come before the last End and so belong to the device record.
void PlainDevice(testrec::RecordBuilder& b, const char* name, int32_t address) {
    b.Begin(3000, 101).TextRecord(name).U8(0).End();
    b.Begin(3001, 110).I64(5).U32(6).U32(7).I32(19).I32(address).Fixed("", 40).Fixed("", 40).TextRecord("");
    b.Fixed("", 16).U32(100000).U32(0).I32(0).U8(0).U32(0);
    modeltest::DefaultHistoryAndNoAttachments(b);
    for (int i = 0; i < 2; ++i) {
        b.Begin(3004, 102).I32(0).Fixed("", 48).I32(-1).I32(-1).Fixed("", 48).Fixed("", 48);
        for (int s = 0; s < 6; ++s) b.I64(0);
        b.End();
    }
    b.End();
}

}  // namespace

// The bytes are put together by hand. A round trip alone would still pass if reader and writer
// changed their layout together; these records would not.
TEST_F(Comms, GoldenChannelRecords) {
    // Version 107: an ordinary device, no kind records.
    auto v107 = modeltest::Container();
    v107.Begin(3000, 101).TextRecord("Line1").U8(0).End();
    v107.Begin(3002, 107).I64(11).I64(22).Fixed("Line1", 256).U8(0).U32(1);
    PlainDevice(v107, "Dev", 4);
    DefaultPort(v107);
    v107.End();
    auto bytes107 = modeltest::Done(v107);
    Reader r107(bytes107);
    CommDefImpl read107(r107.Cursor());
    ASSERT_EQ(read107.DeviceCount(), 1);
    EXPECT_EQ(read107.DeviceAt(0)->GetAddress(), 4);
    EXPECT_EQ(read107.GetStamps().deviceListStamp, 22);
    EXPECT_BYTES_EQ(bytes107, Written([&](pStreamW* w) { read107.Save(w, true); }));

    // Version 108: the same device and a copy of it, each after its kind record.
    auto v108 = modeltest::Container();
    v108.Begin(3000, 101).TextRecord("Line1").U8(0).End();
    v108.Begin(3002, 108).I64(11).I64(22).Fixed("Line1", 256).U8(0).U32(2);
    v108.Begin(0, 0).U32(3001).End();
    PlainDevice(v108, "Dev", 4);
    v108.Begin(0, 0).U32(3021).End();
    v108.Begin(3000, 101).TextRecord("Copy").U8(0).End();
    // The first three fields are the source address 4, the copy's own address 9 and its mode 1.
    v108.Begin(3021, 100).I32(4).I32(9).I32(1).I64(100).U32(200).U32(300).End();
    DefaultPort(v108);
    v108.End();
    auto bytes108 = modeltest::Done(v108);
    Reader r108(bytes108);
    CommDefImpl read108(r108.Cursor());
    ASSERT_EQ(read108.DeviceCount(), 2);
    DeviceDef* copy = read108.DeviceAt(1);
    EXPECT_TRUE(copy->IsCopyOf(4));
    EXPECT_EQ(copy->GetAddress(), 9);
    EXPECT_EQ(copy->GetMode(), 1);
    EXPECT_STREQ(copy->DisplayName(PointAddress()), "Copy(09)");
    EXPECT_BYTES_EQ(bytes108, Written([&](pStreamW* w) { read108.Save(w, true); }));
}

TEST_F(Comms, DependentDevicesFollowChangesOfTheirSources) {
    CommDefImpl comm(kPortSerial, 0, "Line1");
    DeviceHandle source = Device(3, "Src", 1, 1), reader = ReaderOfDevice1(), other = Device(3, "Other", 3);
    for (const DeviceHandle& d : {source, reader, other}) comm.InsertDevice(d, -1);
    DeviceStamps before, after, otherBefore, otherAfter;
    reader->GetStamps(&before);
    other->GetStamps(&otherBefore);
    // Fifty seconds in clock steps.
    now_ += 50ull * 10000000ull;
    source->BlocksChanged();
    reader->GetStamps(&after);
    other->GetStamps(&otherAfter);
    // The reader's change time follows the source, but its structure time does not, since its own
    // blocks are the same as before. "Other" reads nothing from device 1 and keeps its time.
    EXPECT_EQ(after.changeTime, before.changeTime + 50);
    EXPECT_EQ(after.structureTime, before.structureTime);
    EXPECT_EQ(otherAfter.changeTime, otherBefore.changeTime);

    // Deleting a block is a block change of its device, which the readers of the device follow.
    now_ += 10ull * 10000000ull;
    source->DeleteBlock(0);
    DeviceStamps sourceAfter;
    source->GetStamps(&sourceAfter);
    // All devices were built at the same clock value, so the reader's unchanged structure time
    // still stands for the start. The deletion comes 50 + 10 = 60 seconds later. The change time
    // is compared with the one taken at 50, which leaves 10.
    EXPECT_EQ(sourceAfter.structureTime, after.structureTime + 60);
    EXPECT_EQ(sourceAfter.changeTime, after.changeTime + 10);
    EXPECT_EQ(reader->GetStamps(&after)->changeTime, sourceAfter.changeTime);
}

// Which changes of another device refresh a reader's change time: blocks (2) and the address (0x10)
// of the device it reads, and nothing else.
TEST_F(Comms, OtherDeviceChangesThatReachAReader) {
    const struct {
        uint32_t flags;
        int32_t address;
        bool refreshed;
    } cases[] = {{kChangeDeviceBlocks, 1, true}, {kChangeDeviceList, 1, true},
                 {kChangeRenamed, 1, false},     {kChangePortSettings, 1, false},
                 {kChangeDevice4, 1, false},     {kChangeDeviceBlocks, 3, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.flags << " from " << c.address);
        // A new reader for each case starts with stamps of the current clock, so earlier cases do
        // not count. OtherDeviceModified is called directly, without a channel; the last case has
        // a flag that counts but comes from address 3, which the reader does not read.
        DeviceHandle reader = ReaderOfDevice1();
        DeviceStamps before, after;
        reader->GetStamps(&before);
        now_ += 7ull * 10000000ull;
        reader->OtherDeviceModified(c.flags, c.address);
        reader->GetStamps(&after);
        EXPECT_EQ(after.changeTime, c.refreshed ? before.changeTime + 7 : before.changeTime);
        EXPECT_EQ(after.structureTime, before.structureTime);
    }
}

// A copy follows every change of its source as a change of its own.
TEST_F(Comms, CopiesAreTouchedWhenTheirSourceChanges) {
    CommDefImpl comm(kPortSerial, 0, "Line1");
    DeviceHandle source = Device(3, "Src", 1, 1), copy = Copy("Copy", 1, 2), unrelated = Copy("Other", 9, 3);
    for (const DeviceHandle& d : {source, copy, unrelated}) comm.InsertDevice(d, -1);
    DeviceStamps before, after, unrelatedBefore, unrelatedAfter;
    copy->GetStamps(&before);
    unrelated->GetStamps(&unrelatedBefore);
    now_ += 20ull * 10000000ull;
    source->BlocksChanged();
    DeviceStamps sourceStamps;
    source->GetStamps(&sourceStamps);
    copy->GetStamps(&after);
    // Unlike a reader, a copy also takes the new structure time, because the blocks of its source
    // are its own blocks.
    EXPECT_NE(after.structureTime, before.structureTime);
    EXPECT_EQ(after.structureTime, sourceStamps.structureTime);
    EXPECT_EQ(after.changeTime, sourceStamps.changeTime);
    EXPECT_EQ(*unrelated->GetStamps(&unrelatedAfter), unrelatedBefore);
    now_ += 5ull * 10000000ull;
    source->SetName("Renamed");
    EXPECT_EQ(copy->GetStamps(&after)->touchTime, static_cast<int64_t>(now_));
}

TEST_F(Comms, ListOperations) {
    CommDefImpl comm(kPortSerial, 0, "Line1");
    comm.InsertDevice(Device(3, "beta", 7), -1);
    comm.InsertDevice(Device(4, "Alpha", 2), -1);
    comm.InsertDevice(Device(3, "gamma", 5), -1);
    comm.SortDevicesByName();
    EXPECT_STREQ(comm.DeviceAt(0)->GetName(), "Alpha");
    EXPECT_STREQ(comm.DeviceAt(2)->GetName(), "gamma");
    DeviceList others;
    // With true, only devices of the same hardware type are returned: "beta" is of type 3 like
    // "gamma", while "Alpha" is of type 4. With false both others come back. The device itself is
    // left out either way.
    comm.OtherDevices(&others, comm.DeviceAt(1), true);
    ASSERT_EQ(others.size(), 1u);
    EXPECT_STREQ(others[0]->GetName(), "gamma");
    others.clear();
    comm.OtherDevices(&others, comm.DeviceAt(1), false);
    EXPECT_EQ(others.size(), 2u);
    EXPECT_EQ(comm.IndexOfDeviceByName("Beta"), -1);  // device names compare with their case
    EXPECT_EQ(comm.IndexOfDevice(comm.DeviceAt(2)), 2);
    // The second stamp word of each device: structure time low, change time high; the touch time not.
    comm.DeviceAt(0)->SetStamps(DeviceStamps{1000, 3, 1});
    comm.DeviceAt(1)->SetStamps(DeviceStamps{2000, 5, 0});
    comm.DeviceAt(2)->SetStamps(DeviceStamps{3000, 7, 2});
    // The low halves add up to 3 + 5 + 7 = 15 and the high halves to 1 + 0 + 2 = 3. The touch
    // times 1000 to 3000 leave no trace in the sum.
    EXPECT_EQ(comm.SumDeviceTimes(), (int64_t{3} << 32) + 15);
    EXPECT_EQ(CommDefImpl(kPortSerial, 0, "Empty").SumDeviceTimes(), 0);

    CommDefImpl other(kPortMBGateway, 0, "Line1");
    other.GetPortDef()->GetMBGateway()->SetHost("gw");
    now_ += 1;
    other.Modified();
    comm.SyncPortFrom(&other);
    EXPECT_EQ(comm.GetPortDef()->GetKind(), static_cast<uint32_t>(kPortMBGateway));
    EXPECT_STREQ(comm.GetPortDef()->GetMBGateway()->GetHost(), "gw");
    EXPECT_EQ(comm.GetStamps().portStamp, other.GetStamps().portStamp);
    // After the synchronisation each channel has its own port settings, so an edit on one side
    // must not show on the other.
    comm.GetPortDef()->GetMBGateway()->SetHost("changed here");
    EXPECT_STREQ(other.GetPortDef()->GetMBGateway()->GetHost(), "gw");
}
