/*
 * Hands out block ids and time stamps, from a replaceable function when one is set and from the
 * system otherwise. One lock covers both functions and stays held while they run, so a replacement
 * must not call back into the functions here that take the lock.
 */
#include "project_model/ModelClock.h"

#include <mutex>

#include "tools/tools_src/DateTimeText.h"
#include "tools/tools_src/FileTime.h"

namespace {

std::mutex& SourceLock() {
    static std::mutex lock;
    return lock;
}

std::function<uint32_t()>& IdSource() {
    static std::function<uint32_t()> source;
    return source;
}

std::function<uint64_t()>& Clock() {
    static std::function<uint64_t()> clock;
    return clock;
}

}  // namespace

uint32_t DrawBlockId() {
    std::lock_guard<std::mutex> guard(SourceLock());
    if (IdSource()) return IdSource()();
    return NewUniqueTimeId();
}

void SetBlockIdSource(std::function<uint32_t()> source) {
    std::lock_guard<std::mutex> guard(SourceLock());
    IdSource() = std::move(source);
}

uint64_t ModelNowLocal() {
    std::lock_guard<std::mutex> guard(SourceLock());
    if (Clock()) return Clock()();
    return NowFileTimeLocal();
}

void SetModelClock(std::function<uint64_t()> clock) {
    std::lock_guard<std::mutex> guard(SourceLock());
    Clock() = std::move(clock);
}

uint32_t SecondsSince2000(uint64_t localFileTime) {
    constexpr uint64_t kFileTime2000 = 125911584000000000ull;
    // The subtraction is unsigned, so the time must not lie before 2000. For example,
    // 125911584600000000 is 600000000 units of 100 ns past the constant and gives 60.
    return static_cast<uint32_t>((localFileTime - kFileTime2000) / 10000000ull);
}
