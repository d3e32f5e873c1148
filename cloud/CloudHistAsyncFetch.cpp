/*
 * Runs cloud history downloads on one thread per object. InitiateHistDataFetch puts a numbered
 * request into the shared FetchState, FetchLoop copies it, fetches with the lock released and
 * stores the result, and GetHistData waits for that and hands the blob over. The object and its
 * thread each hold a share of the state, so the destructor can leave a slow thread behind. A
 * global count of running threads lets a caller wait for those too.
 */
#include "cloud/CloudHistAsyncFetch.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "cloud/CloudHistDataClient.h"
#include "history/HistTypes.h"
#include "tools/tools_src/Clock.h"
#include "tools/tools_src/MsgBase.h"
#include "tools/tools_src/TextBasics.h"

namespace {

// Category of the fetch's progress texts.
constexpr uint32_t kInfo = 8;
constexpr uint32_t kError = 12;

// Everything the fetch thread uses. The thread shares it, so a thread that outlives its 5000 ms at
// the end still finds it (it is never ended by force).
struct FetchState {
    FetchState(const char* account, const char* name, const char* server)
        : client(CreateCloudHistDataClient(server)) {
        CopyText(accountName, account ? account : "");
        CopyText(cloudHistName, name ? name : "");
    }

    // Has a lock of its own, so it can be called with or without state->lock held. Where both are
    // held, state->lock is taken first; keep that order.
    void Post(const char* text, uint32_t category = kInfo) {
        std::lock_guard<std::mutex> guard(postLock);
        messages.PostMsg(category, "%s", text);
    }

    std::mutex lock;  // the request, its number, the pending/done states and the result
    std::condition_variable changed;
    PointAddress address;
    uint64_t from = 0;
    uint64_t to = 0;
    uint32_t interval = 0;
    std::unique_ptr<NameList> points;
    // Raised by each request. The thread compares it with the number it copied to tell whether its
    // result is still wanted.
    uint64_t requestNumber = 0;
    // Stays true while the fetch runs and is cleared only when the result belongs to the newest
    // request.
    bool requested = false;
    // Starts true, so that GetHistData returns null at once when nothing was asked instead of
    // waiting out its minute.
    bool done = true;
    bool stop = false;
    // Set as the thread leaves its loop. The destructor waits for this because a join has no time
    // limit.
    bool ended = false;
    std::unique_ptr<Blob> result;

    // Used by the fetch thread only.
    std::unique_ptr<CloudHistDataClientIntf> client;
    char accountName[256] = {};
    char cloudHistName[256] = {};

    std::mutex postLock;
    MsgBase messages{"CloudHistAsyncFetch"};
};

// Threads that have not ended yet, counted until they have let go of their state.
std::mutex gThreadsLock;
std::condition_variable gThreadsChanged;
int gThreads = 0;

void ThreadStarted() {
    std::lock_guard<std::mutex> lock(gThreadsLock);
    ++gThreads;
}

void ThreadEnded() {
    std::lock_guard<std::mutex> lock(gThreadsLock);
    --gThreads;
    gThreadsChanged.notify_all();
}

void FetchLoop(const std::shared_ptr<FetchState>& state) {
    for (;;) {
        std::unique_lock<std::mutex> lock(state->lock);
        state->changed.wait(lock, [&] { return state->stop || state->requested; });
        // Leaving the loop destroys `lock`, so the mutex can be taken again after it.
        if (state->stop) break;
        state->Post("DataFetch");
        DeviceCord cord;
        CopyText(cord.controller, state->address.controllerName);
        CopyText(cord.comm, state->address.commName);
        FormatText(cord.device, sizeof cord.device, "%d", state->address.deviceAddress);
        const uint64_t from = state->from;
        const uint64_t to = state->to;
        const uint32_t interval = state->interval;
        // A copy of its own, because a new request may replace state->points during the fetch.
        std::unique_ptr<NameList> points(state->points ? CreateNameListBlob(state->points.get()) : nullptr);
        const uint64_t number = state->requestNumber;
        // The server call runs unlocked, so a new request or the destructor need not wait for it.
        lock.unlock();

        state->Post("GetHistData");
        Blob* fetched = nullptr;
        const StatusText answer = state->client->GetHistData(state->accountName, state->cloudHistName, cord,
                                                             from, to, interval, points.get(), &fetched);
        std::unique_ptr<Blob> history(answer.code == 0 ? fetched : nullptr);
        // A failed call may still have set a blob; it is freed here and the result becomes null.
        // The request counts as done all the same, so a waiter gets null rather than a time-out.
        if (answer.code != 0) delete fetched;
        state->Post("GetHistData -Done");

        lock.lock();
        // A result never handed out is replaced; a request that came meanwhile makes this one stale.
        state->result = std::move(history);
        // If request 2 arrives while 1 is being fetched, 1 differs from 2: the blob is dropped,
        // `requested` stays true and the next wait passes at once. `done` stays false, so
        // GetHistData goes on waiting for request 2.
        if (number == state->requestNumber) {
            state->requested = false;
            state->done = true;
            state->changed.notify_all();
        } else {
            state->result.reset();
        }
    }
    std::lock_guard<std::mutex> lock(state->lock);
    state->ended = true;
    state->changed.notify_all();
}

class CloudHistAsyncFetchImpl : public CloudHistAsyncFetch {
public:
    CloudHistAsyncFetchImpl(const char* account, const char* name, const char* server)
        : state_(std::make_shared<FetchState>(account, name, server)) {
        std::shared_ptr<FetchState> state = state_;
        // Counted before the thread exists, so a wait begun right after construction already
        // includes it.
        ThreadStarted();
        thread_ = std::thread([state]() mutable {
            FetchLoop(state);
            // The share goes before the count drops, so a count of zero means that no fetch thread
            // still holds a state. The lambda is mutable for this reset.
            state.reset();
            ThreadEnded();
        });
    }

    ~CloudHistAsyncFetchImpl() override {
        std::unique_lock<std::mutex> lock(state_->lock);
        state_->stop = true;
        state_->changed.notify_all();
        const bool ended = state_->changed.wait_for(
            lock, std::chrono::milliseconds(kCloudHistFetchStopWaitMs), [&] { return state_->ended; });
        lock.unlock();
        if (ended) {
            // Only the release of the share and the count are left to the thread, so this join is
            // short. A std::thread destroyed neither joined nor detached would end the program.
            thread_.join();
        } else {
            // A request still waits for the server: the thread ends when it returns, with its own share.
            state_->Post("The cloud history fetch did not end within 5000 ms; it ends on its own", kError);
            thread_.detach();
        }
    }

    void InitiateHistDataFetch(PointAddress address, uint64_t from, uint64_t to, uint32_t interval,
                               const NameList* points) override {
        state_->Post("InitiateHistDataFetch");
        // Copied before the lock is taken, to keep the locked part short.
        std::unique_ptr<NameList> copy(points ? CreateNameListBlob(points) : nullptr);
        std::lock_guard<std::mutex> lock(state_->lock);
        state_->Post("InitiateHistDataFetchLK");
        state_->address = address;
        state_->from = from;
        state_->to = to;
        state_->interval = interval;
        state_->points = std::move(copy);
        state_->requestNumber += 1;
        // From here GetHistData waits for this request; an earlier result not yet collected can no
        // longer be handed out.
        state_->done = false;
        state_->requested = true;
        state_->changed.notify_all();
    }

    Blob* GetHistData() override {
        state_->Post("GetHistData");
        std::unique_lock<std::mutex> lock(state_->lock);
        // On the active clock, so that a test can let the minute pass.
        if (!ActiveClock().WaitFor(lock, state_->changed, kCloudHistResultWaitMs,
                                   [&] { return state_->done; })) {
            // The request is not given up: the thread goes on, and a later call can still collect
            // the result.
            state_->Post("GetHistData -EVENT_WAIT_TIMEOUT");
            return nullptr;
        }
        state_->Post("GetHistData -Done");
        // Leaves null behind while `done` stays true, so a second call returns null without
        // waiting.
        return state_->result.release();
    }

    void CancelHistDataFetch() override { state_->Post("CancelHistDataFetch"); }

private:
    std::shared_ptr<FetchState> state_;
    std::thread thread_;
};

}  // namespace

bool WaitForCloudHistFetchThreads(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(gThreadsLock);
    return gThreadsChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [] { return gThreads == 0; });
}

CloudHistAsyncFetch* CreateCloudHistAsyncFetch(const char* accountName, const char* cloudHistName,
                                               const char* server) {
    // The caller owns the object. Deleting it can block for up to 5000 ms while a fetch is under
    // way.
    return new CloudHistAsyncFetchImpl(accountName, cloudHistName, server);
}
