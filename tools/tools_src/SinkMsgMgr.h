#pragma once
// The message manager a program installs at start-up: warnings and errors go to a stream (standard
// error) and to a log, one line each; lower categories are not wanted, so they cost no formatting.
// A line that repeats (a device that stays silent fails in every cycle) is written once a minute at
// most, with the number of repeats it stands for.

#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "tools/tools_src/AppMsgLog.h"
#include "tools/tools_src/MsgRecord.h"

class SinkMsgMgr : public ApplicationMsgMgr {
public:
    // `stream` and `log` may be null; the manager writes to those that are not. Lines on the stream
    // start with `program`.
    SinkMsgMgr(const char* program, FILE* stream, AppMsgLog* log);

    bool IsEnabled(uint32_t category, const char* source) override;
    void Post(const MsgRecord* record) override;

private:
    struct Seen {
        uint64_t writtenMs = 0;
        uint32_t repeats = 0;
    };
    // Under the lock: false when the line was written less than a minute ago (counted instead);
    // *repeats gets the repeats the line now written stands for.
    bool Due(const std::string& key, uint32_t* repeats);

    std::mutex lock_;
    const char* program_;
    FILE* stream_;
    AppMsgLog* log_;
    std::map<std::string, Seen> seen_;
};

// Installs a manager for the span of a scope and puts the previous one back.
class ScopedAppMsgMgr {
public:
    explicit ScopedAppMsgMgr(ApplicationMsgMgr* manager) : previous_(SetApplicationMsgMgr(manager)) {}
    ~ScopedAppMsgMgr() { SetApplicationMsgMgr(previous_); }
    ScopedAppMsgMgr(const ScopedAppMsgMgr&) = delete;
    ScopedAppMsgMgr& operator=(const ScopedAppMsgMgr&) = delete;

private:
    ApplicationMsgMgr* previous_;
};
