#pragma once
// Local time in the shapes Windows gives it.
#include <cstdint>

namespace korb {

// The 16-byte Windows SYSTEMTIME.
struct SystemTime {
    uint16_t wYear;
    uint16_t wMonth;
    uint16_t wDayOfWeek;
    uint16_t wDay;
    uint16_t wHour;
    uint16_t wMinute;
    uint16_t wSecond;
    uint16_t wMilliseconds;
};
static_assert(sizeof(SystemTime) == 16, "SYSTEMTIME is 16 bytes");

// The C run-time's 32-bit time buffer (_timeb32): seconds since 1970 UTC,
// milliseconds, minutes west of UTC of the zone's standard time, and 1 while
// summer time applies on top of it (as the C run-time fills it).
struct TimeBuffer32 {
    int32_t time;
    uint16_t millitm;
    int16_t timezone;
    int16_t dstflag;
    int16_t pad;
};
static_assert(sizeof(TimeBuffer32) == 12, "time buffer is 12 bytes");

// The PC clock now.
SystemTime GetLocalSystemTime();
TimeBuffer32 GetTimeBuffer32();

// The same for a given moment (seconds since 1970 UTC); the calendar and zone
// fields stay zero when the C library cannot show the moment as local time.
SystemTime LocalSystemTimeAt(int64_t epoch_seconds, uint16_t milliseconds);
TimeBuffer32 TimeBuffer32At(int64_t epoch_seconds, uint16_t milliseconds);

// UTC calendar time to seconds since 1970 (fields past their range carry
// over, as timegm does); -1 for a month outside 1 to 12 or a result outside
// 0 to 2^31 - 1, the range of a 32-bit time value.
int64_t UtcToEpochSeconds(int year, int month, int day, int hour, int minute, int second);

}  // namespace korb
