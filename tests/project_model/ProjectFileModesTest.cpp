// Who may read the files the program makes of a project: the project file keeps its passwords in
// the clear, so a new file or back-up copy that holds one is its owner's alone, whatever the umask.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "project_model/CommDef.h"
#include "project_model/CommPortDef.h"
#include "project_model/ControllerDef.h"
#include "project_model/ProjectMgrImpl.h"
#include "tests/project_model/ProjectTestSupport.h"
#include "tests/support/diag/CapturedLog.h"
#include "tests/support/files/FileLimits.h"
#include "tests/support/files/ScopedUmask.h"
#include "tools/tools_src/AppMsgLog.h"

namespace {

using projecttest::TempFolder;

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

using Dressing = std::function<void(ControllerDef*)>;

void AddComm(ControllerDef* def, uint32_t kind, const std::function<void(COMMPortDef*)>& set) {
    CommHandle comm(new CommDefImpl(kind, 1, "Line"));
    set(comm->GetPortDef());
    def->AddComm(comm, -1);
}

const struct PasswordCase {
    const char* what;
    Dressing dress;
    mode_t newFileMode;
} kCases[] = {
    {"no password", [](ControllerDef*) {}, 0644},
    {"a server gateway's password",
     [](ControllerDef* def) {
         AddComm(def, kPortServerGateway,
                 [](COMMPortDef* p) { p->GetServerGateway()->SetPassword("Gate-Pass"); });
     },
     0600},
    {"a network controller's password",
     [](ControllerDef* def) {
         ControllerServerSettings server = def->GetServerSettings();
         std::strcpy(server.password, "nc-pass");
         def->SetServerSettings(server);
     },
     0600},
    {"the HTTP service's login",
     [](ControllerDef* def) {
         AddComm(def, kPortTarsel, [](COMMPortDef* p) { p->GetTarsel()->SetLoginText2("svc-pass"); });
     },
     0600},
};

void Dress(ProjectMgrImpl* mgr, const PasswordCase& c) {
    ControllerDef* def = mgr->AddController(CreateDefaultController(kModeLocal, 1, "Ctl"));
    c.dress(def);
}

TEST(ProjectFileModes, ANewProjectOrViewerFileThatHoldsAPasswordIsItsOwnersAlone) {
    ScopedUmask mask(022);
    for (const PasswordCase& c : kCases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        ProjectMgrImpl mgr;
        Dress(&mgr, c);
        const char* error = nullptr;
        ASSERT_TRUE(mgr.SaveAs(folder.Path("plant.prj").c_str(), &error)) << error;
        EXPECT_EQ(ModeOf(folder.Path("plant.prj")), c.newFileMode);
        if (geteuid() == 0) {
            // Another local user, in a folder open to all: reads the file only when it holds no password.
            chmod(folder.Root().c_str(), 0755);
            const std::string path = folder.Path("plant.prj");
            EXPECT_EQ(filetest::RunAsOrdinaryUser([&] { return std::ifstream(path).good(); }),
                      c.newFileMode == 0644);
        }
        ASSERT_TRUE(mgr.SaveViewerFile(folder.Path("plant.viewer").c_str(), "", 0, 0, &error)) << error;
        EXPECT_EQ(ModeOf(folder.Path("plant.viewer")), c.newFileMode);

        // A file that exists keeps the mode its owner gave it, less every access of group and others
        // once it holds a password (who may write it may send it to a host of theirs); the log says
        // when that was taken.
        for (const mode_t kept : {0644, 0640, 0604, 0600, 0664, 0620, 0602}) {
            SCOPED_TRACE(kept);
            projecttest::WriteFile(folder.Path("kept.prj"), {});
            chmod(folder.Path("kept.prj").c_str(), kept);
            testlog::CapturedLog log;
            SetApplicationMsgLog(&log);
            const bool saved = mgr.SaveAs(folder.Path("kept.prj").c_str(), &error);
            SetApplicationMsgLog(nullptr);
            ASSERT_TRUE(saved) << error;
            const bool narrowed = c.newFileMode == 0600 && kept != 0600;
            EXPECT_EQ(ModeOf(folder.Path("kept.prj")), narrowed ? 0600u : kept);
            EXPECT_EQ(log.Says("may no longer read or write it"), narrowed);
        }
    }
}

// Loading a file older than version 5508 leaves a copy in PrjBck: that copy holds the same passwords.
TEST(ProjectFileModes, TheBackUpCopyOfAnOldFileThatHoldsAPasswordIsItsOwnersAlone) {
    ScopedUmask mask(022);
    for (const PasswordCase& c : kCases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        std::vector<uint8_t> bytes;
        {
            ProjectMgrImpl source;
            Dress(&source, c);
            uint8_t* data = nullptr;
            uint32_t length = 0;
            ASSERT_TRUE(source.SaveToBuffer(&data, &length));
            bytes.assign(data, data + length);
            delete[] data;
        }
        const uint32_t oldVersion = 5507;  // the header's version, little-endian at offset 4
        std::memcpy(bytes.data() + 4, &oldVersion, 4);
        const std::string path = folder.Path("plant.prj");
        projecttest::WriteFile(path, bytes);
        chmod(path.c_str(), 0644);
        ProjectMgrImpl mgr;
        const char* error = nullptr;
        ASSERT_TRUE(mgr.Load(path.c_str(), 0, &error)) << error;
        const std::string backup = folder.Backups() + "/plant_V626.prjbck";
        EXPECT_EQ(projecttest::ReadFile(backup), bytes);
        EXPECT_EQ(ModeOf(backup), c.newFileMode);
    }
}

}  // namespace
