// The library's threads run on the stack they ask for: its address space is
// what was asked (whole pages, or the system's granularity), not the system's
// default, which hundreds of streams in a 32-bit host cannot afford.
#include "sized_thread.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace korb::rtsp {
namespace {

// The address space of the calling thread's stack: on Windows the whole
// reservation the stack lies in, elsewhere what the thread library gives.
size_t OwnStackBytes() {
#if defined(_WIN32)
    MEMORY_BASIC_INFORMATION info = {};
    int local = 0;
    if (VirtualQuery(&local, &info, sizeof info) == 0) {
        return 0;
    }
    auto* const base = static_cast<uint8_t*>(info.AllocationBase);
    size_t total = 0;
    for (uint8_t* at = base;; at += info.RegionSize) {
        if (VirtualQuery(at, &info, sizeof info) == 0 || info.AllocationBase != base) {
            break;
        }
        total += info.RegionSize;
    }
    return total;
#else
    pthread_attr_t attr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
    }
    return size;
#endif
}

// The most a stack of that size may take: the system's granularity (64 KiB
// on Windows) and a guard page on top. Wine gives every thread at least
// 1 MiB; the system's default stacks are larger still (2 MiB for the
// programs of this build on Windows, 8 MiB on Linux).
size_t MostFor(size_t asked) {
    size_t most = asked + kSanitizerStackBytes + 128 * 1024;
#if defined(_WIN32)
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr) {
        most = std::max<size_t>(most, 1024 * 1024);
    }
#endif
    return most;
}

TEST(SizedThread, ReservesTheStackItAskedFor) {
    for (size_t asked : {kThreadStackBytes, kStreamThreadStackBytes}) {
        std::atomic<size_t> size{0};
        SizedThread thread(asked, [&] { size = OwnStackBytes(); });
        thread.join();
        EXPECT_GE(size.load(), asked) << asked;
        EXPECT_LE(size.load(), MostFor(asked)) << asked;
    }
}

TEST(SizedThread, JoinsOnceAndMovesWithItsThread) {
    std::atomic<int> ran{0};
    SizedThread first(kThreadStackBytes, [&] { ++ran; });
    SizedThread moved(std::move(first));
    // NOLINTNEXTLINE(bugprone-use-after-move): the moved-from thread is what is looked at
    EXPECT_FALSE(first.joinable());
    ASSERT_TRUE(moved.joinable());
    moved.join();
    EXPECT_FALSE(moved.joinable());
    EXPECT_EQ(ran.load(), 1);
    EXPECT_THROW(moved.join(), std::system_error);
}

}  // namespace
}  // namespace korb::rtsp
