#include "platform/sync.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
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
    std::thread thread;
};

Thread::Thread() : state_(std::make_shared<State>()) {}

Thread::~Thread() {
    // A body that destroys its own Thread cannot wait for its own end; the
    // thread then runs on by itself and its state lives as long as it does.
    std::thread own;
    {
        std::lock_guard<std::mutex> lock(state_->m);
        if (state_->thread.joinable() && state_->thread.get_id() == std::this_thread::get_id()) {
            own = std::move(state_->thread);
        }
    }
    if (own.joinable()) {
        own.detach();
        return;
    }
    Join(kInfinite);
}

bool Thread::Start(std::function<void()> body) {
    std::lock_guard<std::mutex> lock(state_->m);
    if (state_->started) {
        return false;
    }
    std::shared_ptr<State> state = state_;
    try {
        // Created under the lock so that Join never sees a half-assigned
        // thread; the body takes the lock only when it has ended.
        state_->thread = std::thread([state, body = std::move(body)] {
            try {
                body();
            } catch (...) {
                // A worker's body reports its own failures; nothing may escape.
            }
            std::lock_guard<std::mutex> end_lock(state->m);
            state->finished = true;
            state->cv.notify_all();
        });
    } catch (...) {
        return false;
    }
    state_->started = true;
    return true;
}

bool Thread::Join(uint32_t timeout_ms) {
    std::unique_lock<std::mutex> lock(state_->m);
    if (!state_->started) {
        return true;
    }
    // The thread cannot end while it waits for itself.
    if (!state_->finished && state_->thread.get_id() == std::this_thread::get_id()) {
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
    std::thread ended = std::move(state_->thread);
    lock.unlock();
    if (ended.joinable()) {
        if (ended.get_id() == std::this_thread::get_id()) {
            ended.detach();
        } else {
            ended.join();
        }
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
