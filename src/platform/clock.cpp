#include "platform/clock.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/clock_system.h"

namespace korb {
namespace {

std::atomic<Clock*>& InstalledClock() {
    static std::atomic<Clock*> clock{nullptr};
    return clock;
}

// False when no file clock is named. A file that cannot be read for a moment
// (a test rewriting it) gives the tick read last, so the clock never jumps to
// the real one and back.
bool ReadFileClock(uint64_t* out) {
    static const char* path = std::getenv("KORB_TEST_CLOCK");
    static std::atomic<uint64_t> last{0};
    static std::atomic<bool> have_last{false};
    if (path == nullptr || *path == '\0') {
        return false;
    }
    unsigned long long v = 0;
    bool ok = false;
    if (FILE* f = std::fopen(path, "r")) {
        char digit = 0;
        // A leading '-' would wrap around in %llu.
        ok = std::fscanf(f, " %c", &digit) == 1 && digit >= '0' && digit <= '9' &&
             std::ungetc(digit, f) != EOF && std::fscanf(f, "%llu", &v) == 1;
        std::fclose(f);
    }
    if (ok) {
        last = v;
        have_last = true;
        *out = v;
        return true;
    }
    if (have_last) {
        *out = last;
        return true;
    }
    return false;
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
    return SystemTickMs();
}

Clock* SetClock(Clock* clock) {
    return InstalledClock().exchange(clock);
}

}  // namespace korb
