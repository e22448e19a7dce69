#include "platform/local_time.h"

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <string>

#include "platform/testing/case_name.h"

namespace korb {
namespace {

static_assert(offsetof(TimeBuffer32, millitm) == 4, "milliseconds at 4");
static_assert(offsetof(TimeBuffer32, timezone) == 6, "zone at 6");
static_assert(offsetof(TimeBuffer32, dstflag) == 8, "daylight flag at 8");
static_assert(offsetof(SystemTime, wDayOfWeek) == 4, "day of week at 4");
static_assert(offsetof(SystemTime, wMilliseconds) == 14, "milliseconds at 14");

struct UtcCase {
    int year, month, day, hour, minute, second;
    int64_t want;
};

void PrintTo(const UtcCase& c, std::ostream* os) {
    *os << c.year << '-' << c.month << '-' << c.day << 'T' << c.hour << ':' << c.minute << ':'
        << c.second;
}

class UtcToEpochTest : public ::testing::TestWithParam<UtcCase> {};

TEST_P(UtcToEpochTest, Converts) {
    const UtcCase& c = GetParam();
    EXPECT_EQ(c.want, UtcToEpochSeconds(c.year, c.month, c.day, c.hour, c.minute, c.second))
        << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute << ":"
        << c.second;
}

INSTANTIATE_TEST_SUITE_P(
    Dates, UtcToEpochTest,
    ::testing::Values(UtcCase{2024, 5, 1, 12, 34, 56, 1714566896}, UtcCase{1970, 1, 1, 0, 0, 0, 0},
                      UtcCase{2000, 2, 29, 23, 59, 59, 951868799},    // leap day
                      UtcCase{2024, 12, 31, 23, 59, 59, 1735689599},  // end of a leap year
                      UtcCase{2038, 1, 19, 3, 14, 7, 2147483647},     // last 32-bit second
                      UtcCase{2038, 1, 19, 3, 14, 8, -1}, UtcCase{1969, 12, 31, 23, 59, 59, -1},
                      UtcCase{2024, 0, 1, 0, 0, 0, -1},  // month outside 1 to 12
                      UtcCase{2024, 13, 1, 0, 0, 0, -1},
                      // Fields past their range carry over as in timegm.
                      UtcCase{2024, 2, 30, 0, 0, 0, 1709251200},  // = 2024-03-01
                      UtcCase{2024, 5, 1, 24, 0, 0, 1714608000},  // = 2024-05-02
                      UtcCase{2024, 5, 1, 0, 0, -1, 1714521599},
                      UtcCase{99999, 1, 1, 0, 0, 0, -1}));

// A time zone for one test, restored afterwards.
class ZoneTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        had_ = tz != nullptr;
        old_ = had_ ? tz : "";
    }
    void TearDown() override {
        if (had_) {
            setenv("TZ", old_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    void Use(const char* tz) { setenv("TZ", tz, 1); }
    bool had_ = false;
    std::string old_;
};

constexpr int64_t kMay1 = 1714566896;  // 2024-05-01T12:34:56Z, a Wednesday

TEST_F(ZoneTest, SystemTimeIsTheLocalCalendar) {
    Use("UTC0");
    SystemTime st = LocalSystemTimeAt(kMay1, 789);
    EXPECT_EQ(2024, st.wYear);
    EXPECT_EQ(5, st.wMonth);
    EXPECT_EQ(1, st.wDay);
    EXPECT_EQ(3, st.wDayOfWeek);  // 0 is Sunday
    EXPECT_EQ(12, st.wHour);
    EXPECT_EQ(34, st.wMinute);
    EXPECT_EQ(56, st.wSecond);
    EXPECT_EQ(789, st.wMilliseconds);

    Use("JST-9");
    st = LocalSystemTimeAt(kMay1 + 12 * 3600, 0);  // past local midnight
    EXPECT_EQ(2, st.wDay);
    EXPECT_EQ(4, st.wDayOfWeek);
    EXPECT_EQ(9, st.wHour);
}

// The C run-time gives the zone's standard offset, with the daylight flag
// saying that summer time is added on top.
struct ZoneCase {
    const char* tz;
    int64_t at;
    int16_t timezone;
    int16_t dstflag;
};

void PrintTo(const ZoneCase& c, std::ostream* os) {
    testing::PrintCaseName(std::string(c.tz) + " at " + std::to_string(c.at), os);
}

class TimeBufferTest : public ZoneTest, public ::testing::WithParamInterface<ZoneCase> {};

TEST_P(TimeBufferTest, GivesZoneAndDaylightFlag) {
    const ZoneCase& c = GetParam();
    const bool zone_file = std::string(c.tz).find_first_of("0123456789") == std::string::npos;
    if (zone_file && access((std::string("/usr/share/zoneinfo/") + c.tz).c_str(), R_OK) != 0) {
        GTEST_SKIP() << "no zone file for " << c.tz;
    }
    Use(c.tz);
    TimeBuffer32 tb = TimeBuffer32At(c.at, 250);
    EXPECT_EQ(static_cast<int32_t>(c.at), tb.time) << c.tz;
    EXPECT_EQ(250, tb.millitm);
    EXPECT_EQ(c.timezone, tb.timezone) << c.tz;
    EXPECT_EQ(c.dstflag, tb.dstflag) << c.tz;
    EXPECT_EQ(0, tb.pad);
}

constexpr int64_t kJan15 = 1705320000;  // 2024-01-15T12:00:00Z
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr const char* kNewYork = "EST5EDT,M3.2.0,M11.1.0";

INSTANTIATE_TEST_SUITE_P(
    Zones, TimeBufferTest,
    ::testing::Values(ZoneCase{"UTC0", kMay1, 0, 0}, ZoneCase{kCentralEurope, kJan15, -60, 0},
                      ZoneCase{kCentralEurope, kMay1, -60, 1}, ZoneCase{kNewYork, kJan15, 300, 0},
                      ZoneCase{kNewYork, kMay1, 300, 1}, ZoneCase{"IST-5:30", kMay1, -330, 0},
                      // From the zone files, where the C library keeps state
                      // of its own.
                      ZoneCase{"Europe/Berlin", kJan15, -60, 0},
                      ZoneCase{"Europe/Berlin", kMay1, -60, 1},
                      ZoneCase{"Australia/Sydney", kJan15, -600, 1},
                      ZoneCase{"Australia/Sydney", kMay1, -600, 0},
                      ZoneCase{"America/New_York", kMay1, 300, 1}));

TEST(LocalTimeNow, ClockReadingsArePlausibleAndAgree) {
    time_t before = time(nullptr);
    TimeBuffer32 tb = GetTimeBuffer32();
    SystemTime st = GetLocalSystemTime();
    time_t after = time(nullptr);

    // time() reads the coarse clock, which may lag the precise one by a tick.
    EXPECT_GE(tb.time, static_cast<int32_t>(before));
    EXPECT_LE(tb.time, static_cast<int32_t>(after) + 1);
    EXPECT_LT(tb.millitm, 1000);
    EXPECT_GE(st.wYear, 2024);
    EXPECT_GE(st.wMonth, 1);
    EXPECT_LE(st.wMonth, 12);
    EXPECT_GE(st.wDay, 1);
    EXPECT_LE(st.wDay, 31);
    EXPECT_LE(st.wDayOfWeek, 6);
    EXPECT_LE(st.wHour, 23);
    EXPECT_LE(st.wMinute, 59);
    EXPECT_LE(st.wSecond, 59);
    EXPECT_LT(st.wMilliseconds, 1000);

    tm local{};
    time_t now = after;
    localtime_r(&now, &local);
    EXPECT_EQ(local.tm_year + 1900, st.wYear);
}

}  // namespace
}  // namespace korb
