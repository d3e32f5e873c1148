// Inputs that take their value from a block their device does not have: deleting a block leaves them,
// so the project loads whole and is run, and the load tells of each input, naming the block and the
// source it names; an input that names a block the device has (in any letter case), or none, is silent.

#include <gmock/gmock.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "project_model/CommDef.h"
#include "project_model/ControlBlocks.h"
#include "project_model/ControllerDef.h"
#include "project_model/DataBlocks.h"
#include "project_model/DeviceCopy.h"
#include "project_model/DeviceDef.h"
#include "project_model/ProjectMgr.h"
#include "tests/support/projectgen/ProjectGen.h"
#include "tools/tools_src/NameList.h"

namespace {

using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// The device "Dev" with a value "Blink" and the blocks that take it, its neighbour "Out" and "Lost" as
// their inputs: a counter (a plain source field), a PID (an input record), a snapshot (a name list) and
// a formula. A copy of the device stands beside it.
std::unique_ptr<ProjectMgr> LinkedProject(DeviceDef** device) {
    std::unique_ptr<ProjectMgr> project(CreateProjectMgr());
    ControllerDef* plant = project->AddController(CreateDefaultController(kModeLocal, 0, "Plant"));
    CommHandle line(new CommDefImpl(kPortSerial, 0, "Line1"));
    plant->AddComm(line, -1);
    DeviceHandle dev(new DeviceDefImpl(20, "Dev", 1, 0));
    dev->AddBlock(BlockHandle(CreateNewFncBlkDef(kBlockDV, "Blink")));
    dev->AddBlock(BlockHandle(CreateNewFncBlkDef(kBlockAV, "Out")));
    auto* count = new CTRFncBlkDef("Count");
    std::strcpy(count->input1, "Blink");
    std::strcpy(count->input2, "OUT");  // another letter case names the same block
    dev->AddBlock(BlockHandle(count));
    auto* pid = new PIDFncBlkDef("Loop");
    pid->input1 = BlockInputRef("Blink", 0.0, 1);
    pid->input2 = BlockInputRef("Lost", 5.0, 0);  // not connected: the constant is used, the name is not
    dev->AddBlock(BlockHandle(pid));
    auto* snap = new SNPFncBlkDef("Snap");
    RefHolder<MutableNameList> points(CreateMutableNameList());
    points->Add("Out");
    points->Add("Gone");
    snap->points = points;
    dev->AddBlock(BlockHandle(snap));
    auto* fx = new FXFncBlkDef("Calc");
    fx->SetFormula("Out * 2 + Lost");
    dev->AddBlock(BlockHandle(fx));
    line->InsertDevice(dev, -1);
    line->InsertDevice(DeviceHandle(new DeviceDefCopyImpl("Twin", 1, 2)), -1);
    *device = dev.Get();
    return project;
}

std::unique_ptr<ProjectMgr> Reloaded(ProjectMgr* project) {
    const std::vector<uint8_t> bytes = projectgen::SavedBytes(project);
    EXPECT_FALSE(bytes.empty()) << "the project was not saved";
    std::unique_ptr<ProjectMgr> loaded(CreateProjectMgr());
    const char* error = nullptr;
    EXPECT_TRUE(loaded->LoadFromBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), &error)) << error;
    return loaded;
}

TEST(InputLinks, AnInputFromABlockTheDeviceDoesNotHaveIsToldAndTheProjectLoadsWhole) {
    projectgen::DeterministicModel sameBytesEveryRun;
    DeviceDef* device = nullptr;
    std::unique_ptr<ProjectMgr> project = LinkedProject(&device);
    const std::string where =
        "of the device \"Dev\" (address 1) on the channel \"Line1\" of the controller \"Plant\" takes an "
        "input "
        "from ";
    const std::string reads = ", which is no block of that device: the input reads nothing";
    {
        std::unique_ptr<ProjectMgr> loaded = Reloaded(project.get());
        EXPECT_THAT(loaded->LoadWarnings(), IsEmpty());
        EXPECT_THAT(loaded->LoadNotices(),
                    UnorderedElementsAre("the project: the block \"Snap\" " + where + "\"Gone\"" + reads,
                                         "the project: the block \"Calc\" " + where + "\"Lost\"" + reads));
    }
    // Deleting "Blink", as a user does in the project, leaves the counter's and the PID's inputs naming it.
    device->DeleteBlock(device->IndexOfBlockByName("Blink"));
    std::unique_ptr<ProjectMgr> loaded = Reloaded(project.get());
    EXPECT_THAT(loaded->LoadWarnings(), IsEmpty());
    EXPECT_THAT(loaded->LoadDamage(), IsEmpty());
    EXPECT_FALSE(loaded->IsModified());
    EXPECT_THAT(loaded->LoadNotices(),
                UnorderedElementsAre("the project: the block \"Count\" " + where + "\"Blink\"" + reads,
                                     "the project: the block \"Loop\" " + where + "\"Blink\"" + reads,
                                     "the project: the block \"Snap\" " + where + "\"Gone\"" + reads,
                                     "the project: the block \"Calc\" " + where + "\"Lost\"" + reads));
}

// A copy stands for the device at the address it copies: deleting that device, as a user does, leaves a
// copy of nothing, which is told (it would be programmed with no blocks), and so is one whose address
// names a copy that leads back to it; a copy of a copy of a device is silent.
TEST(InputLinks, ACopyOfADeviceTheChannelDoesNotHaveIsTold) {
    projectgen::DeterministicModel sameBytesEveryRun;
    DeviceDef* device = nullptr;
    std::unique_ptr<ProjectMgr> project = LinkedProject(&device);
    CommDef* line = project->ControllerAt(0)->CommAt(project->ControllerAt(0)->IndexOfComm("Line1"));
    line->InsertDevice(DeviceHandle(new DeviceDefCopyImpl("TwinOfTwin", 2, 3)), -1);
    line->InsertDevice(DeviceHandle(new DeviceDefCopyImpl("Loop1", 5, 4)), -1);
    line->InsertDevice(DeviceHandle(new DeviceDefCopyImpl("Loop2", 4, 5)), -1);
    const auto copyOfNothing = [](const char* copy, int address, int copies) {
        return "the project: the device copy \"" + std::string(copy) + "\" (address " +
               std::to_string(address) +
               ") on the channel \"Line1\" of the controller \"Plant\" copies address " +
               std::to_string(copies) + ", where the channel has no device to copy: the copy has no blocks";
    };
    const auto copyNotices = [](ProjectMgr* loaded) {
        std::vector<std::string> copies;
        for (const std::string& notice : loaded->LoadNotices())
            if (notice.find("device copy") != std::string::npos) copies.push_back(notice);
        return copies;
    };
    EXPECT_THAT(copyNotices(Reloaded(project.get()).get()),
                UnorderedElementsAre(copyOfNothing("Loop1", 4, 5), copyOfNothing("Loop2", 5, 4)));

    line->DeleteDevice(line->IndexOfDevice(device));
    std::unique_ptr<ProjectMgr> loaded = Reloaded(project.get());
    EXPECT_THAT(loaded->LoadWarnings(), IsEmpty());
    EXPECT_THAT(copyNotices(loaded.get()),
                UnorderedElementsAre(copyOfNothing("Twin", 2, 1), copyOfNothing("TwinOfTwin", 3, 2),
                                     copyOfNothing("Loop1", 4, 5), copyOfNothing("Loop2", 5, 4)));
}

}  // namespace
