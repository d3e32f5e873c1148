#pragma once
// AppFileLogger: a log that writes its lines to one text file per day,
// "<exe dir>LOGS/<exe name>_<logger name>_<yyyymmdd>_<n>.txt", taking the first n (from 0) whose
// file does not exist yet (999 when 0..998 all exist). No file is made before the first line.
// A failure (folder or file cannot be made, a write fails) prints the system's error text once on
// the console and turns the logger off for good; callers never see it.

#include <cstdint>

#include "tools/tools_src/AppMsgLog.h"

class AppFileLogger : public AppMsgLog {
public:
    ~AppFileLogger() override = default;
    void Write(const char* text) override { WriteLine(5, text); }

    virtual bool IsOpen() const = 0;
    virtual bool HasFailed() const = 0;
    // The file being written ("" before the first line).
    virtual const char* Path() const = 0;
    virtual const char* Directory() const = 0;
};

// Null only when memory runs out.
AppFileLogger* CreateAppFileLogger(const char* name);
