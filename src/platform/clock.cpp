#include "platform/clock.h"

#include <atomic>
#include <cstdlib>

#include "platform/clock_system.h"

namespace korb {
namespace {

std::atomic<Clock*>& InstalledClock() {
    static std::atomic<Clock*> clock{nullptr};
    return clock;
}

// The tick file KORB_TEST_CLOCK names, mapped once; null without one.
const uint64_t* TestTick() {
    static const uint64_t* const tick = [] {
        const char* path = std::getenv("KORB_TEST_CLOCK");
        return path != nullptr && *path != '\0' ? MapTickFile(path) : nullptr;
    }();
    return tick;
}

}  // namespace

uint64_t GetTickCount64() {
    if (Clock* c = InstalledClock().load()) {
        return c->NowMs();
    }
    if (const uint64_t* tick = TestTick()) {
        return __atomic_load_n(tick, __ATOMIC_ACQUIRE);
    }
    return SystemTickMs();
}

Clock* SetClock(Clock* clock) {
    return InstalledClock().exchange(clock);
}

}  // namespace korb
