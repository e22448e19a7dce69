#include "platform/clock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/testing/child_process.h"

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

class FileClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/korb_clock_XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        path_ = name;
    }
    void TearDown() override { std::remove(path_.c_str()); }

    // Written beside and renamed, as a test that drives another process does.
    void SetTick(const std::string& text) {
        std::string temp = path_ + ".new";
        std::ofstream(temp) << text;
        std::error_code ec;
        std::filesystem::rename(temp, path_, ec);  // replaces the old file on Windows too
        ASSERT_FALSE(ec) << ec.message();
    }

    std::string path_;
};

TEST_F(FileClockTest, ChildReadsTheFileAtEveryCall) {
    SetTick("123456\n");
    testing::ChildProcess child;
    ASSERT_TRUE(child.Start({KORB_PLATFORM_PROBE, "tick"}, {{"KORB_TEST_CLOCK", path_.c_str()}}));
    std::string line;
    ASSERT_TRUE(child.ReadLine(&line));
    EXPECT_EQ("123456", line);

    SetTick("9000000000");
    ASSERT_TRUE(child.WriteLine("again"));
    ASSERT_TRUE(child.ReadLine(&line));
    EXPECT_EQ("9000000000", line);

    // Unreadable for a moment or holding no number: the tick stays put.
    ASSERT_EQ(0, std::remove(path_.c_str()));
    ASSERT_TRUE(child.WriteLine("again"));
    ASSERT_TRUE(child.ReadLine(&line));
    EXPECT_EQ("9000000000", line);
    SetTick("-5");
    ASSERT_TRUE(child.WriteLine("again"));
    ASSERT_TRUE(child.ReadLine(&line));
    EXPECT_EQ("9000000000", line);

    EXPECT_EQ(0, child.Finish(nullptr));
}

}  // namespace
}  // namespace korb
