#include "framework/util/Lock.h"

#include <thread>

#include <gtest/gtest.h>

namespace {

TEST(LockTest, TheHolderMayEnterAgain)
{
    CLock lock;
    CAutoLock outer(lock);
    {
        CAutoLock inner(lock);
        EXPECT_TRUE(lock.TryLock());
        lock.Unlock();
    }
    bool otherGotIt = true;
    std::thread other([&] { otherGotIt = lock.TryLock(); });
    other.join();
    EXPECT_FALSE(otherGotIt);
}

TEST(LockTest, ScopeReleases)
{
    CLock lock;
    {
        CAutoLock held(lock);
    }
    bool otherGotIt = false;
    std::thread other([&] {
        otherGotIt = lock.TryLock();
        if (otherGotIt) lock.Unlock();
    });
    other.join();
    EXPECT_TRUE(otherGotIt);
}

} // namespace
