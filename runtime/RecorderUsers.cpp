#include "runtime/RecorderUsers.h"

#include <mutex>
#include <set>

#include "history/HistRecorderRT.h"

namespace {

// Held while the recorder is switched, so that one user's stop cannot overtake another's start.
// Taken under the configuration lock and before the recorder's own lock; nothing else inside.
std::mutex& UsersLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}

std::set<const void*>& Users() {
    static std::set<const void*>* users = new std::set<const void*>;
    return *users;
}

}  // namespace

bool RecorderStartFor(const void* user, uint32_t periodSeconds, uint8_t flag) {
    std::lock_guard<std::mutex> guard(UsersLock());
    RefHolder<HistRecorderRT> recorder = ProcessHistRecorder();
    if (!recorder || !recorder->Start(periodSeconds, flag)) {
        Users().erase(user);
        return false;
    }
    Users().insert(user);
    return true;
}

void RecorderStopFor(const void* user) {
    std::lock_guard<std::mutex> guard(UsersLock());
    const bool wasUser = Users().erase(user) > 0;
    if (!wasUser || !Users().empty()) return;
    RefHolder<HistRecorderRT> recorder = ProcessHistRecorder();
    if (recorder) recorder->Stop();
}

int32_t RecorderUserCount() {
    std::lock_guard<std::mutex> guard(UsersLock());
    return static_cast<int32_t>(Users().size());
}

bool RecorderRunning() {
    RefHolder<HistRecorderRT> recorder = ProcessHistRecorder();
    return recorder && recorder->IsRecording();
}
