/*
 * One thread polls a wake pipe, the listener and the clients, and hands each readable client to
 * the derived class's Serve. Other threads steer it with single bytes in the pipe: 's' ends the
 * loop, 'd' goes with a flag that asks for the clients to be closed.
 */
#include "tests/support/modbustcp/LoopbackServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

LoopbackServer::~LoopbackServer() {
    Stop();
}

bool LoopbackServer::Start() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0 || pipe2(wake_, O_CLOEXEC) != 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The zeroed address asks for port 0, so the port the kernel chose has to be read back with
    // getsockname.
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 8) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread(&LoopbackServer::Run, this);
    return true;
}

void LoopbackServer::Stop() {
    if (thread_.joinable()) {
        const char stop = 's';
        [[maybe_unused]] ssize_t n = write(wake_[1], &stop, 1);
        thread_.join();
    }
    for (int fd : clients_) close(fd);
    clients_.clear();
    for (int* fd : {&listener_, &wake_[0], &wake_[1]}) {
        // A derived peer's Stop is followed by the base destructor's; -1 keeps that second run
        // from closing a number already reused.
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

void LoopbackServer::DropConnections() {
    // Set before the byte is written, so the thread it wakes finds the flag.
    dropRequested_.store(true);
    const char drop = 'd';
    [[maybe_unused]] ssize_t n = write(wake_[1], &drop, 1);
}

bool LoopbackServer::Busy() const {
    pollfd listener = {listener_, POLLIN, 0};
    if (poll(&listener, 1, 0) > 0) return true;
    std::lock_guard<std::mutex> guard(clientsLock_);
    for (int fd : clients_) {
        int unread = 0;
        if (ioctl(fd, FIONREAD, &unread) == 0 && unread > 0) return true;
    }
    // Read last: serving_ is raised before bytes are taken, so bytes already gone from a socket
    // are either still being served or done.
    return serving_.load();
}

void LoopbackServer::Run() {
    for (;;) {
        std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        for (int fd : clients_) fds.push_back({fd, POLLIN, 0});
        serving_ = false;
        if (poll(fds.data(), fds.size(), IdleWaitMs()) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        serving_ = true;
        Idle();
        if (fds[0].revents & POLLIN) {
            char command = 0;
            if (read(wake_[0], &command, 1) == 1 && command == 's') return;
            if (dropRequested_.exchange(false)) {
                std::lock_guard<std::mutex> guard(clientsLock_);
                for (int fd : clients_) close(fd);
                clients_.clear();
                dropsDone_.fetch_add(1);
                // fds still lists the descriptors just closed, so it must be rebuilt before
                // serving.
                continue;
            }
        }
        if (fds[1].revents & POLLIN) {
            const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                std::lock_guard<std::mutex> guard(clientsLock_);
                clients_.push_back(fd);
                accepted_.fetch_add(1);
            }
        }
        // Entries 0 and 1 are the pipe and the listener; a client accepted in this pass is first
        // polled in the next.
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            if (!Serve(fds[i].fd)) {
                std::lock_guard<std::mutex> guard(clientsLock_);
                close(fds[i].fd);
                clients_.erase(std::find(clients_.begin(), clients_.end(), fds[i].fd));
            }
        }
    }
}
