/*
 * Checks that the lock counts nested entries by its owner and that qdLockGuard gives it back
 * during stack unwinding, using second threads because the owner itself may enter again.
 */
#include "tools/portable/qdSmpLock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>

namespace {

using namespace std::chrono_literals;

TEST(qdSmpLock, OwnerMayEnterAgainAndTheGuardReleasesWhenAnExceptionPasses) {
    std::unique_ptr<qdSmpLock> lock(CreateqdSmpLock());
    ASSERT_TRUE(lock->Lock());
    ASSERT_TRUE(lock->Lock());
    auto other = std::async(std::launch::async, [&] {
        qdLockGuard guard(lock.get());
        return true;
    });
    // One of two entries is undone, so the other thread must still be blocked; the second Unlock
    // lets it in.
    lock->Unlock();
    EXPECT_EQ(other.wait_for(30ms), std::future_status::timeout);
    lock->Unlock();
    EXPECT_EQ(other.wait_for(5s), std::future_status::ready);

    try {
        qdLockGuard guard(lock.get());
        throw std::runtime_error("leaves the block");
    } catch (const std::runtime_error&) {
    }
    auto after = std::async(std::launch::async, [&] {
        qdLockGuard guard(lock.get());
        return true;
    });
    EXPECT_EQ(after.wait_for(5s), std::future_status::ready);
}

}  // namespace
