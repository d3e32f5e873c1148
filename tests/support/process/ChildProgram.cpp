/*
 * Runs programs in two ways on top of one spawn helper. RunProgram, alone or in a batch, reads a
 * child's pipe until it ends or time is up, then reaps the child. StartProgram returns after the
 * first line and leaves the process and its pipe open in a RunningProgram, which StopProgram must
 * later close and reap.
 */
#include "tests/support/process/ChildProgram.h"

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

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
    // posix_spawnp takes mutable pointers ended by a null one; these point into `args`, which is
    // held by value and outlives the call.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        return -1;
    }
    *out = pipeFds[0];
    return pid;
}

bool ReadUntilEnd(int out, int timeoutMs, std::string* text) {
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

ProgramRun RunProgram(std::vector<std::string> args, int timeoutMs, bool withErrors) {
    ProgramRun run;
    int out = -1;
    const pid_t pid = SpawnWithOutput(args, withErrors, &out);
    if (pid < 0) {
        run.output = "cannot start " + args[0];
        return run;
    }
    if (!ReadUntilEnd(out, timeoutMs, &run.output)) {
        kill(pid, SIGKILL);
        run.output += "\n[killed by the watchdog]";
    }
    close(out);
    int status = 0;
    waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

RunningProgram StartProgram(std::vector<std::string> args, int firstLineMs) {
    RunningProgram program;
    program.pid = SpawnWithOutput(std::move(args), false, &program.out);
    char c = 0;
    pollfd fd{program.out, POLLIN, 0};
    // One byte per read, so whatever follows the newline stays in the pipe for later readers. The
    // newline itself is not stored, and an end of output before it leaves a partial line. After a
    // failed spawn the pid is -1 and nothing is polled.
    while (program.pid > 0 && poll(&fd, 1, firstLineMs) > 0 && read(program.out, &c, 1) == 1 && c != '\n')
        program.firstLine += c;
    return program;
}

int StopProgram(RunningProgram& program, int ms, const std::function<void()>& meanwhile) {
    // A second stop ends here: the first one sets the pid to -1, so a scope guard running
    // afterwards neither signals nor closes again.
    if (program.pid <= 0) return -1;
    kill(program.pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int status = 0;
    bool ended = false;
    while (!(ended = waitpid(program.pid, &status, WNOHANG) == program.pid) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!ended) {
        // Up to 100 rounds of 10 ms, about a second, in which `meanwhile` can release a stuck
        // child. An exit in this phase still gives -1, since `ended` stays false.
        for (int i = 0; i < 100 && waitpid(program.pid, &status, WNOHANG) != program.pid; ++i) {
            meanwhile();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(program.pid, SIGKILL);
        waitpid(program.pid, &status, 0);
    }
    close(program.out);
    program.pid = -1;
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// The cores this process may run on (its affinity, as taskset sets it), at least one.
size_t CoresToRunOn() {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (sched_getaffinity(0, sizeof(cores), &cores) != 0) return 1;
    return static_cast<size_t>(std::max(1, CPU_COUNT(&cores)));
}

}  // namespace

std::vector<ProgramRun> RunProgramsAFewAtATime(const std::vector<std::vector<std::string>>& commands,
                                               int timeoutMs) {
    std::vector<ProgramRun> runs(commands.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> runners;
    // With 4 cores and 10 commands, 4 threads start; with no commands none does and the result is
    // empty.
    const size_t atOnce = std::min(CoresToRunOn(), commands.size());
    for (size_t r = 0; r < atOnce; ++r) {
        runners.emplace_back([&] {
            // fetch_add gives each index to one thread and `runs` keeps its size, so the results
            // are written without a lock. A thread that finishes early simply takes the next
            // command.
            for (size_t i = next.fetch_add(1); i < commands.size(); i = next.fetch_add(1))
                runs[i] = RunProgram(commands[i], timeoutMs);
        });
    }
    for (std::thread& runner : runners) runner.join();
    return runs;
}

}  // namespace testproc
