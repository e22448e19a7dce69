#pragma once
// Stand-ins for unnamed Windows mutexes, events, critical sections, threads
// and Sleep. A wait that times out is a failure for the caller, never a lock
// held.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>  // std::lock_guard for CriticalSection

namespace korb {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// An unnamed mutex object: recursive for its owner like a Windows mutex,
// waited on with a bound.
class Mutex {
public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // True when the calling thread now holds the mutex.
    bool Wait(uint32_t timeout_ms);
    void Release();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Holds a Mutex for a scope when the wait succeeded; ok() tells.
class MutexLock {
public:
    MutexLock(Mutex& m, uint32_t timeout_ms) : m_(m), held_(m.Wait(timeout_ms)) {}
    ~MutexLock() {
        if (held_) {
            m_.Release();
        }
    }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;
    bool ok() const { return held_; }

private:
    Mutex& m_;
    bool held_;
};

// A critical section: unbounded, for short data guards; not to be entered
// again by its owner. Usable with std::lock_guard.
class CriticalSection {
public:
    CriticalSection();
    ~CriticalSection();
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void lock();
    bool try_lock();
    void unlock();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A Windows event: manual-reset stays signalled until Reset, auto-reset
// releases one waiter and clears itself.
class Event {
public:
    explicit Event(bool manual_reset = true, bool initially_set = false);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // True when the event was signalled within the time-out.
    bool Wait(uint32_t timeout_ms);
    bool IsSet();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The stack every worker thread is given unless its starter asks for
// another size: room enough for the plug-in's workers (their large records
// live on the heap), and small enough that hundreds of cameras fit the
// address space of a 32-bit host (the system's default is 8 MiB on Linux).
constexpr size_t kWorkerStackBytes = 256 * 1024;

// ThreadSanitizer keeps its per-thread state in static TLS, which glibc
// carves from the top of each thread's stack: under it every stack is this
// much larger than asked.
// rtsp_client/sized_thread.h keeps the same figure: that library includes
// nothing of src/ but its contract.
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

// A worker thread whose end can be waited for with a bound.
class Thread {
public:
    Thread();
    // Waits for the end without bound if still running; run by the body
    // itself, it lets the thread end on its own instead.
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts the body on a stack of stack_bytes (rounded up to what the
    // system takes); false when a thread could not be created or one was
    // started already.
    bool Start(std::function<void()> body, size_t stack_bytes = kWorkerStackBytes);
    // True when the thread has ended (or never started) within the time-out;
    // the thread is then joined. False at once when called by the body itself.
    bool Join(uint32_t timeout_ms);
    bool Started() const;
    bool Finished() const;

private:
    struct State;
#if !defined(_WIN32)
    static void* Entry(void* param);
#endif
    std::shared_ptr<State> state_;
};

void SleepMs(uint32_t ms);

}  // namespace korb
