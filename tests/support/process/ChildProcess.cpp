/*
 * Spawns a program with its output redirected into a pipe, drains the pipe against a deadline and
 * then reaps the process. RunProgram chains the other two functions and kills the child when the
 * deadline passes first. A direct caller of SpawnWithOutput takes over closing the descriptor and
 * waiting for the pid.
 */
#include "tests/support/process/ChildProcess.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

extern char** environ;

namespace testproc {

pid_t SpawnWithOutput(std::vector<std::string> args, bool withErrors, int* out) {
    int pipeFds[2];
    *out = -1;
    if (pipe(pipeFds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    if (withErrors) posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its own writing end, or the pipe would never report its end while this
    // process held it open.
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        return -1;
    }
    *out = pipeFds[0];
    return pid;
}

bool ReadUntilEnd(int out, int timeoutMs, std::string* text) {
    // One deadline covers the whole output: with 10000 ms, a chunk arriving after 4000 leaves 6000
    // for the rest, so steady output cannot extend the time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[1024];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd fd{out, POLLIN, 0};
        if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0) return false;
        const ssize_t n = read(out, buffer, sizeof buffer);
        if (n <= 0) return true;
        text->append(buffer, static_cast<size_t>(n));
    }
}

ProgramRun RunProgram(std::vector<std::string> args, int timeoutMs) {
    ProgramRun run;
    int out = -1;
    const pid_t pid = SpawnWithOutput(args, true, &out);
    if (pid < 0) {
        run.output = "cannot start " + args[0];
        return run;
    }
    if (!ReadUntilEnd(out, timeoutMs, &run.output)) {
        // Killed first, since the blocking waitpid below would otherwise last as long as the
        // program runs.
        kill(pid, SIGKILL);
        run.output += "\n[killed by the watchdog]";
    }
    close(out);
    int status = 0;
    waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace testproc
