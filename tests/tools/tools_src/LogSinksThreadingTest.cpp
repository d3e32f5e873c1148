/*
 * Several threads write through one shared file logger, then through ConsolePrint, and the
 * collected output is checked line by line. Both tests join their threads before they read
 * anything back, so the counts are final. The file test counts whole lines and headers; the
 * console test also records who said what, so a repeated message fails.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/tools_src/AppFileLogger.h"
#include "tools/tools_src/ConsoleMsgs.h"

namespace {

namespace fs = std::filesystem;

// The process-wide log is written by several run-time threads at once: every line stays whole.
TEST(LogSinksShared, FileLoggerSharedByThreadsKeepsEveryLineWhole) {
    const fs::path home = fs::temp_directory_path() / ("trelvo_shared_log_" + std::to_string(getpid()));
    fs::remove_all(home);
    fs::create_directories(home);
    setenv("TRELVO_HOME", home.c_str(), 1);
    std::unique_ptr<AppFileLogger> logger(CreateAppFileLogger("shared"));
    // Installed before the first thread starts and removed after the last has joined, because the
    // threads fetch the pointer again for each line and use it without a null check.
    SetApplicationMsgLog(logger.get());

    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                ApplicationMsgLog()->Printf(5, "Scan", "thread %d line %d end", t, i);
        });
    }
    for (std::thread& writer : writers) writer.join();
    SetApplicationMsgLog(nullptr);
    // The path is copied while the logger still exists; the logger is then destroyed before the
    // file is read.
    const std::string path = logger->Path();
    logger.reset();

    std::ifstream in(path, std::ios::binary);
    std::string line;
    int lines = 0;
    int headers = 0;
    while (std::getline(in, line)) {
        ASSERT_FALSE(line.empty());
        // getline takes off only the \n, so the \r of the CR LF ending must still be there, and
        // the end marker below is searched together with it.
        EXPECT_EQ(line.back(), '\r');
        if (line.find(":I:Scan thread ") != std::string::npos) {
            EXPECT_NE(line.find(" end\r"), std::string::npos) << line;
            ++lines;
        } else {
            ++headers;
        }
    }
    EXPECT_EQ(lines, kThreads * kLines);
    // Whatever lacks the message text counts as a header, so a fragment of a torn line would push
    // this above one.
    EXPECT_EQ(headers, 1);
    unsetenv("TRELVO_HOME");
    fs::remove_all(home);
}

TEST(LogSinksShared, ConsolePrintFromSeveralThreads) {
    ::testing::internal::CaptureStdout();
    std::vector<std::thread> printers;
    for (int t = 0; t < 4; ++t) {
        printers.emplace_back([t] {
            for (int i = 0; i < 50; ++i) ConsolePrint(kConsoleInfo, "printer %d says %d", t, i);
        });
    }
    for (std::thread& printer : printers) printer.join();
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Every line whole, with its own prefix and one message, and every message once.
    const std::regex whole(R"(^ I [AP]M \d\d:\d\d:\d\d\.\d\d\d\(App\) printer (\d) says (\d+)$)");
    // Four printers with 50 numbers each give 200 different pairs; emplace reports false when a
    // pair comes twice.
    std::set<std::pair<int, int>> seen;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, whole)) << "a torn line: " << line;
        EXPECT_TRUE(seen.emplace(std::stoi(m[1]), std::stoi(m[2])).second) << line;
    }
    EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
