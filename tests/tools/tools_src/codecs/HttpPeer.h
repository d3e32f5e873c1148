#pragma once
// Starts http_fixture.py (python3's http.server) on an ephemeral loopback port and stops it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

class HttpPeer {
public:
    explicit HttpPeer(const char* mode = "1.1") {
        const char* source = std::getenv("TRELVO_SOURCE_DIR");
        const std::string script =
            std::string(source ? source : ".") + "/tests/tools/tools_src/codecs/http_fixture.py";
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            execlp("python3", "python3", script.c_str(), mode, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        FILE* out = fdopen(fds[0], "r");
        unsigned port = 0;
        if (out && std::fscanf(out, "%u", &port) == 1) port_ = static_cast<uint16_t>(port);
        if (out) std::fclose(out);
    }
    ~HttpPeer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    HttpPeer(const HttpPeer&) = delete;
    HttpPeer& operator=(const HttpPeer&) = delete;

    uint16_t Port() const { return port_; }

private:
    pid_t pid_ = -1;
    uint16_t port_ = 0;
};
