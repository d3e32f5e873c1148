#pragma once
// AppFileLogger: a log that writes its lines to one text file per day,
// "<exe dir>LOGS/<exe name>_<logger name>_<yyyymmdd>_<n>.txt", taking the first n (from 0) whose
// file does not exist yet (999 when 0..998 all exist). No file is made before the first line.
// Callers never see a failure. A file name that does not fit, a LOGS folder of another user (or
// their link), or what another user left where the last file of the day would go (a link, a FIFO,
// a file the writers' rule refuses: WriteRefusal) is told once as a notice of the program's own files
// (TellOwnFileNotice: standard error and the window's log pane) and turns the logger off for good. An
// existing LOGS folder that others may write loses their write access (CreateOwnFolder). A folder or file
// that cannot be made now, or a write that fails (a full disk), prints it on standard error, and its line and
// the lines after it are lost until a later line can be written (the folder and file are tried again at each
// line); that line is preceded in the file by the number of lines lost, which is also printed.

#include <cstdint>

#include "tools/tools_src/AppMsgLog.h"

class AppFileLogger : public AppMsgLog {
public:
    ~AppFileLogger() override = default;
    void Write(const char* text) override { WriteLine(5, text); }

    virtual bool IsOpen() const = 0;
    // True once the logger turned off (its file cannot be made).
    virtual bool HasFailed() const = 0;
    // The file being written ("" before the first line).
    virtual const char* Path() const = 0;
    virtual const char* Directory() const = 0;
};

// Null only when memory runs out.
AppFileLogger* CreateAppFileLogger(const char* name);
