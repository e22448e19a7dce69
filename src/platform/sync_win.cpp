#include <process.h>
#include <windows.h>

#include <atomic>

#include "platform/sync.h"

namespace korb {

// An unnamed mutex object, created not owned. A wait that finds it abandoned
// (its owner ended without releasing it) holds it all the same.
struct Mutex::Impl {
    HANDLE handle = CreateMutexW(nullptr, FALSE, nullptr);
    ~Impl() {
        if (handle != nullptr) {
            CloseHandle(handle);
        }
    }
};

Mutex::Mutex() : impl_(std::make_unique<Impl>()) {}
Mutex::~Mutex() = default;

bool Mutex::Wait(uint32_t timeout_ms) {
    if (impl_->handle == nullptr) {
        return false;
    }
    const DWORD r =
        WaitForSingleObject(impl_->handle, timeout_ms == kInfinite ? INFINITE : timeout_ms);
    return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
}

void Mutex::Release() {
    if (impl_->handle != nullptr) {
        ReleaseMutex(impl_->handle);
    }
}

struct CriticalSection::Impl {
    Impl() { InitializeCriticalSection(&section); }
    ~Impl() { DeleteCriticalSection(&section); }
    CRITICAL_SECTION section;
};

CriticalSection::CriticalSection() : impl_(std::make_unique<Impl>()) {}
CriticalSection::~CriticalSection() = default;

void CriticalSection::lock() {
    EnterCriticalSection(&impl_->section);
}

bool CriticalSection::try_lock() {
    return TryEnterCriticalSection(&impl_->section) != FALSE;
}

void CriticalSection::unlock() {
    LeaveCriticalSection(&impl_->section);
}

struct Event::Impl {
    Impl(bool manual_reset, bool initially_set)
        : manual(manual_reset),
          handle(CreateEventW(nullptr, manual_reset ? TRUE : FALSE, initially_set ? TRUE : FALSE,
                              nullptr)) {}
    ~Impl() {
        if (handle != nullptr) {
            CloseHandle(handle);
        }
    }
    const bool manual;
    HANDLE handle;
};

Event::Event(bool manual_reset, bool initially_set)
    : impl_(std::make_unique<Impl>(manual_reset, initially_set)) {}
Event::~Event() = default;

void Event::Set() {
    SetEvent(impl_->handle);
}

void Event::Reset() {
    ResetEvent(impl_->handle);
}

bool Event::IsSet() {
    if (WaitForSingleObject(impl_->handle, 0) != WAIT_OBJECT_0) {
        return false;
    }
    // A look at an auto-reset event must not take its signal away.
    if (!impl_->manual) {
        SetEvent(impl_->handle);
    }
    return true;
}

bool Event::Wait(uint32_t timeout_ms) {
    return WaitForSingleObject(impl_->handle, timeout_ms == kInfinite ? INFINITE : timeout_ms) ==
           WAIT_OBJECT_0;
}

struct Thread::State {
    std::function<void()> body;
    HANDLE handle = nullptr;
    unsigned id = 0;
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    CriticalSection lock;  // guards handle while Start and Join meet
};

namespace {

unsigned __stdcall ThreadEntry(void* param) {
    std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(param));
    (*run)();
    return 0;
}

}  // namespace

Thread::Thread() : state_(std::make_shared<State>()) {}

Thread::~Thread() {
    HANDLE handle = nullptr;
    {
        std::lock_guard<CriticalSection> hold(state_->lock);
        handle = state_->handle;
    }
    if (handle == nullptr) {
        return;
    }
    // A body that destroys its own Thread lets the thread end on its own.
    if (state_->id != GetCurrentThreadId()) {
        WaitForSingleObject(handle, INFINITE);
    }
    CloseHandle(handle);
}

bool Thread::Start(std::function<void()> body, size_t stack_bytes) {
    std::lock_guard<CriticalSection> hold(state_->lock);
    if (state_->started) {
        return false;
    }
    state_->body = std::move(body);
    // The thread holds its own reference: its state outlives a Thread that
    // its body destroyed.
    auto* ref = new std::function<void()>([state = state_] {
        try {
            state->body();
        } catch (...) {
            // A worker's body reports its own failures; nothing may escape.
        }
        state->body = nullptr;
        state->finished = true;
    });
    unsigned id = 0;
    // Created suspended so that handle and id are in place before the body runs.
    // The size reserves the stack's address space (the system commits it as
    // it grows); it is not rounded here, the system takes its granularity.
    uintptr_t h = _beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), &ThreadEntry, ref,
                                 CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION, &id);
    if (h == 0) {
        delete ref;
        state_->body = nullptr;
        return false;
    }
    state_->handle = reinterpret_cast<HANDLE>(h);
    state_->id = id;
    state_->started = true;
    ResumeThread(state_->handle);
    return true;
}

bool Thread::Join(uint32_t timeout_ms) {
    HANDLE handle = nullptr;
    {
        std::lock_guard<CriticalSection> hold(state_->lock);
        if (!state_->started) {
            return true;
        }
        handle = state_->handle;
    }
    // The thread cannot end while it waits for itself.
    if (state_->id == GetCurrentThreadId()) {
        return state_->finished.load();
    }
    return WaitForSingleObject(handle, timeout_ms == kInfinite ? INFINITE : timeout_ms) ==
           WAIT_OBJECT_0;
}

bool Thread::Started() const {
    return state_->started.load();
}

bool Thread::Finished() const {
    return state_->finished.load();
}

void SleepMs(uint32_t ms) {
    ::Sleep(ms);
}

}  // namespace korb
