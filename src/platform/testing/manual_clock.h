#pragma once
// A clock that moves only when the test tells it to (install with SetClock).
#include <atomic>
#include <cstdint>

#include "platform/clock.h"

namespace korb {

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
