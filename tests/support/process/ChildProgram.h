#pragma once
// Child programs for tests: run one to its end under a watchdog, or start one that serves until it is
// stopped (such as the simulator program) and read the line where it says where it serves.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace testproc {

struct ProgramRun {
    int exitCode = -1;  // -1: killed or ended by a signal
    std::string output;
};

// Starts a program (looked up on PATH) with its standard output, and its errors when asked, on a
// pipe; the pid (-1 when it cannot start) and the pipe's reading end in `out`.
pid_t SpawnWithOutput(std::vector<std::string> args, bool withErrors, int* out);

// Reads `out` until it ends or the time is up (false: time up), appending to `text`.
bool ReadUntilEnd(int out, int timeoutMs, std::string* text);

// Runs `args` (args[0] looked up on PATH) to its end, collecting standard output and error; after
// `timeoutMs` the program is killed and the output says so. With `withErrors` false the output holds
// standard output alone (for a tool whose output is parsed: its error lines are no data) and its
// errors go where the test's own go.
ProgramRun RunProgram(std::vector<std::string> args, int timeoutMs = 10000, bool withErrors = true);

// Runs every command of `commands` as RunProgram does, as many at a time as the cores this process may
// use: each run's `timeoutMs` then counts its own start, not the wait behind the others on busy cores.
// The runs in the order of `commands`.
std::vector<ProgramRun> RunProgramsAFewAtATime(const std::vector<std::vector<std::string>>& commands,
                                               int timeoutMs);

// A program that keeps running, with its standard output on a pipe.
struct RunningProgram {
    pid_t pid = -1;
    int out = -1;
    // The first line it printed (a pause of `firstLineMs` in it ends the wait; 5 s unless told).
    std::string firstLine;
};

RunningProgram StartProgram(std::vector<std::string> args, int firstLineMs = 5000);

// Sends SIGTERM and waits up to `ms` for the exit, calling `meanwhile` while it waits. The exit code,
// or -1 when the program did not end in time (it is then killed after `meanwhile` has freed it).
int StopProgram(
    RunningProgram& program, int ms, const std::function<void()>& meanwhile = [] {});

// Stops a running program when the scope ends, also when a failed assertion returns early (a program
// left running would hold the test's output open).
class StopAtScopeEnd {
public:
    explicit StopAtScopeEnd(RunningProgram& program) : program_(program) {}
    ~StopAtScopeEnd() { StopProgram(program_, 5000); }
    StopAtScopeEnd(const StopAtScopeEnd&) = delete;
    StopAtScopeEnd& operator=(const StopAtScopeEnd&) = delete;

private:
    RunningProgram& program_;
};

}  // namespace testproc
