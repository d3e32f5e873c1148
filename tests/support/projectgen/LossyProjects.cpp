#include "tests/support/projectgen/LossyProjects.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>

#include "project_model/CommDef.h"
#include "project_model/ControlBlocks.h"
#include "project_model/ControllerDef.h"
#include "project_model/DeviceDef.h"
#include "project_model/ProgramFileProject.h"
#include "project_model/ProjectMgr.h"
#include "project_model/ValueBlocks.h"
#include "tools/tools_src/RecordStream.h"

namespace projectgen {
namespace {

// Writes its channels' devices also as a nested controller, as no program file does.
class DevicesEvenWhenNested : public ControllerDefImpl {
public:
    using ControllerDefImpl::ControllerDefImpl;
    void Save(pStreamW* parent, bool) override { ControllerDefImpl::Save(parent, true); }
};

// An analog value block that writes four bytes more at the end of its block record, which no reader
// reads.
class AVWithBytesLeftOver : public AVFncBlkDef {
public:
    using AVFncBlkDef::AVFncBlkDef;
    void Save(pStreamW* parent) override {
        AVFncBlkDef::Save(parent);
        parent->WriteU32(0);
    }
};

DeviceHandle Heater(const char* formula, int32_t address = 1) {
    DeviceHandle device(new DeviceDefImpl(20, "Heater", address, 0));
    device->AddBlock(BlockHandle(new AVFncBlkDef("Set")));
    auto* fx = new FXFncBlkDef("F1");
    fx->SetFormula(formula);
    device->AddBlock(BlockHandle(fx));
    return device;
}

// "Plant" with the channel `channel` holding the heater.
std::unique_ptr<ControllerDef> Plant(const std::string& channel, const char* formula = "Set+1",
                                     int32_t address = 1) {
    std::unique_ptr<ControllerDef> plant(CreateDefaultController(kModeLocal, 0, "Plant"));
    CommHandle line(new CommDefImpl(kPortSerial, 0, channel.c_str()));
    plant->AddComm(line, -1);
    line->InsertDevice(Heater(formula, address), -1);
    return plant;
}

void Save(ProjectMgr* project, const std::string& path) {
    const char* error = nullptr;
    if (!project->SaveAs(path.c_str(), &error)) throw std::runtime_error(error ? error : "save failed");
}

void SaveOne(std::unique_ptr<ControllerDef> controller, const std::string& path) {
    std::unique_ptr<ProjectMgr> project(CreateProjectMgr());
    project->AddController(controller.release());
    Save(project.get(), path);
}

}  // namespace

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

std::vector<uint8_t> ProgramFileBytes(const std::vector<uint8_t>& project) {
    std::vector<uint8_t> bytes(16 + project.size());
    PutU32At(&bytes, 0, kProgramFileRecordType);
    PutU32At(&bytes, 4, kProgramFileRecordVersion);
    PutU32At(&bytes, 8, static_cast<uint32_t>(project.size() + 4));
    PutU32At(&bytes, 12, static_cast<uint32_t>(project.size()));
    std::copy(project.begin(), project.end(), bytes.begin() + 16);
    return bytes;
}

uint32_t U32At(const std::vector<uint8_t>& bytes, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

void PutU32At(std::vector<uint8_t>* bytes, size_t at, uint32_t v) {
    std::memcpy(bytes->data() + at, &v, 4);
}

namespace {

// The offset of the header of the `nth` (from 0) record of `type`: four bytes of that value followed
// by a version of the record's and a length that fits.
size_t RecordAt(const std::vector<uint8_t>& bytes, uint32_t type, int nth) {
    for (size_t at = 0; at + 12 <= bytes.size(); ++at)
        if (U32At(bytes, at) == type && U32At(bytes, at + 4) < 10000 &&
            U32At(bytes, at + 8) <= bytes.size() - at && nth-- == 0)
            return at;
    throw std::runtime_error("no record of type " + std::to_string(type));
}

constexpr uint32_t kControllerRecord = 3003, kChannelRecord = 3002, kValueBlockRecord = 1105,
                   kOutputBlockRecord = 1104;
// Neither a legacy version nor one that this reader's versions have.
constexpr uint32_t kUnknownProjectVersion = 5000;
constexpr size_t kControllerCountAt = 12 + 4 + 5;  // after the header and the version text "V626"

}  // namespace

std::string LongChannelName() {
    return "Line1_" + std::string(54, 'C');
}

std::vector<LossyProject> WriteLossyProjects(const std::string& folder) {
    std::vector<LossyProject> cases;
    const auto add = [&](const char* name, const std::string& file, const std::string& channel, bool whole) {
        cases.push_back({name, folder + "/" + file, "Plant/" + channel + "/1", whole});
        return cases.back().path;
    };

    SaveOne(Plant("Line1"), add("whole", "Plant.prj", "Line1", true));

    // Cut in the middle of the heater's channel: the controller is there, its channel is not whole.
    const std::string cut = add("cut short", "Cut.prj", "Line1", false);
    SaveOne(Plant("Line1"), cut);
    std::filesystem::resize_file(cut, std::filesystem::file_size(cut) * 3 / 4);

    {
        // A second controller inside a device of a controller that is itself nested in a device.
        std::unique_ptr<ControllerDef> plant = Plant("Line1");
        CommDef* line = plant->CommAt(plant->IndexOfComm("Line1"));
        DeviceDef* outer = new DeviceDefImpl(28, "Esp", 3, 0);
        line->InsertDevice(DeviceHandle(outer), -1);
        DevicesEvenWhenNested first(kModeEsp, 0, "EspOuter"), second(kModeEsp, 0, "EspInner");
        first.AddComm(CommHandle(new CommDefImpl(kPortSerial, 0, "Inner")), -1);
        second.AddComm(CommHandle(new CommDefImpl(kPortSerial, 0, "Inner")), -1);
        DeviceDef* inner = new DeviceDefImpl(28, "Esp", 1, 0);
        first.CommAt(0)->InsertDevice(DeviceHandle(inner), -1);
        outer->SetNestedController(&first);
        inner->SetNestedController(&second);
        std::unique_ptr<ProjectMgr> project(CreateProjectMgr());
        project->AddController(plant.release());
        Save(project.get(), add("nested too deep", "Nested.prj", "Line1", false));
        outer->SetNestedController(nullptr);
        inner->SetNestedController(nullptr);
    }

    SaveOne(Plant(LongChannelName()), add("long channel name", "Long.prj", LongChannelName(), true));

    {
        // A file made before such names were refused: a second channel whose name agrees with the
        // heater's in the 47 characters an address keeps.
        std::unique_ptr<ControllerDef> plant = Plant(LongChannelName());
        CommHandle twin(new CommDefImpl(kPortSerial, 0, (LongChannelName().substr(0, 47) + "_twin").c_str()));
        plant->AddReadComm(twin);
        twin->InsertDevice(Heater("Set+2"), -1);
        SaveOne(std::move(plant),
                add("clashing channel names", "ChannelTwins.prj", LongChannelName(), false));
    }
    {
        std::unique_ptr<ProjectMgr> project(CreateProjectMgr());
        const std::string name = "Plant_" + std::string(50, 'p');
        std::unique_ptr<ControllerDef> first = Plant("Line1");
        first->SetName(name.c_str());
        project->AddController(first.release());
        // Added under a free name and then renamed, as a file made before the check may hold it.
        project->AddController(Plant("Line1").release())->SetName((name.substr(0, 47) + "_twin").c_str());
        Save(project.get(), add("clashing controller names", "ControllerTwins.prj", "Line1", false));
        cases.back().device = name + "/Line1/1";
    }

    {
        // Made before such devices and blocks were refused: a second device at the heater's address,
        // and a block whose name is the heater's "Set" in other letters.
        std::unique_ptr<ControllerDef> plant = Plant("Line1");
        CommDef* line = plant->CommAt(plant->IndexOfComm("Line1"));
        line->AddReadDevice(Heater("Set+3"));
        SaveOne(std::move(plant), add("devices at one address", "DeviceTwins.prj", "Line1", false));
        plant = Plant("Line1");
        plant->CommAt(plant->IndexOfComm("Line1"))
            ->DeviceAt(0)
            ->AddReadBlock(BlockHandle(new AVFncBlkDef("SET")));
        SaveOne(std::move(plant), add("block names in other letters", "BlockTwins.prj", "Line1", false));
    }

    SaveOne(Plant("Line1", "0x10+1"), add("formula that does not compile", "Formula.prj", "Line1", true));
    SaveOne(Plant("Line1", "Set+1\x7F+Set"), add("DEL byte in a formula", "Del.prj", "Line1", true));

    const std::vector<uint8_t> whole = ReadBytes(cases.front().path);
    {
        std::vector<uint8_t> crlf;
        for (uint8_t b : whole) {
            if (b == '\n') crlf.push_back('\r');
            crlf.push_back(b);
        }
        if (crlf.size() == whole.size()) throw std::runtime_error("the project holds no LF byte to convert");
        WriteBytes(add("copied in text mode", "Crlf.prj", "Line1", false), crlf);
    }
    // The heater's channel is the controller's second.
    const size_t controller = RecordAt(whole, kControllerRecord, 0);
    const size_t controllerEnd = controller + 12 + U32At(whole, controller + 8);
    const size_t channel = RecordAt(whole, kChannelRecord, 1);
    {
        std::vector<uint8_t> longer = whole;
        PutU32At(&longer, channel + 8, static_cast<uint32_t>(controllerEnd - (channel + 12) + 1));
        WriteBytes(add("channel record longer than its controller", "LongerChannel.prj", "Line1", false),
                   longer);
        PutU32At(&longer, channel + 8, 0x7FFFFFFF);
        WriteBytes(add("channel record length 0x7FFFFFFF", "HugeChannel.prj", "Line1", false), longer);
    }
    {
        std::vector<uint8_t> counted = whole;
        PutU32At(&counted, kControllerCountAt, U32At(whole, kControllerCountAt) + 1);
        WriteBytes(add("controller count past the records", "Count.prj", "Line1", false), counted);
    }
    {
        std::vector<uint8_t> trailing = whole;
        for (const char c : std::string("\r\njunk")) trailing.push_back(static_cast<uint8_t>(c));
        WriteBytes(add("bytes after the end", "Trailing.prj", "Line1", false), trailing);
    }
    {
        // The heater's value block "Set" holds four bytes after its last record.
        std::unique_ptr<ControllerDef> plant = Plant("Line1");
        DeviceDef* heater = plant->CommAt(plant->IndexOfComm("Line1"))->DeviceAt(0);
        heater->DeleteBlock(heater->IndexOfBlockByName("Set"));
        heater->AddBlock(BlockHandle(new AVWithBytesLeftOver("Set")));
        SaveOne(std::move(plant),
                add("bytes left at the end of a block", "BlockBytesLeft.prj", "Line1", false));
    }
    {
        // The block record of "Set" says digital output, the record inside it is an analog value's.
        std::vector<uint8_t> retyped = whole;
        PutU32At(&retyped, RecordAt(whole, kValueBlockRecord, 0), kOutputBlockRecord);
        WriteBytes(add("block record of another type", "BlockType.prj", "Line1", false), retyped);
    }
    {
        std::vector<uint8_t> version = whole;
        PutU32At(&version, 4, kUnknownProjectVersion);
        WriteBytes(add("unknown file version", "Version.prj", "Line1", false), version);
    }
    SaveOne(Plant("Line1", "Set+1", 248), add("device address 248", "Address248.prj", "Line1", false));
    cases.back().device = "Plant/Line1/248";
    return cases;
}

std::vector<LossyProject> WriteSingleByteChanges(const std::string& folder, int count, unsigned seed) {
    const std::string wholePath = folder + "/Whole.prj";
    SaveOne(Plant("Line1"), wholePath);
    const std::vector<uint8_t> whole = ReadBytes(wholePath);
    std::mt19937 random(seed);
    std::uniform_int_distribution<size_t> place(0, whole.size() - 1);
    std::uniform_int_distribution<int> step(1, 255);
    std::vector<LossyProject> cases;
    for (int i = 0; i < count; ++i) {
        std::vector<uint8_t> changed = whole;
        const size_t at = place(random);
        changed[at] = static_cast<uint8_t>(changed[at] + step(random));
        const std::string path = folder + "/Byte" + std::to_string(i) + ".prj";
        WriteBytes(path, changed);
        cases.push_back({"byte " + std::to_string(at) + " changed to " + std::to_string(changed[at]), path,
                         "Plant/Line1/1", false});
    }
    return cases;
}

}  // namespace projectgen
