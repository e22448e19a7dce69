#include "monotonic_timestamps.h"

#include <gtest/gtest.h>

#include <vector>

namespace korb::rtsp {
namespace {

TEST(MonotonicTimestampsTest, StepsBackContinueOneIntervalLater) {
    struct Case {
        const char* name;
        std::vector<int64_t> in;
        std::vector<int64_t> out;
    };
    const Case cases[] = {
        {"increasing passes", {0, 40000, 80000, 120000}, {0, 40000, 80000, 120000}},
        {"step back shifts the rest",
         {0, 40000, 80000, 10000, 50000},
         {0, 40000, 80000, 120000, 160000}},
        {"repeat counts as a step back", {100, 100, 140}, {100, 1100, 1140}},
        {"step forward passes", {0, 40000, 900000, 940000}, {0, 40000, 900000, 940000}},
        {"two steps back", {0, 20000, 5000, 25000, 0}, {0, 20000, 40000, 60000, 80000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MonotonicTimestamps clock;
        std::vector<int64_t> out;
        for (int64_t t : c.in) {
            out.push_back(clock.Next(t));
        }
        EXPECT_EQ(out, c.out);
    }
}

}  // namespace
}  // namespace korb::rtsp
