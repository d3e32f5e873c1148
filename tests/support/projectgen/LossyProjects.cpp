#include "tests/support/projectgen/LossyProjects.h"

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "project_model/CommDef.h"
#include "project_model/ControlBlocks.h"
#include "project_model/ControllerDef.h"
#include "project_model/DeviceDef.h"
#include "project_model/ProjectMgr.h"
#include "project_model/ValueBlocks.h"

namespace projectgen {
namespace {

// Writes its channels' devices also as a nested controller, as no program file does.
class DevicesEvenWhenNested : public ControllerDefImpl {
public:
    using ControllerDefImpl::ControllerDefImpl;
    void Save(pStreamW* parent, bool) override { ControllerDefImpl::Save(parent, true); }
};

DeviceHandle Heater(const char* formula) {
    DeviceHandle device(new DeviceDefImpl(20, "Heater", 1, 0));
    device->AddBlock(BlockHandle(new AVFncBlkDef("Set")));
    auto* fx = new FXFncBlkDef("F1");
    fx->SetFormula(formula);
    device->AddBlock(BlockHandle(fx));
    return device;
}

// "Plant" with the channel `channel` holding the heater.
std::unique_ptr<ControllerDef> Plant(const std::string& channel, const char* formula = "Set+1") {
    std::unique_ptr<ControllerDef> plant(CreateDefaultController(kModeLocal, 0, "Plant"));
    CommHandle line(new CommDefImpl(kPortSerial, 0, channel.c_str()));
    plant->AddComm(line, -1);
    line->InsertDevice(Heater(formula), -1);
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

    SaveOne(Plant("Line1", "0x10+1"), add("formula that does not compile", "Formula.prj", "Line1", true));
    SaveOne(Plant("Line1", "Set+1\x7F+Set"), add("DEL byte in a formula", "Del.prj", "Line1", true));
    return cases;
}

}  // namespace projectgen
