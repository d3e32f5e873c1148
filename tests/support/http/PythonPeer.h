#pragma once
// Starts a python3 peer script of the tests that prints its loopback port on its first line, and
// stops it again. Scripts are named from the source tree (TRELVO_SOURCE_DIR).

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

class PythonPeer {
public:
    // `script` relative to the source tree; `args` follow it on the command line.
    PythonPeer(const std::string& script, const std::vector<std::string>& args) {
        const char* source = std::getenv("TRELVO_SOURCE_DIR");
        std::vector<std::string> words = {"python3", std::string(source ? source : ".") + "/" + script};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            execvp("python3", argv.data());
            _exit(127);
        }
        close(fds[1]);
        FILE* out = fdopen(fds[0], "r");
        unsigned port = 0;
        if (out && std::fscanf(out, "%u", &port) == 1) port_ = static_cast<uint16_t>(port);
        if (out) std::fclose(out);
    }
    ~PythonPeer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    PythonPeer(const PythonPeer&) = delete;
    PythonPeer& operator=(const PythonPeer&) = delete;

    // 0 when the script did not start.
    uint16_t Port() const { return port_; }

private:
    pid_t pid_ = -1;
    uint16_t port_ = 0;
};
