/*
 * Checks the reader-writer lock from several threads: which readers and writers may hold it
 * together, who waits for whom, and what a thread may nest. Reader objects hold read slots on
 * threads of their own, and events or flags tell the test when a lock was taken. Before a test
 * asserts that somebody is blocked, it polls the lock's Waiting count, so it does not depend on
 * sleeps. Each lock is created before the Readers that use it, so these are destroyed, and their
 * threads joined, first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "tests/support/clock/ManualClock.h"
#include "tools/tools_src/MultiReaderLock.h"
#include "tools/tools_src/WaitableEvent.h"

namespace {

// A reader thread that takes the read lock, reports it, and holds it until released.
class Reader {
public:
    explicit Reader(MultiReaderLock* lock)
        : thread_([this, lock] {
              // The index is stored before the event is set, so whoever has seen Holds() succeed
              // reads the real slot and not -1.
              index = lock->LockRead();
              holding.Set();
              WaitForEvent(&release_, kWaitForever);
              lock->UnlockRead(index);
          }) {}
    // Releasing first lets the thread leave its endless wait; the join would otherwise hang.
    // Setting the event again after an earlier Release does no harm.
    ~Reader() {
        release_.Set();
        thread_.join();
    }
    void Release() { release_.Set(); }
    // A wait of 0 ms only polls, which suits checks that the lock is not held; the long default is
    // for locks that must come soon.
    bool Holds(uint32_t ms = 5000) { return WaitForEvent(&holding, ms) == 0; }

    WaitableEvent holding{true, false};
    std::atomic<int32_t> index{-1};

private:
    WaitableEvent release_{true, false};
    // Declared last because members are initialized in this order: the thread starts at once and
    // uses the events and the index above.
    std::thread thread_;
};

TEST(MultiReaderLock, FiveReadersHoldAWriterWaitsForAllAndASixthReaderWaitsForTheWriter) {
    std::unique_ptr<MultiReaderLock> lock(CreateMultiReaderLock("", 5));
    std::vector<std::unique_ptr<Reader>> readers;
    for (int i = 0; i < 5; ++i) readers.push_back(std::make_unique<Reader>(lock.get()));
    // A set drops duplicates, so it equals 0 to 4 only if no two readers share a slot.
    std::set<int32_t> indexes;
    for (auto& reader : readers) {
        ASSERT_TRUE(reader->Holds());
        indexes.insert(reader->index.load());
    }
    EXPECT_EQ(indexes, (std::set<int32_t>{0, 1, 2, 3, 4})) << "five readers at once, one slot each";

    WaitableEvent writerHolds(true, false);
    WaitableEvent writerRelease(true, false);
    std::thread writer([&] {
        lock->LockWrite();
        writerHolds.Set();
        WaitForEvent(&writerRelease, kWaitForever);
        lock->UnlockWrite();
    });
    // Each round first sees the writer still waiting, then releases one more reader. The last
    // check runs with one reader left, and only after that release may the writer get in.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(EventuallyTrue([&] { return lock->Waiting() == 1; })) << "the writer never waited";
        EXPECT_NE(WaitForEvent(&writerHolds, 0), 0) << "writer got in with " << 5 - i << " readers left";
        readers[i]->Release();
    }
    ASSERT_EQ(WaitForEvent(&writerHolds, 5000), 0);

    Reader sixth(lock.get());
    // The second condition ends the polling at once if the reader is wrongly let in, so the next
    // line reports that rather than a time-out. The other tests poll the same way.
    ASSERT_TRUE(EventuallyTrue([&] { return lock->Waiting() == 1 || sixth.Holds(0); }));
    EXPECT_FALSE(sixth.Holds(0)) << "a reader waits while the writer holds the lock";
    writerRelease.Set();
    EXPECT_TRUE(sixth.Holds());
    writer.join();
}

TEST(MultiReaderLock, NestedReadUnderPendingWriterDoesNotDeadlock) {
    std::unique_ptr<MultiReaderLock> lock(CreateMultiReaderLock("", 5));
    const int32_t outer = lock->LockRead();

    std::atomic<bool> writerIn{false};
    std::thread writer([&] {
        lock->LockWrite();
        writerIn = true;
        lock->UnlockWrite();
    });
    ASSERT_TRUE(EventuallyTrue([&] { return lock->Waiting() == 1; })) << "the writer never waited";
    EXPECT_FALSE(writerIn.load());

    // If this queued behind the writer, the writer would wait for the outer read and this thread
    // for the writer, and neither could go on.
    const int32_t inner = lock->LockRead();  // must not wait for the writer
    // The nested read counts on the slot the thread already has, so the first unlock leaves the
    // slot taken and the writer out.
    EXPECT_EQ(inner, outer);
    lock->UnlockRead(inner);
    EXPECT_FALSE(writerIn.load()) << "the outer read still holds";
    lock->UnlockRead(outer);
    writer.join();
    EXPECT_TRUE(writerIn.load());
}

TEST(MultiReaderLock, NewReadersWaitBehindAGatheringWriter) {
    // Three slots with one reader leave two free, so a late reader can be held back only by the
    // waiting writer.
    std::unique_ptr<MultiReaderLock> lock(CreateMultiReaderLock("", 3));
    Reader first(lock.get());
    ASSERT_TRUE(first.Holds());
    std::atomic<bool> writerIn{false};
    std::thread writer([&] {
        lock->LockWrite();
        writerIn = true;
        lock->UnlockWrite();
    });
    ASSERT_TRUE(EventuallyTrue([&] { return lock->Waiting() == 1; })) << "the writer never waited";
    Reader late(lock.get());
    // Two waiting means the writer and the late reader.
    ASSERT_TRUE(EventuallyTrue([&] { return lock->Waiting() == 2 || late.Holds(0); }));
    EXPECT_FALSE(late.Holds(0)) << "free slots are not handed to new readers while a writer waits";
    // This lets the writer through, and its unlock in turn admits the late reader.
    first.Release();
    EXPECT_TRUE(late.Holds());
    writer.join();
    EXPECT_TRUE(writerIn.load());
}

TEST(MultiReaderLock, WriterMayNestAndReadUnderItsOwnWrite) {
    std::unique_ptr<MultiReaderLock> lock(CreateMultiReaderLock("", 4));
    lock->LockWrite();
    lock->LockWrite();
    // The writing thread may read without waiting for itself, and giving that read back does not
    // end its write.
    const int32_t index = lock->LockRead();
    lock->UnlockRead(index);
    // Writes are counted: two were taken, so this one leaves the lock held and the reader below
    // still waits.
    lock->UnlockWrite();
    Reader blocked(lock.get());
    ASSERT_TRUE(EventuallyTrue([&] { return lock->Waiting() == 1 || blocked.Holds(0); }));
    EXPECT_FALSE(blocked.Holds(0)) << "one write still held";
    lock->UnlockWrite();
    EXPECT_TRUE(blocked.Holds());
}

TEST(MultiReaderLock, LocksOfOneNameShareSlotsInTheProcess) {
    std::unique_ptr<MultiReaderLock> a(CreateMultiReaderLock("commRTconfig_MRLK_test", 5));
    std::unique_ptr<MultiReaderLock> b(CreateMultiReaderLock("commRTconfig_MRLK_test", 5));
    std::unique_ptr<MultiReaderLock> other(CreateMultiReaderLock("another_lock_test", 5));
    a->LockWrite();
    // The read has to come from another thread, since the thread that holds the write would be let
    // in.
    Reader onB(b.get());
    Reader onOther(other.get());
    EXPECT_TRUE(onOther.Holds());
    // The waiter is looked up through b although the write was taken through a.
    ASSERT_TRUE(EventuallyTrue([&] { return b->Waiting() == 1 || onB.Holds(0); }));
    EXPECT_FALSE(onB.Holds(0));
    a->UnlockWrite();
    EXPECT_TRUE(onB.Holds());
}

TEST(MultiReaderLock, CountIsLimitedAndStrayIndexesAreHarmless) {
    std::unique_ptr<MultiReaderLock> none(CreateMultiReaderLock(nullptr, 0));
    // Requested counts are brought into the range 1 to 64: 0 becomes 1 and 100 becomes 64.
    EXPECT_EQ(none->Count(), 1u);
    std::unique_ptr<MultiReaderLock> many(CreateMultiReaderLock(nullptr, 100));
    EXPECT_EQ(many->Count(), 64u);

    std::unique_ptr<MultiReaderLock> lock(CreateMultiReaderLock(nullptr, 2));
    const int32_t index = lock->LockRead();
    EXPECT_EQ(index, 0);
    lock->UnlockRead(99);  // past the end: the last slot, which this thread does not hold
    lock->UnlockRead(index);
    // This would never return if the stray unlock or the real one had left a slot counted as held.
    lock->LockWrite();
    lock->UnlockWrite();
}

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer knows the lock as a reader-writer lock: two readers that write the same value race,
// although the second reader's take passes the lock's own mutex after the first's release (which alone
// would order them).
TEST(MultiReaderLockDeathTest, ThreadSanitizerSeesTwoWritingReadersRace) {
    // In this style the child process runs the test binary afresh instead of going on from a fork,
    // which matters because the statement starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::unique_ptr<MultiReaderLock> lock(CreateMultiReaderLock(nullptr, 2));
            // The sanitizer drops a report whose earlier access it cannot place any more, so the race
            // runs a few times, each on a value of its own.
            for (int round = 0; round < 10; ++round) {
                int shared = 0;
                std::atomic<bool> firstDone{false};  // relaxed: orders nothing for the sanitizer
                std::thread first([&] {
                    const int32_t index = lock->LockRead();
                    // A write under a read lock only is the deliberate mistake; the second reader
                    // repeats it on the same plain int.
                    shared = 1;
                    lock->UnlockRead(index);
                    // Set after the unlock, so the second reader starts only when the first has
                    // given its slot back.
                    firstDone.store(true, std::memory_order_relaxed);
                });
                while (!firstDone.load(std::memory_order_relaxed)) std::this_thread::yield();
                const int32_t index = lock->LockRead();
                shared = 2;
                lock->UnlockRead(index);
                // The thread refers to this round's variables, so it must end before they do.
                first.join();
            }
        },
        "ThreadSanitizer: data race");
}
#endif

}  // namespace
