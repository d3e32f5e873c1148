// Every writer of the programs, run by root in a program folder everyone may write, against what
// another user planted at its file or in place of its folder or of a folder above it: nothing is
// written into or through it.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Trelvo/NVCapture.h"
#include "Trelvo/ProtectedText.h"
#include "device_access/TarselNet.h"
#include "fieldsim/SimDump.h"
#include "project_model/ProjectBackup.h"
#include "tests/support/clock/ManualClock.h"
#include "tests/support/files/PlantedFiles.h"
#include "tests/support/files/ScopedEnvVar.h"
#include "tools/tools_src/AppFileLogger.h"
#include "tools/tools_src/DateTimeText.h"
#include "tools/tools_src/FileUtils.h"
#include "tools/tools_src/LogNameMgr.h"
#include "tools/tools_src/SideFiles.h"
#include "tools/tools_src/TextBasics.h"

namespace {

using filetest::Plant;
using filetest::SharedFolder;

struct Writer {
    const char* what;
    // The file it writes, in the shared folder `home` (TRELVO_HOME and XDG_CONFIG_HOME).
    std::function<std::string(const std::string& home)> target;
    // What stands there before the plant (the log's earlier numbers of the day).
    std::function<void(const std::string& target)> prepare;
    // Writes; true when the writer says it wrote.
    std::function<bool(const std::string& home)> write;
};

// The daily log's names and its file are taken on one day, whenever the test runs.
ManualClock& StillClock() {
    static ManualClock clock;
    return clock;
}

std::string TodaysLogName(int n) {
    ScopedActiveClock still(StillClock());
    SYSTEMTIME now;
    GetLocalTimeNow(&now);
    char name[128];
    FormatText(name, sizeof name, "%s_log_%04d%02d%02d_%d.txt", ExePathPart(4), now.wYear, now.wMonth,
               now.wDay, n);
    return name;
}

// Writes one line through a daily log whose earlier numbers of the day are all taken.
bool WritesTheDailyLog(const std::string&) {
    ScopedActiveClock still(StillClock());
    std::unique_ptr<AppFileLogger> logger(CreateAppFileLogger("log"));
    ::testing::internal::CaptureStderr();
    logger->Printf(2, "Controller", "warning of a run");
    const std::string told = ::testing::internal::GetCapturedStderr();
    if (logger->HasFailed()) {
        EXPECT_NE(told.find("LOGS"), std::string::npos) << "why is not told: " << told;
    }
    return !logger->HasFailed() && logger->IsOpen();
}

bool WritesTheHttpServicesLastError(const std::string&) {
    std::unique_ptr<TarselNet> net(CreateTarselNet());
    net->Configure("127.0.0.1", 1, "a", "b", 1, 1);  // nothing listens: the failure is written
    const uint8_t read[] = {0x03, 0x00, 0x0C, 0x00, 0x01};
    delete net->Transact(1, read, sizeof read, 1, 0);
    struct stat info {};
    return lstat(TarselLastErrorPath(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
           info.st_nlink == 1;
}

const std::vector<Writer>& Writers() {
    static const std::vector<Writer> writers = {
        {"the daily log, its last number of the day",
         [](const std::string& home) { return home + "/LOGS/" + TodaysLogName(999); },
         [](const std::string& target) {
             const std::string logs = std::filesystem::path(target).parent_path();
             for (int n = 0; n <= 998; ++n) std::ofstream(logs + "/" + TodaysLogName(n));
         },
         WritesTheDailyLog},
        {"the HTTP service's last error",
         [](const std::string&) { return std::string(TarselLastErrorPath()); }, nullptr,
         WritesTheHttpServicesLastError},
        {"the non-volatile capture", [](const std::string&) { return NVCapturePath(); }, nullptr,
         [](const std::string&) {
             NVCapture capture{};
             capture.length = 4;
             std::string error;
             return SaveNVCapture(capture, &error);
         }},
        {"a project's back-up",
         [](const std::string& home) { return MakeProjectBackupPath((home + "/Plant.prj").c_str(), "5400"); },
         nullptr,
         [](const std::string& home) {
             const std::string project = std::filesystem::path(home).parent_path() / "Plant.prj";
             std::ofstream(project) << "project bytes";
             return MakeProjectBackup(project.c_str(), "5400", true);
         }},
        {"the user's key", [](const std::string& home) { return home + "/trelvo/user.key"; }, nullptr,
         [](const std::string&) {
             std::string sealed;
             return ProtectText("gateway password", &sealed);
         }},
        {"the log-name store", [](const std::string& home) { return home + "/names/store.txt"; }, nullptr,
         [](const std::string& home) {
             std::unique_ptr<LogNameMgr> store(CreateLogNameMgr("Name=Boiler\n"));
             return store->SaveFile((home + "/names/store.txt").c_str());
         }},
        {"the simulator's received program image",
         [](const std::string& home) { return home + "/dumps/program-005.bin"; }, nullptr,
         [](const std::string& home) {
             fieldsim::ReceivedImage image;
             image.kind = fieldsim::ReceivedImage::kProgram;
             image.address = 5;
             image.bytes = {1, 2, 3};
             std::string error;
             return fieldsim::WriteReceivedImage(home + "/dumps", image, &error);
         }},
        {"a side file (a weather cache)", [](const std::string& home) { return home + "/Vienna_wc.bin"; },
         nullptr,
         [](const std::string&) {
             const uint8_t bytes[] = {1, 2, 3};
             return BinFileWrite("Vienna_wc", bytes, sizeof bytes, nullptr);
         }},
    };
    return writers;
}

TEST(WritersInASharedFolder, NoWriterWritesIntoOrThroughWhatAnotherUserPlanted) {
    if (geteuid() != 0)
        GTEST_SKIP() << "planting another user's files takes root (the unprivileged run is that user itself)";
    for (const Writer& writer : Writers()) {
        for (const Plant& plant : filetest::PlantsOfAnotherUser()) {
            SCOPED_TRACE(std::string(writer.what) + ", " + plant.what);
            SharedFolder shared;
            // The program's folder (and the user's configuration folder) below the shared one, with a
            // folder between them that another user may make.
            const std::string home = shared.Path() + "/site/program";
            ScopedEnvVar trelvoHome("TRELVO_HOME", home);
            ScopedEnvVar config("XDG_CONFIG_HOME", home);
            const std::string target = writer.target(home);
            ASSERT_FALSE(target.empty());
            if (plant.levelsUp == 0) {
                shared.MakeOpenFolders(std::filesystem::path(target).parent_path());
                if (writer.prepare) writer.prepare(target);
            }
            ASSERT_TRUE(shared.PlantAt(plant, target));
            const bool wrote = writer.write(home);
            EXPECT_TRUE(shared.PlantUntouched(plant, target));
            // A writer that renames a file of its own over what stood there may go on.
            struct stat at {};
            const bool ownFileThere = lstat(target.c_str(), &at) == 0 && S_ISREG(at.st_mode) &&
                                      at.st_uid == geteuid() && at.st_nlink == 1;
            if (wrote) {
                EXPECT_TRUE(ownFileThere) << "it says it wrote, but not into a file of its own";
            }
        }
    }
}

}  // namespace
