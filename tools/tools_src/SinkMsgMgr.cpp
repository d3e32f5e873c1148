#include "tools/tools_src/SinkMsgMgr.h"

#include <cstring>

#include "tools/tools_src/Clock.h"
#include "tools/tools_src/PeerText.h"

namespace {

constexpr uint64_t kRepeatQuietMs = 60000;
// Distinct lines remembered; past that the memory starts again (a line may then come early).
constexpr size_t kSeenLimit = 512;

}  // namespace

SinkMsgMgr::SinkMsgMgr(const char* program, FILE* stream, AppMsgLog* log)
    : program_(program), stream_(stream), log_(log) {}

bool SinkMsgMgr::IsEnabled(uint32_t category, const char*) {
    return category >= kMsgWarning && category <= kMsgError;
}

bool SinkMsgMgr::Due(const std::string& key, uint32_t* repeats) {
    const uint64_t now = ActiveClock().SteadyMs();
    if (seen_.size() >= kSeenLimit && seen_.find(key) == seen_.end()) seen_.clear();
    auto [it, fresh] = seen_.try_emplace(key);
    Seen& seen = it->second;
    if (!fresh && now - seen.writtenMs < kRepeatQuietMs) {
        ++seen.repeats;
        return false;
    }
    *repeats = seen.repeats;
    seen.repeats = 0;
    seen.writtenMs = now;
    return true;
}

void SinkMsgMgr::Post(const MsgRecord* record) {
    if (!IsEnabled(record->type, record->source)) return;
    const bool error = record->type == kMsgError;
    // The record's texts are fixed fields: taken only up to their size.
    const std::string source(record->source, strnlen(record->source, sizeof record->source));
    const std::string text(record->text, strnlen(record->text, sizeof record->text));
    std::lock_guard<std::mutex> hold(lock_);
    uint32_t repeats = 0;
    if (!Due(source + '\n' + text, &repeats)) return;
    char more[64] = "";
    if (repeats > 0) std::snprintf(more, sizeof more, " (and %u times more in the last minute)", repeats);
    if (stream_) {
        // A text names what it is about (a device or block name from a project file, a peer's answer):
        // one line on a terminal too, as in the log file.
        const std::string line = LineText(std::string(program_) + ": " + (error ? "error" : "warning") +
                                          ": " + source + ": " + text + more);
        std::fprintf(stream_, "%s\n", line.c_str());
        std::fflush(stream_);
    }
    if (log_) log_->Printf(error ? 0 : 2, source.c_str(), "%s%s", text.c_str(), more);
}
