#pragma once
// A thread like std::thread, but on a stack of a chosen size instead of the
// system's default (8 MiB of address space on Linux, which hundreds of
// streams in a 32-bit host cannot afford). Starting throws
// std::system_error as std::thread does when no thread can be created.
#if !defined(_WIN32)
#include <pthread.h>
#endif

#include <cstddef>
#include <functional>

namespace korb::rtsp {

// The library's threads run its own loops and FFmpeg's demuxing; FFmpeg's
// decoder threads are FFmpeg's own.
constexpr size_t kThreadStackBytes = 256 * 1024;
// The stream worker also decodes and converts pictures on its stack.
constexpr size_t kStreamThreadStackBytes = 512 * 1024;

// ThreadSanitizer keeps its per-thread state in static TLS, which glibc
// carves from the top of each thread's stack: under it every stack is this
// much larger.
// src/platform/sync.h keeps the same figure for the plug-in's threads.
#if defined(__SANITIZE_THREAD__)
constexpr size_t kSanitizerStackBytes = 1024 * 1024;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr size_t kSanitizerStackBytes = 1024 * 1024;
#else
constexpr size_t kSanitizerStackBytes = 0;
#endif
#else
constexpr size_t kSanitizerStackBytes = 0;
#endif

class SizedThread {
public:
    SizedThread() = default;
    SizedThread(size_t stack_bytes, std::function<void()> body);
    // Like std::thread: destroying or assigning over a joinable thread ends
    // the process.
    ~SizedThread();
    SizedThread(SizedThread&& other) noexcept;
    SizedThread& operator=(SizedThread&& other) noexcept;
    SizedThread(const SizedThread&) = delete;
    SizedThread& operator=(const SizedThread&) = delete;

    bool joinable() const { return joinable_; }
    void join();
    void detach();

private:
#if defined(_WIN32)
    // _beginthreadex's handle and id: the size is reserved as the stack
    // (mingw-w64's POSIX threads would make it the committed part of a
    // stack of the host program's default reservation).
    void* handle_ = nullptr;
    unsigned id_ = 0;
#else
    pthread_t thread_{};
#endif
    bool joinable_ = false;
};

}  // namespace korb::rtsp
