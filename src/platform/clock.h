#pragma once
// The 64-bit millisecond tick every cache lifetime and period is measured in.
#include <cstdint>

namespace korb {

class Clock {
public:
    virtual uint64_t NowMs() = 0;

protected:
    ~Clock() = default;
};

// Milliseconds since an arbitrary start (the system's monotonic tick), or the test
// clock's reading while one is installed.
uint64_t GetTickCount64();

// Tests substitute a clock they advance by hand (platform/testing/
// manual_clock.h); null restores the real one. A process that loads the
// plug-in as a module can do the same through the environment:
// KORB_TEST_CLOCK names a file of one 64-bit tick in the machine's byte order
// (platform/testing/test_tick_file.h writes it), mapped once at the first
// tick and read from the mapping at every call. A file that cannot be mapped
// then leaves the real clock.
Clock* SetClock(Clock* clock);

}  // namespace korb
