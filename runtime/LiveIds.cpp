/*
 * Hands out numeric ids for objects from one process-wide table, whose lock is held during each
 * change.
 */
#include "runtime/LiveIds.h"

#include <mutex>
#include <unordered_map>

namespace {

struct LiveIdTable {
    std::mutex lock;
    std::unordered_map<uint32_t, const void*> objects;
    uint32_t next = 1;
};

LiveIdTable& Table() {
    // Built on first use, so an object constructed during static initialisation can already
    // register.
    static LiveIdTable table;
    return table;
}

}  // namespace

uint32_t RegisterLiveId(const void* object) {
    LiveIdTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    uint32_t id = t.next++;
    if (t.next == 0) t.next = 1;  // after four billion objects: wrap, skipping 0
    t.objects[id] = object;
    return id;
}

void ReleaseLiveId(uint32_t id) {
    LiveIdTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    t.objects.erase(id);
}
