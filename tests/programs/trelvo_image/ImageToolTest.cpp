// trelvo_image: a project file in, one device's image or dump out; in-process for the cases, and the
// built program once as a whole.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "programs/trelvo_image/ImageTool.h"
#include "project_model/ControlBlocks.h"
#include "project_model/DevicePath.h"
#include "project_model/IOBlocks.h"
#include "project_model/ProjectMgr.h"
#include "project_model/RemoteBlocks.h"
#include "project_model/ValueBlocks.h"
#include "tests/image_builders/ImageTestSupport.h"
#include "tests/project_model/LegacyProjectWriter.h"
#include "tests/support/projectgen/LossyProjects.h"
#include "tests/support/projectgen/RichContent.h"
#include "tools/tools_src/TextBasics.h"

using namespace imagetest;

namespace {

class ImageTool : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/trelvo-image-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        folder_ = pattern;
        path_ = folder_ + "/Plant.prj";
        DeviceHandle one = MakeDevice(20, "One", 1);
        Add(one.Get(), new AVFncBlkDef("A"));
        DeviceHandle two = MakeDevice(20, "Two", 2);
        Add(two.Get(), new DIFncBlkDef("Pump", 3));
        Add(two.Get(), new FXFncBlkDef("F"))->SetFormula("Pump*2");
        DeviceHandle big = MakeDevice(3, "Big", 3);
        for (int i = 0; i < 70; ++i) Add(big.Get(), new AVFncBlkDef(("A" + std::to_string(i)).c_str()));
        DeviceHandle gate = MakeDevice(27, "Gate", 4);
        Add(gate.Get(), new AVFncBlkDef("Out"));
        auto* read = Add(gate.Get(), new RAVFncBlkDef("Read"));
        CopyText(read->remote.comm, "Line1");
        read->remote.device = 1;
        CopyText(read->remote.block, "A");
        DeviceHandle fan = MakeDevice(21, "Fan", 5);
        Add(fan.Get(), new AIFncBlkDef("Temp", 3, 0));
        std::unique_ptr<ProjectMgr> project(CreateProjectMgr());
        project->AddController(MakeController({one, two, big, gate, fan}).release());
        std::string why;
        std::unique_ptr<ovHwProg> before(CreateHwProg("Plant.prj", gate.Get(), 0, nullptr, &why));
        ASSERT_TRUE(before) << why;
        dev32BeforeSave_.assign(reinterpret_cast<char*>(before->Data()), static_cast<size_t>(before->Size()));
        const char* error = nullptr;
        ASSERT_TRUE(project->SaveAs(path_.c_str(), &error)) << error;
    }
    void TearDown() override {
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }

    struct Result {
        int code;
        std::string out, err;
    };
    // Writes `project` wrapped as a program file at `path`.
    static void WriteProgramFile(const std::string& path, const std::string& project) {
        projectgen::WriteBytes(
            path, projectgen::ProgramFileBytes(std::vector<uint8_t>(project.begin(), project.end())));
    }

    Result Run(std::vector<std::string> args) {
        std::vector<const char*> argv{"trelvo_image"};
        for (const std::string& a : args) argv.push_back(a.c_str());
        char *out = nullptr, *err = nullptr;
        size_t outLength = 0, errLength = 0;
        FILE* o = open_memstream(&out, &outLength);
        FILE* e = open_memstream(&err, &errLength);
        const int code = RunImageTool(static_cast<int>(argv.size()), argv.data(), o, e);
        std::fclose(o);
        std::fclose(e);
        Result r{code, std::string(out, outLength), std::string(err, errLength)};
        std::free(out);
        std::free(err);
        return r;
    }

    // The image of the device at `address` as the library builds it from the same file.
    std::string Expected(int32_t address, int32_t version) {
        std::unique_ptr<ProjectMgr> project(CreateProjectMgr());
        const char* error = nullptr;
        EXPECT_TRUE(project->Load(path_.c_str(), 0, &error));
        std::string why;
        DeviceDef* d =
            FindDeviceByPath(project.get(), ("Plant/Line1/" + std::to_string(address)).c_str(), &why);
        EXPECT_TRUE(d) << why;
        std::unique_ptr<ovHwProg> image(CreateHwProg("Plant.prj", d, version, nullptr, &why));
        return std::string(reinterpret_cast<char*>(image->Data()), static_cast<size_t>(image->Size()));
    }

    // The fixture's project with devices One (PIC18, address 1) and Fan (Dravik, address 5) edited,
    // saved as `name` in the test's folder; its path.
    std::string SaveEdited(const std::string& name,
                           const std::function<void(DeviceDef* one, DeviceDef* fan)>& edit) {
        std::unique_ptr<ProjectMgr> project(CreateProjectMgr());
        const char* error = nullptr;
        EXPECT_TRUE(project->Load(path_.c_str(), 0, &error)) << error;
        std::string why;
        DeviceDef* one = FindDeviceByPath(project.get(), "Plant/Line1/1", &why);
        DeviceDef* fan = FindDeviceByPath(project.get(), "Plant/Line1/5", &why);
        EXPECT_TRUE(one && fan) << why;
        if (one && fan) edit(one, fan);
        const std::string saved = folder_ + "/" + name;
        EXPECT_TRUE(project->SaveAs(saved.c_str(), &error)) << error;
        return saved;
    }

    // The image of `device` in the project at `saved`: written when `refusal` is empty, else refused
    // with a message that holds it and nothing written.
    void ExpectBuiltOrRefused(const std::string& saved, const char* device, const std::string& refusal) {
        const Result r = Run({saved, device});
        if (refusal.empty()) {
            EXPECT_EQ(r.code, kImageToolOk) << r.err;
            EXPECT_GT(r.out.size(), 100u);
            return;
        }
        EXPECT_EQ(r.code, kImageToolFailed);
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(r.err, ::testing::HasSubstr(refusal));
    }

    std::string folder_, path_, dev32BeforeSave_;
};

TEST_F(ImageTool, WritesTheImageOfTheNamedDevice) {
    const std::string expected = Expected(2, 25);
    for (const char* device : {"Plant/Line1/2", "Plant/Line1/Two", "Plant.Line1.DevAddr(2)"}) {
        SCOPED_TRACE(device);
        const Result r = Run({path_, device, "--version", "25"});
        EXPECT_EQ(r.code, kImageToolOk) << r.err;
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.out.substr(37, 9), std::string("Plant.prj"));
    }
    EXPECT_EQ(Run({path_, "Plant/Line1/1"}).out, Expected(1, 0));
}

// A program file (record 3025, version 100, around the project file's bytes) as "Load Program File"
// reads it; a file that is neither is refused with both reasons.
TEST_F(ImageTool, TakesAProgramFileThatWrapsTheProject) {
    std::ifstream in(path_, std::ios::binary);
    const std::string project((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::create_directories(folder_ + "/wrapped");
    const std::string wrapped = folder_ + "/wrapped/Plant.prj";  // the name goes into the image
    WriteProgramFile(wrapped, project);
    const Result r = Run({wrapped, "Plant/Line1/2", "--version", "25"});
    EXPECT_EQ(r.code, kImageToolOk) << r.err;
    EXPECT_EQ(r.out, Expected(2, 25));

    std::ifstream written(wrapped, std::ios::binary);
    std::string record((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    written.close();
    record[0] = static_cast<char>(0xD2);  // type 3026
    std::ofstream(wrapped, std::ios::binary) << record;
    const Result refused = Run({wrapped, "Plant/Line1/2"});
    EXPECT_EQ(refused.code, kImageToolFailed);
    EXPECT_THAT(refused.err, ::testing::HasSubstr("is neither a project file ("));
    EXPECT_THAT(refused.err, ::testing::HasSubstr("nor a program file (invalid file def)"));
    EXPECT_TRUE(refused.out.empty());
}

// A DEV32 device: the tool builds it, and the saved and loaded project gives the same bytes as before.
TEST_F(ImageTool, BuildsDev32DevicesTheSameAfterASaveAndLoad) {
    const Result r = Run({path_, "Plant/Line1/Gate"});
    EXPECT_EQ(r.code, kImageToolOk) << r.err;
    EXPECT_EQ(r.out, Expected(4, 0));
    EXPECT_EQ(r.out, dev32BeforeSave_);
    ASSERT_GT(r.out.size(), 402u + 4u);
    EXPECT_EQ(r.out.substr(386, 9), std::string("Plant.prj"));
    EXPECT_EQ(r.out.substr(402, 4), std::string("Gate"));
    const Result dump = Run({path_, "Plant/Line1/4", "--dump"});
    EXPECT_NE(dump.out.find("(Read):RAV\n"), std::string::npos) << dump.out;
}

// A Dravik channel without a known pin table: the image is written, and each such channel is told.
TEST_F(ImageTool, PrintsTheWarningsOfTheBuild) {
    for (bool dump : {false, true}) {
        std::vector<std::string> args{path_, "Plant/Line1/Fan"};
        if (dump) args.push_back("--dump");
        const Result r = Run(args);
        EXPECT_EQ(r.code, kImageToolOk) << r.err;
        if (!dump) {
            EXPECT_EQ(r.out, Expected(5, 0));
        }
        EXPECT_EQ(r.err.rfind("trelvo_image: warning: Block \"Temp\", channel 3: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("pin 0"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_EQ(Run({path_, "Plant/Line1/2"}).err, "");
}

// A block name from the project file holds a line break and terminal controls: in the dump of either
// family it stays inside its block's line.
TEST_F(ImageTool, ADumpShowsABlockNameInsideItsOwnLine) {
    for (const int32_t hwType : {20, 27}) {
        SCOPED_TRACE(hwType);
        DeviceHandle odd = MakeDevice(hwType, "Odd", 1);
        Add(odd.Get(), new AVFncBlkDef("P\r\nQ\x1b]0;t\x07"));
        std::unique_ptr<ProjectMgr> project(CreateProjectMgr());
        project->AddController(MakeController({odd}).release());
        const std::string path = folder_ + "/Odd.prj";
        const char* error = nullptr;
        ASSERT_TRUE(project->SaveAs(path.c_str(), &error)) << error;
        const Result dump = Run({path, "Plant/Line1/1", "--dump"});
        EXPECT_EQ(dump.code, kImageToolOk) << dump.err;
        EXPECT_NE(dump.out.find("(P??Q?]0;t?):"), std::string::npos) << dump.out;
        EXPECT_EQ(dump.out.find_first_of("\r\x1b\x07"), std::string::npos) << dump.out;
    }
}

TEST_F(ImageTool, DumpsAndRefusesWithReasons) {
    const Result dump = Run({path_, "Plant/Line1/2", "--dump"});
    EXPECT_EQ(dump.code, kImageToolOk);
    EXPECT_EQ(dump.out.rfind("Program V3\n", 0), 0u) << dump.out;
    EXPECT_NE(dump.out.find("(Pump):DI\n"), std::string::npos);

    struct Case {
        std::vector<std::string> args;
        int code;
        const char* says;
    };
    const Case cases[] = {
        {{}, kImageToolUsage, "no project file given (see trelvo_image --help)"},
        {{path_, "Plant/Line1/2", "--version"}, kImageToolUsage, "--version needs a format number from 0 up"},
        {{path_, "Plant/Line1/2", "--version", "-1"},
         kImageToolUsage,
         "--version needs a format number from 0 up"},
        {{path_, "Plant/Line1/2", "--fast"}, kImageToolUsage, "unknown option --fast"},
        {{folder_ + "/none.prj", "Plant/Line1/2"},
         kImageToolFailed,
         "is neither a project file (Error: Can't open file"},
        {{path_, "Plant/Line1"}, kImageToolUsage, "is not a device path"},
        {{path_, "Other/Line1/2"}, kImageToolFailed, "no controller named \"Other\" (it has: Plant)"},
        {{path_, "Plant/Line9/2"}, kImageToolFailed, "no comm channel named \"Line9\" (it has: "},
        {{path_, "Plant/Line1/9"}, kImageToolFailed, "no device \"9\""},
        {{path_, "Plant/Line1/2", "--version", "16"}, kImageToolFailed, "not supported"},
        // 70 analog blocks on a Dravik device of capacity 60.
        {{path_, "Plant/Line1/3"}, kImageToolOverCapacity, "analog 116.67%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        const Result r = Run(c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
}

// Files that lose something build nothing, and say what was lost; a long channel name loses nothing.
TEST_F(ImageTool, BuildsNothingFromAFileThatDoesNotLoadWhole) {
    struct Case {
        const char* name;
        int code;
        const char* says;  // on standard error
    };
    const Case cases[] = {
        {"whole", kImageToolOk, ""},
        {"cut short", kImageToolFailed, "trelvo_image: warning: the file "},
        {"nested too deep", kImageToolFailed,
         "2 or more levels deep; only the first level is read, so 1 device"},
        {"long channel name", kImageToolOk, ""},
        {"clashing channel names", kImageToolFailed,
         "agree in the first 47 characters that a point address keeps"},
        {"clashing controller names", kImageToolFailed, "the controllers \"Plant_ppp"},
        {"devices at one address", kImageToolFailed,
         "the devices \"Heater\" and \"Heater\" on the channel \"Line1\" of the controller \"Plant\" have "
         "the same "
         "address 1, so a point address reaches only the first of them; give one of them another address"},
        {"block names in other letters", kImageToolFailed,
         "the blocks \"Set\" and \"SET\" of the device \"Heater\" (address 1) on the channel \"Line1\" of "
         "the "
         "controller \"Plant\" have the same name in any letter case"},
        {"formula that does not compile", kImageToolFailed,
         "FX block \"F1\": Unexpected \"x10+1\" at position 2 in the formula \"0x10+1\""},
        {"DEL byte in a formula", kImageToolFailed,
         "FX block \"F1\": Unexpected \"\\x7F+Set\" at position 6 in the formula \"Set+1\\x7F+Set\""},
        {"copied in text mode", kImageToolFailed, "/Crlf.prj is damaged at offset "},
        {"channel record longer than its controller", kImageToolFailed,
         "/LongerChannel.prj is damaged at offset 12637: a record (type 3002) of 4925 bytes is longer than "
         "the "
         "4924 bytes left in the record (type 3003) that holds it ("},
        {"channel record length 0x7FFFFFFF", kImageToolFailed,
         "/HugeChannel.prj is damaged at offset 12637: a record (type 3002) of 2147483647 bytes is longer "
         "than "
         "the 4924 bytes left in the record (type 3003) that holds it ("},
        {"controller count past the records", kImageToolFailed,
         "/Count.prj is damaged at offset 17573: the record (type 1123456789) counts 2 controllers but holds "
         "1; "
         "the project was loaded as far as it goes\n"},
        {"bytes after the end", kImageToolFailed,
         "/Trailing.prj holds 6 bytes after the end of the project, which were not read\n"},
        {"bytes left at the end of a block", kImageToolFailed,
         "/BlockBytesLeft.prj is damaged at offset 13326: 4 bytes follow the last field of a record "
         "(type 1105); the project was loaded as far as it goes\n"},
        {"block record of another type", kImageToolFailed,
         "/BlockType.prj is damaged at offset 13140: the block record (type 1104) holds the fields of "
         "a block of another type (a record of type 1105 where one of type 1104 should be)"},
        {"unknown file version", kImageToolFailed,
         "/Version.prj is damaged at offset 4: file version 5000 is not one this trelvo reads (its records "
         "are those of version 5607)"},
        {"device address 248", kImageToolFailed,
         "/Address248.prj: the device \"Heater\" on the channel \"Line1\" of the controller \"Plant\" "
         "has the address 248, which no device on a line can have (device addresses are 1 to 247)"},
    };
    const std::vector<projectgen::LossyProject> files = projectgen::WriteLossyProjects(folder_);
    ASSERT_EQ(files.size(), std::size(cases));
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].name);
        ASSERT_EQ(files[i].name, cases[i].name);
        const Result r = Run({files[i].path, files[i].device});
        EXPECT_EQ(r.code, cases[i].code) << r.err;
        EXPECT_THAT(r.err, ::testing::HasSubstr(cases[i].says));
        if (cases[i].code == kImageToolOk) {
            EXPECT_EQ(r.err, "");
            EXPECT_FALSE(r.out.empty());
        } else {
            EXPECT_EQ(r.out, "");
        }
        if (!files[i].whole) {
            EXPECT_THAT(r.err, ::testing::EndsWith(": it did not load cleanly (see above)\n"));
        }
    }
}

// A damaged project inside a program file: the warning names the program file and the offset in it,
// 16 bytes past the offset in the project alone, and nothing is built.
TEST_F(ImageTool, ADamagedProgramFileIsNamedWithItsOwnOffset) {
    const std::pair<const char*, const char*> cases[] = {
        {"channel record longer than its controller", " is damaged at offset 12653: a record (type 3002)"},
        {"controller count past the records",
         " is damaged at offset 17589: the record (type 1123456789) counts 2 controllers but holds 1"},
        {"bytes after the end", " holds 6 bytes after the end of the project, which were not read\n"},
        {"cut short", " is cut short; the project was loaded as far as it goes\n"},
    };
    const std::vector<projectgen::LossyProject> files = projectgen::WriteLossyProjects(folder_);
    const std::string wrapped = folder_ + "/Damaged.bin";
    for (const auto& [name, says] : cases) {
        SCOPED_TRACE(name);
        const auto file = std::find_if(files.begin(), files.end(),
                                       [&](const projectgen::LossyProject& f) { return f.name == name; });
        ASSERT_NE(file, files.end());
        std::ifstream in(file->path, std::ios::binary);
        WriteProgramFile(wrapped,
                         std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
        const Result r = Run({wrapped, file->device});
        EXPECT_EQ(r.code, kImageToolFailed) << r.err;
        EXPECT_THAT(r.err, ::testing::HasSubstr("trelvo_image: warning: the file " + wrapped + says));
        EXPECT_EQ(r.out, "");
    }
}

// A project of every record kind with content a user has, and its program file: the image of its device
// that holds a block of every type, and of a PIC18 and a Dravik device beside it, is built without a
// load warning.
// Files of the older layouts, of each version the import takes, build their devices with no word; a
// hardware type outside the known set and a remote device beyond its byte are refused, named.
TEST_F(ImageTool, BuildsTheDevicesOfOlderLayoutsAndRefusesWhatTheyCannotHold) {
    const struct {
        uint32_t version;
        std::vector<const char*> devices;
    } files[] = {
        {150, {"DefaultController/comm/5", "DefaultController/comm/6"}},
        {300, {"DefaultController/Line1/5", "DefaultController/Line1/6"}},
        {706, {"DefaultController/Line1/5", "DefaultController/Line1/6"}},
    };
    for (const auto& f : files) {
        const std::string path = folder_ + "/Old" + std::to_string(f.version) + ".prj";
        projectgen::WriteBytes(path, legacyfile::WellFormedFile(f.version, 106));
        for (const char* device : f.devices) {
            SCOPED_TRACE(path + " " + device);
            const Result r = Run({path, device});
            EXPECT_EQ(r.code, kImageToolOk) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_GT(r.out.size(), 100u);
        }
    }
    legacyfile::Device outside = legacyfile::DeviceAt(5, 106, 500);
    const std::string odd = folder_ + "/Type500.prj";
    projectgen::WriteBytes(odd, legacyfile::OneChannelFile(150, legacyfile::Port(), {outside}));
    const Result refused = Run({odd, "DefaultController/comm/5"});
    EXPECT_NE(refused.code, kImageToolOk);
    EXPECT_THAT(refused.err,
                ::testing::HasSubstr("holds the hardware type 500, which is not one of the hardware "
                                     "types 0 to 30 and 999"));

    std::unique_ptr<ProjectMgr> project(CreateProjectMgr());
    const char* error = nullptr;
    ASSERT_TRUE(project->Load(path_.c_str(), 0, &error)) << error;
    std::string why;
    DeviceDef* device = FindDeviceByPath(project.get(), "Plant/Line1/1", &why);
    ASSERT_TRUE(device) << why;
    auto* remote = new RAVFncBlkDef("Far");
    device->AddBlock(BlockHandle(remote));
    CopyText(remote->remote.comm, "Line1");
    remote->remote.device = 300;
    const std::string far = folder_ + "/Far.prj";
    ASSERT_TRUE(project->SaveAs(far.c_str(), &error)) << error;
    const Result cut = Run({far, "Plant/Line1/1"});
    EXPECT_NE(cut.code, kImageToolOk);
    EXPECT_THAT(cut.err,
                ::testing::HasSubstr("Block \"Far\": its source names the device 300, which the image "
                                     "keeps in one byte (0 to 255)"));
}

// Every device the window offers of an older-layout project, the tool builds: two devices of one name on
// a channel each by its address (the name is noted, and refused as a path since it names neither); the
// 706 layout's controller's own device (address 0 on its second "InternalComm") by its address and name.
TEST_F(ImageTool, BuildsEveryDeviceOfAnOlderLayoutByAddressAndTheControllersOwnDevice) {
    const std::string twins = folder_ + "/Twins.prj";
    projectgen::WriteBytes(
        twins, legacyfile::OneChannelFile(150, legacyfile::Port(),
                                          {legacyfile::DeviceAt(5, 106), legacyfile::DeviceAt(6, 106),
                                           legacyfile::DeviceAt(7, 106)}));
    for (const char* device : {"DefaultController/comm/6", "DefaultController/comm/7",
                               "DefaultController/comm/5", "DefaultController/comm/Boiler"}) {
        SCOPED_TRACE(device);
        const Result r = Run({twins, device});
        EXPECT_EQ(r.code, kImageToolOk) << r.err;
        EXPECT_GT(r.out.size(), 100u);
        EXPECT_EQ(r.err, "trelvo_image: note: the file " + twins +
                             ": two devices \"Pump\" on the channel \"comm\" of the controller "
                             "\"DefaultController\" have the same name: a device path reaches each by its "
                             "address, not by that name; rename one of them in the project to reach it by "
                             "name\n");
    }
    const Result byName = Run({twins, "DefaultController/comm/Pump"});
    EXPECT_EQ(byName.code, kImageToolFailed);
    EXPECT_THAT(byName.err,
                ::testing::HasSubstr("has more than one device named \"Pump\" (at addresses 6 and 7); "
                                     "give the device's address instead"));

    const std::string layout706 = folder_ + "/Old706.prj";
    projectgen::WriteBytes(layout706, legacyfile::WellFormedFile(706, 106));
    for (const char* device : {"Remote/InternalComm/0", "Remote/InternalComm/Pump", "Remote/InternalComm/247",
                               "Remote/InternalComm/IO"}) {
        SCOPED_TRACE(device);
        const Result r = Run({layout706, device});
        EXPECT_EQ(r.code, kImageToolOk) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_GT(r.out.size(), 100u);
    }
}

// An analog input's type in a Dravik image (of the fixture's type 21) and a weather value's selector in a
// PIC18 image, each kept in one byte, in a project as saved: 255 builds; 259, which a cut would write as
// 3, is refused with the block named and nothing written.
TEST_F(ImageTool, ATypeOrSelectorPastItsByteIsRefusedNamed) {
    for (const int32_t value : {255, 259}) {
        const std::string saved =
            SaveEdited("Narrow" + std::to_string(value) + ".prj", [&](DeviceDef* one, DeviceDef* fan) {
                BlockHandle temp;
                fan->BlockAt(&temp, fan->IndexOfBlockByName("Temp"));
                ASSERT_TRUE(temp);
                dynamic_cast<AIFncBlkDef&>(*temp).aiType = value;
                auto* sky = new WVFncBlkDef("Sky");
                sky->selector = static_cast<uint32_t>(value);
                one->AddBlock(BlockHandle(sky));
            });
        for (const auto& [device, refusal] : {std::pair{"Plant/Line1/5", "Block \"Temp\": its input type "},
                                              std::pair{"Plant/Line1/1", "Block \"Sky\": its selector "}}) {
            SCOPED_TRACE(std::string(device) + " " + std::to_string(value));
            ExpectBuiltOrRefused(saved, device,
                                 value <= 255 ? ""
                                              : std::string(refusal) + std::to_string(value) +
                                                    ", which the image keeps in one byte (0 to 255)");
        }
    }
}

// A project saved with a one- and a two-decimal display format (format indexes 4 and 6) on an analog
// block of a Dravik device (the fixture's type 21) and of a PIC18 one: each builds, its format byte by
// its family's rule (Dravik min(index and 3, 2), PIC18 17 min(index, 2), later PIC18 the index).
TEST_F(ImageTool, OneAndTwoDecimalFormatsBuildInEveryFamily) {
    for (const int32_t index : {4, 6}) {
        const std::string saved =
            SaveEdited("Format" + std::to_string(index) + ".prj", [&](DeviceDef* one, DeviceDef* fan) {
                for (DeviceDef* device : {one, fan}) {
                    BlockHandle first;
                    device->BlockAt(&first, 0);
                    ASSERT_TRUE(first);
                    first->valueFormat.formatIndex = index;
                }
            });
        const struct {
            const char* device;
            const char* version;
            size_t formatByte;  // the first block entry's
            int nibble;
        } builds[] = {
            // Written out from the image formats: 4 and 6 give Dravik 0 and 2, PIC18 17 2 and 2, PIC18 28
            // 4 and 6.
            {"Plant/Line1/5", "0", 90, index == 4 ? 0 : 2},
            {"Plant/Line1/1", "17", 94, 2},
            {"Plant/Line1/1", "28", 94, index == 4 ? 4 : 6},
        };
        for (const auto& b : builds) {
            SCOPED_TRACE("format index " + std::to_string(index) + ", " + b.device + " version " + b.version);
            const Result r = Run({saved, b.device, "--version", b.version});
            ASSERT_EQ(r.code, kImageToolOk) << r.err;
            EXPECT_EQ(static_cast<uint8_t>(r.out.at(b.formatByte)) >> 4, b.nibble);
        }
    }
}

// An analog block's format index, which a PIC18 image keeps in its format byte's high nibble below 15
// (the digital mark), and a history setting, which a Dravik image keeps in 16 bits, in a project as saved:
// the edge builds; one past it is refused with the block or the setting named and nothing written.
TEST_F(ImageTool, DecimalsOrAHistorySettingPastTheirFieldAreRefusedNamed) {
    for (const bool past : {false, true}) {
        const std::string saved =
            SaveEdited(past ? "Past.prj" : "Edge.prj", [&](DeviceDef* one, DeviceDef* fan) {
                BlockHandle a;
                one->BlockAt(&a, one->IndexOfBlockByName("A"));
                ASSERT_TRUE(a);
                a->valueFormat.formatIndex = past ? 15 : 14;
                fan->GetHistorySettings()->option1 = 1;
                fan->GetHistorySettings()->value1 = past ? 65536 : 65535;
            });
        for (const auto& [device, refusal] :
             {std::pair{"Plant/Line1/1",
                        "Block \"A\": its format index 15 (\"%8.0f\") would set its format byte's high "
                        "nibble to 0xF, which marks a digital block in this image"},
              std::pair{"Plant/Line1/5",
                        "The history settings of the device \"Fan\": its first setting 65536, "
                        "which the image keeps in 16 bits (0 to 65535)"}}) {
            SCOPED_TRACE(std::string(device) + (past ? " past" : " edge"));
            ExpectBuiltOrRefused(saved, device, past ? refusal : "");
        }
    }
}

// A damaged block type in a file of the older layout, one byte changed in the type field of the first AND
// block: a type the layout does not have is refused as damage with the block named and no image is
// built; a snapshot block (26) is left out and told once, and every device of the file builds, the one
// that held it too; the twin written alike (OR) builds without a word.
TEST_F(ImageTool, RefusesOrTellsADamagedBlockTypeOfAnOlderFile) {
    const struct {
        uint32_t version;
        std::vector<uint8_t> intact;
        const char* device;  // the one that holds the AND block
        std::vector<const char*> others;
    } files[] = {
        {150,
         legacyfile::Rich150File(),
         "DefaultController/comm/8",
         {"DefaultController/comm/5", "DefaultController/comm/6", "DefaultController/comm/7"}},
        {706,
         legacyfile::Rich706File(),
         "DefaultController/Line1/7",
         {"DefaultController/Line1/5", "DefaultController/Line1/6"}},
    };
    for (const auto& f : files) {
        for (const legacyfile::AndTypeChange& c : legacyfile::AndTypeChanges()) {
            const std::vector<uint8_t> bytes = legacyfile::WithAndTypeChanged(f.intact, c);
            ASSERT_FALSE(bytes.empty());
            const std::string path = folder_ + "/Old" + std::to_string(f.version) + ".prj";
            projectgen::WriteBytes(path, bytes);
            SCOPED_TRACE(std::to_string(f.version) + ": byte " + std::to_string(c.byte) + " = " +
                         std::to_string(c.value));
            const Result r = Run({path, f.device});
            if (*c.says == 0) {
                EXPECT_EQ(r.code, kImageToolOk) << r.err;
                EXPECT_THAT(r.err, ::testing::Not(::testing::HasSubstr("warning")));
                EXPECT_GT(r.out.size(), 100u);
                continue;
            }
            if (c.loads) {
                const std::string note = "trelvo_image: note: the file " + path + " " + c.says + "\n";
                std::vector<const char*> devices = f.others;
                devices.push_back(f.device);
                for (const char* device : devices) {
                    SCOPED_TRACE(device);
                    const Result built = Run({path, device});
                    EXPECT_EQ(built.code, kImageToolOk) << built.err;
                    EXPECT_GT(built.out.size(), 100u);
                    const size_t at = built.err.find(note);
                    EXPECT_NE(at, std::string::npos) << built.err;
                    EXPECT_EQ(built.err.find(note, at + 1), std::string::npos) << built.err;
                    EXPECT_THAT(built.err, ::testing::Not(::testing::HasSubstr("did not load cleanly")));
                }
                continue;
            }
            EXPECT_EQ(r.code, kImageToolFailed) << r.err;
            EXPECT_THAT(r.err, ::testing::HasSubstr("trelvo_image: warning: the file " + path));
            EXPECT_THAT(r.err, ::testing::HasSubstr(c.says));
            EXPECT_EQ(r.out, "");
        }
    }
}

TEST_F(ImageTool, BuildsTheDevicesOfAProjectOfEveryRecordKind) {
    const std::vector<uint8_t> bytes = projectgen::EveryRecordKindBytes();
    const std::string project = folder_ + "/Every.prj", wrapped = folder_ + "/Every.bin";
    projectgen::WriteBytes(project, bytes);
    projectgen::WriteBytes(wrapped, projectgen::ProgramFileBytes(bytes));
    for (const std::string& file : {project, wrapped}) {
        for (const char* device :
             {projectgen::kEveryBlockTypeDevice, "DefaultController/Line1/3", "DefaultController/Line1/5"}) {
            SCOPED_TRACE(file + " " + device);
            const Result r = Run({file, device});
            EXPECT_EQ(r.code, kImageToolOk) << r.err;
            EXPECT_EQ(r.err.find("warning: the "), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("note: "), std::string::npos) << r.err;
            EXPECT_GT(r.out.size(), 100u);
        }
    }
    const Result dump = Run({wrapped, projectgen::kEveryBlockTypeDevice, "--dump"});
    EXPECT_EQ(dump.code, kImageToolOk) << dump.err;
    EXPECT_THAT(dump.out, ::testing::HasSubstr("Dev Name:AllTypes"));
}

// An input from a block that was deleted (as deleting one in the project leaves it) is told in one line
// that names the block and the input; the image is built, the input reading nothing.
TEST_F(ImageTool, AnInputFromADeletedBlockIsToldAndTheImageBuilt) {
    const std::string project = folder_ + "/Deleted.prj";
    projectgen::WriteBytes(project, projectgen::EveryRecordKindBytes("DI1"));
    const Result r = Run({project, projectgen::kEveryBlockTypeDevice});
    EXPECT_EQ(r.code, kImageToolOk) << r.err;
    EXPECT_THAT(r.err,
                ::testing::HasSubstr("trelvo_image: note: the file " + project +
                                     ": the block \"CTR\" of the device \"AllTypes\" (address 1) on the "
                                     "channel \"Line1\" of the controller \"DefaultController\" takes an "
                                     "input from \"DI1\", which is no block of that device"));
    EXPECT_GT(r.out.size(), 100u);
}

// One byte changed anywhere (a fixed sample): a file whose load warns builds nothing, and the warning
// is printed.
TEST_F(ImageTool, ASingleByteChangedBuildsOnlyWhenTheFileLoadsCleanly) {
    for (const projectgen::LossyProject& file : projectgen::WriteSingleByteChanges(folder_, 12, 56)) {
        SCOPED_TRACE(file.name);
        std::unique_ptr<ProjectMgr> project(CreateProjectMgr());
        const char* error = nullptr;
        const bool loads = project->Load(file.path.c_str(), 0, &error);
        const Result r = Run({file.path, file.device});
        if (!loads || !project->LoadWarnings().empty()) {
            EXPECT_EQ(r.code, kImageToolFailed) << r.err;
            EXPECT_EQ(r.out, "");
            if (loads) {
                EXPECT_THAT(r.err, ::testing::HasSubstr(
                                       "trelvo_image: warning: " + project->LoadWarnings().front() + "\n"));
            }
        } else {
            EXPECT_THAT(r.err, ::testing::Not(::testing::HasSubstr("did not load cleanly")));
        }
    }
}

TEST_F(ImageTool, TheProgramAsAWhole) {
    const std::string out = folder_ + "/image.bin";
    const std::string command = std::string("'") + TRELVO_IMAGE_PROGRAM + "' '" + path_ +
                                "' Plant/Line1/2 > '" + out + "' 2>/dev/null";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream f(out, std::ios::binary);
    std::stringstream bytes;
    bytes << f.rdbuf();
    EXPECT_EQ(bytes.str(), Expected(2, 0));

    const int refused = std::system(
        (std::string("'") + TRELVO_IMAGE_PROGRAM + "' '" + path_ + "' Plant/Line1/3 > /dev/null 2>&1")
            .c_str());
    ASSERT_TRUE(WIFEXITED(refused));
    EXPECT_EQ(WEXITSTATUS(refused), kImageToolOverCapacity);
}

}  // namespace
