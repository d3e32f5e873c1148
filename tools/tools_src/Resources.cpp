/*
 * Keeps a process-wide table of embedded byte blocks, keyed by id and type, under one mutex. Only
 * pointers are stored and handed out, and callers use them after the lock is released, so the
 * bytes must outlive every use.
 */
#include "tools/tools_src/Resources.h"

#include <map>
#include <mutex>
#include <utility>

namespace {

struct ResourceBytes {
    const void* data;
    uint32_t size;
};

struct ResourceTable {
    std::mutex lock;
    std::map<std::pair<uint16_t, int32_t>, ResourceBytes> entries;
};

// Built on first use, so registrations from other static initialisers always find it.
ResourceTable& Table() {
    static ResourceTable table;
    return table;
}

}  // namespace

void RegisterResource(uint16_t id, int32_t type, const void* data, uint32_t size) {
    ResourceTable& table = Table();
    std::lock_guard<std::mutex> hold(table.lock);
    table.entries[{id, type}] = ResourceBytes{data, size};
}

// A missing entry and an empty one give different error texts. On failure data and size are left
// untouched, and any of the three output pointers may be null.
bool LoadResourceData(uint16_t id, int32_t type, const void** data, uint32_t* size, const char** err) {
    ResourceTable& table = Table();
    std::lock_guard<std::mutex> hold(table.lock);
    const auto found = table.entries.find({id, type});
    if (found == table.entries.end()) {
        if (err) *err = "FindResource Error";
        return false;
    }
    if (!found->second.data || found->second.size == 0) {
        if (err) *err = "SizeofResource Error";
        return false;
    }
    if (data) *data = found->second.data;
    if (size) *size = found->second.size;
    return true;
}
