#pragma once
// Status records a network controller answers. Their texts and numbers belong to the device: they
// are carried to the caller unread.

#include <cstdint>

#include "network_controller/esp32/Dev32SettingsRecords.h"

// The device sends four 64-bit heap figures; their low halves are kept.
struct HeapStatusRecord {
    uint32_t figures[4] = {};
};

// Wireless or wired network state.
struct NetStatusRecord {
    uint8_t state = 0;
    uint8_t detail[5] = {};
};

// Factory or application state.
struct TextStatusRecord {
    char first[32] = {};
    char second[32] = {};
};

struct CloudStatusRecord {
    char text[32] = {};
    uint8_t value = 0;
};

// Every status part of one reply, in the device's order.
struct AllStatusRecord {
    HeapStatusRecord heap;
    NetStatusRecord wifi;
    NetStatusRecord ethernet;
    TextStatusRecord factory;
    TextStatusRecord application;
    AliveStatusRecord alive;
    CloudStatusRecord cloud;
};
static_assert(sizeof(AllStatusRecord) == 228, "the all-status record keeps its size of 228 bytes");

namespace dev32rec {

inline constexpr uint32_t kHeapStatus = 9001;
inline constexpr uint32_t kAllStatus = 9017;

// Null on success, else why the reply was refused; parts the body is too short for keep their contents.
const char* DecodeHeapStatus(const uint8_t* payload, uint32_t length, HeapStatusRecord* out);
const char* DecodeNetStatus(const uint8_t* payload, uint32_t length, NetStatusRecord* out);
const char* DecodeTextStatus(const uint8_t* payload, uint32_t length, TextStatusRecord* out);
const char* DecodeCloudStatus(const uint8_t* payload, uint32_t length, CloudStatusRecord* out);
const char* DecodeAllStatus(const uint8_t* payload, uint32_t length, AllStatusRecord* out);

}  // namespace dev32rec
