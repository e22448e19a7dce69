// Local time on Windows: GetLocalTime and _ftime32, and the same for a given
// moment through the system's time zone rules.
#include <windows.h>

#include <gtest/gtest.h>

#include <ctime>

#include "platform/local_time.h"

namespace korb {
namespace {

TEST(LocalTimeWin, NowAgreesWithTheMomentAndTheZone) {
    const SystemTime now = GetLocalSystemTime();
    const TimeBuffer32 tb = GetTimeBuffer32();
    const SystemTime at = LocalSystemTimeAt(tb.time, tb.millitm);
    EXPECT_GE(now.wYear, 2024);
    EXPECT_EQ(now.wYear, at.wYear);
    EXPECT_EQ(now.wMonth, at.wMonth);
    EXPECT_EQ(now.wDay, at.wDay);
    EXPECT_EQ(now.wDayOfWeek, at.wDayOfWeek);
    // Within the same minute or the next one.
    const int minutes_now = now.wHour * 60 + now.wMinute;
    const int minutes_at = at.wHour * 60 + at.wMinute;
    EXPECT_LE(minutes_now - minutes_at, 1);
    EXPECT_GE(minutes_now - minutes_at, 0);

    TIME_ZONE_INFORMATION zone{};
    GetTimeZoneInformation(&zone);
    EXPECT_EQ(zone.Bias + zone.StandardBias, tb.timezone);
    const TimeBuffer32 same = TimeBuffer32At(tb.time, tb.millitm);
    EXPECT_EQ(tb.timezone, same.timezone);
    EXPECT_EQ(tb.dstflag, same.dstflag);
}

TEST(LocalTimeWin, AKnownMomentInUtc) {
    // 2021-11-03 12:34:56 UTC was a Wednesday.
    const int64_t t = UtcToEpochSeconds(2021, 11, 3, 12, 34, 56);
    ASSERT_EQ(1635942896, t);
    const SystemTime st = LocalSystemTimeAt(t, 789);
    EXPECT_EQ(789, st.wMilliseconds);
    EXPECT_EQ(56, st.wSecond);
    EXPECT_NE(0, st.wYear);
    EXPECT_EQ(static_cast<int32_t>(t), TimeBuffer32At(t, 0).time);
}

}  // namespace
}  // namespace korb
