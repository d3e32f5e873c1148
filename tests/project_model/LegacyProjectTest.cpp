// The import of the oldest project files, checked against files made by the test-only writer:
// channels, ports, controllers, devices and every legacy block row.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>

#include "project_model/CommDef.h"
#include "project_model/ControlBlocks.h"
#include "project_model/ControllerDef.h"
#include "project_model/DataBlocks.h"
#include "project_model/IOBlocks.h"
#include "project_model/LegacyProject.h"
#include "project_model/LogicBlocks.h"
#include "project_model/ProjectFile.h"
#include "project_model/RemoteBlocks.h"
#include "project_model/ValueBlocks.h"
#include "tests/project_model/BlockFixtures.h"
#include "tests/project_model/LegacyProjectWriter.h"

using namespace legacyfile;

namespace legacy_project_test {

ProjectData ImportWithNotes(const std::vector<uint8_t>& bytes, ProjectReadNotes* notes) {
    ProjectData data;
    std::vector<uint8_t> copy = bytes;
    std::unique_ptr<bStream> stream(CreatebStreamMem(copy.data(), static_cast<uint32_t>(copy.size())));
    const char* error = nullptr;
    EXPECT_TRUE(ReadProjectFile(stream.get(), &data, nullptr, nullptr, &error, notes));
    return data;
}

ProjectData Import(const std::vector<uint8_t>& bytes) {
    ProjectReadNotes notes;
    ProjectData data = ImportWithNotes(bytes, &notes);
    // A well-formed file reads whole: every byte is read or stepped over.
    EXPECT_EQ(notes.damage, std::vector<std::string>());
    EXPECT_FALSE(notes.cutShort);
    EXPECT_TRUE(notes.legacyBlocksLeftOut.empty());
    return data;
}

// The blocks of the single device of a version-150 file whose device holds `blocks`.
std::vector<BlockHandle> ImportBlocks(const std::vector<Fill>& blocks, uint32_t deviceVersion = 106,
                                      uint32_t hwType = 14) {
    Device d;
    d.version = deviceVersion;
    d.hwType = hwType;
    d.blocks = blocks;
    ProjectData data = Import(OneChannelFile(150, Port(), {d}));
    std::vector<BlockHandle> out;
    CommDef* comm = data.controllers[0]->CommAt(1);
    if (!comm || !comm->DeviceAt(0)) return out;
    DeviceDef* device = comm->DeviceAt(0);
    for (int32_t i = 0; i < device->CountBlocks(63); ++i) {
        BlockHandle h;
        device->BlockAt(&h, i);
        out.push_back(h);
    }
    return out;
}

void Input(RecordBuilder& b, const char* source, float value, uint8_t connected = 1) {
    blockfix::Input(b, source, value, connected);
}

TEST(LegacyProject, Version150IsOneChannelOfTheDefaultController) {
    Device d;
    d.name = "Boiler";
    d.address = 12;
    d.history = Embedded([](pStreamW* w) {
        DeviceHistorySettings h;
        h.value1 = 77;
        h.Save(w);
    });
    ProjectData data = Import(OneChannelFile(150, Port(), {d}));
    ASSERT_EQ(data.controllers.size(), 1u);
    ControllerDef* c = data.controllers[0].Get();
    EXPECT_STREQ(c->GetName(), "DefaultController");
    EXPECT_STREQ(data.versionText, "43x");
    EXPECT_STREQ(data.title, "");
    ASSERT_EQ(c->CommCount(), 2);
    EXPECT_STREQ(c->CommAt(0)->GetName(), "InternalComm");
    EXPECT_STREQ(c->CommAt(0)->DeviceAt(0)->GetName(), "IO");
    CommDef* comm = c->CommAt(1);
    EXPECT_STREQ(comm->GetName(), "comm");
    COMMPortDef* port = comm->GetPortDef();
    EXPECT_STREQ(port->GetSerial()->GetPortName(), "/dev/ttyUSB1");
    EXPECT_EQ(port->GetSerial()->GetBaud(), 19200u);
    EXPECT_EQ(port->GetSerial()->GetTimeOut(), 500u);
    EXPECT_STREQ(port->GetMBGateway()->GetHost(), "gw.local");
    EXPECT_EQ(port->GetMBGateway()->GetPort(), 503u);
    EXPECT_STREQ(port->GetTarsel()->GetLoginText1(), "l1");
    EXPECT_EQ(port->GetTarsel()->GetTargetId(), 7u);
    EXPECT_EQ(port->GetTarsel()->GetToDevice(), 1);
    ASSERT_EQ(comm->DeviceCount(), 1);
    DeviceDef* device = comm->DeviceAt(0);
    EXPECT_STREQ(device->GetName(), "Boiler");
    EXPECT_EQ(device->GetAddress(), 12);
    EXPECT_EQ(device->CountBlocks(63), 0);
    EXPECT_EQ(device->GetHistorySettings()->value1, 77u);
    uint32_t length = 0;
    const uint8_t* notes = device->GetAttachment("Notes", &length);
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(length, 8192u);
    EXPECT_STREQ(reinterpret_cast<const char*>(notes), "notes");
}

TEST(LegacyProject, PortRecordVersions) {
    struct Case {
        uint32_t version;
        uint32_t index;
        const char* name;
        uint32_t gatewayPort;
        uint32_t servicePort;
        const char* serviceHost;
    } cases[] = {
        {100, 3, "COM4", 502, 8651, ""},
        {100, 15, "", 502, 8651, ""},
        {102, 3, "/dev/ttyUSB1", 503, 8651, ""},
        {103, 3, "/dev/ttyUSB1", 503, 9000, "svc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        Port p;
        p.version = c.version;
        p.index = c.index;
        ProjectData data = Import(OneChannelFile(100, p, {}));
        COMMPortDef* port = data.controllers[0]->CommAt(1)->GetPortDef();
        EXPECT_STREQ(port->GetSerial()->GetPortName(), c.name);
        EXPECT_EQ(port->GetMBGateway()->GetPort(), c.gatewayPort);
        EXPECT_EQ(port->GetTarsel()->GetServicePort(), c.servicePort);
        EXPECT_STREQ(port->GetTarsel()->GetServiceHost(), c.serviceHost);
        EXPECT_EQ(port->GetTarsel()->GetTargetId(), 0u);
    }
}

TEST(LegacyProject, ControllerAndCommEntries) {
    Device own;
    own.name = "Own";
    own.address = 9;
    Device field;
    field.name = "Field";
    field.address = 3;
    const auto bytes =
        ListFile(300, 300,
                 {
                     {1, [&](RecordBuilder& b) { WriteController(b, 300, "Ctl", own, {}); }},
                     {2, [&](RecordBuilder& b) { WriteComm(b, 300, "Line2", {field}, Port()); }},
                 });
    ProjectData data = Import(bytes);
    ASSERT_EQ(data.controllers.size(), 2u);
    ControllerDef* defaults = data.controllers[0].Get();
    ASSERT_EQ(defaults->CommCount(), 2);
    EXPECT_STREQ(defaults->CommAt(1)->GetName(), "Line2");
    EXPECT_STREQ(defaults->CommAt(1)->DeviceAt(0)->GetName(), "Field");
    EXPECT_STREQ(defaults->CommAt(1)->GetPortDef()->GetMBGateway()->GetHost(), "gw.local");
    ControllerDef* ctl = data.controllers[1].Get();
    EXPECT_STREQ(ctl->GetName(), "Ctl");
    EXPECT_EQ(ctl->GetMode(), 0u);
    ASSERT_EQ(ctl->CommCount(), 2);
    EXPECT_STREQ(ctl->CommAt(0)->GetName(), "InternalComm");
    EXPECT_STREQ(ctl->CommAt(0)->DeviceAt(0)->GetName(), "IO");
    EXPECT_STREQ(ctl->CommAt(1)->GetName(), "InternalComm");
    ASSERT_EQ(ctl->CommAt(1)->DeviceCount(), 1);
    EXPECT_STREQ(ctl->CommAt(1)->DeviceAt(0)->GetName(), "Own");
    EXPECT_EQ(ctl->CommAt(1)->DeviceAt(0)->GetAddress(), 0);
}

TEST(LegacyProject, CommonPartOfEveryBlock) {
    Common c;
    auto blocks = ImportBlocks({[&](RecordBuilder& b) {
        WriteBlock(b, 5, c, [](RecordBuilder& own) { own.Begin(10, 100).U8(1).U32(2).End(); });
    }});
    ASSERT_EQ(blocks.size(), 1u);
    FncBlkDef* block = blocks[0].Get();
    EXPECT_STREQ(block->GetName(), "B");
    EXPECT_EQ(block->reg, 12);
    EXPECT_EQ(block->word1, 0x11u);
    EXPECT_EQ(block->word2, 0x22u);
    EXPECT_EQ(block->flagB, 3);
    EXPECT_STREQ(block->valueFormat.units, "u");
    EXPECT_EQ(block->valueFormat.formatIndex, 2);
    EXPECT_FLOAT_EQ(block->valueFormat.min, -1.0f);
    EXPECT_FLOAT_EQ(block->valueFormat.max, 9.0f);
    EXPECT_TRUE(block->valueFormat.states.empty());
    auto* av = dynamic_cast<AVFncBlkDef*>(block);
    ASSERT_NE(av, nullptr);
    EXPECT_EQ(av->flag, 1);
    EXPECT_EQ(av->param, 2u);
}

TEST(LegacyProject, EveryBlockRow) {
    Common c;
    struct Row {
        uint32_t type;
        Fill own;
        std::function<void(FncBlkDef*)> check;
        uint32_t deviceVersion = 106;
    };
    const std::vector<Row> rows = {
        {1,
         [](RecordBuilder& b) {
             b.Begin(1, 100).U32(4).End();
             b.Begin(2, 108).I32(3).U32(0x10).F64(1.5).F64(2.5).Fixed("Src", 16).F64(4.0).U8(1).U8(2);
             b.Raw(std::vector<uint8_t>(6)).End();
         },
         [](FncBlkDef* b) {
             auto* ai = dynamic_cast<AIFncBlkDef*>(b);
             ASSERT_NE(ai, nullptr);
             EXPECT_EQ(ai->channel, 4);
             EXPECT_EQ(ai->aiType, 3);
             EXPECT_EQ(ai->typeMask, 0x210u);
             EXPECT_DOUBLE_EQ(ai->value2, 2.5);
             EXPECT_STREQ(ai->input.source, "Src");
             EXPECT_DOUBLE_EQ(ai->input.value, 4.0);
             EXPECT_EQ(ai->input.auxFlag, 2);
         }},
        {2,
         [](RecordBuilder& b) {
             b.Begin(1, 100).U32(2).End();
             b.Begin(2, 100).Begin(3, 100).Fixed("Out", 16).End().F64(1.0).F64(3.0).End();
         },
         [](FncBlkDef* b) {
             auto* ao = dynamic_cast<AOFncBlkDef*>(b);
             ASSERT_NE(ao, nullptr);
             EXPECT_EQ(ao->channel, 2);
             EXPECT_STREQ(ao->source, "Out");
             EXPECT_DOUBLE_EQ(ao->value2, 3.0);
         }},
        {3, [](RecordBuilder& b) { b.Begin(1, 100).U32(20).End().Begin(2, 103).U32(6).End(); },
         [](FncBlkDef* b) {
             auto* di = dynamic_cast<DIFncBlkDef*>(b);
             ASSERT_NE(di, nullptr);
             EXPECT_EQ(di->channel, 20);
             EXPECT_EQ(di->param, 6u);
         }},
        {4,
         [](RecordBuilder& b) {
             b.Begin(1, 100).U32(1).End().Begin(2, 100).Begin(3, 100).Fixed("Q", 16).End().End();
         },
         [](FncBlkDef* b) { EXPECT_STREQ(dynamic_cast<DOFncBlkDef&>(*b).source, "Q"); }},
        {6, [](RecordBuilder& b) { b.Begin(1, 100).U8(1).U8(0).End(); },
         [](FncBlkDef* b) { EXPECT_EQ(dynamic_cast<DVFncBlkDef&>(*b).flag1, 1); }},
        {7, [](RecordBuilder& b) { b.Begin(1, 100).Fixed("a + b", 1024).End(); },
         [](FncBlkDef* b) { EXPECT_STREQ(dynamic_cast<FXFncBlkDef&>(*b).formula, "a + b"); }},
        {8,
         [](RecordBuilder& b) {
             b.Begin(1, 104);
             for (int i = 1; i <= 6; ++i) Input(b, ("I" + std::to_string(i)).c_str(), static_cast<float>(i));
             b.I32(8);
             Input(b, "I9", 9.0f);
             Input(b, "I10", 10.0f);
             b.I32(5).F32(0.5f).U8(0).End();
         },
         [](FncBlkDef* b) {
             auto& pid = dynamic_cast<PIDFncBlkDef&>(*b);
             EXPECT_STREQ(pid.input6.source, "I6");
             EXPECT_DOUBLE_EQ(pid.input8.value, 8.0);
             EXPECT_STREQ(pid.input10.source, "I10");
             EXPECT_EQ(pid.param, 5);
             EXPECT_FLOAT_EQ(pid.factor, 0.5f);
             EXPECT_EQ(pid.flag, 0);
         }},
        {9,
         [](RecordBuilder& b) {
             b.Begin(1, 110);
             Input(b, "A", 1.0f);
             Input(b, "B", 2.0f);
             blockfix::Kind(b, 5);
             b.U32(3).End();
         },
         [](FncBlkDef* b) {
             auto& pwm = dynamic_cast<PWMFncBlkDef&>(*b);
             EXPECT_EQ(pwm.input2.kind, 5);
             EXPECT_EQ(pwm.param, 3u);
         }},
        {10,
         [](RecordBuilder& b) {
             b.Begin(1, 104);
             Input(b, "A", 1.0f);
             Input(b, "B", 2.0f);
             b.End();
         },
         [](FncBlkDef* b) {
             auto& lvd = dynamic_cast<LVDFncBlkDef&>(*b);
             EXPECT_STREQ(lvd.input2.source, "B");
             EXPECT_EQ(lvd.param, 0u);  // read from version 105 only
         }},
        {11,
         [](RecordBuilder& b) {
             b.Begin(1, 103).Begin(2, 100).Fixed("Short", 16).End();
             Input(b, "B", 2.0f);
             b.U32(4).U32(5).End();
         },
         [](FncBlkDef* b) {
             auto& pul = dynamic_cast<PULFncBlkDef&>(*b);
             EXPECT_STREQ(pul.input1.source, "Short");
             EXPECT_EQ(pul.input1.connected, 1);
             EXPECT_EQ(pul.input2.kind, 2);
             EXPECT_EQ(pul.param2, 5u);
         }},
        {12,
         [](RecordBuilder& b) {
             b.Begin(1, 100).Begin(2, 100).Fixed("Up", 16).End().Begin(3, 100).Fixed("Dn", 16).End();
             b.U32(1).U32(2).End();
         },
         [](FncBlkDef* b) {
             auto& ctr = dynamic_cast<CTRFncBlkDef&>(*b);
             EXPECT_STREQ(ctr.input2, "Dn");
             EXPECT_EQ(ctr.param2, 2u);
         }},
        {13, [](RecordBuilder& b) { b.Begin(1, 100).I32(4).End(); },
         [](FncBlkDef* b) {
             // The common part's format replaces the diagnostic point's scale.
             EXPECT_EQ(dynamic_cast<SYSFncBlkDef&>(*b).diagIndex, 4);
             EXPECT_STREQ(b->valueFormat.units, "u");
         }},
        {14,
         [](RecordBuilder& b) {
             b.Begin(1, 110);
             b.Raw(Embedded([](pStreamW* w) {
                 RemoteInput r;
                 std::strcpy(r.comm, "Far");
                 r.device = 4;
                 r.Save(w);
             }));
             Input(b, "A", 1.0f);
             blockfix::Kind(b, 3);
             Input(b, "B", 2.0f);
             b.End();
         },
         [](FncBlkDef* b) {
             auto& rav = dynamic_cast<RAVFncBlkDef&>(*b);
             EXPECT_STREQ(rav.remote.comm, "Far");
             EXPECT_EQ(rav.remote.device, 4);
             EXPECT_EQ(rav.input1.kind, 3);
             EXPECT_STREQ(rav.input2.source, "B");
         }},
        {15, [](RecordBuilder& b) { WriteOwnRecords(b, 15, 110, 106); },
         [](FncBlkDef* b) { EXPECT_NE(dynamic_cast<RDVFncBlkDef*>(b), nullptr); }},
        {16, [](RecordBuilder& b) { b.Begin(1, 100).F64(7.0).F64(0.2).End(); },
         [](FncBlkDef* b) { EXPECT_DOUBLE_EQ(dynamic_cast<PIRFncBlkDef&>(*b).value1, 7.0); }},
        // A device record below 102 holds no own record of a PIR block.
        {16, [](RecordBuilder&) {},
         [](FncBlkDef* b) { EXPECT_DOUBLE_EQ(dynamic_cast<PIRFncBlkDef&>(*b).value1, 5.0); }, 101},
        {17,
         [](RecordBuilder& b) {
             b.Begin(1, 104);
             Input(b, "A", 1.0f);
             Input(b, "B", 2.0f);
             b.Begin(2, 100).Fixed("S", 16).End().U32(9).End();
         },
         [](FncBlkDef* b) {
             auto& sel = dynamic_cast<SELFncBlkDef&>(*b);
             EXPECT_EQ(sel.GetType(), 17);
             EXPECT_STREQ(sel.select, "S");
             EXPECT_EQ(sel.param, 9u);
         }},
        {18,
         [](RecordBuilder& b) {
             b.Begin(1, 103).Begin(2, 100).Fixed("A", 16).End().Begin(3, 100).Fixed("B", 16).End();
             b.Begin(4, 100).Fixed("S", 16).End().U32(9).End();
         },
         [](FncBlkDef* b) {
             auto& sel = dynamic_cast<SELDFncBlkDef&>(*b);
             EXPECT_STREQ(sel.input1.source, "A");
             EXPECT_STREQ(sel.input2.source, "B");
             EXPECT_EQ(sel.param2, 0u);
         }},
        {19,
         [](RecordBuilder& b) {
             b.Begin(1, 109);
             Input(b, "A", 1.0f);
             Input(b, "B", 2.0f);
             Input(b, "C", 3.0f);
             Input(b, "E", 5.0f);
             b.I32(6).U32(4).End();
         },
         [](FncBlkDef* b) {
             auto& tst = dynamic_cast<TSTFncBlkDef&>(*b);
             EXPECT_DOUBLE_EQ(tst.input6.value, 6.0);
             EXPECT_EQ(tst.param, 4u);
             EXPECT_STREQ(tst.input4.source, "C");  // below 110 input4 takes input3
             EXPECT_EQ(tst.input5.kind, 2);
         }},
        {19,
         [](RecordBuilder& b) {
             b.Begin(1, 110);
             Input(b, "A", 1.0f);
             Input(b, "B", 2.0f);
             Input(b, "C", 3.0f);
             Input(b, "E", 5.0f);
             blockfix::Kind(b, 4);
             Input(b, "F", 6.0f);
             Input(b, "dropped", 0.0f);
             Input(b, "D", 4.0f);
             b.End();
         },
         [](FncBlkDef* b) {
             auto& tst = dynamic_cast<TSTFncBlkDef&>(*b);
             EXPECT_STREQ(tst.input6.source, "F");
             EXPECT_EQ(tst.param, 0u);
             EXPECT_STREQ(tst.input4.source, "D");
             EXPECT_EQ(tst.input5.kind, 4);
         }},
        {20,
         [](RecordBuilder& b) {
             b.Begin(1, 104);
             Input(b, "A", 1.0f);
             Input(b, "B", 2.0f);
             b.U32(1).End();
         },
         [](FncBlkDef* b) { EXPECT_STREQ(dynamic_cast<ANDFncBlkDef&>(*b).input2.source, "B"); }},
        {21,
         [](RecordBuilder& b) {
             b.Begin(1, 100)
                 .Begin(2, 100)
                 .Fixed("A", 16)
                 .End()
                 .Begin(3, 100)
                 .Fixed("B", 16)
                 .End()
                 .U32(2)
                 .End();
         },
         [](FncBlkDef* b) {
             auto& gate = dynamic_cast<ORFncBlkDef&>(*b);
             EXPECT_STREQ(gate.input2.source, "B");
             EXPECT_EQ(gate.param, 2u);
         }},
        {22,
         [](RecordBuilder& b) {
             b.Begin(1, 105);
             Input(b, "A", 1.0f);
             Input(b, "B", 2.0f);
             Input(b, "C", 3.0f);
             b.U32(8).End();
         },
         [](FncBlkDef* b) {
             auto& dly = dynamic_cast<DLYFncBlkDef&>(*b);
             EXPECT_STREQ(dly.input3.source, "C");
             EXPECT_EQ(dly.param, 8u);
         }},
        {23,
         [](RecordBuilder& b) {
             b.Begin(1, 100).Begin(2, 100).Fixed("In", 16).End();
             b.Begin(3, 101).U32(2).F32(0).F32(1).F32(10).F32(20).End().End();
         },
         [](FncBlkDef* b) {
             auto& tbl = dynamic_cast<TBLFncBlkDef&>(*b);
             ASSERT_EQ(tbl.points.size(), 2u);
             EXPECT_FLOAT_EQ(tbl.points[1].y, 20.0f);
         }},
        {24, [](RecordBuilder& b) { b.Begin(1, 100).Begin(2, 100).Fixed("Txt", 16).End().End(); },
         [](FncBlkDef* b) {
             auto& dsp = dynamic_cast<DSPFncBlkDef&>(*b);
             EXPECT_STREQ(dsp.GetName(), "LCD");
             EXPECT_EQ(dsp.channel, -1);
             EXPECT_STREQ(dsp.source, "Txt");
         }},
        {25,
         [](RecordBuilder& b) {
             std::vector<uint8_t> raw(1036);
             raw[148 * 2] = 1;           // entry 2, first day
             raw[148 * 2 + 137] = 1;     // its flag
             raw[148 * 6 + 144] = 0x2A;  // entry 6, value2
             b.Begin(1, 100).Raw(raw).End();
         },
         [](FncBlkDef* b) {
             auto& clk = dynamic_cast<CLKFncBlkDef&>(*b);
             EXPECT_EQ(clk.entries[2].days[0], 1);
             EXPECT_EQ(clk.entries[2].flag, 1);
             EXPECT_EQ(clk.entries[6].value2, 42);
         }},
        {27, [](RecordBuilder& b) { b.Begin(1, 112).U32(3).Fixed("Oslo", 64).U8(1).End(); },
         [](FncBlkDef* b) {
             auto& wv = dynamic_cast<WVFncBlkDef&>(*b);
             EXPECT_STREQ(wv.location, "Oslo");
             EXPECT_EQ(wv.flag, 1);
         }},
        {28, [](RecordBuilder& b) { b.Begin(1, 111).U32(3).Fixed("Rome", 64).U32(2).End(); },
         [](FncBlkDef* b) {
             auto& wfv = dynamic_cast<WFVFncBlkDef&>(*b);
             EXPECT_EQ(wfv.selector2, 2u);
             EXPECT_EQ(wfv.flag, 0);
         }},
        {29,
         [](RecordBuilder& b) {
             b.Begin(1, 100);
             Input(b, "In", 0.0f);
             b.Begin(2, 101).U32(2).F32(1.0f).Fixed("On", 256).F32(0.0f).Fixed("Off", 256).End();
             b.End();
         },
         [](FncBlkDef* b) {
             auto& txt = dynamic_cast<TXTFncBlkDef&>(*b);
             ASSERT_EQ(txt.valueFormat.states.size(), 2u);
             EXPECT_STREQ(txt.valueFormat.states[0].name, "Off");
             EXPECT_FLOAT_EQ(txt.valueFormat.min, 0.0f);
             EXPECT_FLOAT_EQ(txt.valueFormat.max, 1.0f);
             EXPECT_STREQ(txt.valueFormat.units, "u");
         }},
        {30,
         [](RecordBuilder& b) {
             b.Begin(1, 108);
             Input(b, "A", 1.0f);
             Input(b, "B", 2.0f);
             Input(b, "C", 3.0f);
             b.End();
         },
         [](FncBlkDef* b) { EXPECT_STREQ(dynamic_cast<SCANFncBlkDef&>(*b).input3.source, "C"); }},
        {31, [](RecordBuilder& b) { b.Begin(1, 100).Fixed("x*2", 1024).End(); },
         [](FncBlkDef* b) {
             EXPECT_EQ(b->GetType(), 31);
             EXPECT_STREQ(dynamic_cast<FXFncBlkDef&>(*b).formula, "x*2");
         }},
        {32, [](RecordBuilder& b) { b.Begin(1, 100).U32(3).End(); },
         [](FncBlkDef* b) { EXPECT_EQ(dynamic_cast<RTCFncBlkDef&>(*b).timeField, 3u); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        auto blocks =
            ImportBlocks({[&](RecordBuilder& b) { WriteBlock(b, row.type, c, row.own); }}, row.deviceVersion);
        ASSERT_EQ(blocks.size(), 1u);
        row.check(blocks[0].Get());
        if (row.type != 24) {
            EXPECT_STREQ(blocks[0]->GetName(), "B");
        }
        // Adding an output block to its device gives it the device's register for its channel.
        if (!(blocks[0]->TypeFlags() & kBlkOutput)) {
            EXPECT_EQ(blocks[0]->reg, 12);
        }
    }
}

// The snapshot blocks, which the current model does not take over, are left out and counted by type; a
// SEL block of a device record below 103 holds no own record and is built all the same.
TEST(LegacyProject, SkippedTypesAndGatedRows) {
    Common c;
    auto own = [](RecordBuilder& b) { b.Begin(1, 100).U32(1).End(); };
    Device d;
    d.version = 102;
    d.blocks = {
        [&](RecordBuilder& b) { WriteBlock(b, 26, c, own); },
        [&](RecordBuilder& b) { WriteBlock(b, 17, c, nullptr); },
        [&](RecordBuilder& b) { WriteBlock(b, 26, c, own); },
        [&](RecordBuilder& b) {
            WriteBlock(b, 5, c, [](RecordBuilder& o) { o.Begin(1, 100).U8(0).U32(0).End(); });
        },
    };
    ProjectReadNotes notes;
    ProjectData data = ImportWithNotes(OneChannelFile(150, Port(), {d}), &notes);
    EXPECT_EQ(notes.damage, std::vector<std::string>());
    EXPECT_EQ(notes.legacyBlocksLeftOut, (std::map<uint32_t, int32_t>{{26, 2}}));
    DeviceDef* device = data.controllers[0]->CommAt(1)->DeviceAt(0);
    ASSERT_EQ(device->CountBlocks(63), 2);
    BlockHandle first, second;
    device->BlockAt(&first, 0);
    device->BlockAt(&second, 1);
    EXPECT_EQ(first->GetType() + second->GetType(), 5 + 17);
}

// A block type of none of the layout's rows is damage, told at the block record with the block's name;
// the blocks around it are read.
TEST(LegacyProject, ABlockTypeTheLayoutDoesNotHaveIsDamage) {
    for (uint32_t type : {0u, 33u, 40u, 0x80000005u}) {
        SCOPED_TRACE(type);
        Common c;
        c.name = "Odd";
        Device d;
        d.blocks = {AvBlock("Set"),
                    [&](RecordBuilder& b) {
                        WriteBlock(b, type, c, [](RecordBuilder& o) { o.Begin(1, 100).U32(1).End(); });
                    },
                    AvBlock("Flow")};
        ProjectReadNotes notes;
        ProjectData data = ImportWithNotes(OneChannelFile(150, Port(), {d}), &notes);
        ASSERT_EQ(notes.damage.size(), 1u) << ::testing::PrintToString(notes.damage);
        EXPECT_NE(notes.damage[0].find("the block \"Odd\" (record " + std::to_string(type) +
                                       ") holds the block type " + std::to_string(type) +
                                       ", which is not one of the block types 1 to 32 of the older layout"),
                  std::string::npos)
            << notes.damage[0];
        EXPECT_TRUE(notes.legacyBlocksLeftOut.empty());
        EXPECT_EQ(data.controllers[0]->CommAt(1)->DeviceAt(0)->CountBlocks(63), 2);
    }
}

// Every record a row reads is there in a file the older program wrote: one that is missing (a block
// record of another type's fields, or cut inside) is damage, not a default.
TEST(LegacyProject, ARecordOfARowThatIsMissingIsDamage) {
    const struct {
        uint32_t type;
        Fill own;
        const char* says;
    } cases[] = {
        {5, nullptr, "ends where a block's own record should follow"},
        {16, nullptr, "ends where a block's own record should follow"},
        {10,
         [](RecordBuilder& b) {
             b.Begin(1, 104);
             WriteInputRecord(b, "A", 1.0, 105);
             b.End();
         },
         "ends where an input should follow"},
        {9,
         [](RecordBuilder& b) {
             b.Begin(1, 110);
             WriteInputRecord(b, "A", 1.0, 116);
             WriteInputRecord(b, "B", 2.0, 116);
             b.End();
         },
         "ends where an input's kind should follow"},
        {4, [](RecordBuilder& b) { b.Begin(1, 100).U32(1).End().Begin(2, 100).End(); },
         "ends where a name should follow"},
        {23, [](RecordBuilder& b) { b.Begin(1, 100).Begin(2, 100).Fixed("In", 16).End().End(); },
         "ends where a list should follow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        Device d;
        d.blocks = {[&](RecordBuilder& b) { WriteBlock(b, c.type, Common(), c.own); }};
        ProjectReadNotes notes;
        ImportWithNotes(OneChannelFile(150, Port(), {d}), &notes);
        ASSERT_EQ(notes.damage.size(), 1u) << ::testing::PrintToString(notes.damage);
        EXPECT_NE(notes.damage[0].find(c.says), std::string::npos) << notes.damage[0];
    }
}

TEST(LegacyProject, DIChannelsOfHardwareType10) {
    Common c;
    auto di = [&](uint32_t channel) {
        return [&c, channel](RecordBuilder& b) {
            WriteBlock(b, 3, c, [channel](RecordBuilder& o) {
                o.Begin(1, 100).U32(channel).End().Begin(2, 102).End();
            });
        };
    };
    auto blocks = ImportBlocks({di(20), di(120), di(5)}, 106, 10);
    ASSERT_EQ(blocks.size(), 3u);
    std::vector<int32_t> channels;
    for (auto& b : blocks) channels.push_back(dynamic_cast<DIFncBlkDef&>(*b).channel);
    std::sort(channels.begin(), channels.end());
    EXPECT_EQ(channels, (std::vector<int32_t>{5, 120, 1020}));
    for (auto& b : blocks) EXPECT_EQ(dynamic_cast<DIFncBlkDef&>(*b).param, 0u);
}
}  // namespace legacy_project_test
