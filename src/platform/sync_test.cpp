#include "platform/sync.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <pthread.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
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

#if !defined(_WIN32)
// The stack of the calling thread as the system reports it.
size_t OwnStackBytes() {
    pthread_attr_t attr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
    }
    return size;
}
#endif

// A call that holds 128 KiB of locals; true when they were all written.
__attribute__((noinline)) bool DeepCall() {
    volatile char locals[128 * 1024];
    std::memset(const_cast<char*>(locals), 1, sizeof(locals));
    return locals[0] == 1 && locals[sizeof(locals) - 1] == 1;
}

// Every worker gets the stack it asks for (the default unless it names one;
// a size below the system's minimum is raised to it), and the default holds
// a deep call. The system may hand a thread a kept stack of up to four
// times the size asked, never its default of megabytes.
TEST(Thread, RunsOnTheStackItAskedFor) {
    struct Row {
        size_t asked;  // 0: the default
        size_t at_least;
    };
    const Row rows[] = {{0, kWorkerStackBytes}, {64 * 1024, 64 * 1024}, {1, 1}};
    for (const Row& row : rows) {
        std::atomic<size_t> size{0};
        std::atomic<bool> deep{false};
        auto body = [&] {
#if !defined(_WIN32)
            size = OwnStackBytes();
#endif
            if (row.asked == 0) {
                deep = DeepCall();
            }
        };
        Thread t;
        ASSERT_TRUE(row.asked == 0 ? t.Start(body) : t.Start(body, row.asked)) << row.asked;
        ASSERT_TRUE(t.Join(10000));
#if !defined(_WIN32)
        const size_t floor =
            std::max<size_t>(row.at_least, PTHREAD_STACK_MIN) + kSanitizerStackBytes;
        EXPECT_GE(size.load(), floor) << row.asked;
        EXPECT_LE(size.load(), 4 * floor + 64 * 1024) << row.asked;
#endif
        EXPECT_EQ(deep.load(), row.asked == 0);
    }
}

TEST(SleepMs, SleepsAboutAsLong) {
    auto start = SteadyClock::now();
    SleepMs(30);
    EXPECT_GE(ElapsedMs(start), 29);
}

}  // namespace
}  // namespace korb
