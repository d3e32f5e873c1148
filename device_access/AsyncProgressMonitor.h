#pragma once
// The progress callbacks of a long device job (program upload, firmware flash). The application's
// progress dialog implements them; the run-time's background jobs report through them, from any thread.
// A comm port calls them on its scanner thread once it holds none of its locks; an implementation
// should only note the report or post it to its own thread, since the scanner waits for it.

#include <cstdint>

class AsyncProgressMonitor {
public:
    virtual ~AsyncProgressMonitor() = default;
    virtual void Progress(int32_t done, int32_t total) = 0;
    virtual void Error(const char* text, int32_t done, int32_t total) = 0;
    virtual void Done() = 0;
    // A passing remark during the job (a retry), not an end.
    virtual void Note(const char*, int32_t, int32_t) {}
    virtual void Reserved() {}
};
