#pragma once
// Copies the record a Get command stored in the interface before another command (of another
// thread) can replace it.

#include <mutex>

#include "network_controller/esp32/Dev32IntfImpl.h"

template <typename Record>
bool CopyReplyRecord(Dev32IntfImpl& intf, const Record* (Dev32IntfImpl::*get)(const char**), Record* out) {
    const char* err = nullptr;
    std::lock_guard<std::recursive_mutex> hold(intf.CommandLock());
    const Record* record = (intf.*get)(&err);
    if (record) *out = *record;
    return record != nullptr;
}
