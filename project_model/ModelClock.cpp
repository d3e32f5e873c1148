#include "project_model/ModelClock.h"

#include <chrono>
#include <mutex>

namespace {

std::mutex& SourceLock() {
    static std::mutex lock;
    return lock;
}

std::function<uint32_t()>& Source() {
    static std::function<uint32_t()> source;
    return source;
}

// Seconds since 1601 (low 32 bits); never the same value twice in this process.
uint32_t ClockBlockId() {
    static uint32_t last = 0;
    constexpr int64_t kSeconds1601To1970 = 11644473600;
    int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count() +
        kSeconds1601To1970;
    uint32_t id = static_cast<uint32_t>(now);
    if (id <= last) id = last + 1;
    last = id;
    return id;
}

}  // namespace

uint32_t DrawBlockId() {
    std::lock_guard<std::mutex> guard(SourceLock());
    if (Source()) return Source()();
    return ClockBlockId();
}

void SetBlockIdSource(std::function<uint32_t()> source) {
    std::lock_guard<std::mutex> guard(SourceLock());
    Source() = std::move(source);
}
