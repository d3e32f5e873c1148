#include "tools/tools_src/MultiReaderLock.h"

#include <algorithm>

#include "tools/tools_src/TsanMutexNotes.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kMaxSlots = 64;

struct Slot {
    std::thread::id owner;
    uint32_t depth = 0;  // the owner's takes
};

// The slots of one lock name (or of one private lock). ThreadSanitizer knows the set as one
// reader-writer lock, so that it sees readers run side by side and writers apart; the table's mutex
// and condition, which every take and release passes, are hidden from it between the notes.
struct SlotSet {
    SlotSet() { TsanMutexCreate(this); }
    ~SlotSet() { TsanMutexDestroy(this); }
    SlotSet(const SlotSet&) = delete;
    SlotSet& operator=(const SlotSet&) = delete;

    std::vector<Slot> slots;
    std::thread::id writer;  // the thread gathering or holding the write lock
    uint32_t writerDepth = 0;
    uint32_t waiting = 0;  // threads in a wait for these slots
};

// One lock and condition for every multi-reader lock in the process.
struct LockTable {
    std::mutex lock;
    std::condition_variable changed;
    std::map<std::string, std::weak_ptr<SlotSet>> named;
};

// The takes the calling thread holds, and whether ThreadSanitizer was told of each (a read inside
// the thread's own write is part of that write).
struct HeldTake {
    const SlotSet* set;
    bool write;
    bool told;
};
thread_local std::vector<HeldTake> t_heldTakes;

// Forgets the latest take of `set` of that kind; whether ThreadSanitizer was told of it (false when
// the thread holds none: a release that is not the thread's own).
bool ForgetTake(const SlotSet* set, bool write) {
    auto it = std::find_if(t_heldTakes.rbegin(), t_heldTakes.rend(),
                           [&](const HeldTake& take) { return take.set == set && take.write == write; });
    if (it == t_heldTakes.rend()) return false;
    const bool told = it->told;
    t_heldTakes.erase(std::next(it).base());
    return told;
}

LockTable& LockTableOf() {
    static LockTable* table = new LockTable;  // never freed
    return *table;
}

bool FreeFor(const Slot& slot, std::thread::id me) {
    return slot.depth == 0 || slot.owner == me;
}

void Take(Slot& slot, std::thread::id me) {
    slot.owner = me;
    ++slot.depth;
}

class MultiReaderLockImpl : public MultiReaderLock {
public:
    MultiReaderLockImpl(std::shared_ptr<SlotSet> set, uint32_t count) : set_(std::move(set)), count_(count) {}

    int32_t LockRead() override {
        LockTable& table = LockTableOf();
        const std::thread::id me = std::this_thread::get_id();
        TsanTakeNote note(set_.get(), true);  // ends after the guard below
        std::unique_lock<std::mutex> lock(table.lock);
        const bool told = !(set_->writerDepth > 0 && set_->writer == me);
        note.Counts(told);
        t_heldTakes.push_back({set_.get(), false, told});
        for (;;) {
            // A slot this thread already holds first: a nested read never waits.
            for (uint32_t i = 0; i < count_; ++i) {
                Slot& slot = set_->slots[i];
                if (slot.depth > 0 && slot.owner == me) {
                    ++slot.depth;
                    return static_cast<int32_t>(i);
                }
            }
            const bool writerBusy = set_->writerDepth > 0 && set_->writer != me;
            if (!writerBusy) {
                for (uint32_t i = 0; i < count_; ++i) {
                    if (set_->slots[i].depth == 0) {
                        Take(set_->slots[i], me);
                        return static_cast<int32_t>(i);
                    }
                }
            }
            Wait(lock);
        }
    }

    void UnlockRead(int32_t index) override {
        if (index < 0) index = 0;
        if (static_cast<uint32_t>(index) >= count_) index = static_cast<int32_t>(count_ - 1);
        LockTable& table = LockTableOf();
        // Told before the slot is free to others, so that what this reader did comes before their take.
        TsanReleaseNote note(set_.get(), true, ForgetTake(set_.get(), false));
        {
            std::lock_guard<std::mutex> guard(table.lock);
            Slot& slot = set_->slots[static_cast<uint32_t>(index)];
            if (slot.depth == 0 || slot.owner != std::this_thread::get_id()) return;  // not ours
            --slot.depth;
        }
        table.changed.notify_all();
    }

    void LockWrite() override {
        LockTable& table = LockTableOf();
        const std::thread::id me = std::this_thread::get_id();
        TsanTakeNote note(set_.get(), false);  // ends after the guard below
        std::unique_lock<std::mutex> lock(table.lock);
        t_heldTakes.push_back({set_.get(), true, true});
        while (set_->writerDepth != 0 && set_->writer != me) Wait(lock);
        set_->writer = me;
        ++set_->writerDepth;
        std::vector<bool> held(count_, false);
        uint32_t remaining = count_;
        for (;;) {
            for (uint32_t i = 0; i < count_; ++i) {
                if (!held[i] && FreeFor(set_->slots[i], me)) {
                    Take(set_->slots[i], me);
                    held[i] = true;
                    --remaining;
                }
            }
            if (remaining == 0) return;
            Wait(lock);
        }
    }

    void UnlockWrite() override {
        LockTable& table = LockTableOf();
        const std::thread::id me = std::this_thread::get_id();
        TsanReleaseNote note(set_.get(), false, ForgetTake(set_.get(), true));
        {
            std::lock_guard<std::mutex> guard(table.lock);
            if (set_->writerDepth == 0 || set_->writer != me) return;  // not ours
            for (uint32_t i = 0; i < count_; ++i) {
                Slot& slot = set_->slots[i];
                if (slot.depth > 0 && slot.owner == me) --slot.depth;
            }
            if (--set_->writerDepth == 0) set_->writer = std::thread::id();
        }
        table.changed.notify_all();
    }

    uint32_t Count() const override { return count_; }

    uint32_t Waiting() const override {
        std::lock_guard<std::mutex> guard(LockTableOf().lock);
        return set_->waiting;
    }

private:
    // One wait for a change of any lock's slots, counted while it lasts; `lock` holds the table's mutex.
    void Wait(std::unique_lock<std::mutex>& lock) {
        ++set_->waiting;
        LockTableOf().changed.wait(lock);
        --set_->waiting;
    }

    std::shared_ptr<SlotSet> set_;
    const uint32_t count_;
};

}  // namespace

MultiReaderLock* CreateMultiReaderLock(const char* name, uint32_t count) {
    if (count < 1) count = 1;
    if (count > kMaxSlots) count = kMaxSlots;
    std::shared_ptr<SlotSet> set;
    LockTable& table = LockTableOf();
    std::lock_guard<std::mutex> guard(table.lock);
    if (name && *name) {
        std::weak_ptr<SlotSet>& entry = table.named[name];
        set = entry.lock();
        if (!set) {
            set = std::make_shared<SlotSet>();
            entry = set;
        }
    } else {
        set = std::make_shared<SlotSet>();
    }
    if (set->slots.size() < count) set->slots.resize(count);
    return new MultiReaderLockImpl(std::move(set), count);
}
