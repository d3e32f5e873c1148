/*
 * Gives each timer a name and passes its calls to a monitor, which does the timing and identifies
 * the timer by its address. The two cancels differ only in the flag that asks the monitor to wait
 * for a running callback.
 */
#include "tools/portable/qdTimer.h"

#include "tools/portable/TimerMonitor.h"
#include "tools/tools_src/ConsoleMsgs.h"
#include "tools/tools_src/TextBasics.h"

namespace {

class qdTimerImpl : public qdTimer, public ConsoleMsgs {
public:
    qdTimerImpl(const char* name, TimerMonitor* monitor) : ConsoleMsgs("qdTimer"), monitor_(monitor) {
        CopyText(name_, name ? name : "");
    }
    ~qdTimerImpl() override { Cancel(); }

    void Start(qdTimerCB* callback, uint32_t intervalMs) override {
        monitor_->StartTimer(this, callback, intervalMs);
    }
    void Cancel() override {
        Print(kConsoleDebug, "Timer(%s) Canceled().", name_);
        monitor_->CancelTimer(this, false);
    }
    void CancelAndWait() override {
        Print(kConsoleDebug, "Timer(%s) Canceled().", name_);
        monitor_->CancelTimer(this, true);
    }
    const char* Name() const { return name_; }

private:
    // Not owned; it must outlive the timer, whose destructor still calls it.
    TimerMonitor* monitor_;
    char name_[64];
};

}  // namespace

qdTimer* CreateqdTimer(const char* name, TimerMonitor* monitor) {
    return new qdTimerImpl(name, monitor ? monitor : TimerMonitor::Process());
}
