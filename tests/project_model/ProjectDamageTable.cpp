// Every single-byte change and every lost disk sector of the project that try_project writes, and of the
// program file Sample.bin, loaded as the tools load them: each is refused (a load error or a load
// warning) or leaves the same controllers, channels, devices, blocks and block types as the intact file.
// Names, addresses and values are data and may change; the structure may not change without a word.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "project_model/CommDef.h"
#include "project_model/ControllerDef.h"
#include "project_model/DeviceDef.h"
#include "project_model/FncBlkDef.h"
#include "project_model/ProgramFileProject.h"
#include "project_model/ProjectMgr.h"
#include "tests/project_model/ProjectTestSupport.h"

namespace {

using projecttest::TempFolder;

// The structure of a loaded project, one line: controllers, their channels, devices and block types.
std::string Structure(ProjectMgr* project) {
    std::string out;
    for (int32_t c = 0; c < project->ControllerCount(); ++c) {
        ControllerDef* controller = project->ControllerAt(c);
        out += "C[";
        for (int32_t i = 0; i < controller->CommCount(); ++i) {
            CommDef* comm = controller->CommAt(i);
            out += "ch[";
            for (int32_t d = 0; d < comm->DeviceCount(); ++d) {
                DeviceDef* device = comm->DeviceAt(d);
                out += "d{";
                for (int32_t b = 0; b < device->CountBlocks(63); ++b) {
                    BlockHandle block;
                    device->BlockAt(&block, b);
                    out += block ? std::to_string(block->GetType()) + "," : "?,";
                }
                out += "}";
            }
            out += "]";
        }
        out += "]";
    }
    return out;
}

struct Outcome {
    bool refused;
    std::string structure;
};

// Loads the bytes of a file as the tools load it, a project file or else a program file, in memory.
Outcome LoadAsTheToolsDo(const std::vector<uint8_t>& bytes) {
    std::unique_ptr<ProjectMgr> project(CreateProjectMgr());
    const char* asProject = nullptr;
    std::string asProgramFile;
    if (!project->LoadFromBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), &asProject) &&
        !LoadProgramFileBytes(bytes, nullptr, project.get(), kLoadTexts, &asProgramFile))
        return {true, {}};
    if (!project->LoadWarnings().empty()) return {true, {}};
    return {false, Structure(project.get())};
}

std::vector<uint8_t> TryProjectBytes(const TempFolder& folder) {
    const std::string path = folder.Path("try.prj");
    const std::string command = std::string("'") + TRY_PROJECT_PROGRAM + "' '" + path + "' /dev/ttyUSB0";
    if (std::system(command.c_str()) != 0) return {};
    return projecttest::ReadFile(path);
}

std::vector<uint8_t> SampleProgramFileBytes(const TempFolder&) {
    const char* source = std::getenv("TRELVO_SOURCE_DIR");
    return source ? projecttest::ReadFile(std::string(source) + "/tests/Trelvo/data/Sample.bin")
                  : std::vector<uint8_t>();
}

// Collects the changes that kept loading with another structure, the first few in full.
struct Silent {
    int count = 0;
    std::string examples;
    void Add(const std::string& change, const std::string& structure) {
        if (++count <= 5) examples += "  " + change + " loads as " + structure + "\n";
    }
};

struct TableFile {
    const char* name;
    std::vector<uint8_t> (*bytes)(const TempFolder&);
};

class ProjectDamageTable : public ::testing::TestWithParam<TableFile> {};

TEST_P(ProjectDamageTable, NoSingleByteChangeOrLostSectorChangesTheStructureWithoutAWord) {
    TempFolder folder;
    const std::vector<uint8_t> whole = GetParam().bytes(folder);
    ASSERT_GT(whole.size(), 10000u) << "no file to change";
    const auto load = LoadAsTheToolsDo;
    const Outcome intact = load(whole);
    ASSERT_FALSE(intact.refused);
    ASSERT_EQ(intact.structure.substr(0, 2), "C[");

    const auto started = std::chrono::steady_clock::now();
    Silent silent;
    int loads = 0;
    // One less, and the high bit turned over: a count one short, the type of the neighbouring block, a
    // length 256 bytes short, an unknown type, a version of another era.
    for (size_t at = 0; at < whole.size(); ++at) {
        const uint8_t was = whole[at];
        for (const uint8_t value : {static_cast<uint8_t>(was - 1), static_cast<uint8_t>(was ^ 0x80)}) {
            std::vector<uint8_t> changed = whole;
            changed[at] = value;
            ++loads;
            const Outcome outcome = load(changed);
            if (!outcome.refused && outcome.structure != intact.structure)
                silent.Add("offset " + std::to_string(at) + " " + std::to_string(was) + " -> " +
                               std::to_string(value),
                           outcome.structure);
        }
    }
    constexpr size_t kSector = 512;
    for (size_t at = 0; at < whole.size(); at += kSector) {
        std::vector<uint8_t> lost = whole;
        for (size_t i = at; i < at + kSector && i < lost.size(); ++i) lost[i] = 0;
        ++loads;
        const Outcome outcome = load(lost);
        if (!outcome.refused && outcome.structure != intact.structure)
            silent.Add("sector at offset " + std::to_string(at) + " zeroed", outcome.structure);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%s: %d loads in %.1f s\n", GetParam().name, loads, seconds);
    EXPECT_EQ(silent.count, 0) << "the intact file loads as " << intact.structure << "\n" << silent.examples;
}

INSTANTIATE_TEST_SUITE_P(Files, ProjectDamageTable,
                         ::testing::Values(TableFile{"TryProject", TryProjectBytes},
                                           TableFile{"SampleProgramFile", SampleProgramFileBytes}),
                         [](const ::testing::TestParamInfo<TableFile>& info) { return info.param.name; });

}  // namespace
