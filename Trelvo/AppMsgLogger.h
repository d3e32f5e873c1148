#pragma once
// Where jobs write their result lines: the main dialog's log pane and the daily log file.

#include <cstdint>

class AppMsgLogger {
public:
    virtual ~AppMsgLogger() = default;
    // Level 0 for errors, 5 for information. Texts from devices, files and transports go in as
    // arguments of "%s", never as the format.
    virtual void LogMsg(int32_t level, const char* format, ...) __attribute__((format(printf, 3, 4))) = 0;
};
