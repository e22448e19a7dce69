#include "platform/clock.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "platform/testing/child_process.h"
#include "platform/testing/manual_clock.h"
#include "platform/testing/test_tick_file.h"

namespace korb {
namespace {

TEST(Clock, ManualClockStandsInUntilRemoved) {
    ManualClock manual(5000);
    Clock* old = SetClock(&manual);
    EXPECT_EQ(nullptr, old);
    EXPECT_EQ(5000u, GetTickCount64());
    manual.Advance(3000);
    EXPECT_EQ(8000u, GetTickCount64());
    manual.Set(42);
    EXPECT_EQ(42u, GetTickCount64());
    EXPECT_EQ(&manual, SetClock(nullptr));

    // The real tick again: milliseconds that never go back.
    uint64_t a = GetTickCount64();
    usleep(20 * 1000);
    uint64_t b = GetTickCount64();
    EXPECT_GE(b, a + 15);
    EXPECT_LT(b, a + 5000);
}

// Another process (or a module loaded later) reads the tick a test writes in
// the file KORB_TEST_CLOCK names: the file is mapped once, so every change
// shows at the next call without a read of the file.
TEST(FileClockTest, ChildReadsTheTickTheTestWrites) {
    testing::TestTickFile file(123456);
    ASSERT_TRUE(file.ok());
    testing::ChildProcess child;
    ASSERT_TRUE(
        child.Start({KORB_PLATFORM_PROBE, "tick"}, {{"KORB_TEST_CLOCK", file.path().c_str()}}));
    std::string line;
    ASSERT_TRUE(child.ReadLine(&line));
    EXPECT_EQ("123456", line);

    file.Set(9000000000u);
    ASSERT_TRUE(child.WriteLine("again"));
    ASSERT_TRUE(child.ReadLine(&line));
    EXPECT_EQ("9000000000", line);
    file.Advance(5);
    ASSERT_TRUE(child.WriteLine("again"));
    ASSERT_TRUE(child.ReadLine(&line));
    EXPECT_EQ("9000000005", line);
    EXPECT_EQ(0, child.Finish(nullptr));
}

// A name that cannot be mapped (no such file, or too short to hold a tick)
// leaves the real clock.
TEST(FileClockTest, AFileThatCannotBeMappedLeavesTheRealClock) {
    const std::string name = ::testing::TempDir() + "korb_short_tick_" +
                             std::to_string(std::hash<std::string>()(
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::ofstream(name, std::ios::binary) << "12";
    for (const std::string& path : {std::string(name), std::string(name) + ".missing"}) {
        testing::ChildProcess child;
        ASSERT_TRUE(
            child.Start({KORB_PLATFORM_PROBE, "tick"}, {{"KORB_TEST_CLOCK", path.c_str()}}));
        std::string first;
        ASSERT_TRUE(child.ReadLine(&first));
        EXPECT_NE(first, "12") << path;
        EXPECT_GT(std::stoull(first), 0u) << path;
        EXPECT_EQ(0, child.Finish(nullptr));
    }
    std::remove(name.c_str());
}

}  // namespace
}  // namespace korb
