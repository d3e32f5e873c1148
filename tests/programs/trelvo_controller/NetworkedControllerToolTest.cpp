// trelvo_controller on networked controllers: a remote controller's values as its server answers
// them, a remote controller reached through the relay of the site's cloud settings (run as the
// program), and an ESP32 controller's own blocks on its internal channel.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fieldsim/NetCtlBlocks.h"
#include "fieldsim/NetCtlSim.h"
#include "network_controller/ControllerRTRemote.h"
#include "network_controller/RemoteCommandIds.h"
#include "programs/trelvo_controller/ControllerTool.h"
#include "project_model/CommDef.h"
#include "project_model/DeviceDef.h"
#include "project_model/ProjectMgr.h"
#include "tests/support/files/ScopedEnvVar.h"
#include "tests/support/process/ChildProgram.h"
#include "tests/support/records/RecordBuilder.h"
#include "tests/support/remotectl/RemoteControllerServer.h"
#include "tests/support/runtime/CommPortFixture.h"
#include "tests/support/shp/TestTransactionCodec.h"

namespace {

// A temporary folder for a project and a registry store.
class Folder {
public:
    // mkdtemp swaps the six X's in the pattern for a unique ending and creates the folder. If that
    // fails, the path stays empty.
    Folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "trelvo-netctl-tool-XXXXXX").string();
        path = mkdtemp(pattern.data()) ? pattern : "";
    }
    // Removes the folder with all that the test wrote into it. The error_code overload reports a
    // failure without throwing, so a failed cleanup can't end the test program.
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

// A controller of `mode` with one channel COM1 holding a device at address 5 with three blocks.
std::unique_ptr<ControllerDef> NetworkedDef(uint32_t mode, const char* name,
                                            const ControllerServerSettings& s) {
    std::unique_ptr<ControllerDef> def(CreateDefaultController(mode, 0, name));
    // The default internal channel has to go, or its device could be read too and upset the three
    // value requests that the tests count.
    def->DeleteComm(def->IndexOfComm(kInternalCommChannel));
    porttest::AddSerialChannel(def.get(), "COM1", "/dev/null", {5});
    def->SetServerSettings(s);
    return def;
}

// Takes the controller over: callers pass a released pointer and must not use it afterwards. What
// they need from it, such as the expected line, has to be worked out first.
std::string SaveProject(ControllerDef* def, const std::string& folder) {
    const std::string project = folder + "/Net.prj";
    std::unique_ptr<ProjectMgr> mgr(CreateProjectMgr());
    mgr->AddController(def);
    const char* error = nullptr;
    // EXPECT and not ASSERT, since ASSERT returns without a value and can't stand in a function
    // that returns a string.
    EXPECT_TRUE(mgr->SaveAs(project.c_str(), &error)) << error;
    return project;
}

std::string BlockName(ControllerDef* def, int32_t index) {
    BlockHandle block;
    def->CommAt(def->IndexOfComm("COM1"))->DeviceAt(0)->BlockAt(&block, index);
    return block->GetName();
}

// Answers the value requests in order: 1.5, a refusal ("Block not found"), then 300 for the rest.
RemoteControllerServer::Handler ValuesInOrder(std::atomic<int>* asked) {
    // The handler keeps the pointer to the counter, so the counter has to outlive the server: the
    // tests declare it first. It is atomic so that the server may answer on another thread than
    // the test's.
    return [asked](const RemoteRequest& request) {
        // Other requests get a default answer and are not counted, so the counter stands for value
        // requests alone.
        if (request.id != kRcDevGetV) return RemoteAnswer{};
        testrec::RecordBuilder reply;
        // The old count picks the answer: 0 gives 1.5, 1 the refusal, 2 and above 300.
        const int n = (*asked)++;
        if (n == 1)
            reply.Begin(10, 100).U32(101006).String("Block not found").End();
        else
            reply.Begin(kRcDevGetV, 100).F32(n == 0 ? 1.5f : 300.0f).End();
        // The answer's id repeats the type of the record it carries, so this choice must stay in
        // step with the one above.
        return RemoteAnswer{n == 1 ? 10u : kRcDevGetV, reply.Bytes()};
    };
}

// The line of the device with the values ValuesInOrder gives.
std::string ExpectedValuesLine(ControllerDef* def) {
    // Relies on the blocks being asked in index order, as the handler answers by order and not by
    // name. A refused block shows as "?", and numbers have no trailing zeros.
    return "Remote/COM1/5 Dev: " + BlockName(def, 0) + "=1.5 " + BlockName(def, 1) + "=? " +
           BlockName(def, 2) + "=300\n";
}

TEST(NetworkedControllerTool, PrintsTheValuesARemoteServerAnswersAndMarksTheBlockItRefused) {
    // The runtime gets a pointer to this codec, so it is declared before the runtime and outlives
    // it.
    TestTransactionCodec codec;
    std::atomic<int> asked{0};
    RemoteControllerServer server(ValuesInOrder(&asked));
    ASSERT_TRUE(server.Start());
    ControllerServerSettings settings;
    std::snprintf(settings.host, sizeof settings.host, "127.0.0.1");
    settings.port = server.Port();
    std::unique_ptr<ControllerDef> def = NetworkedDef(kModeRemote, "Remote", settings);
    RemoteControllerSettings remote;
    remote.codec = &codec;
    ControllerRTRemoteDirect runtime("127.0.0.1", server.Port(), "", remote);

    char* text = nullptr;
    size_t size = 0;
    // The stream allocates the buffer. Text and size are valid after fclose, and the buffer is
    // then the caller's to free.
    FILE* out = open_memstream(&text, &size);
    PrintControllerValues(def.get(), &runtime, out);
    std::fclose(out);
    const std::string printed(text, size);
    std::free(text);

    const std::string expected = ExpectedValuesLine(def.get());
    EXPECT_NE(printed.find(expected), std::string::npos) << expected << printed;
    // One request for each of the three blocks: the refusal neither ends the pass nor causes a
    // second try.
    EXPECT_EQ(asked.load(), 3);
}

TEST(NetworkedControllerTool, TheProgramWatchesARemoteControllerAndLeavesItsRecordingAlone) {
    std::atomic<int> asked{0};
    RemoteControllerServer server(ValuesInOrder(&asked));
    // The child program can't be handed the test codec, so here the server speaks the product's.
    server.UseProductCodec(true);
    ASSERT_TRUE(server.Start());
    Folder folder;
    ControllerServerSettings settings;
    std::snprintf(settings.host, sizeof settings.host, "127.0.0.1");
    settings.port = server.Port();
    std::snprintf(settings.password, sizeof settings.password, "pw-9");
    std::unique_ptr<ControllerDef> def = NetworkedDef(kModeRemote, "Remote", settings);
    // Built before release() below hands the controller over.
    const std::string expected = ExpectedValuesLine(def.get());
    const std::string project = SaveProject(def.release(), folder.path);

    const testproc::ProgramRun run = testproc::RunProgram(
        {TRELVO_CONTROLLER_PROGRAM, project, "--once", "--history", "Remote/COM1/5"}, 30000);
    EXPECT_NE(run.output.find(expected), std::string::npos) << expected << run.output;
    std::vector<uint32_t> ids;
    // The password went into the saved project, so finding it in each request shows that the
    // program took it from there.
    for (const RemoteRequest& r : server.Requests()) {
        ids.push_back(r.id);
        EXPECT_EQ(r.name, "pw-9") << "a request the server could not open";
    }
    EXPECT_EQ(std::count(ids.begin(), ids.end(), kRcDevGetV), 3) << run.output;
    // Even with --history, watching must neither start nor stop the controller's recording.
    EXPECT_EQ(std::count(ids.begin(), ids.end(), kRcStartRecord), 0) << run.output;
    EXPECT_EQ(std::count(ids.begin(), ids.end(), kRcStopRecord), 0) << run.output;
}

TEST(NetworkedControllerTool, ARemoteControllerThroughTheRelayOfTheSiteSettings) {
    RemoteControllerServer relay;
    ASSERT_TRUE(relay.Start());
    const char refusal[] = "controller offline";
    // sizeof counts the closing zero, so the relay sends 19 bytes for the 18 characters.
    relay.SetRelayAnswer(kRelayRefused, std::vector<uint8_t>(refusal, refusal + sizeof refusal));
    Folder folder;
    const std::string registry = folder.path + "/registry.ini";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the program starts.
    std::ofstream(registry) << "[HKLM\\SOFTWARE\\Quendrix\\CloudServer]\nDNS=127.0.0.1\nPort=" << relay.Port()
                            << "\n";
    ScopedEnvVar store("TRELVO_REGISTRY", registry);
    // No host or port is set here: the relay's address has to come from the registry store.
    ControllerServerSettings settings;
    settings.viaCloud = 1;
    std::snprintf(settings.connectName, sizeof settings.connectName, "Plant-7");
    const std::string project =
        SaveProject(NetworkedDef(kModeRemote, "Remote", settings).release(), folder.path);

    const testproc::ProgramRun run =
        testproc::RunProgram({TRELVO_CONTROLLER_PROGRAM, project, "--once"}, 30000);
    // A refused controller is printed on its device's line and doesn't make the run fail.
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("Remote/COM1/5 Dev: Server Error:controller offline\n"), std::string::npos)
        << run.output;
    // One attempt for the device, not one for each of its blocks.
    EXPECT_EQ(relay.ControllerNames(), (std::vector<std::string>{std::string("Plant-7", 8)}));
}

TEST(NetworkedControllerTool, AnEsp32ControllersOwnBlocksAreWatched) {
    fieldsim::NetCtlOptions options;
    std::string error;
    auto sim = fieldsim::StartNetCtlSim(options, 0, &error);
    ASSERT_TRUE(sim) << error;
    Folder folder;
    ControllerServerSettings settings;
    std::snprintf(settings.host, sizeof settings.host, "127.0.0.1");
    settings.port = sim->Port();
    // The default controller keeps its internal channel, where an ESP32 controller's blocks are.
    ControllerDef* def = CreateDefaultController(kModeEsp, 0, "Esp");
    def->SetServerSettings(settings);
    // The controller runs the blocks of its internal device: give each a value of its own.
    ASSERT_GT(def->CommCount(), 0);
    CommDef* internal = def->CommAt(def->IndexOfComm("InternalComm"));
    ASSERT_NE(internal, nullptr);
    ASSERT_GT(internal->DeviceCount(), 0);
    // These are pointers, not copies, so they are used up before SaveProject takes the controller.
    std::vector<const char*> names;
    internal->DeviceAt(0)->CollectBlockNames(&names, 0xFFFFFFFF, 0);
    ASSERT_FALSE(names.empty());
    std::vector<std::string> expected;
    for (size_t i = 0; i < names.size(); ++i) {
        // Values differ by block, 100 for the first, 101 for the second, so a mix-up of two blocks
        // would show.
        sim->Blocks().SetBlock(names[i], static_cast<float>(100 + i));
        expected.push_back(std::string(names[i]) + "=" + std::to_string(100 + i));
    }
    const std::string project = SaveProject(def, folder.path);

    const testproc::ProgramRun run =
        testproc::RunProgram({TRELVO_CONTROLLER_PROGRAM, project, "--once"}, 30000);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("-- Esp "), std::string::npos) << run.output;
    // The leading line break ties the match to the start of a line.
    const size_t line = run.output.find("\nEsp/InternalComm/247 IO: ");
    ASSERT_NE(line, std::string::npos) << run.output;
    // Cuts out the line without its breaks: with breaks at 10 and 50, it starts at 11 and takes 39
    // characters.
    const std::string values = run.output.substr(line + 1, run.output.find('\n', line + 1) - line - 1);
    for (const std::string& value : expected) EXPECT_NE(values.find(value), std::string::npos) << values;
}

}  // namespace
