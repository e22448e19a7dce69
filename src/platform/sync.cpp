#include "platform/sync.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

namespace korb {

struct Mutex::Impl {
    std::recursive_timed_mutex m;
};

Mutex::Mutex() : impl_(std::make_unique<Impl>()) {}
Mutex::~Mutex() = default;

bool Mutex::Wait(uint32_t timeout_ms) {
    if (timeout_ms == kInfinite) {
        impl_->m.lock();
        return true;
    }
    return impl_->m.try_lock_for(std::chrono::milliseconds(timeout_ms));
}

void Mutex::Release() {
    impl_->m.unlock();
}

struct CriticalSection::Impl {
    std::mutex m;
};

CriticalSection::CriticalSection() : impl_(std::make_unique<Impl>()) {}
CriticalSection::~CriticalSection() = default;

void CriticalSection::lock() {
    impl_->m.lock();
}

bool CriticalSection::try_lock() {
    return impl_->m.try_lock();
}

void CriticalSection::unlock() {
    impl_->m.unlock();
}

struct Event::Impl {
    Impl(bool manual_reset, bool initially_set) : manual(manual_reset), set(initially_set) {}
    std::mutex m;
    std::condition_variable cv;
    const bool manual;
    bool set;
};

Event::Event(bool manual_reset, bool initially_set)
    : impl_(std::make_unique<Impl>(manual_reset, initially_set)) {}
Event::~Event() = default;

void Event::Set() {
    std::lock_guard<std::mutex> lock(impl_->m);
    impl_->set = true;
    if (impl_->manual) {
        impl_->cv.notify_all();
    } else {
        impl_->cv.notify_one();
    }
}

void Event::Reset() {
    std::lock_guard<std::mutex> lock(impl_->m);
    impl_->set = false;
}

bool Event::IsSet() {
    std::lock_guard<std::mutex> lock(impl_->m);
    return impl_->set;
}

bool Event::Wait(uint32_t timeout_ms) {
    Impl& e = *impl_;
    std::unique_lock<std::mutex> lock(e.m);
    auto ready = [&e] { return e.set; };
    if (timeout_ms == kInfinite) {
        e.cv.wait(lock, ready);
    } else if (!e.cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready)) {
        return false;
    }
    if (!e.manual) {
        e.set = false;
    }
    return true;
}

struct Thread::State {
    std::mutex m;
    std::condition_variable cv;
    bool started = false;
    bool finished = false;
    bool joinable = false;  // thread holds a thread not yet joined or detached
    pthread_t thread{};
    std::function<void()> body;
};

void* Thread::Entry(void* param) {
    // The thread's own reference to its state: the state outlives a Thread
    // that the body destroyed.
    std::unique_ptr<std::shared_ptr<State>> own(static_cast<std::shared_ptr<State>*>(param));
    State& state = **own;
    try {
        state.body();
    } catch (...) {
        // A worker's body reports its own failures; nothing may escape.
    }
    std::lock_guard<std::mutex> end_lock(state.m);
    state.body = nullptr;
    state.finished = true;
    state.cv.notify_all();
    return nullptr;
}

Thread::Thread() : state_(std::make_shared<State>()) {}

Thread::~Thread() {
    // A body that destroys its own Thread cannot wait for its own end; the
    // thread then runs on by itself and its state lives as long as it does.
    {
        std::lock_guard<std::mutex> lock(state_->m);
        if (state_->joinable && pthread_equal(state_->thread, pthread_self())) {
            state_->joinable = false;
            pthread_detach(state_->thread);
            return;
        }
    }
    Join(kInfinite);
}

bool Thread::Start(std::function<void()> body, size_t stack_bytes) {
    std::lock_guard<std::mutex> lock(state_->m);
    if (state_->started) {
        return false;
    }
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        return false;
    }
    // A size the system refuses (below its minimum, not a page multiple on
    // some systems) is rounded up to what it takes.
    size_t stack = std::max<size_t>(stack_bytes, PTHREAD_STACK_MIN) + kSanitizerStackBytes;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    if (page > 0) {
        stack = (stack + page - 1) / page * page;
    }
    pthread_attr_setstacksize(&attr, stack);
    state_->body = std::move(body);
    auto* launch = new (std::nothrow) std::shared_ptr<State>(state_);
    // Created under the lock so that Join never sees a half-assigned
    // thread; the body takes the lock only when it has ended.
    const int created =
        launch != nullptr ? pthread_create(&state_->thread, &attr, &Thread::Entry, launch) : -1;
    pthread_attr_destroy(&attr);
    if (created != 0) {
        delete launch;
        state_->body = nullptr;
        return false;
    }
    state_->joinable = true;
    state_->started = true;
    return true;
}

bool Thread::Join(uint32_t timeout_ms) {
    std::unique_lock<std::mutex> lock(state_->m);
    if (!state_->started) {
        return true;
    }
    // The thread cannot end while it waits for itself.
    const bool self = state_->joinable && pthread_equal(state_->thread, pthread_self());
    if (!state_->finished && self) {
        return false;
    }
    auto done = [this] { return state_->finished; };
    if (timeout_ms == kInfinite) {
        state_->cv.wait(lock, done);
    } else if (!state_->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), done)) {
        return false;
    }
    // One caller takes the thread over and joins it; any other has nothing
    // left to wait for once the body has ended.
    if (!state_->joinable) {
        return true;
    }
    state_->joinable = false;
    const pthread_t ended = state_->thread;
    lock.unlock();
    if (pthread_equal(ended, pthread_self())) {
        pthread_detach(ended);
    } else {
        pthread_join(ended, nullptr);
    }
    return true;
}

bool Thread::Started() const {
    std::lock_guard<std::mutex> lock(state_->m);
    return state_->started;
}

bool Thread::Finished() const {
    std::lock_guard<std::mutex> lock(state_->m);
    return state_->finished;
}

void SleepMs(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace korb
