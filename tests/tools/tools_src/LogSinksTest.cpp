#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/diag/CapturedLog.h"
#include "tests/support/diag/HostileText.h"
#include "tests/support/diag/RecordingMsgMgr.h"
#include "tests/support/files/FileLimits.h"
#include "tests/tools/tools_src/LogTimeFixture.h"
#include "tools/tools_src/AppFileLogger.h"
#include "tools/tools_src/ConsoleMsgs.h"
#include "tools/tools_src/FileUtils.h"
#include "tools/tools_src/PrintLine.h"

namespace {

namespace fs = std::filesystem;

class CapturedConsole : public ConsoleMsgs {
public:
    using ConsoleMsgs::ConsoleMsgs;
    void Write(const char* line, uint32_t level) override {
        lines.emplace_back(line);
        levels.push_back(level);
    }
    std::vector<std::string> lines;
    std::vector<uint32_t> levels;
};

class LogSinksTest : public LogTimeFixture {};

TEST_F(LogSinksTest, ConsoleLinePrefixesAndPostedCategories) {
    RecordingMsgMgr messages;
    CapturedConsole console("UDPVNodeMgr");
    console.Print(kConsoleWarning, "lost %d frames", 2);
    ASSERT_EQ(console.lines.size(), 1u);
    EXPECT_EQ(console.lines[0], " W PM 03:04:05.678(UDPVNodeMgr) lost 2 frames");
    EXPECT_EQ(messages.Count("lost 2 frames", kMsgWarning), 1);

    const struct {
        uint32_t level;
        const char* prefix;
        uint32_t category;
    } cases[] = {{kConsoleInfo, " I", kMsgInfo},
                 {kConsoleRInfo, "rI", kMsgInfoReport},
                 {kConsoleRWarning, "rW", kMsgWarningReport},
                 {kConsoleError, " E", kMsgError},
                 {kConsoleDebug, " D", kMsgInfo}};
    for (const auto& c : cases) {
        const std::string line = console.Print(c.level, "m%u", c.level);
        EXPECT_EQ(line.substr(0, 2), c.prefix);
        EXPECT_EQ(messages.Count("m" + std::to_string(c.level), c.category), 1) << c.level;
    }
    const std::string longLine = console.Print(kConsoleInfo, "%s", std::string(2000, 'x').c_str());
    EXPECT_EQ(longLine.size(), 1023u);
}

TEST_F(LogSinksTest, DailyHeaderThenPrefixedLines) {
    testlog::CapturedLog log;
    log.Printf(2, "Scan", "device %d silent", 7);
    log.Printf(5, "Scan", "ok");
    ASSERT_EQ(log.lines.size(), 3u);
    EXPECT_EQ(log.lines[0], "Monday, 14-December-2026 03:04:05 PM");
    EXPECT_EQ(log.lines[1], "PM 03:04:05.678:W:Scan device 7 silent");
    EXPECT_EQ(log.lines[2], "PM 03:04:05.678:I:Scan ok");

    const char* names[] = {"E", "IRep", "W", "WRep", "W4", "I"};
    for (int level = 0; level < 6; ++level) EXPECT_STREQ(AppMsgLog::LevelName(level), names[level]);

    clock.Advance(9 * 3600 * 1000);  // past midnight
    log.Printf(0, "Scan", "next day");
    ASSERT_EQ(log.lines.size(), 5u);
    EXPECT_EQ(log.lines[3], "Tuesday, 15-December-2026 12:04:05 AM");
    EXPECT_EQ(log.lines[4], "AM 00:04:05.678:E:Scan next day");
}

TEST_F(LogSinksTest, ApplicationLogIsUnsetUntilSomeoneSetsIt) {
    EXPECT_EQ(ApplicationMsgLog(), nullptr);
    testlog::CapturedLog log;
    EXPECT_EQ(SetApplicationMsgLog(&log), nullptr);
    EXPECT_EQ(ApplicationMsgLog(), &log);
    EXPECT_EQ(SetApplicationMsgLog(nullptr), &log);
}

// A file logger under a fresh TRELVO_HOME.
class FileLoggerTest : public LogTimeFixture {
protected:
    FileLoggerTest() {
        home = fs::temp_directory_path() / ("trelvo_logs_" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(home);
        fs::create_directories(home);
        setenv("TRELVO_HOME", home.c_str(), 1);
    }
    ~FileLoggerTest() override {
        unsetenv("TRELVO_HOME");
        fs::remove_all(home);
    }
    std::string FileName(const char* date, int n) {
        return std::string(ExePathPart(4)) + "_log_" + date + "_" + std::to_string(n) + ".txt";
    }
    static std::string Read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path home;
};

TEST_F(FileLoggerTest, TakesFirstFreeNumberWritesCrLfAndRollsOverAtMidnight) {
    const fs::path logs = home / "LOGS";
    fs::create_directories(logs);
    std::ofstream(logs / FileName("20261214", 0)) << "old";
    std::ofstream(logs / FileName("20261214", 1)) << "old";

    std::unique_ptr<AppFileLogger> logger(CreateAppFileLogger("log"));
    ASSERT_NE(logger, nullptr);
    EXPECT_FALSE(logger->IsOpen()) << "no file before the first line";
    logger->Printf(5, "Job", "started");
    logger->Write("plain");
    EXPECT_EQ(fs::path(logger->Path()).filename(), FileName("20261214", 2));
    EXPECT_EQ(Read(logs / FileName("20261214", 2)),
              "Monday, 14-December-2026 03:04:05 PM\r\nPM 03:04:05.678:I:Job started\r\nplain\r\n");
    EXPECT_EQ(Read(logs / FileName("20261214", 0)), "old");

    clock.Advance(9 * 3600 * 1000);
    logger->Printf(0, "Job", "late");
    EXPECT_EQ(fs::path(logger->Path()).filename(), FileName("20261215", 0));
    EXPECT_EQ(Read(logs / FileName("20261215", 0)),
              "Tuesday, 15-December-2026 12:04:05 AM\r\nAM 00:04:05.678:E:Job late\r\n");
}

TEST_F(FileLoggerTest, AllNumbersTakenReusesTheLast) {
    const fs::path logs = home / "LOGS";
    fs::create_directories(logs);
    for (int n = 0; n <= 998; ++n) std::ofstream(logs / FileName("20261214", n));
    std::ofstream(logs / FileName("20261214", 999)) << "replaced";
    std::unique_ptr<AppFileLogger> logger(CreateAppFileLogger("log"));
    logger->Write("new");
    EXPECT_EQ(Read(logs / FileName("20261214", 999)), "new\r\n");
}

// In a folder other users can write, a link another user planted (pointing nowhere yet, or at a
// file of the one who runs the program) must not choose where the log goes.
TEST_F(FileLoggerTest, ALinkInTheLogsFolderIsNeverWrittenThrough) {
    const fs::path logs = home / "LOGS";
    fs::create_directories(logs);
    fs::create_symlink(home / "victim", logs / FileName("20261214", 0));
    std::unique_ptr<AppFileLogger> logger(CreateAppFileLogger("log"));
    logger->Write("line");
    EXPECT_EQ(fs::path(logger->Path()).filename(), FileName("20261214", 1));
    EXPECT_EQ(Read(logs / FileName("20261214", 1)), "line\r\n");
    EXPECT_FALSE(fs::exists(home / "victim")) << "the log was written where the link points";

    // Every number taken, the last one a link to a file: the logger turns off instead.
    for (int n = 2; n <= 998; ++n) std::ofstream(logs / FileName("20261214", n));
    std::ofstream(home / "victim") << "keep";
    fs::create_symlink(home / "victim", logs / FileName("20261214", 999));
    std::unique_ptr<AppFileLogger> last(CreateAppFileLogger("log"));
    ::testing::internal::CaptureStdout();
    last->Write("line");
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(last->HasFailed());
    EXPECT_EQ(Read(home / "victim"), "keep");
}

// The program's folder open to all (sticky): a LOGS link another user planted does not send the log
// where that user chose; root's own link is followed.
TEST_F(FileLoggerTest, ALogsFolderThatIsAnotherUsersLinkIsNotFollowed) {
    if (geteuid() != 0) GTEST_SKIP() << "planting another user's link takes root (it runs as user 65534)";
    fs::create_directories(home / "elsewhere");
    chmod(home.c_str(), 01777);
    const fs::path logs = home / "LOGS", elsewhere = home / "elsewhere";
    EXPECT_TRUE(filetest::RunAsOrdinaryUser([&] { return symlink(elsewhere.c_str(), logs.c_str()) == 0; }));
    std::unique_ptr<AppFileLogger> logger(CreateAppFileLogger("log"));
    ::testing::internal::CaptureStderr();
    logger->Write("line");
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(logger->HasFailed());
    EXPECT_NE(printed.find("is a link of another user"), std::string::npos) << printed;
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "the log went where the other user's link points";

    fs::remove(logs);
    fs::create_directory_symlink(elsewhere, logs);
    std::unique_ptr<AppFileLogger> own(CreateAppFileLogger("log"));
    own->Write("line");
    EXPECT_FALSE(own->HasFailed());
    EXPECT_EQ(Read(elsewhere / FileName("20261214", 0)), "line\r\n");
}

// A LOGS folder another user owns is not used even where only root may make one (an administrator
// gave it away): its owner could read, swap or remove each day's file. The log says so once.
TEST_F(FileLoggerTest, ALogsFolderOfAnotherUserIsNotUsedAndToldOnce) {
    if (geteuid() != 0) GTEST_SKIP() << "a folder of another user takes root to make (it runs as user 65534)";
    chmod(home.c_str(), 0755);
    const fs::path logs = home / "LOGS";
    fs::create_directories(logs);
    ASSERT_EQ(chown(logs.c_str(), 65534, 65534), 0);
    std::unique_ptr<AppFileLogger> logger(CreateAppFileLogger("log"));
    ::testing::internal::CaptureStderr();
    logger->Write("one");
    logger->Write("two");
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(logger->HasFailed());
    EXPECT_NE(printed.find(logs.string() + " belongs to another user"), std::string::npos) << printed;
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
    EXPECT_TRUE(fs::is_empty(logs));
}

// A folder that cannot be made when the program starts (a full disk, a file in its place) loses the
// lines, told once; it is tried again at each line, and the first line written counts those lost.
TEST_F(FileLoggerTest, AFolderThatCannotBeMadeIsTriedAgainAndTheLostLinesCounted) {
    std::ofstream(home / "blocker") << "a file where a folder should be";
    setenv("TRELVO_HOME", (home / "blocker").c_str(), 1);
    std::unique_ptr<AppFileLogger> logger(CreateAppFileLogger("log"));
    ::testing::internal::CaptureStderr();
    logger->Write("one");
    logger->Write("two");
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(logger->HasFailed());
    EXPECT_FALSE(logger->IsOpen());
    EXPECT_EQ(printed,
              std::string(program_invocation_short_name) +
                  ": warning: Files: No daily log is written: " + (home / "blocker" / "LOGS/").string() +
                  " cannot be made (File exists): a file stands where a folder of that path would be; "
                  "move it away, or set TRELVO_HOME to a folder of your own. Log lines are lost until "
                  "the log can be written\n");

    fs::remove(home / "blocker");
    ::testing::internal::CaptureStderr();
    logger->Write("three");
    logger->Write("four");
    const std::string again = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(logger->IsOpen());
    const fs::path file = logger->Path();
    EXPECT_EQ(file, home / "blocker" / "LOGS" / FileName("20261214", 0));
    const std::string lost = "2 line(s) could not be written here (File exists) and are lost";
    EXPECT_EQ(again, file.string() + ": the log is written again; " + lost + "\n");
    EXPECT_EQ(Read(file), lost + "\r\nthree\r\nfour\r\n");
}

// A full disk, met through the file size limit of the process: a failed write loses its line and the
// lines after it, told once on standard error (standard output may carry a program's own output);
// once a write succeeds again the file goes on, after a line that counts those lost.
TEST_F(FileLoggerTest, AFailedWriteLosesLinesUntilAWriteSucceedsAndCountsThem) {
    std::unique_ptr<AppFileLogger> logger(CreateAppFileLogger("log"));
    // The limit holds for every file of the process: the log is made longer than what is captured.
    const std::string one(4000, '1');
    logger->Write(one.c_str());
    const fs::path file = logger->Path();
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit full = saved;
    full.rlim_cur = fs::file_size(file) + 4;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    logger->Write("a line cut short");
    logger->Write("two");
    logger->Write("three");
    const std::string whileFull = ::testing::internal::GetCapturedStderr();
    const std::string outWhileFull = ::testing::internal::GetCapturedStdout();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldSignal);
    EXPECT_EQ(outWhileFull, "");
    EXPECT_EQ(std::count(whileFull.begin(), whileFull.end(), '\n'), 1) << whileFull;
    EXPECT_NE(
        whileFull.find(file.string() + " cannot be written (File too large): log lines are lost until the "
                                       "file can be written again"),
        std::string::npos)
        << whileFull;
    EXPECT_FALSE(logger->HasFailed());

    ::testing::internal::CaptureStderr();
    logger->Write("four");
    logger->Write("five");
    const std::string again = ::testing::internal::GetCapturedStderr();
    const std::string lost = "3 line(s) could not be written here (File too large) and are lost";
    EXPECT_EQ(again, file.string() + ": the log is written again; " + lost + "\n");
    EXPECT_EQ(Read(file), one + "\r\na li\r\n" + lost + "\r\nfour\r\nfive\r\n");
}

TEST_F(FileLoggerTest, ANameThatDoesNotFitIsNeverCutIntoAnotherFile) {
    // The folder is long enough that the 255-character path ends inside the date.
    const size_t prefix = home.string().size() + std::string("/x/LOGS/").size() + FileName("", 0).size();
    ASSERT_LT(prefix, 256u);
    const fs::path longHome = home / std::string(256 - prefix, 'x');
    fs::create_directories(longHome);
    setenv("TRELVO_HOME", longHome.c_str(), 1);
    for (const char* run : {"first run", "second run"}) {
        std::unique_ptr<AppFileLogger> logger(CreateAppFileLogger("log"));
        ::testing::internal::CaptureStderr();
        logger->Write(run);
        const std::string printed = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(logger->HasFailed()) << run;
        // Told once a process (a run): the second logger of this one adds no line.
        if (std::string(run) == "first run")
            EXPECT_NE(printed.find("LOGS"), std::string::npos) << printed;
        else
            EXPECT_EQ(printed, "");
    }
    EXPECT_TRUE(!fs::exists(longHome / "LOGS") || fs::is_empty(longHome / "LOGS"));
}

// Each sink of this floor is fed the one hostile text and must add exactly one line holding none of
// its raw bytes: the log line builder (the log pane and the daily file take its line), the daily file
// written directly, the console, and the tools' line printing.
TEST_F(FileLoggerTest, EverySinkShowsAnOutsideTextAsOneCleanLine) {
    const std::string& text = hostile::kText;
    const auto fileLines = [](const std::string& file) {
        std::vector<std::string> lines;
        for (size_t at = 0, end; (end = file.find("\r\n", at)) != std::string::npos; at = end + 2)
            lines.push_back(file.substr(at, end - at));
        if (!lines.empty()) lines.erase(lines.begin());  // the day's header line
        return lines;
    };
    const auto printed = [](void (*print)(FILE*, const std::string&), const std::string& what) {
        char* data = nullptr;
        size_t size = 0;
        FILE* memory = open_memstream(&data, &size);
        print(memory, what);
        std::fclose(memory);
        std::string out(data, size);
        std::free(data);
        std::vector<std::string> lines;
        for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
            lines.push_back(out.substr(at, end - at));
        return lines;
    };
    const struct {
        const char* sink;
        std::function<std::vector<std::string>()> show;
    } sinks[] = {
        {"log line built by Printf",
         [&] {
             testlog::CapturedLog log;
             log.Printf(5, "Upload", "%s", text.c_str());
             return std::vector<std::string>(log.lines.begin() + 1, log.lines.end());
         }},
        {"daily file, a formatted line",
         [&] {
             std::unique_ptr<AppFileLogger> logger(CreateAppFileLogger("formatted"));
             logger->Printf(0, "Upload", "Device(3) %s", text.c_str());
             return fileLines(Read(logger->Path()));
         }},
        {"daily file, a text written as it is",
         [&] {
             std::unique_ptr<AppFileLogger> logger(CreateAppFileLogger("written"));
             logger->Printf(5, "", "first");
             logger->Write(text.c_str());
             std::vector<std::string> lines = fileLines(Read(logger->Path()));
             lines.erase(lines.begin());
             return lines;
         }},
        {"console line",
         [&] {
             CapturedConsole console("Sim");
             console.Print(kConsoleError, "%s", text.c_str());
             return console.lines;
         }},
        {"a tool's line", [&] { return printed(PrintLine, text); }},
    };
    for (const auto& s : sinks) {
        SCOPED_TRACE(s.sink);
        const std::vector<std::string> lines = s.show();
        EXPECT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
        for (const std::string& line : lines) EXPECT_TRUE(hostile::IsOneCleanLine(line));
    }
    // A text of the program's own lines (an image dump) keeps them, each filtered.
    EXPECT_EQ(printed(PrintLines, "blk \x1b]0;x\x07\r\nnext\xe2\x80\xae"),
              (std::vector<std::string>{"blk ?]0;x?", "next?"}));
    // The TABs that part a scan line's columns stay in its log line.
    testlog::CapturedLog log;
    log.Printf(5, "", "Device(1) \t%s \tS/N:%u", "Prog", 7u);
    EXPECT_EQ(log.lines.back(), "PM 03:04:05.678:I: Device(1) \tProg \tS/N:7");
}

}  // namespace
