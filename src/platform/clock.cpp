#include "platform/clock.h"

#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace korb {
namespace {

std::atomic<Clock*>& InstalledClock() {
    static std::atomic<Clock*> clock{nullptr};
    return clock;
}

bool ReadFileClock(uint64_t* out) {
    static const char* path = std::getenv("KORB_TEST_CLOCK");
    if (path == nullptr || *path == '\0') {
        return false;
    }
    FILE* f = std::fopen(path, "r");
    if (f == nullptr) {
        return false;
    }
    unsigned long long v = 0;
    bool ok = std::fscanf(f, "%llu", &v) == 1;
    std::fclose(f);
    if (ok) {
        *out = v;
    }
    return ok;
}

}  // namespace

uint64_t GetTickCount64() {
    if (Clock* c = InstalledClock().load()) {
        return c->NowMs();
    }
    uint64_t file_tick = 0;
    if (ReadFileClock(&file_tick)) {
        return file_tick;
    }
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

Clock* SetClock(Clock* clock) {
    return InstalledClock().exchange(clock);
}

}  // namespace korb
