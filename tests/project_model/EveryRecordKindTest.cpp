// Every record the model writes, with content a user has, reads back whole through the load path both
// tools and the upload use: no load warning, and saved again it is the same bytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "project_model/CommDef.h"
#include "project_model/ControllerDef.h"
#include "project_model/DeviceDef.h"
#include "project_model/ProgramFileProject.h"
#include "project_model/ProjectMgr.h"
#include "tests/project_model/ModelTestSupport.h"
#include "tests/support/projectgen/LossyProjects.h"
#include "tests/support/projectgen/ProjectGen.h"
#include "tests/support/projectgen/RichContent.h"

namespace {

std::string Lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += "\n  " + line;
    return out;
}

// The bytes with the two stamps of the controller (record 3003) or channel (record 3002) named `name`
// zeroed: both records begin with their stamps and then their name.
std::vector<uint8_t> WithoutStampsOf(std::vector<uint8_t> bytes, const char* name) {
    const size_t length = std::strlen(name) + 1;
    for (size_t at = 0; at + 28 + length <= bytes.size(); ++at) {
        const uint32_t type = projectgen::U32At(bytes, at);
        if ((type == 3002 || type == 3003) && std::memcmp(bytes.data() + at + 28, name, length) == 0)
            std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(at + 12),
                      bytes.begin() + static_cast<std::ptrdiff_t>(at + 28), 0);
    }
    return bytes;
}

// Loads the bytes of a project file, and the same project wrapped in a program file, as the tools do;
// each must load without a warning and save as the bytes it was read from. Reading links a network
// controller's channel to the device that holds it, which refreshes the stamps of that controller and
// channel (`restamped`): a change of the model's own, so those stamps are left out of the comparison.
void ExpectReadsBackWhole(const std::vector<uint8_t>& bytes, std::vector<const char*> restamped = {}) {
    ASSERT_FALSE(bytes.empty());
    std::unique_ptr<ProjectMgr> project(CreateProjectMgr());
    const char* error = nullptr;
    ASSERT_TRUE(project->LoadFromBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), &error)) << error;
    EXPECT_TRUE(project->LoadWarnings().empty()) << Lines(project->LoadWarnings());
    EXPECT_FALSE(project->IsModified());
    std::vector<uint8_t> written = bytes, again = projectgen::SavedBytes(project.get());
    for (const char* name : restamped) {
        written = WithoutStampsOf(written, name);
        again = WithoutStampsOf(again, name);
    }
    EXPECT_BYTES_EQ(written, again);

    std::unique_ptr<ProjectMgr> wrapped(CreateProjectMgr());
    std::string why;
    ASSERT_TRUE(LoadProgramFileBytes(projectgen::ProgramFileBytes(bytes), "Plant.bin", wrapped.get(),
                                     kLoadTexts, &why))
        << why;
    EXPECT_TRUE(wrapped->LoadWarnings().empty()) << Lines(wrapped->LoadWarnings());
    EXPECT_TRUE(wrapped->LoadDamage().empty()) << Lines(wrapped->LoadDamage());
}

// One block of each type with its content, on a device of its own.
TEST(EveryRecordKind, EachBlockTypeWithItsContentReadsBackWhole) {
    for (int32_t type = 1; type <= kBlockTypeCount; ++type) {
        SCOPED_TRACE(std::string("block type ") + std::to_string(type) + " " + BlockTypeTable[type]);
        projectgen::DeterministicModel sameBytesEveryRun(static_cast<uint32_t>(type));
        std::unique_ptr<ProjectMgr> project(CreateProjectMgr());
        ControllerDef* plant = project->AddController(CreateDefaultController(kModeLocal, 0, "Plant"));
        CommHandle line(new CommDefImpl(kPortSerial, 0, "Line1"));
        plant->AddComm(line, -1);
        DeviceHandle device(new DeviceDefImpl(26, "Dev", 1, 0));
        BlockHandle block(CreateNewFncBlkDef(static_cast<BlockType>(type), "Blk"));
        projectgen::GiveNonDefaultContent(block.Get());
        device->AddBlock(block);
        line->InsertDevice(device, -1);
        ExpectReadsBackWhole(projectgen::SavedBytes(project.get()));
    }
}

// Controllers of every mode, channels of every port kind, a device copy, a nested controller, history
// and recording settings, attachments, a page with every item kind, records, a title and named objects.
TEST(EveryRecordKind, OneProjectOfThemAllReadsBackWhole) {
    const std::vector<uint8_t> bytes = projectgen::EveryRecordKindBytes();
    ExpectReadsBackWhole(bytes, {"Net", "Inner"});
    std::unique_ptr<ProjectMgr> project(CreateProjectMgr());
    ASSERT_TRUE(project->LoadFromBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr));
    ASSERT_EQ(project->ControllerCount(), 3);
    EXPECT_EQ(project->ControllerAt(0)->CommCount(), 7);
    EXPECT_EQ(project->PageCount(), 2);
    EXPECT_EQ(project->RecordCount(), 2);
}

}  // namespace
