/*
 * Builds a project holding many kinds of record, with fields moved off their defaults and links
 * that lead to real targets. AddEveryRecordKind runs the builders in turn: the local plant, a
 * remote controller, an ESP controller, the pages, and then the project's own records and objects.
 * Block content comes from a table keyed by type number, page content from SamplePageItem, and
 * NameInputs gives block inputs numbered contents. Names and addresses are shared by agreement
 * between the builders, so changing one in a single place breaks links elsewhere.
 * EveryRecordKindBytes does all this under fixed ids and times and returns the saved bytes,
 * optionally with one block deleted.
 */
#include "tests/support/projectgen/RichContent.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <string>

#include "project_model/CommDef.h"
#include "project_model/CommPortDef.h"
#include "project_model/ControlBlocks.h"
#include "project_model/ControllerDef.h"
#include "project_model/DataBlocks.h"
#include "project_model/DeviceCopy.h"
#include "project_model/DeviceDef.h"
#include "project_model/IOBlocks.h"
#include "project_model/LogicBlocks.h"
#include "project_model/PageDef.h"
#include "project_model/PageItems.h"
#include "project_model/RemoteBlocks.h"
#include "project_model/ValueBlocks.h"
#include "tests/support/projectgen/ProjectGen.h"
#include "tools/tools_src/Blob.h"
#include "tools/tools_src/NameList.h"

namespace projectgen {

namespace {

// Per type: its fields set away from their defaults.
const std::map<int32_t, std::function<void(FncBlkDef*)>>& Mutators() {
    // Built once, on the first call. The keys are the numbers GetType returns, and each entry
    // casts without a check, so a key must stand beside the class that its type is created as.
    static const std::map<int32_t, std::function<void(FncBlkDef*)>> m = {
        {1,
         [](FncBlkDef* b) {
             auto* x = static_cast<AIFncBlkDef*>(b);
             x->aiType = 4;
             x->typeMask = 0x1F;
             x->value1 = 2.5;
             NameInputs({&x->input});
         }},
        {2,
         [](FncBlkDef* b) {
             auto* x = static_cast<AOFncBlkDef*>(b);
             // strcpy checks no length, here and in the entries below: a longer literal must first
             // be compared with the size of its field.
             std::strcpy(x->source, "FX1");
             x->value2 = 9;
             x->param = 3;
             x->channel = 8;
         }},
        {3, [](FncBlkDef* b) { static_cast<DIFncBlkDef*>(b)->param = 0; }},
        {4, [](FncBlkDef* b) { std::strcpy(static_cast<DOFncBlkDef*>(b)->source, "DV1"); }},
        {5,
         [](FncBlkDef* b) {
             auto* x = static_cast<AVFncBlkDef*>(b);
             x->flag = 1;
             x->param = 5;
         }},
        {6,
         [](FncBlkDef* b) {
             auto* x = static_cast<DVFncBlkDef*>(b);
             x->flag1 = 1;
             x->flag2 = 1;
         }},
        {7,
         [](FncBlkDef* b) {
             auto* x = static_cast<FXFncBlkDef*>(b);
             x->SetFormula("a*b+c");
             x->settable = 1;
         }},
        {8,
         [](FncBlkDef* b) {
             auto* x = static_cast<PIDFncBlkDef*>(b);
             // The position in the list decides the name: input1 becomes src1 and input10 becomes
             // src10.
             NameInputs({&x->input1, &x->input2, &x->input3, &x->input4, &x->input5, &x->input6, &x->input7,
                         &x->input8, &x->input9, &x->input10});
             x->param = 2;
             x->factor = 0.5f;
             x->flag = 0;
         }},
        {9,
         [](FncBlkDef* b) {
             auto* x = static_cast<PWMFncBlkDef*>(b);
             NameInputs({&x->input1, &x->input2});
             x->param = 7;
         }},
        {10,
         [](FncBlkDef* b) {
             auto* x = static_cast<LVDFncBlkDef*>(b);
             NameInputs({&x->input1, &x->input2});
             x->param = 7;
         }},
        {11,
         [](FncBlkDef* b) {
             auto* x = static_cast<PULFncBlkDef*>(b);
             NameInputs({&x->input1, &x->input2});
             x->param1 = 1;
             x->param2 = 2;
         }},
        {12,
         [](FncBlkDef* b) {
             auto* x = static_cast<CTRFncBlkDef*>(b);
             // These inputs are plain character arrays, not BlockInputRef, so NameInputs cannot
             // fill them.
             std::strcpy(x->input1, "DI1");
             std::strcpy(x->input2, "DI2");
             x->param2 = 4;
             x->settable = 1;
         }},
        {13, [](FncBlkDef* b) { static_cast<SYSFncBlkDef*>(b)->diagIndex = 3; }},
        {14,
         [](FncBlkDef* b) {
             auto* x = static_cast<RVFncBlkDef*>(b);
             std::strcpy(x->remote.comm, "Line1");
             // Address 5 is the device "Room" that AddPlant puts on Line1, so AimAtLine1 leaves
             // this value as it is.
             x->remote.device = 5;
             std::strcpy(x->remote.netHost, "host");
             x->remote.extPort = 9;
             std::strcpy(x->remote.extText3, "three");
             x->remote.extFlag = 1;
             NameInputs({&x->input1, &x->input2});
         }},
        {15,
         [](FncBlkDef* b) {
             // Shares its class with type 14 but fills other fields of `remote`. The channel is
             // left for AimAtLine1 to set.
             auto* x = static_cast<RVFncBlkDef*>(b);
             x->remote.sourceKind = 1;
             x->remote.mbRegister = 40001;
             x->remote.netOption = 2;
         }},
        {16,
         [](FncBlkDef* b) {
             auto* x = static_cast<PIRFncBlkDef*>(b);
             x->value1 = 6;
             x->value2 = 0.2;
         }},
        {17,
         [](FncBlkDef* b) {
             auto* x = static_cast<SELFncBlkDef*>(b);
             NameInputs({&x->input1, &x->input2});
             std::strcpy(x->select, "S");
             x->param = 1;
         }},
        {18,
         [](FncBlkDef* b) {
             auto* x = static_cast<SELDFncBlkDef*>(b);
             NameInputs({&x->input1, &x->input2});
             x->param2 = 3;
         }},
        {19,
         [](FncBlkDef* b) {
             auto* x = static_cast<TSTFncBlkDef*>(b);
             NameInputs({&x->input1, &x->input2, &x->input3, &x->input4, &x->input5, &x->input6});
             x->param = 8;
         }},
        {20,
         [](FncBlkDef* b) {
             auto* x = static_cast<GateFncBlkDef*>(b);
             NameInputs({&x->input1, &x->input2});
             x->param = 1;
         }},
        {21,
         [](FncBlkDef* b) {
             auto* x = static_cast<GateFncBlkDef*>(b);
             // Same class as type 20, with only the first input named.
             NameInputs({&x->input1});
         }},
        {22,
         [](FncBlkDef* b) {
             auto* x = static_cast<DLYFncBlkDef*>(b);
             NameInputs({&x->input1, &x->input2, &x->input3});
             x->param = 2;
         }},
        {23,
         [](FncBlkDef* b) {
             auto* x = static_cast<TBLFncBlkDef*>(b);
             std::strcpy(x->source, "AI1");
             x->points = {{0, 1}, {10, 20}};
         }},
        {24, [](FncBlkDef* b) { std::strcpy(static_cast<DSPFncBlkDef*>(b)->source, "AV1"); }},
        {25,
         [](FncBlkDef* b) {
             auto* x = static_cast<CLKFncBlkDef*>(b);
             x->entries[3].days[2] = 1;
             // Index 95 is the last quarter hour of a day: 24 * 4 = 96 slots, counted from 0.
             x->entries[6].quarterHours[95] = 1;
             x->entries[0].value2 = -4;
         }},
        {26,
         [](FncBlkDef* b) {
             auto* x = static_cast<SNPFncBlkDef*>(b);
             // Set apart from the list below: count is 4 while two names are added.
             x->count = 4;
             RefHolder<MutableNameList> n(CreateMutableNameList());
             n->Add("P1");
             n->Add("Point2");
             x->points = n;
         }},
        {27,
         [](FncBlkDef* b) {
             auto* x = static_cast<WVFncBlkDef*>(b);
             x->selector = 2;
             std::strcpy(x->location, "Oslo");
             x->flag = 1;
         }},
        {28,
         [](FncBlkDef* b) {
             auto* x = static_cast<WFVFncBlkDef*>(b);
             x->selector2 = 2;
             std::strcpy(x->location, "Bergen");
         }},
        {29,
         [](FncBlkDef* b) {
             auto* x = static_cast<TXTFncBlkDef*>(b);
             // The entries must exist before they are written by index. The second keeps its
             // default value and gets only a text.
             x->entries.resize(2);
             std::strcpy(x->entries[0].text, "On");
             x->entries[0].value = 1;
             std::strcpy(x->entries[1].text, "Off");
             // Comes after the last change to the entries, so that the states are rebuilt from the
             // finished list.
             x->RebuildStates();
         }},
        {30,
         [](FncBlkDef* b) {
             auto* x = static_cast<SCANFncBlkDef*>(b);
             NameInputs({&x->input1, &x->input2, &x->input3});
         }},
        {31, [](FncBlkDef* b) { static_cast<FXFncBlkDef*>(b)->SetFormula("x > 1"); }},
        {32, [](FncBlkDef* b) { static_cast<RTCFncBlkDef*>(b)->SetTimeField(4); }},
        {33,
         [](FncBlkDef* b) {
             auto* x = static_cast<SCHFncBlkDef*>(b);
             // 420 minutes are 7 hours and 1200 are 20 hours; the two settings sit at different
             // indexes, 0 and 6.
             x->onMinute[0] = 420;
             x->offMinute[6] = 1200;
         }},
        {34,
         [](FncBlkDef* b) {
             auto* x = static_cast<CIFncBlkDef*>(b);
             x->factor = 2.5f;
             std::strcpy(x->source, "DI1");
             x->param = 1;
         }},
        {35, [](FncBlkDef* b) { static_cast<FIFncBlkDef*>(b)->factor = 0.25f; }},
        {36,
         [](FncBlkDef* b) {
             auto* x = static_cast<WRVFncBlkDef*>(b);
             std::strcpy(x->remote.block, "T");
             // AimAtLine1 keeps address 3 and the block name "T", which together lead to the
             // device "Boiler". Any other address would be turned into 5.
             x->remote.device = 3;
             NameInputs({&x->input1, &x->input2, &x->input3, &x->input4});
         }},
        {37,
         [](FncBlkDef* b) {
             auto* x = static_cast<WRVFncBlkDef*>(b);
             // The target is left open here; AimAtLine1 supplies the channel and, where no block
             // is named, "T".
             x->remote.function = 6;
         }},
        {38,
         [](FncBlkDef* b) {
             auto* x = static_cast<EMFncBlkDef*>(b);
             std::strcpy(x->recipients, "a@b");
             std::strcpy(x->subject, "Alarm");
             // memset writes no terminator, so the text ends only where a zero already follows
             // these 4045 bytes.
             std::memset(x->message, 'm', 4045);
             std::strcpy(x->trigger, "DI1");
             x->param = 1;
         }},
        {39, [](FncBlkDef* b) { NameInputs({&static_cast<LCDADMINFncBlkDef*>(b)->input}); }},
        {40,
         [](FncBlkDef* b) {
             auto* x = static_cast<LCDBRIGHTNESSFncBlkDef*>(b);
             NameInputs({&x->input1, &x->input2});
         }},
        {41,
         [](FncBlkDef* b) {
             auto* x = static_cast<STAFncBlkDef*>(b);
             // Names follow the order of the list, not the array indexes: stageInputA[3] becomes
             // src3 and stageInputB[15] becomes src4.
             NameInputs({&x->input1, &x->input4, &x->stageInputA[3], &x->stageInputB[15]});
             x->stageFlags[5] = 1;
             std::strcpy(x->trigger, "R");
             x->param = 1;
         }},
    };
    return m;
}

// A blob holding `text`, which the caller owns.
Blob* TextBlob(const char* text) {
    // The length leaves out the terminating zero, so "logo bytes" gives 10 bytes. The cast holds
    // only as long as CreateBlob makes a BlobImpl.
    auto* blob = static_cast<BlobImpl*>(CreateBlob(static_cast<uint32_t>(std::strlen(text))));
    std::memcpy(blob->MutableData(), text, std::strlen(text));
    return blob;
}

// Reached through SetEveryPortSetting for each channel AddChannel makes, so a serial line carries
// these gateway settings too.
void SetServerGateway(CommDef* comm) {
    ServerGatewayDef* server = comm->GetPortDef()->GetServerGateway();
    server->SetHost("gateway.example");
    server->SetPort(7001);
    server->SetUserName("service");
    server->SetPassword("Secret-1");
    server->SetNetworkId(12);
}

// Every port kind's settings away from their defaults, whatever kind the channel uses.
void SetEveryPortSetting(CommDef* comm) {
    COMMPortDef* port = comm->GetPortDef();
    port->GetSerial()->SetPortName("/dev/ttyUSB1");
    port->GetSerial()->SetBaud(9600);
    port->GetSerial()->SetTimeOut(700);
    port->GetSerial()->SetParity(2);
    port->GetMBGateway()->SetHost("10.1.2.3");
    port->GetMBGateway()->SetPort(5020);
    TarselDef* tarsel = port->GetTarsel();
    tarsel->SetLoginText1("login");
    tarsel->SetLoginText2("key");
    tarsel->SetTargetId(77);
    tarsel->SetServicePort(8443);
    tarsel->SetServiceHost("service.example");
    tarsel->SetToDevice(1);
    port->GetOndrel()->SetPortName("/dev/ttyS3");
    port->GetOndrel()->SetNumber(4);
    SetServerGateway(comm);
}

CommDef* AddChannel(ControllerDef* controller, uint32_t kind, const char* name) {
    CommHandle comm(new CommDefImpl(kind, 0, name));
    SetEveryPortSetting(comm.Get());
    controller->AddComm(comm, -1);
    // The pointer stays valid after the local handle ends because the controller holds the
    // channel; it must not be used beyond the controller's life.
    return comm.Get();
}

// A device with an analog and a digital value.
DeviceDef* AddValueDevice(CommDef* comm, int32_t hwType, const char* name, int32_t address) {
    DeviceHandle device(new DeviceDefImpl(hwType, name, address, 0));
    // "T" is the name AimAtLine1 gives to remote blocks without one, and a record point in
    // AddPlant uses it too. Renaming it here would break those links.
    device->AddBlock(BlockHandle(CreateNewFncBlkDef(kBlockAV, "T")));
    device->AddBlock(BlockHandle(CreateNewFncBlkDef(kBlockDV, "Run")));
    comm->InsertDevice(device, -1);
    return device.Get();
}

// A device of a local controller's channel that holds a network controller: the controller is written
// without devices, and its first channel holds the device that holds it, as the load links them.
void AddNetworkControllerDevice(CommDef* line) {
    auto* device = new DeviceDefImpl(28, "Net", 12, 0);
    device->AddBlock(BlockHandle(CreateNewFncBlkDef(kBlockAV, "T")));
    auto* nested = new ControllerDefImpl(kModeEsp, 0, "Net");
    // The channel has to be added first, since FirstComm() below is expected to return it.
    nested->AddComm(CommHandle(new CommDefImpl(kPortSerial, 0, "Inner")), -1);
    device->AdoptNestedController(nested);
    // Device, controller and channel form a ring here. The channel therefore gets a View of the
    // device, and the ordinary handle is made once, in the next line, for the outer channel.
    nested->FirstComm()->InsertDevice(DeviceHandle::View(device), -1);
    line->InsertDevice(DeviceHandle(device), -1);
}

// The remote blocks read and write the values of the devices at addresses 3 and 5 on "Line1".
void AimAtLine1(FncBlkDef* block) {
    RemoteInput* remote = nullptr;
    if (auto* read = dynamic_cast<RVFncBlkDef*>(block)) remote = &read->remote;
    if (auto* write = dynamic_cast<WRVFncBlkDef*>(block)) remote = &write->remote;
    // Blocks of other classes have no remote part and stay untouched.
    if (!remote) return;
    std::snprintf(remote->comm, sizeof remote->comm, "%s", "Line1");
    // Only 3 and 5 can result, the addresses of "Boiler" and "Room", which both hold a block "T".
    // Type 36 arrives with 3 and keeps it.
    if (remote->device != 3) remote->device = 5;
    if (!remote->block[0]) std::snprintf(remote->block, sizeof remote->block, "%s", "T");
}

// A block of every type, each named after its type and holding non-default content; then a value
// block for every source their inputs name that is not one of them, so that every link is whole.
void AddEveryBlockType(DeviceDef* device) {
    for (int32_t type = 1; type <= kBlockTypeCount; ++type) {
        BlockHandle block(CreateNewFncBlkDef(static_cast<BlockType>(type), BlockTypeTable[type]));
        // Registers start at 101 here and at 200 for the added value blocks below, so the two
        // ranges stay apart while there are fewer than 100 types.
        block->reg = 100 + type;
        block->valueFormat.formatIndex = 2;
        block->flagC = 1;
        block->text2 = "note";
        GiveNonDefaultContent(block.Get());
        // Runs after the content is set, because it decides by the address and block name it finds
        // there.
        AimAtLine1(block.Get());
        device->AddBlock(block);
    }
    // Names are collected before any block is added, as adding inside the loop would move its end.
    // The set keeps one copy of a name that several blocks use, such as src1, and its sorted order
    // makes the registers below the same on every run.
    std::set<std::string> sources;
    for (int32_t b = 0; b < device->CountBlocks(63); ++b) {
        BlockHandle block;
        device->BlockAt(&block, b);
        InputPinList pins;
        block->GetInputPins(&pins);
        for (const RefHolder<InputPin>& pin : pins) sources.insert(pin->source);
    }
    int32_t reg = 200;
    for (const std::string& source : sources) {
        // Skips the marker for an unconnected input and names the device already has; a negative
        // index means not found.
        if (source == kNoSource || device->IndexOfBlockByName(source.c_str()) >= 0) continue;
        // The block is an analog value whatever the name suggests, so a source called DI1 also
        // becomes one.
        BlockHandle value(CreateNewFncBlkDef(kBlockAV, source.c_str()));
        value->reg = reg++;
        device->AddBlock(value);
    }
}

void SetHistory(DeviceDef* device) {
    DeviceHistorySettings* history = device->GetHistorySettings();
    history->option1 = 1;
    // The two values differ, so an exchange of them would show; settings not named here keep their
    // defaults.
    history->value1 = 60;
    history->value4 = 9;
    history->option9 = 1;
    auto point = MakeRef<DeviceHistoryPoint>();
    // The point refers to its block by name, so the device needs a block called "AV".
    std::snprintf(point->blockName, sizeof point->blockName, "%s", "AV");
    std::snprintf(point->secondText, sizeof point->secondText, "%s", "Supply");
    point->optionA = 1;
    point->optionE = 1;
    history->points.push_back(point);
}

PointAddress Point(const char* controller, const char* comm, int32_t address, const char* block) {
    PointAddress point;
    point.Clear();
    point.Init(controller, comm, address, block);
    // Set after Clear and Init so that neither can overwrite it. A null block makes the address
    // one of a whole device.
    point.level = block ? kLevelBlock : kLevelDevice;
    return point;
}

ControllerDef* AddPlant(ProjectMgr* project) {
    ControllerDef* plant = project->AddController(CreateDefaultController(kModeLocal, 0, kMainController));
    // Line1 must be the first channel added and "AllTypes" its first device: EveryRecordKindBytes
    // finds them by index, with the internal channel at 0.
    CommDef* line = AddChannel(plant, kPortSerial, "Line1");
    DeviceHandle all(new DeviceDefImpl(26, "AllTypes", 1, 0));
    AddEveryBlockType(all.Get());
    SetHistory(all.Get());
    all->SetModeQuiet(1);
    all->SetOptionFlag(1);
    all->SetExtraValueA(5);
    all->SetExtraValueB(6);
    const char notes[] = "Supply line, commissioned 2024";
    // sizeof counts the terminating zero, so the 30 characters are stored as 31 bytes, unlike the
    // text in TextBlob.
    all->SetAttachment("Notes", reinterpret_cast<const uint8_t*>(notes), sizeof notes, 0);
    line->InsertDevice(all, -1);
    // The 1 is the address of "AllTypes", and no other device on this line uses 2.
    line->InsertDevice(DeviceHandle(new DeviceDefCopyImpl("Copy", 1, 2)), -1);
    // The addresses 3 and 5 are the ones AimAtLine1 writes into the remote blocks, so they have to
    // change together.
    AddValueDevice(line, 20, "Boiler", 3);
    AddValueDevice(line, 3, "Room", 5)->SetModeQuiet(2);
    AddNetworkControllerDevice(line);
    // From here on there is one channel for each further port kind, each with a single device, at
    // addresses 7 to 11.
    AddValueDevice(AddChannel(plant, kPortMBGateway, "Gateway"), 22, "Pump", 7);
    AddValueDevice(AddChannel(plant, kPortTarsel, "Service"), 24, "Meter", 8);
    AddValueDevice(AddChannel(plant, kPortOndrel, "Ondrel"), 19, "Panel", 9);
    AddValueDevice(AddChannel(plant, kPortServerGateway, "Server"), 30, "Valve", 10);
    AddValueDevice(AddChannel(plant, kPortSimulation, "Sim"), 25, "Fan", 11);

    plant->SetRecordRate(60);
    plant->SetRecording(1);
    plant->SetCloudHistNames("account", "plant-history");
    plant->SetNumberSetting(42);
    plant->SetRealSetting(2.5f);
    ControllerExtraSettings extra;
    std::snprintf(extra.text1, sizeof extra.text1, "%s", "broker.example");
    std::snprintf(extra.text4, sizeof extra.text4, "%s", "topic");
    extra.port = 8883;
    plant->SetExtraSettings(extra);
    // The points name blocks by text, so they must match the devices above: "AV" on address 1 and
    // "T" on address 3.
    plant->SetRecordPoints(
        {Point(kMainController, "Line1", 1, "AV"), Point(kMainController, "Line1", 3, "T")});
    plant->SetImagePoints({Point(kMainController, "Line1", 1, "DV")}, false);
    return plant;
}

void AddRemote(ProjectMgr* project) {
    ControllerDef* remote = project->AddController(CreateDefaultController(kModeRemote, 0, "Remote"));
    // This is a copy: changes reach the controller only through SetServerSettings, and fields not
    // changed here go back as they were.
    ControllerServerSettings server = remote->GetServerSettings();
    std::snprintf(server.host, sizeof server.host, "%s", "plant2.example");
    server.port = 8151;
    std::snprintf(server.password, sizeof server.password, "%s", "Remote-1");
    remote->SetServerSettings(server);
    // The channel has the same name as the plant's, so only the controller's name tells addresses
    // on the two apart.
    AddValueDevice(AddChannel(remote, kPortSerial, "Line1"), 20, "Heater", 4);
}

// An ESP32-based controller is the nested controller of the first device of its first channel, a
// DEV32 device, as the load links them.
void AddEsp(ProjectMgr* project) {
    ControllerDef* esp = project->AddController(new ControllerDefImpl(kModeEsp, 0, "Esp"));
    CommDef* line = AddChannel(esp, kPortSerial, "Bus");
    // The project already has this controller, so the device is linked with SetNestedController;
    // AddNetworkControllerDevice uses AdoptNestedController for a controller it has just made.
    // "Node" must be inserted before "Child" to be the first device.
    AddValueDevice(line, 27, "Node", 1)->SetNestedController(esp);
    AddValueDevice(line, 20, "Child", 2);
}

void AddPage(ProjectMgr* project) {
    PageDef* page = project->AddPage("Home");
    page->SetTitle("Plant overview");
    const uint8_t background[] = {0x89, 'P', 'N', 'G'};
    page->SetBackground("/img/back.png", background, sizeof background, 1);
    for (int32_t kind = -1; kind <= 23; ++kind) {
        std::unique_ptr<vPageItemDef> item = SamplePageItem(kind);
        // Kinds that map to no item class give null and are passed over.
        if (!item) continue;
        if (auto* point = dynamic_cast<vPointItemDef*>(item.get())) {
            // Replaces the "C1" from SamplePageItem so that the point leads into the plant. The
            // device address stays "12", which on Line1 is the device "Net".
            std::snprintf(point->record.controllerName, sizeof point->record.controllerName, "%s",
                          kMainController);
            std::snprintf(point->record.commName, sizeof point->record.commName, "%s", "Line1");
        }
        // release() gives up the item, so the wrapper is then responsible for it.
        page->AddItem(WrapStoredItem(item.release(), page));
    }
    // An empty page, but needed: the link item made by SamplePageItem names "Boiler" as its
    // target.
    project->AddPage("Boiler");
}

}  // namespace

void NameInputs(std::initializer_list<BlockInputRef*> inputs) {
    int i = 0;
    for (BlockInputRef* in : inputs) {
        // i is raised here, before the lines below use it. The third input gets "src3", 4.5, flag
        // 3 and kind 3 % 3 = 0. Counting restarts with each call, so different blocks share the
        // same source names.
        std::snprintf(in->source, sizeof in->source, "src%d", ++i);
        in->value = 1.5 * i;
        in->connected = 1;
        in->auxFlag = static_cast<uint8_t>(i);
        in->kind = i % 3;
    }
}

void GiveNonDefaultContent(FncBlkDef* block) {
    // at() throws std::out_of_range for a type without an entry, so a new block type needs one in
    // Mutators.
    Mutators().at(block->GetType())(block);
}

// An item of each class with fields away from their defaults.
std::unique_ptr<vPageItemDef> SamplePageItem(int32_t kind) {
    std::unique_ptr<vPageItemDef> item;
    switch (PageItemClassOfKind(kind)) {
        case PageItemClass::kText: {
            auto t = std::make_unique<vTextItemDef>();
            std::strcpy(t->text, "Hello");
            t->fontSize = 11;
            t->bold = 1;
            t->colour[2] = 200;
            item = std::move(t);
            break;
        }
        case PageItemClass::kLink: {
            auto l = std::make_unique<vLinkItemDef>();
            std::strcpy(l->firstText, "go");
            std::strcpy(l->linkedPage, "Boiler");
            item = std::move(l);
            break;
        }
        case PageItemClass::kGroupBox: {
            auto g = std::make_unique<vGroupBoxItemDef>();
            std::strcpy(g->caption, "Group");
            item = std::move(g);
            break;
        }
        case PageItemClass::kImage: {
            auto i = std::make_unique<vImgItemDef>();
            auto* blob = static_cast<BlobImpl*>(CreateBlob(3));
            std::memcpy(blob->MutableData(), "png", 3);
            i->image = RefHolder<Blob>(blob);
            std::strcpy(i->path, "/img/a.png");
            i->imageReference = 1;
            i->displayFlags[1] = 1;
            std::strcpy(i->imageName, "A.png");
            item = std::move(i);
            break;
        }
        case PageItemClass::kGraph: {
            auto g = std::make_unique<vHistGraphItemDef>();
            // Only the second entry gets a name, so a default entry stands beside a changed one.
            g->entries.resize(2);
            std::strcpy(g->entries[1].blockName, "AI1");
            g->timeSpan = 3600.0;
            std::strcpy(g->label, "Temps");
            g->graphFlag = 0;
            std::strcpy(g->text, "t");
            item = std::move(g);
            break;
        }
        case PageItemClass::kDynText: {
            auto d = std::make_unique<vDnyTextItemDef>();
            std::strcpy(d->dynText, "dyn");
            d->fontSize = 9;
            d->colour[0] = 7;
            item = std::move(d);
            break;
        }
        case PageItemClass::kDigitalImage: {
            auto d = std::make_unique<vDigitalImgItemDef>();
            // An image that is present but 0 bytes long. The second image gets only its reference
            // flag and no blob.
            d->firstImage = RefHolder<Blob>(CreateBlob(0));
            std::strcpy(d->firstImageName, "on.png");
            d->secondImageReference = 1;
            item = std::move(d);
            break;
        }
        case PageItemClass::kAnalog:
            item = std::make_unique<vAnalogItemDef>(kind);
            break;
        case PageItemClass::kDigital:
            item = std::make_unique<vDigitalItemDef>(kind);
            break;
        case PageItemClass::kNone:
            // Returns before the shared lines below, which use item without a null check; a class
            // added to the enum therefore needs its own case.
            return nullptr;
    }
    item->kind = kind;
    item->rect[0] = 10;
    item->rect[3] = -4;
    item->flag = 1;
    // Only items derived from vPointItemDef have a point record; the others keep just the common
    // fields.
    if (auto* point = dynamic_cast<vPointItemDef*>(item.get())) {
        std::strcpy(point->record.controllerName, "C1");
        std::strcpy(point->record.deviceAddress, "12");
        point->record.rangeMax = 50.0f;
        point->pointFlag = 1;
    }
    return item;
}

void AddEveryRecordKind(ProjectMgr* project) {
    // The plant goes first because EveryRecordKindBytes looks for it at index 0.
    AddPlant(project);
    AddRemote(project);
    AddEsp(project);
    AddPage(project);
    // The last arguments are the names of the two pages from AddPage with .htm added.
    project->AddRecord("Admin", "operator", "Home.htm");
    project->AddRecord("Service", "", "Boiler.htm");
    project->SetTitle("Every record kind");
    project->SetObject("Logo.png", TextBlob("logo bytes"));
    project->SetObject("Plan.png", TextBlob("plan bytes"));
}

std::vector<uint8_t> EveryRecordKindBytes(const char* deletedBlock) {
    // Declared before the project, so it is destroyed after it: building, saving and clean-up all
    // run on the fixed counters.
    DeterministicModel sameBytesEveryRun(69);
    std::unique_ptr<ProjectMgr> project(CreateProjectMgr());
    AddEveryRecordKind(project.get());
    if (deletedBlock) {
        // Controller 0 is the plant, channel 1 is Line1 after the internal one, and device 0 is
        // "AllTypes".
        DeviceDef* device = project->ControllerAt(0)->CommAt(1)->DeviceAt(0);
        // The name must be that of a block on the device, as the index is passed on without a
        // check for a missing one.
        device->DeleteBlock(device->IndexOfBlockByName(deletedBlock));
    }
    return projectgen::SavedBytes(project.get());
}

}  // namespace projectgen
