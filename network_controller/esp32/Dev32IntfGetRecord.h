/*
 * Turns a data reply into a decoded record: GetStored sends an empty request through
 * RequestRecord, whose decoder reads the shared receive frame and returns null or its reason for
 * refusing.
 */
#pragma once
// The record-reading helpers of the command interface, shared by its command files.

#include "network_controller/esp32/Dev32Commands.h"
#include "network_controller/esp32/Dev32IntfImpl.h"

template <typename Decode>
bool Dev32IntfImpl::RequestRecord(uint32_t cmd, const std::vector<uint8_t>& request, uint32_t timeoutMs,
                                  Decode decode, const char** err) {
    // Held until decoding is done, since another thread's command would overwrite receiveFrame_.
    // Command takes the same lock again, hence a recursive one.
    std::lock_guard<std::recursive_mutex> hold(commandLock_);
    if (!SendCmdPayloadGetReply(cmd, request.data(), static_cast<uint32_t>(request.size()), timeoutMs, err))
        return false;
    if (const char* refused = decode(receiveFrame_.Payload(), receiveFrame_.PayloadLength())) {
        // Command already pointed *err at the error text, so setting the text is enough.
        SetError("%s:%s", Dev32CmdName(cmd), refused);
        return false;
    }
    return true;
}

template <typename Record>
const Record* Dev32IntfImpl::GetStored(uint32_t cmd, const char* (*decode)(const uint8_t*, uint32_t, Record*),
                                       Record* store, const char** err) {
    const bool ok = RequestRecord(
        cmd, {}, 2000, [decode, store](const uint8_t* p, uint32_t n) { return decode(p, n, store); }, err);
    return ok ? store : nullptr;
}
