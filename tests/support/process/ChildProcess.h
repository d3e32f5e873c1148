#pragma once
// Programs that tests start as separate processes, with their output on a pipe.

#include <sys/types.h>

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

// Runs a program with a watchdog, collecting standard output and error.
ProgramRun RunProgram(std::vector<std::string> args, int timeoutMs = 10000);

}  // namespace testproc
