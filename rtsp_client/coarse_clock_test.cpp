#include "coarse_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace korb::rtsp {
namespace {

// Held or not, the clock runs with the steady clock, at most a tick behind;
// the ticker comes and goes with its holders.
TEST(CoarseClockTest, FollowsTheSteadyClockWhileHeldAndWithout) {
    auto close = [] {
        const int64_t coarse = CoarseClock::NowMs();
        const int64_t steady = CoarseClock::SteadyMs();
        return coarse <= steady && steady - coarse <= 2 * CoarseClock::kTickMs;
    };
    EXPECT_TRUE(close());
    for (int round = 0; round < 3; ++round) {
        CoarseClock::Acquire();
        CoarseClock::Acquire();
        const int64_t start = CoarseClock::NowMs();
        std::this_thread::sleep_for(std::chrono::milliseconds(3 * CoarseClock::kTickMs));
        EXPECT_GE(CoarseClock::NowMs() - start, CoarseClock::kTickMs) << "the ticker runs";
        EXPECT_TRUE(close());
        CoarseClock::Release();
        EXPECT_TRUE(close()) << "one holder left";
        CoarseClock::Release();
        EXPECT_TRUE(close()) << "nobody holds it";
    }
    CoarseClock::Release();  // one too many changes nothing
    EXPECT_TRUE(close());
}

}  // namespace
}  // namespace korb::rtsp
