#pragma once
// MsgBase: gives an object a source name and posts its diagnostic records (created, destroyed,
// information, warnings, errors) to the application message manager.

#include <cstdarg>
#include <cstdint>

#include "tools/tools_src/MsgRecord.h"

// The number that stands for "no number" in a source name.
constexpr uint32_t kNoMsgNumber = 0xFFFFFFFFu;

class MsgBase {
public:
    // Source = name, with the number in decimal appended unless it is kNoMsgNumber; at most 31 characters.
    explicit MsgBase(const char* name, uint32_t number = kNoMsgNumber);
    virtual ~MsgBase();
    MsgBase(const MsgBase&) = delete;
    MsgBase& operator=(const MsgBase&) = delete;

    // Posts a formatted record when the manager wants the category; returns 1.
    int PostMsg(uint32_t category, const char* format, ...) __attribute__((format(printf, 3, 4)));
    int PostMsgV(uint32_t category, const char* format, va_list arguments);
    int PostRInfo(const char* format, ...) __attribute__((format(printf, 2, 3)));

    const char* SourceName() const { return record_.source; }
    // The record of the object's creation (posts build records of their own).
    const MsgRecord& LastRecord() const { return record_; }

private:
    void PostLifecycle(uint32_t category);
    MsgRecord record_;
};
