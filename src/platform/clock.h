#pragma once
// The 64-bit millisecond tick every cache lifetime and period is measured in.
#include <atomic>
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

// Tests substitute a clock they advance by hand; null restores the real one.
// A process that loads the plug-in as a module can do the same through the
// environment: KORB_TEST_CLOCK names a file holding the tick as decimal text,
// read at every call. While the file cannot be read the tick read last
// stands (the real clock until one was read).
Clock* SetClock(Clock* clock);

// A clock that moves only when told to.
class ManualClock final : public Clock {
public:
    explicit ManualClock(uint64_t start_ms = 1000000) : now_(start_ms) {}
    uint64_t NowMs() override { return now_.load(); }
    void Advance(uint64_t ms) { now_ += ms; }
    void Set(uint64_t ms) { now_ = ms; }

private:
    std::atomic<uint64_t> now_;
};

}  // namespace korb
