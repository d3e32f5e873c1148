#include "forms/forms_src/BackgroundCall.h"

#include <atomic>

#include "forms/window/WindowLayer.h"

namespace {

std::atomic<int32_t> g_inFlight{0};

}  // namespace

int32_t BackgroundCallsInFlight() {
    return g_inFlight.load();
}

BackgroundCall::BackgroundCall() : self_(std::make_shared<BackgroundCall*>(this)) {}

BackgroundCall::~BackgroundCall() {
    WaitForReturn();
}

void BackgroundCall::WaitForReturn() {
    if (worker_.joinable()) worker_.join();
    if (busy_) {
        // The completion is on its way to the window's thread: it must find no owner.
        self_ = std::make_shared<BackgroundCall*>(this);
        busy_ = false;
    }
}

bool BackgroundCall::Start(std::function<void()> work, std::function<void()> done) {
    if (busy_) return false;
    // The previous worker has handed its completion over: it has ended or is about to.
    if (worker_.joinable()) worker_.join();
    busy_ = true;
    ++g_inFlight;
    std::weak_ptr<BackgroundCall*> owner = self_;
    worker_ = std::thread([owner, work = std::move(work), done = std::move(done)]() mutable {
        work();
        win::PostToGuiThread([owner, done = std::move(done)] {
            // Handed back: whoever waits for calls may go on, also inside `done` (a dialog it opens).
            --g_inFlight;
            if (std::shared_ptr<BackgroundCall*> self = owner.lock()) {
                (*self)->busy_ = false;
                done();  // may delete the object that started the call
            }
        });
    });
    return true;
}
