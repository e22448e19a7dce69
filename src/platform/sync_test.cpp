#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace korb {
namespace {

using SteadyClock = std::chrono::steady_clock;

long long ElapsedMs(SteadyClock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - since)
        .count();
}

// Another thread's attempt to take the mutex within timeout_ms.
bool OtherThreadGets(Mutex& m, uint32_t timeout_ms) {
    bool got = false;
    std::thread t([&] {
        got = m.Wait(timeout_ms);
        if (got) {
            m.Release();
        }
    });
    t.join();
    return got;
}

TEST(Mutex, BoundedWaitTimesOutWithoutHoldingIt) {
    Mutex m;
    ASSERT_TRUE(m.Wait(0));
    auto start = SteadyClock::now();
    {
        bool got = true;
        std::thread t([&] {
            MutexLock lock(m, 60);
            got = lock.ok();
        });  // a lock that failed must not release on leaving its scope
        t.join();
        EXPECT_FALSE(got);
    }
    EXPECT_GE(ElapsedMs(start), 50);
    // Still ours alone: the failed waiter neither took nor released it.
    EXPECT_FALSE(OtherThreadGets(m, 0));
    m.Release();
    EXPECT_TRUE(OtherThreadGets(m, 0));
}

TEST(Mutex, OwnerTakesItAgainAndReleasesAsOften) {
    Mutex m;
    ASSERT_TRUE(m.Wait(kInfinite));
    ASSERT_TRUE(m.Wait(0));
    {
        MutexLock inner(m, 0);
        EXPECT_TRUE(inner.ok());
    }
    m.Release();
    EXPECT_FALSE(OtherThreadGets(m, 10));
    m.Release();
    EXPECT_TRUE(OtherThreadGets(m, 0));
}

TEST(Mutex, WaiterGetsItWhenReleased) {
    Mutex m;
    ASSERT_TRUE(m.Wait(0));
    std::atomic<bool> got{false};
    std::thread t([&] {
        got = m.Wait(5000);
        if (got) {
            m.Release();
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    m.Release();
    t.join();
    EXPECT_TRUE(got);
}

TEST(Event, ManualResetStaysSetUntilReset) {
    Event e(true, false);
    EXPECT_FALSE(e.Wait(0));
    e.Set();
    EXPECT_TRUE(e.Wait(0));
    EXPECT_TRUE(e.Wait(10));
    EXPECT_TRUE(e.IsSet());
    e.Reset();
    EXPECT_FALSE(e.IsSet());
    auto start = SteadyClock::now();
    EXPECT_FALSE(e.Wait(40));
    EXPECT_GE(ElapsedMs(start), 35);
}

TEST(Event, ManualResetReleasesEveryWaiter) {
    Event e(true, false);
    std::atomic<int> released{0};
    std::thread a([&] { released += e.Wait(5000) ? 1 : 0; });
    std::thread b([&] { released += e.Wait(5000) ? 1 : 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    e.Set();
    a.join();
    b.join();
    EXPECT_EQ(2, released);
}

TEST(Event, AutoResetReleasesOneWaiterAndClears) {
    Event e(false, true);
    EXPECT_TRUE(e.Wait(0));
    EXPECT_FALSE(e.IsSet());
    EXPECT_FALSE(e.Wait(10));

    std::atomic<int> released{0};
    std::thread a([&] { released += e.Wait(150) ? 1 : 0; });
    std::thread b([&] { released += e.Wait(150) ? 1 : 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    e.Set();
    a.join();
    b.join();
    EXPECT_EQ(1, released);
    EXPECT_FALSE(e.IsSet());
}

TEST(Event, InfiniteWaitEndsWhenSetFromAnotherThread) {
    Event e(false, false);
    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        e.Set();
    });
    EXPECT_TRUE(e.Wait(kInfinite));
    t.join();
}

TEST(Thread, JoinWithABoundFailsWhileRunningAndSucceedsOnceEnded) {
    Event release(true, false);
    Thread t;
    EXPECT_TRUE(t.Join(0));  // never started
    ASSERT_TRUE(t.Start([&] { release.Wait(kInfinite); }));
    EXPECT_TRUE(t.Started());
    EXPECT_FALSE(t.Start([] {}));  // one body per thread

    auto start = SteadyClock::now();
    EXPECT_FALSE(t.Join(50));
    EXPECT_GE(ElapsedMs(start), 45);
    EXPECT_FALSE(t.Finished());

    release.Set();
    EXPECT_TRUE(t.Join(5000));
    EXPECT_TRUE(t.Finished());
    EXPECT_TRUE(t.Join(0));  // and again, now that it is joined
}

TEST(Thread, ExceptionInTheBodyEndsTheThreadQuietly) {
    Thread t;
    ASSERT_TRUE(t.Start([] { throw 42; }));
    EXPECT_TRUE(t.Join(5000));
    EXPECT_TRUE(t.Finished());
}

TEST(Thread, BodyWaitingForItselfIsToldAtOnce) {
    Thread t;
    std::atomic<bool> joined{true};
    ASSERT_TRUE(t.Start([&] { joined = t.Join(kInfinite); }));
    EXPECT_TRUE(t.Join(5000));
    EXPECT_FALSE(joined);
}

TEST(Thread, BodyMayDestroyItsOwnThread) {
    Event done(true, false);
    auto* t = new Thread;
    ASSERT_TRUE(t->Start([&] {
        delete t;
        done.Set();
    }));
    EXPECT_TRUE(done.Wait(5000));
}

TEST(Thread, TwoJoinersBothSeeTheEnd) {
    Event release(true, false);
    Thread t;
    ASSERT_TRUE(t.Start([&] { release.Wait(kInfinite); }));
    std::atomic<int> ended{0};
    std::thread a([&] { ended += t.Join(5000) ? 1 : 0; });
    std::thread b([&] { ended += t.Join(5000) ? 1 : 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release.Set();
    a.join();
    b.join();
    EXPECT_EQ(2, ended);
}

TEST(SleepMs, SleepsAboutAsLong) {
    auto start = SteadyClock::now();
    SleepMs(30);
    EXPECT_GE(ElapsedMs(start), 29);
}

}  // namespace
}  // namespace korb
