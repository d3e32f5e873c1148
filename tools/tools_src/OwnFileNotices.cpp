#include "tools/tools_src/OwnFileNotices.h"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>

#include "tools/tools_src/MsgBase.h"

namespace {

// Far more than the program's own files: past it a notice still reaches the messages, not the window.
constexpr size_t kMostKept = 256;

std::mutex lock;
std::set<std::string> told;
std::vector<std::string> kept;

}  // namespace

void TellOwnFileNotice(const std::string& text, bool toDailyLog) {
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!told.insert(text).second) return;
        if (kept.size() < kMostKept) kept.push_back(text);
    }
    static MsgBase files("Files");
    ApplicationMsgMgr* messages = CurrentApplicationMsgMgr();
    if (toDailyLog && messages && messages->IsEnabled(kMsgWarning, files.SourceName())) {
        files.PostMsg(kMsgWarning, "%s", text.c_str());
        return;
    }
    // As the programs' message manager writes a warning: the program, the level, the source.
    std::fprintf(stderr, "%s: warning: %s: %s\n", program_invocation_short_name, files.SourceName(),
                 text.c_str());
    std::fflush(stderr);
}

std::vector<std::string> TakeOwnFileNotices() {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<std::string> taken;
    taken.swap(kept);
    return taken;
}
