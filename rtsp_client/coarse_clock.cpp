#include "coarse_clock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "sized_thread.h"

namespace korb::rtsp {
namespace {

struct Ticker {
    SizedThread thread;
    bool stop = false;  // under the clock's mutex
};

struct ClockState {
    std::mutex mutex;
    std::condition_variable wake;
    int holders = 0;
    std::unique_ptr<Ticker> ticker;
    std::atomic<bool> ticking{false};
    std::atomic<int64_t> nowMs{0};

    ~ClockState() {
        // Only when a stream still ran at unload: end the ticker anyway.
        std::unique_ptr<Ticker> last;
        {
            std::lock_guard<std::mutex> lock(mutex);
            last = std::move(ticker);
            if (last) {
                last->stop = true;
            }
        }
        wake.notify_all();
        if (last && last->thread.joinable()) {
            last->thread.join();
        }
    }
};

ClockState& State() {
    static ClockState state;
    return state;
}

void Tick(Ticker* self) {
    ClockState& state = State();
    std::unique_lock<std::mutex> lock(state.mutex);
    while (!self->stop) {
        state.nowMs = CoarseClock::SteadyMs();
        state.wake.wait_for(lock, std::chrono::milliseconds(CoarseClock::kTickMs));
    }
}

}  // namespace

int64_t CoarseClock::SteadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t CoarseClock::NowMs() {
    ClockState& state = State();
    return state.ticking.load(std::memory_order_acquire) ? state.nowMs.load() : SteadyMs();
}

void CoarseClock::Acquire() {
    ClockState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.holders++ > 0) {
        return;
    }
    state.nowMs = SteadyMs();
    auto ticker = std::make_unique<Ticker>();
    Ticker* raw = ticker.get();
    try {
        ticker->thread = SizedThread(kThreadStackBytes, [raw] { Tick(raw); });
    } catch (...) {
        return;  // no thread to be had: NowMs reads the system clock
    }
    state.ticker = std::move(ticker);
    state.ticking = true;
}

void CoarseClock::Release() {
    ClockState& state = State();
    std::unique_ptr<Ticker> ending;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.holders == 0 || --state.holders > 0) {
            return;
        }
        state.ticking = false;
        ending = std::move(state.ticker);
        if (!ending) {
            return;  // it never started
        }
        ending->stop = true;
    }
    state.wake.notify_all();
    ending->thread.join();
}

}  // namespace korb::rtsp
