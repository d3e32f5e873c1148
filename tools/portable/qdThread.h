#pragma once
// qdThread: a thread that calls its owner's step in a loop, waiting the period (or until a stop
// is requested) before each step. Stop asks through a request/acknowledge handshake and waits up
// to 5000 ms for the thread to answer.

#include <cstdint>

class qdThreadParent {
public:
    virtual ~qdThreadParent() = default;
    // One pass of the owner's work; false ends the thread.
    virtual bool ThreadStep() = 0;
};

class qdThread {
public:
    virtual ~qdThread() = default;
    virtual bool Start(qdThreadParent* parent, uint32_t periodMs) = 0;
    virtual void Stop() = 0;
    virtual bool IsRunning() const = 0;
    virtual const char* Name() const = 0;
};

// A thread named "<name>:TH" (the name cut to 31 characters), not started.
qdThread* CreateqdThread(const char* name);
