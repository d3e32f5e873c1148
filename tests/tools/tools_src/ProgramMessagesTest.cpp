// The message manager a program installs: what its parts post reaches standard error and the daily
// log file, as a person sees them; repeats do not flood either.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files/ScopedEnvVar.h"
#include "tests/tools/tools_src/LogTimeFixture.h"
#include "tools/tools_src/MsgBase.h"
#include "tools/tools_src/ProgramMessages.h"

namespace {

namespace fs = std::filesystem;

// Gives each test a log directory and an output stream of its own. The tests also move the clock
// of the base fixture, so time passes without waiting.
class ProgramMessagesTest : public LogTimeFixture {
protected:
    // The process id and the test's name go into the path, so test processes running side by side
    // do not read each other's logs.
    ProgramMessagesTest()
        : home(fs::temp_directory_path() / ("trelvo_msgs_" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name())),
          useHome("TRELVO_HOME", home.string()),
          stream(std::tmpfile()) {
        fs::create_directories(home);
    }
    // The locals of the test body, ProgramMessages among them, are destroyed before the fixture,
    // so nothing still writes to the stream when it is closed here.
    ~ProgramMessagesTest() override {
        std::fclose(stream);
        fs::remove_all(home);
    }
    // Flushes what is buffered, then reads from the start to the end of the file. The position is
    // left at the end, so later messages are appended and the next call returns the whole text
    // again.
    std::string StreamText() {
        std::fflush(stream);
        std::rewind(stream);
        std::string text;
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, stream)) > 0;) text.append(buffer, n);
        return text;
    }
    // Joins all regular files below home, so the tests need not know the log's file name. Binary
    // mode keeps the CR LF line ends visible. Directory order is unspecified, so with several
    // files only searches within the text are dependable.
    std::string LogText() {
        std::string text;
        for (const auto& entry : fs::recursive_directory_iterator(home)) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream content;
            content << in.rdbuf();
            text += content.str();
        }
        return text;
    }
    // Moves on by one character after a match, so overlapping matches count too: "aa" is found
    // twice in "aaa".
    static int Count(const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    // Must stay declared before useHome: members are initialised in declaration order, and useHome
    // is built from this path.
    fs::path home;
    ScopedEnvVar useHome;
    FILE* stream;
};

TEST_F(ProgramMessagesTest, WarningsAndErrorsReachTheStreamAndTheDailyLogAndOthersDoNot) {
    // Kept to show that the manager's destructor puts back whatever was installed before, not
    // simply null.
    AppMsgLog* const before = ApplicationMsgLog();
    {
        ProgramMessages messages("prog", stream);
        EXPECT_EQ(ApplicationMsgLog(), messages.Log());
        MsgBase part("CommRTDev");
        part.PostMsg(kMsgError, "Comm(%s) cannot open its line", "COM1");
        part.PostMsg(kMsgWarningReport, "device %d is silent", 5);
        part.PostMsg(kMsgInfo, "%s", "an information nobody asked for");
    }
    EXPECT_EQ(ApplicationMsgLog(), before) << "the previous log is back";
    const std::string printed = StreamText();
    // The stream names the program and spells out the severity, while the log checked below has
    // only a letter, as in ":E:", before the source and text.
    EXPECT_NE(printed.find("prog: error: CommRTDev: Comm(COM1) cannot open its line\n"), std::string::npos)
        << printed;
    EXPECT_NE(printed.find("prog: warning: CommRTDev: device 5 is silent\n"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("information"), std::string::npos) << printed;
    const std::string logged = LogText();
    EXPECT_NE(logged.find(":E:CommRTDev Comm(COM1) cannot open its line"), std::string::npos) << logged;
    EXPECT_NE(logged.find(":W:CommRTDev device 5 is silent"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("information"), std::string::npos) << logged;
    // Nothing reaches the sinks once the program's manager is gone.
    MsgBase late("late");
    late.PostMsg(kMsgError, "%s", "after the end");
    EXPECT_EQ(StreamText().find("after the end"), std::string::npos);
}

// The first post is written at second 0 and the 29 at seconds 1 to 29 are only counted. The post
// at second 61 is written again and carries that count.
TEST_F(ProgramMessagesTest, ALineThatRepeatsIsWrittenOnceAMinuteWithItsCount) {
    ProgramMessages messages("prog", stream);
    MsgBase part("DevRTImpl");
    for (int i = 0; i < 30; ++i) {
        part.PostMsg(kMsgWarning, "%s", "device 5 is silent");
        // Alternating two lines shows that repeats are recognised even when another line comes in
        // between. This one is never posted after the loop, so it stays at one copy.
        part.PostMsg(kMsgWarning, "device %d is silent", 6);
        clock.Advance(1000);
    }
    EXPECT_EQ(Count(StreamText(), "device 5 is silent"), 1);
    // The loop has already advanced 30 seconds; 31 more make 61 since the line was first written,
    // just past the minute.
    clock.Advance(31000);
    part.PostMsg(kMsgWarning, "%s", "device 5 is silent");
    const std::string printed = StreamText();
    EXPECT_EQ(Count(printed, "device 5 is silent"), 2) << printed;
    EXPECT_NE(printed.find("device 5 is silent (and 29 times more in the last minute)"), std::string::npos)
        << printed;
    EXPECT_EQ(Count(printed, "device 6 is silent"), 1) << printed;
    EXPECT_EQ(Count(LogText(), "device 5 is silent"), 2);
}

// A name in a message comes from a project file or a peer: its line breaks and terminal controls reach
// neither standard error nor the log as such.
TEST_F(ProgramMessagesTest, ANameInAMessageStaysOnItsLine) {
    {
        ProgramMessages messages("prog", stream);
        // The source name holds a line break as well, since it is printed on the same line as the
        // text.
        MsgBase part("Dev\r\nX");
        part.PostMsg(kMsgWarning, "device %s is silent",
                     "Dev\r\nX\x1b[2J\x9b"
                     "2J\xc2\x9d\xe2\x80\xa8Y\xff");
    }
    const std::string said = "device Dev??X?[2J?2J??Y? is silent";
    // Comparing the whole stream, not searching it, also proves that no second line was started.
    EXPECT_EQ(StreamText(), "prog: warning: Dev??X: " + said + "\n");
    // The log file's lines end in CR LF.
    const std::string logged = LogText();
    EXPECT_NE(logged.find(":W:Dev??X " + said + "\r\n"), std::string::npos) << logged;
    EXPECT_EQ(logged.find_first_of(std::string("\x1b\x9b\xff", 3)), std::string::npos) << logged;
}

// Threads of one object post at once: each line arrives whole (the dev build's sanitizers and the
// thread build watch the record).
TEST_F(ProgramMessagesTest, ThreadsOfOneObjectPostWholeLines) {
    ProgramMessages messages("prog", stream);
    MsgBase part("CommPortCore");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&part, t] {
            // Thread and line numbers make all 200 texts different, so none is held back as a
            // repeat.
            for (int i = 0; i < 50; ++i) part.PostMsg(kMsgWarning, "thread %d line %d", t, i);
        });
    for (std::thread& thread : threads) thread.join();
    const std::string printed = StreamText();
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 50; ++i)
            EXPECT_EQ(Count(printed, "CommPortCore: thread " + std::to_string(t) + " line " +
                                         std::to_string(i) + "\n"),
                      1)
                << t << " " << i;
}

}  // namespace
