// Single-byte changes at every offset (the values below) and a lost disk sector at every boundary of three
// files, loaded as the tools load them: the project that try_project writes, the program file Sample.bin,
// and a larger project of several controllers and channels whose devices hold every block type (its
// bytes only zeroed, see kCases). Each change is refused (a load error or a load warning) or leaves the
// same controllers, channels, devices, blocks and block types as the intact file. Names, addresses and
// values are data and may change; the structure may not change without a word.
//
// The one change the format cannot tell: RAV and RDV blocks are written alike, and so are WAV and WDV,
// and AND and OR (one class each, one own record, no field that differs), so the block record's type
// turned into its twin's reads as a sound block of the twin type. Exactly those changes are counted
// apart, and checked to swap that one block's type and nothing else.
//
// Files of the older layout (version 150 and 706, a block of every row in several devices) are swept
// alike at the end, read through the library; that layout has more twins, listed there.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "project_model/CommDef.h"
#include "project_model/ControllerDef.h"
#include "project_model/DeviceDef.h"
#include "project_model/FncBlkDef.h"
#include "project_model/ProgramFileProject.h"
#include "project_model/ProjectFile.h"
#include "project_model/ProjectMgr.h"
#include "tests/project_model/LegacyProjectWriter.h"
#include "tests/project_model/ProjectTestSupport.h"
#include "tests/support/projectgen/LossyProjects.h"
#include "tests/support/projectgen/ProjectGen.h"

namespace {

using projectgen::PutU32At;
using projectgen::U32At;
using projecttest::TempFolder;

// The block types of every device, device by device through controllers and channels; a new
// controller or channel starts with a marker, so that a device moved to another channel differs too.
// (A block of an unknown type keeps any number read, so the markers are numbers no type field makes.)
using Structure = std::vector<std::vector<int64_t>>;
constexpr int64_t kControllerMark = INT64_MIN, kChannelMark = INT64_MIN + 1;

Structure StructureOf(int32_t controllers, const std::function<ControllerDef*(int32_t)>& controllerAt) {
    Structure out;
    for (int32_t c = 0; c < controllers; ++c) {
        ControllerDef* controller = controllerAt(c);
        out.push_back({kControllerMark});
        for (int32_t i = 0; i < controller->CommCount(); ++i) {
            CommDef* comm = controller->CommAt(i);
            out.push_back({kChannelMark});
            for (int32_t d = 0; d < comm->DeviceCount(); ++d) {
                DeviceDef* device = comm->DeviceAt(d);
                std::vector<int64_t> types;
                for (int32_t b = 0; b < device->CountBlocks(63); ++b) {
                    BlockHandle block;
                    device->BlockAt(&block, b);
                    types.push_back(block ? block->GetType() : 0);
                }
                out.push_back(types);
            }
        }
    }
    return out;
}

Structure StructureOf(ProjectMgr* project) {
    return StructureOf(project->ControllerCount(), [&](int32_t c) { return project->ControllerAt(c); });
}

std::string Describe(const Structure& structure) {
    std::string out;
    for (const std::vector<int64_t>& entry : structure) {
        if (entry.size() == 1 && (entry[0] == kControllerMark || entry[0] == kChannelMark)) {
            out += entry[0] == kControllerMark ? " controller:" : " channel:";
            continue;
        }
        out += " {";
        for (int64_t type : entry) out += std::to_string(type) + ",";
        out += "}";
    }
    return out;
}

struct Outcome {
    bool refused;
    Structure structure;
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
    return {false, StructureOf(project.get())};
}

// The pairs of block types whose blocks are written alike, byte for byte, by one class: the read kinds
// RAV and RDV (own record 1114), the write kinds WAV and WDV (1136), and the gates AND and OR (1117).
bool LayoutTwins(int64_t a, int64_t b) {
    const auto pair = [&](int64_t x, int64_t y) { return (a == x && b == y) || (a == y && b == x); };
    return pair(kBlockRAV, kBlockRDV) || pair(kBlockWAV, kBlockWDV) || pair(kBlockAND, kBlockOR);
}

constexpr uint32_t kBlockRecordBase = 1100, kBlockRecordVersion = 126, kDefinitionRecord = 3000;

// The offset of the block record whose type field holds the byte at `at`, if there is one: a block
// record is the type 1101..1141, version 126 and a length, with the definition record (3000) first in
// its body.
std::optional<size_t> BlockRecordTypeAt(const std::vector<uint8_t>& bytes, size_t at) {
    for (size_t start = at >= 3 ? at - 3 : 0; start <= at && start + 16 <= bytes.size(); ++start) {
        const uint32_t type = U32At(bytes, start);
        if (type > kBlockRecordBase && type <= kBlockRecordBase + kBlockTypeCount &&
            U32At(bytes, start + 4) == kBlockRecordVersion && U32At(bytes, start + 12) == kDefinitionRecord)
            return start;
    }
    return std::nullopt;
}

// The block type a block record's type field at `start` names.
int64_t BlockTypeAt(const std::vector<uint8_t>& bytes, size_t start) {
    return int64_t{U32At(bytes, start)} - kBlockRecordBase;
}

// True when `changed` is `intact` with one block of type `from` in one device turned into `to`.
bool OneBlockTypeSwapped(Structure intact, Structure changed, int64_t from, int64_t to) {
    if (intact.size() != changed.size()) return false;
    int swapped = 0;
    for (size_t i = 0; i < intact.size(); ++i) {
        std::vector<int64_t>& before = intact[i];
        std::vector<int64_t>& after = changed[i];
        if (before == after) continue;
        const auto was = std::find(before.begin(), before.end(), from);
        if (was == before.end()) return false;
        *was = to;
        std::sort(before.begin(), before.end());
        std::sort(after.begin(), after.end());
        if (before != after) return false;
        ++swapped;
    }
    return swapped == 1;
}

// Collects the changes that kept loading with another structure, the first few in full.
struct Silent {
    int count = 0;
    std::string examples;
    void Add(const std::string& change, const Structure& structure) {
        if (++count <= 5) examples += "  " + change + " loads as" + Describe(structure) + "\n";
    }
};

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

// Two controllers, one of two channels and one of one, each channel with two devices of seven blocks:
// the block types go round all 41 from device to device.
std::vector<uint8_t> LargerProjectBytes(const TempFolder&) {
    projectgen::DeterministicModel sameBytesEveryRun(63);
    std::unique_ptr<ProjectMgr> project(CreateProjectMgr());
    int32_t type = kBlockNull + 1;
    for (int32_t c = 1; c <= 2; ++c) {
        ControllerDef* controller = project->AddController(
            CreateDefaultController(kModeLocal, 0, ("Plant" + std::to_string(c)).c_str()));
        for (int32_t line = 1; line <= 3 - c; ++line) {
            CommHandle comm(new CommDefImpl(kPortSerial, 0, ("Line" + std::to_string(line)).c_str()));
            controller->AddComm(comm, -1);
            for (int32_t address = 1; address <= 2; ++address) {
                DeviceHandle device(
                    new DeviceDefImpl(20, ("Dev" + std::to_string(address)).c_str(), address, 0));
                for (int32_t b = 0; b < 7; ++b, type = type % kBlockTypeCount + 1)
                    device->AddBlock(BlockHandle(CreateNewFncBlkDef(static_cast<BlockType>(type),
                                                                    ("B" + std::to_string(type)).c_str())));
                comm->InsertDevice(device, -1);
            }
        }
    }
    return projectgen::SavedBytes(project.get());
}

// The changes made at every offset; each value is tried once, by the first change that makes it, and
// never the byte it already is:
// - one more and one less: a count one over or one short, the neighbouring block type (the twin types
//   are neighbours), a version one apart, and in the higher bytes of a length or count 256 or 65536
//   more or less;
// - the high bit turned over: a length or count made negative, a type or version of another range;
// - zero: a count, length, type or version zeroed byte by byte (5607 becomes 231, a legacy version).
// 0xFF is not tried apart: in a zero byte it is one less, and in the top byte of a number it makes it
// negative as the high bit does.
enum class Change { kOneMore, kOneLess, kHighBitTurned, kZero, kLostSector };

// The value `change` gives a byte that is `was`, if it is one that no earlier change gave.
std::optional<uint8_t> ValueTried(uint8_t was, Change change) {
    const uint8_t made[] = {static_cast<uint8_t>(was + 1), static_cast<uint8_t>(was - 1),
                            static_cast<uint8_t>(was ^ 0x80), 0x00};
    const size_t i = static_cast<size_t>(change);
    if (i >= std::size(made) || made[i] == was || std::find(made, made + i, made[i]) != made + i)
        return std::nullopt;
    return made[i];
}

struct TableCase {
    const char* file;
    std::vector<uint8_t> (*bytes)(const TempFolder&);
    Change change;
    const char* changeName;
};

void PrintTo(const TableCase& c, std::ostream* out) {
    *out << c.file << " " << c.changeName;
}

class ProjectDamageTable : public ::testing::TestWithParam<TableCase> {};

TEST_P(ProjectDamageTable, NoChangeAltersTheStructureWithoutAWord) {
    TempFolder folder;
    std::vector<uint8_t> bytes = GetParam().bytes(folder);
    ASSERT_GT(bytes.size(), 10000u) << "no file to change";
    const Outcome intact = LoadAsTheToolsDo(bytes);
    ASSERT_FALSE(intact.refused);
    ASSERT_FALSE(intact.structure.empty());

    const auto started = std::chrono::steady_clock::now();
    Silent silent;
    int loads = 0, twins = 0;
    if (GetParam().change == Change::kLostSector) {
        constexpr size_t kSector = 512;
        for (size_t at = 0; at < bytes.size(); at += kSector) {
            std::vector<uint8_t> lost = bytes;
            std::fill(lost.begin() + static_cast<std::ptrdiff_t>(at),
                      lost.begin() + static_cast<std::ptrdiff_t>(std::min(at + kSector, lost.size())), 0);
            ++loads;
            const Outcome outcome = LoadAsTheToolsDo(lost);
            if (!outcome.refused && outcome.structure != intact.structure)
                silent.Add("sector at offset " + std::to_string(at) + " zeroed", outcome.structure);
        }
    }
    for (size_t at = 0; at < bytes.size(); ++at) {
        const uint8_t was = bytes[at];
        const std::optional<uint8_t> value = ValueTried(was, GetParam().change);
        if (!value) continue;
        const std::optional<size_t> typeField = BlockRecordTypeAt(bytes, at);
        const int64_t intactType = typeField ? BlockTypeAt(bytes, *typeField) : 0;
        bytes[at] = *value;
        ++loads;
        const Outcome outcome = LoadAsTheToolsDo(bytes);
        const int64_t changedType = typeField ? BlockTypeAt(bytes, *typeField) : 0;
        bytes[at] = was;
        if (outcome.refused || outcome.structure == intact.structure) continue;
        if (LayoutTwins(intactType, changedType) &&
            OneBlockTypeSwapped(intact.structure, outcome.structure, intactType, changedType)) {
            ++twins;
            continue;
        }
        silent.Add(
            "offset " + std::to_string(at) + " " + std::to_string(was) + " -> " + std::to_string(*value),
            outcome.structure);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%s %s: %d loads in %.1f s; %d block types turned into their layout twin\n", GetParam().file,
                GetParam().changeName, loads, seconds, twins);
    EXPECT_EQ(silent.count, 0) << "the intact file loads as" << Describe(intact.structure) << "\n"
                               << silent.examples;
}

const TableCase kCases[] = {
    {"TryProject", TryProjectBytes, Change::kOneMore, "OneMore"},
    {"TryProject", TryProjectBytes, Change::kOneLess, "OneLess"},
    {"TryProject", TryProjectBytes, Change::kHighBitTurned, "HighBitTurned"},
    {"TryProject", TryProjectBytes, Change::kZero, "Zero"},
    {"TryProject", TryProjectBytes, Change::kLostSector, "LostSectors"},
    {"SampleProgramFile", SampleProgramFileBytes, Change::kOneMore, "OneMore"},
    {"SampleProgramFile", SampleProgramFileBytes, Change::kOneLess, "OneLess"},
    {"SampleProgramFile", SampleProgramFileBytes, Change::kHighBitTurned, "HighBitTurned"},
    {"SampleProgramFile", SampleProgramFileBytes, Change::kZero, "Zero"},
    {"SampleProgramFile", SampleProgramFileBytes, Change::kLostSector, "LostSectors"},
    // The larger project's bytes are only zeroed: at nearly three times the bytes of the others each
    // of its loads costs the most, and one more and one less at every offset took about 90 s each in
    // the sanitizer build, more than the rest of the table together. Its records are of the kinds the
    // two files above hold, and every other block type given to each of its blocks is tried below.
    {"LargerProject", LargerProjectBytes, Change::kZero, "Zero"},
    {"LargerProject", LargerProjectBytes, Change::kLostSector, "LostSectors"},
};

INSTANTIATE_TEST_SUITE_P(Files, ProjectDamageTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TableCase>& info) {
                             return std::string(info.param.file) + "_" + info.param.changeName;
                         });

// Single-byte changes of the try project that once loaded with a value no file the program writes can
// hold, or with an input from a block that is not there, without a word: the first two are refused with
// the record and the value, the third loads (deleting a block leaves such inputs) and is told.
TEST(SingleByteChanges, ThoseThatOnceWentUnseenAreRefusedOrTold) {
    TempFolder folder;
    const std::vector<uint8_t> bytes = TryProjectBytes(folder);
    ASSERT_GT(bytes.size(), 15168u) << "no try project";
    ASSERT_EQ(U32At(bytes, 15165), 26u) << "the device Boiler's hardware type has moved";
    ASSERT_EQ(U32At(bytes, 9192), 1u) << "the controller's mode has moved";
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + 10239), 6), std::string("Blink", 6))
        << "the counter's input has moved";
    const struct {
        size_t at;
        uint8_t value;
        const char* says;  // in the load's one warning, or in its one notice when `loads`
        bool loads;
    } cases[] = {
        {15168, 0x80,
         "the device \"Boiler\" (record 3001) holds the hardware type -2147483622, which is not ", false},
        {9195, 0x01, "the controller \"Controller1\" (record 3003) holds the mode 16777217, which is not ",
         false},
        {10239, 'C',
         "the block \"Count\" of the device \"IO\" (address 247) on the channel \"InternalComm\" of the "
         "controller \"Controller1\" takes an input from \"Clink\", which is no block of that device",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("offset " + std::to_string(c.at));
        std::vector<uint8_t> changed = bytes;
        changed[c.at] = c.value;
        std::unique_ptr<ProjectMgr> project(CreateProjectMgr());
        ASSERT_TRUE(project->LoadFromBuffer(changed.data(), static_cast<uint32_t>(changed.size()), nullptr));
        const std::vector<std::string>& told = c.loads ? project->LoadNotices() : project->LoadWarnings();
        ASSERT_EQ(told.size(), 1u) << ::testing::PrintToString(told);
        EXPECT_NE(told.front().find(c.says), std::string::npos) << told.front();
        EXPECT_EQ(project->LoadDamage().empty(), c.loads);
        EXPECT_EQ(project->LoadWarnings().empty(), c.loads);
    }
}

// Every block of the larger project given every other block type in its block record: only the twin
// written alike loads, as that type; every other type is refused.
TEST(BlockTypeChanges, OnlyTheTypeWrittenAlikeGoesUnseen) {
    TempFolder folder;
    std::vector<uint8_t> bytes = LargerProjectBytes(folder);
    const Outcome intact = LoadAsTheToolsDo(bytes);
    ASSERT_FALSE(intact.refused);
    std::vector<bool> tried(kBlockTypeCount + 1, false);
    for (size_t at = 0; at + 16 <= bytes.size(); ++at) {
        const std::optional<size_t> record = BlockRecordTypeAt(bytes, at);
        if (!record || *record != at || tried[BlockTypeAt(bytes, at)]) continue;
        const int64_t type = BlockTypeAt(bytes, at);
        tried[type] = true;
        for (int64_t other = kBlockNull + 1; other <= kBlockTypeCount; ++other) {
            if (other == type) continue;
            SCOPED_TRACE("block type " + std::to_string(type) + " at offset " + std::to_string(at) +
                         " turned into " + std::to_string(other));
            std::vector<uint8_t> changed = bytes;
            const uint32_t recordType = static_cast<uint32_t>(kBlockRecordBase + other);
            std::memcpy(changed.data() + at, &recordType, 4);
            const Outcome outcome = LoadAsTheToolsDo(changed);
            if (LayoutTwins(type, other)) {
                ASSERT_FALSE(outcome.refused);
                EXPECT_TRUE(OneBlockTypeSwapped(intact.structure, outcome.structure, type, other))
                    << Describe(outcome.structure);
            } else {
                EXPECT_TRUE(outcome.refused) << Describe(outcome.structure);
            }
        }
    }
    EXPECT_EQ(std::count(tried.begin() + 1, tried.end(), true), kBlockTypeCount) << "a block type is missing";
}

// ---- Files of the older layout (version 706 and older) --------------------------------------------

// The block types that the older layout writes alike, for the version of the block's own records and of
// its device record (the reference lists them): a damaged type that names the other of such a pair reads
// whole as that type. FX and FXD hold a formula each, SYS and RTC one number, RAV and RDV, and AND and
// OR, the same fields; below 110 a PWM block holds an LVD block's fields (its second input's kind comes
// at 110), from 105 an LVD block holds an AND or OR block's; at 104 a SEL block (type 17) holds those of
// the SEL of type 18; and in a device record below 102 neither a PIR nor a SEL block holds an own record.
bool OlderLayoutTwins(int64_t a, int64_t b, uint32_t ownVersion, uint32_t deviceVersion) {
    const auto pair = [&](int64_t x, int64_t y) { return (a == x && b == y) || (a == y && b == x); };
    if (pair(kBlockFX, kBlockFXD) || pair(kBlockSYS, kBlockRTC) || pair(kBlockRAV, kBlockRDV) ||
        pair(kBlockAND, kBlockOR))
        return true;
    const bool pwm = ownVersion < 110, lvd = ownVersion >= 105;
    if (pair(kBlockPWM, kBlockLVD)) return pwm;
    if (pair(kBlockLVD, kBlockAND) || pair(kBlockLVD, kBlockOR)) return lvd;
    if (pair(kBlockPWM, kBlockAND) || pair(kBlockPWM, kBlockOR)) return pwm && lvd;
    if (pair(kBlockSEL, kBlockSELD)) return ownVersion == 104 && deviceVersion >= 103;
    if (pair(kBlockPIR, kBlockSEL)) return deviceVersion < 102;
    return false;
}

// The offset of the older layout's block record whose type field holds the byte at `at`, if any.
std::optional<size_t> OlderBlockTypeAt(const std::vector<size_t>& blockRecords, size_t at) {
    const auto after = std::upper_bound(blockRecords.begin(), blockRecords.end(), at);
    if (after == blockRecords.begin() || at >= *(after - 1) + 4) return std::nullopt;
    return *(after - 1);
}

// The version of the first own record of the block record at `start`; 0 when it holds none.
uint32_t OwnVersionOfOlderBlock(const std::vector<uint8_t>& bytes, size_t start) {
    const size_t end = start + 12 + U32At(bytes, start + 8);
    const size_t own = start + 24 + U32At(bytes, start + 20);
    return own + 12 <= end ? U32At(bytes, own + 4) : 0;
}

// True when the type change of the block at `start` from `from` to `to` is one of a pair written alike for
// some device record version.
bool OlderTwinsInSomeDevice(const std::vector<uint8_t>& bytes, size_t start, int64_t from, int64_t to) {
    const uint32_t own = OwnVersionOfOlderBlock(bytes, start);
    for (uint32_t deviceVersion = 100; deviceVersion <= 106; ++deviceVersion)
        if (OlderLayoutTwins(from, to, own, deviceVersion)) return true;
    return false;
}

// Reads the bytes as the library reads a project file, without building the run-times the tools' load
// adds: refused when the read fails or its notes hold anything (damage, a cut, blocks left out).
Outcome ReadThroughTheLibrary(std::vector<uint8_t>& bytes) {
    std::unique_ptr<bStream> stream(CreatebStreamMem(bytes.data(), static_cast<uint32_t>(bytes.size())));
    ProjectData data;
    ProjectReadNotes notes;
    const char* error = nullptr;
    if (!ReadProjectFile(stream.get(), &data, nullptr, nullptr, &error, &notes) || !notes.damage.empty() ||
        notes.cutShort || notes.bytesAfter > 0 || notes.nestedDevicesLeftOut > 0 ||
        !notes.legacyBlocksLeftOut.empty())
        return {true, {}};
    return {false, StructureOf(static_cast<int32_t>(data.controllers.size()),
                               [&](int32_t c) { return data.controllers[static_cast<size_t>(c)].Get(); })};
}

// The load warnings of `bytes`, for a failure's message.
std::string WarningsOf(const std::vector<uint8_t>& bytes) {
    std::unique_ptr<ProjectMgr> project(CreateProjectMgr());
    project->LoadFromBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr);
    return ::testing::PrintToString(project->LoadWarnings());
}

// The cases of the older layout's sweep: one kind of change at every offset of the file (as in the table
// above), or every value in each byte of every block record's type field.
struct OlderCase {
    const char* file;
    std::vector<uint8_t> (*bytes)();
    std::optional<Change> change;  // none: every value in the block type fields
    const char* changeName;
};

void PrintTo(const OlderCase& c, std::ostream* out) {
    *out << c.file << " " << c.changeName;
}

// The changes of a case at `at`, which holds `was`.
std::vector<uint8_t> OlderValuesTried(const OlderCase& c, uint8_t was, bool inATypeField) {
    std::vector<uint8_t> values;
    if (c.change) {
        if (const std::optional<uint8_t> value = ValueTried(was, *c.change)) values.push_back(*value);
    } else if (inATypeField) {
        for (int v = 0; v < 256; ++v)
            if (v != was) values.push_back(static_cast<uint8_t>(v));
    }
    return values;
}

class OlderLayoutDamage : public ::testing::TestWithParam<OlderCase> {};

// Each change read through the library: refused or told (damage, a cut, blocks left out), or the structure
// is as it was, but for a block type turned into its twin.
TEST_P(OlderLayoutDamage, NoSingleByteChangeAltersTheStructureWithoutAWord) {
    std::vector<uint8_t> bytes = GetParam().bytes();
    const Outcome intact = ReadThroughTheLibrary(bytes);
    ASSERT_FALSE(intact.refused) << WarningsOf(bytes);
    ASSERT_FALSE(intact.structure.empty());
    const std::vector<size_t> blockRecords = legacyfile::BlockRecordOffsets(bytes);
    const auto started = std::chrono::steady_clock::now();
    Silent silent;
    int loads = 0, twins = 0;
    for (size_t at = 0; at < bytes.size(); ++at) {
        const uint8_t was = bytes[at];
        const std::optional<size_t> block = OlderBlockTypeAt(blockRecords, at);
        const int64_t intactType = block ? U32At(bytes, *block) : -1;
        for (uint8_t value : OlderValuesTried(GetParam(), was, block.has_value())) {
            bytes[at] = value;
            ++loads;
            const Outcome outcome = ReadThroughTheLibrary(bytes);
            const int64_t changedType = block ? U32At(bytes, *block) : -1;
            bytes[at] = was;
            if (outcome.refused || outcome.structure == intact.structure) continue;
            if (block && OlderTwinsInSomeDevice(bytes, *block, intactType, changedType) &&
                OneBlockTypeSwapped(intact.structure, outcome.structure, intactType, changedType)) {
                ++twins;
                continue;
            }
            silent.Add(
                "offset " + std::to_string(at) + " " + std::to_string(was) + " -> " + std::to_string(value),
                outcome.structure);
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%s %s: %zu bytes, %d loads in %.1f s; %d block types turned into their layout twin\n",
                GetParam().file, GetParam().changeName, bytes.size(), loads, seconds, twins);
    EXPECT_EQ(silent.count, 0) << "the intact file loads as" << Describe(intact.structure) << "\n"
                               << silent.examples;
}

// The version-706 file is only zeroed: at over five times the bytes of the version-150 one (a controller's
// and a device's 8 KB texts) each change of every offset costs about a minute in the sanitizer build. Every
// value of every block type field, and every other block type given to each block (below), are tried in
// both.
const OlderCase kOlderCases[] = {
    {"Version150", legacyfile::Rich150File, Change::kOneMore, "OneMore"},
    {"Version150", legacyfile::Rich150File, Change::kOneLess, "OneLess"},
    {"Version150", legacyfile::Rich150File, Change::kHighBitTurned, "HighBitTurned"},
    {"Version150", legacyfile::Rich150File, Change::kZero, "Zero"},
    {"Version150", legacyfile::Rich150File, std::nullopt, "EveryBlockTypeValue"},
    {"Version706", legacyfile::Rich706File, Change::kZero, "Zero"},
    {"Version706", legacyfile::Rich706File, std::nullopt, "EveryBlockTypeValue"},
};

INSTANTIATE_TEST_SUITE_P(Files, OlderLayoutDamage, ::testing::ValuesIn(kOlderCases),
                         [](const ::testing::TestParamInfo<OlderCase>& info) {
                             return std::string(info.param.file) + "_" + info.param.changeName;
                         });

// Every block of a device of each pair of record versions that bound the twins (the own records' 104, 105
// and 110, the device record's 102 and 103) given each other block type and a few that no layout has:
// only the twin written alike loads, as that type, without a word; a snapshot block (26) is left out and
// counted; every other type is damage, the block named.
TEST(OlderLayoutBlockTypeChanges, OnlyTheTypesWrittenAlikeGoUnseen) {
    const struct {
        uint32_t deviceVersion, ownVersion;
    } records[] = {{101, 103}, {102, 104}, {103, 104}, {103, 105},
                   {105, 109}, {105, 110}, {105, 112}, {106, 111}};
    std::vector<int64_t> types;
    for (int64_t t = kBlockNull; t <= kBlockTypeCount + 1; ++t) types.push_back(t);
    for (int64_t t : {1000LL, 0x80000005LL, 0xFFFFFFFFLL}) types.push_back(t);
    int twins = 0;
    for (const auto& r : records) {
        const legacyfile::Device device =
            legacyfile::DeviceOfBlocks("Dev", 5, 20, r.deviceVersion, r.ownVersion, legacyfile::RowTypes());
        std::vector<uint8_t> bytes = legacyfile::OneChannelFile(150, legacyfile::Port(), {device});
        const Outcome intact = ReadThroughTheLibrary(bytes);
        ASSERT_FALSE(intact.refused) << WarningsOf(bytes);
        const std::vector<size_t> blockRecords = legacyfile::BlockRecordOffsets(bytes);
        EXPECT_EQ(blockRecords.size(), legacyfile::RowTypes().size());
        for (size_t at : blockRecords) {
            const int64_t type = U32At(bytes, at);
            for (int64_t other : types) {
                if (other == type) continue;
                SCOPED_TRACE("device record " + std::to_string(r.deviceVersion) + ", own records " +
                             std::to_string(r.ownVersion) + ": block type " + std::to_string(type) +
                             " turned into " + std::to_string(other));
                std::vector<uint8_t> changed = bytes;
                PutU32At(&changed, at, static_cast<uint32_t>(other));
                std::unique_ptr<bStream> stream(
                    CreatebStreamMem(changed.data(), static_cast<uint32_t>(changed.size())));
                ProjectData data;
                ProjectReadNotes notes;
                const char* error = nullptr;
                ASSERT_TRUE(ReadProjectFile(stream.get(), &data, nullptr, nullptr, &error, &notes));
                if (other == kBlockSNP) {
                    EXPECT_EQ(notes.legacyBlocksLeftOut, (std::map<uint32_t, int32_t>{{26, 1}}));
                    EXPECT_EQ(notes.damage, std::vector<std::string>());
                    continue;
                }
                const Structure structure =
                    StructureOf(static_cast<int32_t>(data.controllers.size()),
                                [&](int32_t c) { return data.controllers[static_cast<size_t>(c)].Get(); });
                if (OlderLayoutTwins(type, other, r.ownVersion, r.deviceVersion)) {
                    ++twins;
                    EXPECT_EQ(notes.damage, std::vector<std::string>());
                    EXPECT_TRUE(notes.legacyBlocksLeftOut.empty());
                    EXPECT_TRUE(OneBlockTypeSwapped(intact.structure, structure, type, other))
                        << Describe(structure);
                    continue;
                }
                ASSERT_FALSE(notes.damage.empty()) << Describe(structure);
                if (other < 1 || other > 32) {
                    EXPECT_NE(notes.damage[0].find(
                                  "the block \"B" + std::to_string(type) + "\" (record " +
                                  std::to_string(other) + ") holds the block type " + std::to_string(other) +
                                  ", which is not one of the block types 1 to 32 of the older "
                                  "layout"),
                              std::string::npos)
                        << notes.damage[0];
                }
            }
        }
    }
    std::printf("%d block types turned into their layout twin\n", twins);
}

}  // namespace
