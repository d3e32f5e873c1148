#pragma once
// Keys of the maps in which a device collects the remote targets of its blocks.

#include <cstdint>
#include <cstring>
#include <set>

// A block of a device on a named comm channel.
struct RemoteDeviceKey {
    int32_t device = 0;
    char comm[256] = {};
    char block[256] = {};
};

// A direct Modbus read.
struct RemoteDirectKey {
    int32_t device = 0;
    int32_t function = 0;
    int32_t mbRegister = 0;
    int32_t formatIndex = 0;
    char comm[256] = {};
};

// A block of the controller's own device on "InternalComm"; `function` holds the internal reference and
// takes no part in the order.
struct RemoteInternalKey {
    int32_t device = 0;
    char comm[256] = {};
    char block[256] = {};
    uint16_t function = 0;
};

struct RemoteDeviceKeyLess {
    template <typename K>
    bool operator()(const K& a, const K& b) const {
        if (a.device != b.device) return a.device < b.device;
        int c = std::strcmp(a.comm, b.comm);  // strcmp compares as unsigned characters
        if (c != 0) return c < 0;
        return std::strcmp(a.block, b.block) < 0;
    }
};

struct RemoteDirectKeyLess {
    bool operator()(const RemoteDirectKey& a, const RemoteDirectKey& b) const {
        if (a.device != b.device) return a.device < b.device;
        if (a.function != b.function) return a.function < b.function;
        return a.mbRegister < b.mbRegister;
    }
};

// Each map keeps the first entry of a key; a later equal key is not stored.
using RemoteDeviceMap = std::set<RemoteDeviceKey, RemoteDeviceKeyLess>;
using RemoteDirectMap = std::set<RemoteDirectKey, RemoteDirectKeyLess>;
using RemoteInternalMap = std::set<RemoteInternalKey, RemoteDeviceKeyLess>;
