#include "platform/clock.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace korb {
namespace {

std::atomic<Clock*>& InstalledClock() {
    static std::atomic<Clock*> clock{nullptr};
    return clock;
}

// The tick file KORB_TEST_CLOCK names, mapped once; null without one. The
// mapping stays for the life of the process: ticks are read up to the last
// destructor of the module.
const uint64_t* MapTestTick() {
    const char* path = std::getenv("KORB_TEST_CLOCK");
    if (path == nullptr || *path == '\0') {
        return nullptr;
    }
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    struct stat info {};
    void* map = MAP_FAILED;
    if (fstat(fd, &info) == 0 && info.st_size >= static_cast<off_t>(sizeof(uint64_t))) {
        map = mmap(nullptr, sizeof(uint64_t), PROT_READ, MAP_SHARED, fd, 0);
    }
    close(fd);
    return map != MAP_FAILED ? static_cast<const uint64_t*>(map) : nullptr;
}

const uint64_t* TestTick() {
    static const uint64_t* const tick = MapTestTick();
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
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

Clock* SetClock(Clock* clock) {
    return InstalledClock().exchange(clock);
}

}  // namespace korb
