// Project and program files damaged in transit or on disk: each kind of damage is told apart, as a load
// warning that says where it was found; what a reader may meet in a sound file stays silent.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>

#include "project_model/CommDef.h"
#include "project_model/ControlBlocks.h"
#include "project_model/ControllerDef.h"
#include "project_model/DataBlocks.h"
#include "project_model/DeviceDef.h"
#include "project_model/ProgramFileProject.h"
#include "project_model/ProjectMgr.h"
#include "project_model/ValueBlocks.h"
#include "tests/project_model/ProjectTestSupport.h"
#include "tests/support/projectgen/LossyProjects.h"
#include "tools/tools_src/NameList.h"

namespace {

using projecttest::TempFolder;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

using projectgen::PutU32At;
using projectgen::U32At;

// The warnings of a load of `path`; "refused: <error>" when it does not load.
std::vector<std::string> LoadWarnings(const std::string& path) {
    std::unique_ptr<ProjectMgr> project(CreateProjectMgr());
    std::string error;
    if (!LoadProjectOrProgramFile(project.get(), path.c_str(), &error)) return {"refused: " + error};
    return project->LoadWarnings();
}

// Controllers, channels, devices and blocks, counted through the whole project.
std::vector<int> Shape(ProjectMgr* project) {
    std::vector<int> shape(4, 0);
    for (int32_t c = 0; c < project->ControllerCount(); ++c) {
        ControllerDef* controller = project->ControllerAt(c);
        ++shape[0];
        for (int32_t i = 0; i < controller->CommCount(); ++i) {
            CommDef* comm = controller->CommAt(i);
            ++shape[1];
            for (int32_t d = 0; d < comm->DeviceCount(); ++d) {
                ++shape[2];
                shape[3] += comm->DeviceAt(d)->CountBlocks(63);
            }
        }
    }
    return shape;
}

// Saves at `path` a project of one local controller "Plant" with the channel "Line1" and the device
// "Heater" (address 1), which holds `blocks`.
void SavePlant(const std::string& path, const std::vector<BlockHandle>& blocks) {
    std::unique_ptr<ProjectMgr> project(CreateProjectMgr());
    std::unique_ptr<ControllerDef> plant(CreateDefaultController(kModeLocal, 0, "Plant"));
    CommHandle line(new CommDefImpl(kPortSerial, 0, "Line1"));
    plant->AddComm(line, -1);
    DeviceHandle device(new DeviceDefImpl(20, "Heater", 1, 0));
    for (const BlockHandle& block : blocks) device->AddBlock(block);
    line->InsertDevice(device, -1);
    project->AddController(plant.release());
    const char* error = nullptr;
    ASSERT_TRUE(project->SaveAs(path.c_str(), &error)) << error;
}

void WriteProgramFile(const std::string& path, const std::vector<uint8_t>& project) {
    projectgen::WriteBytes(path, projectgen::ProgramFileBytes(project));
}

TEST(DamagedProject, EachKindOfDamageIsToldWithWhereItWasFound) {
    TempFolder folder;
    const std::vector<projectgen::LossyProject> files = projectgen::WriteLossyProjects(folder.Root());
    struct Case {
        const char* name;
        std::string says;
    };
    const Case cases[] = {
        {"copied in text mode", " is damaged at offset "},
        {"channel record longer than its controller",
         " is damaged at offset 12637: a record (type 3002) of 4925 bytes is longer than the 4924 bytes left "
         "in "
         "the record (type 3003) that holds it ("},
        {"channel record length 0x7FFFFFFF",
         " is damaged at offset 12637: a record (type 3002) of 2147483647 bytes is longer than the 4924 "
         "bytes "
         "left in the record (type 3003) that holds it ("},
        {"controller count past the records",
         " is damaged at offset 17573: the record (type 1123456789) counts 2 controllers but holds 1; the "
         "project was loaded as far as it goes"},
        {"bytes after the end", " holds 6 bytes after the end of the project, which were not read"},
        {"unknown file version",
         " is damaged at offset 4: file version 5000 is not one this trelvo reads (its records are those of "
         "version 5607) (and at 1 more place(s))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = std::find_if(files.begin(), files.end(),
                                       [&](const projectgen::LossyProject& f) { return f.name == c.name; });
        ASSERT_NE(file, files.end());
        const std::vector<std::string> warnings = LoadWarnings(file->path);
        ASSERT_FALSE(warnings.empty());
        EXPECT_EQ(warnings.front().rfind("the file " + file->path, 0), 0u) << warnings.front();
        EXPECT_THAT(warnings.front(), HasSubstr(c.says));

        // The same project damaged inside a program file names the program file and the offset in it:
        // past the program file's 16-byte header.
        const std::string program = folder.Path("Damaged.bin");
        WriteProgramFile(program, projectgen::ReadBytes(file->path));
        const std::vector<std::string> wrapped = LoadWarnings(program);
        ASSERT_FALSE(wrapped.empty());
        std::string shifted = warnings.front().substr(("the file " + file->path).size());
        std::smatch offset;
        if (std::regex_search(shifted, offset, std::regex("at offset ([0-9]+)")))
            shifted.replace(static_cast<size_t>(offset.position(1)), static_cast<size_t>(offset.length(1)),
                            std::to_string(std::stoul(offset.str(1)) + 16));
        EXPECT_EQ(wrapped.front(), "the file " + program + shifted);
    }
}

// What a sound file may hold stays silent: an unknown block record is skipped whole, and a newer
// version's fields after the last one known are not read; the same bytes in a file of this version are
// damage.
TEST(DamagedProject, WhatTheReaderToleratesStaysSilent) {
    TempFolder folder;
    ASSERT_NO_FATAL_FAILURE(SavePlant(folder.Path("Plant.prj"), {BlockHandle(new FXFncBlkDef("F1"))}));
    const std::vector<uint8_t> whole = projectgen::ReadBytes(folder.Path("Plant.prj"));
    ASSERT_THAT(LoadWarnings(folder.Path("Plant.prj")), ElementsAre());

    // The FX block made one of a block type no reader knows: its block record (type 1107, version 126)
    // and its own record (type 1107, version 111) both say 1199. Either alone is a changed type.
    const auto find = [&](uint32_t type, uint32_t version) {
        size_t at = 0;
        while (at + 8 <= whole.size() && !(U32At(whole, at) == type && U32At(whole, at + 4) == version)) ++at;
        return at;
    };
    const size_t blockRecord = find(1107, 126);
    const size_t ownRecord = find(1107, 111);
    ASSERT_LT(ownRecord + 8, whole.size());
    ASSERT_LT(blockRecord, ownRecord);
    const struct {
        const char* name;
        std::vector<size_t> changed;
        const char* says;  // null: silent
    } typeCases[] = {
        {"Unknown.prj", {blockRecord, ownRecord}, nullptr},
        {"UnknownBlock.prj",
         {blockRecord},
         "the block record (type 1199) holds the fields of a block of another "
         "type (a record of type 1107 where one of type 1199 should be)"},
        {"UnknownOwn.prj",
         {ownRecord},
         "the block record (type 1107) holds the fields of a block of another "
         "type (a record of type 1199 where one of type 1107 should be)"},
    };
    for (const auto& c : typeCases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> unknown = whole;
        for (size_t at : c.changed) PutU32At(&unknown, at, 1199);
        projectgen::WriteBytes(folder.Path(c.name), unknown);
        if (!c.says)
            EXPECT_THAT(LoadWarnings(folder.Path(c.name)), ElementsAre());
        else
            EXPECT_THAT(LoadWarnings(folder.Path(c.name)), ElementsAre(HasSubstr(c.says)));
    }

    std::vector<uint8_t> newer = whole;
    newer.insert(newer.end(), {1, 2, 3, 4});
    PutU32At(&newer, 8, U32At(newer, 8) + 4);
    projectgen::WriteBytes(folder.Path("Same.prj"), newer);
    EXPECT_THAT(
        LoadWarnings(folder.Path("Same.prj")),
        ElementsAre("the file " + folder.Path("Same.prj") + " is damaged at offset " +
                    std::to_string(whole.size()) +
                    ": 4 bytes follow the last field of the project; the project was loaded as far as "
                    "it goes"));
    PutU32At(&newer, 4, 5608);
    projectgen::WriteBytes(folder.Path("Newer.prj"), newer);
    EXPECT_THAT(LoadWarnings(folder.Path("Newer.prj")), ElementsAre());
}

// A file whose version was changed holds the records of this version where the reader looks for those of
// another: said as a version this program does not read, at the version's offset, whatever version it
// became (older ones, a legacy one, 0). A file of an older version that is damaged elsewhere tells its
// own damage: its records do not read whole as this version's either.
TEST(DamagedProject, AFileVersionThatIsNotTheFilesOwnIsSaidAsSuch) {
    TempFolder folder;
    const std::vector<projectgen::LossyProject> files = projectgen::WriteLossyProjects(folder.Root());
    const std::vector<uint8_t> whole = projectgen::ReadBytes(files.front().path);
    ASSERT_EQ(U32At(whole, 4), 5607u);
    const std::string path = folder.Path("Changed.prj");
    for (const uint32_t version : {5606u, 5506u, 5505u, 5404u, 5302u, 5001u, 707u, 706u, 231u, 0u}) {
        SCOPED_TRACE(version);
        std::vector<uint8_t> changed = whole;
        PutU32At(&changed, 4, version);
        projectgen::WriteBytes(path, changed);
        const std::vector<std::string> warnings = LoadWarnings(path);
        ASSERT_FALSE(warnings.empty());
        EXPECT_THAT(warnings.front(),
                    ::testing::StartsWith("the file " + path + " is damaged at offset 4: file version " +
                                          std::to_string(version) + " is not one this trelvo reads"));
    }
    // The same project as a file of version 5606 really is (no named objects) reads whole; with its
    // controller count one too many it tells that, not its version.
    std::vector<uint8_t> older(whole.begin(), whole.end() - 4);
    PutU32At(&older, 4, 5606);
    PutU32At(&older, 8, U32At(older, 8) - 4);
    projectgen::WriteBytes(path, older);
    EXPECT_THAT(LoadWarnings(path), ElementsAre());
    constexpr size_t kControllerCount = 12 + 4 + 5;  // after the header and the version text "V626"
    ASSERT_EQ(U32At(older, kControllerCount), 1u);
    PutU32At(&older, kControllerCount, 2);
    projectgen::WriteBytes(path, older);
    const std::vector<std::string> warnings = LoadWarnings(path);
    ASSERT_FALSE(warnings.empty());
    EXPECT_THAT(warnings.front(), HasSubstr("counts 2 controllers but holds 1"));
    EXPECT_THAT(warnings.front(), ::testing::Not(HasSubstr("file version")));
}

// A stored text longer than what is left of its record is told at its length word as such, not only by
// the bytes it leaves unread: here the project's title, whose length word says 100.
TEST(DamagedProject, ATextLongerThanItsRecordIsToldAtItsLength) {
    TempFolder folder;
    const std::vector<projectgen::LossyProject> files = projectgen::WriteLossyProjects(folder.Root());
    std::vector<uint8_t> bytes = projectgen::ReadBytes(files.front().path);
    // The file ends with the empty title (its length word 1 and its terminator) and no named objects.
    const size_t title = bytes.size() - 9;
    ASSERT_EQ(U32At(bytes, title), 1u);
    ASSERT_EQ(U32At(bytes, bytes.size() - 4), 0u);
    PutU32At(&bytes, title, 100);
    const std::string path = folder.Path("Title.prj");
    projectgen::WriteBytes(path, bytes);
    EXPECT_THAT(LoadWarnings(path),
                ElementsAre(::testing::StartsWith(
                    "the file " + path + " is damaged at offset " + std::to_string(title) +
                    ": a text of 100 bytes runs past the end of the record (type 1123456789, version 5607), "
                    "which has 5 bytes left")));
}

// The point names of a snapshot block are read as one list: a name whose terminator was changed drops
// the list, and the load says so where the names stand.
TEST(DamagedProject, ASnapshotPointNameWithoutItsTerminatorIsTold) {
    TempFolder folder;
    auto* snapshot = new SNPFncBlkDef("Snap");
    RefHolder<MutableNameList> names(CreateMutableNameList());
    names->Add("Set");
    names->Add("Run");
    snapshot->points = names;
    const std::string path = folder.Path("Snap.prj");
    ASSERT_NO_FATAL_FAILURE(SavePlant(path, {BlockHandle(new AVFncBlkDef("Set")),
                                             BlockHandle(new DVFncBlkDef("Run")), BlockHandle(snapshot)}));
    ASSERT_THAT(LoadWarnings(path), ElementsAre());

    std::vector<uint8_t> bytes = projectgen::ReadBytes(path);
    const char items[] = "Set\0Run";  // two items of 4 bytes, the last one's terminator after them
    const auto at = std::search(bytes.begin(), bytes.end(), items, items + sizeof items);
    ASSERT_NE(at, bytes.end());
    *(at + sizeof items - 1) = 'X';
    projectgen::WriteBytes(path, bytes);
    EXPECT_THAT(LoadWarnings(path),
                ElementsAre(HasSubstr(
                    "is damaged at offset " + std::to_string(at - bytes.begin()) +
                    ": name 2 of the 2 of a name list has no terminator in its 4 bytes; the list is read as "
                    "empty")));
}

// A program file cut short is called so: inside its project, the project is cut short; before it, the
// program file is. Bytes after it, or a project that does not fill it, are damage.
TEST(DamagedProject, AProgramFileCutShortOrDamagedIsCalledSo) {
    TempFolder folder;
    const std::vector<projectgen::LossyProject> files = projectgen::WriteLossyProjects(folder.Root());
    const std::vector<uint8_t> project = projectgen::ReadBytes(files.front().path);
    const std::string path = folder.Path("Plant.bin");
    WriteProgramFile(path, project);
    const std::vector<uint8_t> whole = projectgen::ReadBytes(path);
    ASSERT_THAT(LoadWarnings(path), ElementsAre());

    std::vector<uint8_t> bytes(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2));
    projectgen::WriteBytes(path, bytes);
    EXPECT_THAT(LoadWarnings(path),
                ElementsAre("the file " + path + " is cut short; the project was loaded as far as it goes"));
    bytes.resize(14);
    projectgen::WriteBytes(path, bytes);
    EXPECT_THAT(LoadWarnings(path),
                ElementsAre("refused: " + path + ": the program file is cut short before its project"));

    bytes = whole;
    bytes.push_back('\n');
    projectgen::WriteBytes(path, bytes);
    EXPECT_THAT(LoadWarnings(path),
                ElementsAre("refused: " + path + ": the program file is damaged: its project of " +
                            std::to_string(project.size()) + " bytes does not fit the " +
                            std::to_string(project.size() + 1) + " bytes that follow its header"));
}

// One byte changed anywhere: the project loads whole, or a warning says it did not; never a project
// with a part missing and no word.
TEST(DamagedProject, ASingleByteChangedNeverLosesAPartWithoutAWord) {
    TempFolder folder;
    const std::vector<projectgen::LossyProject> changed =
        projectgen::WriteSingleByteChanges(folder.Root(), 300, 56);
    std::unique_ptr<ProjectMgr> whole(CreateProjectMgr());
    const char* error = nullptr;
    ASSERT_TRUE(whole->Load(folder.Path("Whole.prj").c_str(), 0, &error)) << error;
    ASSERT_TRUE(whole->LoadWarnings().empty());
    const std::vector<int> shape = Shape(whole.get());
    int warned = 0;
    for (const projectgen::LossyProject& file : changed) {
        SCOPED_TRACE(file.name);
        std::unique_ptr<ProjectMgr> project(CreateProjectMgr());
        if (!project->Load(file.path.c_str(), 0, &error)) continue;
        if (!project->LoadWarnings().empty()) {
            ++warned;
            continue;
        }
        EXPECT_EQ(Shape(project.get()), shape);
    }
    EXPECT_GT(warned, 0);
}

}  // namespace
