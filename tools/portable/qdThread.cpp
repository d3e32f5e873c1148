/*
 * Runs an owner's step periodically on a thread that can be stopped and started again. Start
 * stores the parent and period, then launches the thread; each pass of Run first waits on the
 * monitor, which serves both as the period's delay and as the stop signal. Stop requests the end
 * and waits for Run to acknowledge it.
 */
#include "tools/portable/qdThread.h"

#include <atomic>
#include <memory>

#include "tools/tools_src/CThread.h"
#include "tools/tools_src/ConsoleMsgs.h"
#include "tools/tools_src/SimpleLocks.h"
#include "tools/tools_src/TextBasics.h"

namespace {

constexpr uint32_t kStopWaitMs = 5000;

const char* ThreadConsoleName(const char* name, char (&out)[64]) {
    char cut[32];
    CopyText(cut, name);
    FormatText(out, sizeof out, "%s:TH", cut);
    return out;
}

class qdThreadImpl : public CThread, public qdThread, public ConsoleMsgs {
public:
    explicit qdThreadImpl(const char* consoleName) : ConsoleMsgs(consoleName), monitor_(CreateSyncMonitor()) {
        CopyText(name_, consoleName);
    }
    // Stop needs monitor_, and members are destroyed before the CThread base, so the thread must
    // be ended here.
    ~qdThreadImpl() override {
        Stop();
        FinishThread();
    }

    bool Start(qdThreadParent* parent, uint32_t periodMs) override {
        Stop();  // a running thread ends through the handshake before its successor starts
        parent_.store(parent);
        periodMs_.store(periodMs);
        monitor_->Reset();
        // Set before the launch: a first step that ends at once clears it, and a later store would
        // wrongly set it again.
        running_.store(true);
        return StartThread("", 8192, 0, 0);
    }

    void Stop() override {
        if (!running_.load()) return;
        // Only Run acknowledges, so a call from within ThreadStep would wait out the full 5000 ms.
        monitor_->Request();
        if (monitor_->WaitAck(kStopWaitMs)) {
            Print(kConsoleInfo, "Stopped thread %s.", name_);
        } else {
            Print(kConsoleWarning, "Timed out waiting to stop thread %s.", name_);
        }
        running_.store(false);
    }

    bool IsRunning() const override { return running_.load(); }
    const char* Name() const override { return name_; }

    uint32_t Run() override {
        if (monitor_->WaitRequest(periodMs_.load())) {
            monitor_->Ack();
            return 0;
        }
        qdThreadParent* parent = parent_.load();
        if (parent && parent->ThreadStep()) return 1;
        running_.store(false);
        // Answers a Stop that saw running_ still true, which would otherwise wait for its timeout.
        monitor_->Ack();
        return 0;
    }

private:
    std::unique_ptr<SyncMonitor> monitor_;
    std::atomic<uint32_t> periodMs_{0};
    std::atomic<qdThreadParent*> parent_{nullptr};
    std::atomic<bool> running_{false};
    char name_[64];
};

}  // namespace

qdThread* CreateqdThread(const char* name) {
    char consoleName[64];
    return new qdThreadImpl(ThreadConsoleName(name ? name : "", consoleName));
}
