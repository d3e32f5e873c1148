#pragma once
// A TCP server on 127.0.0.1 and a port of the system's choice, serving its connections one request at a
// time on a thread of its own. The peers below say what a request is and how it is answered.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class LoopbackServer {
public:
    LoopbackServer() = default;
    virtual ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Listens and starts serving; false when no socket could be made.
    bool Start();
    // Ends the thread and closes every connection. A derived peer calls it first in its destructor.
    void Stop();
    uint16_t Port() const { return port_; }
    // Connections accepted so far.
    int Accepted() const { return accepted_.load(); }
    // Closes every open connection (as a gateway that drops its clients), on the serving thread.
    void DropConnections();
    // True while a client's bytes wait to be served, a connection waits to be accepted, or the serving
    // thread serves: a test that moves a clock the server reads waits for it to be false first, so that
    // what a client sent is served at the time it was sent.
    bool Busy() const;
    // How many times the serving thread has closed the connections so asked: a test that must know the
    // close happened waits for it to grow.
    int DropsDone() const { return dropsDone_.load(); }

protected:
    // Serves what is readable on `fd`; false closes the connection.
    virtual bool Serve(int fd) = 0;
    // How long the serving thread may wait for input before it calls Idle; -1: as long as it takes.
    virtual int IdleWaitMs() { return -1; }
    // Called on the serving thread after each wait, before what is readable is served.
    virtual void Idle() {}

private:
    void Run();

    int listener_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<int> accepted_{0};
    std::atomic<bool> dropRequested_{false};
    std::atomic<int> dropsDone_{0};
    std::atomic<bool> serving_{false};
    mutable std::mutex clientsLock_;  // changes of clients_, for Busy; the serving thread reads it freely
    std::vector<int> clients_;
};
