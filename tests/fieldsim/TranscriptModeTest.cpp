// The simulator's transcript holds the salt and digest of a server-gateway login: the program makes
// it its user's alone whatever the umask, and takes group and others' access from one that exists.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/process/ChildProgram.h"

namespace {

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 07777;
}

TEST(FieldsimProgram, WritesItsTranscriptForItsUserAloneWhateverTheUmask) {
    char pattern[] = "/tmp/trelvo-transcript-XXXXXX";
    const std::string folder = mkdtemp(pattern);
    for (const mode_t mask : {mode_t{0}, mode_t{022}}) {
        for (const bool existed : {false, true}) {
            SCOPED_TRACE("umask " + std::to_string(mask) +
                         (existed ? ", over a file of 0666" : ", a new file"));
            const std::string transcript =
                folder + "/transcript-" + std::to_string(mask) + (existed ? "-old" : "");
            if (existed) {
                std::ofstream(transcript) << "an earlier run";
                chmod(transcript.c_str(), 0666);
            }
            const mode_t saved = umask(mask);
            testproc::RunningProgram sim =
                testproc::StartProgram({FIELDSIM_PROGRAM, "--server-gateway", "0", "--device", "addr=1",
                                        "--transcript", transcript});
            umask(saved);
            testproc::StopAtScopeEnd stop(sim);
            ASSERT_EQ(sim.firstLine.rfind("127.0.0.1:", 0), 0u) << sim.firstLine;
            EXPECT_EQ(ModeOf(transcript), 0600u);
        }
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
