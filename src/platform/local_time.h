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
// milliseconds, minutes west of UTC, daylight-saving flag.
struct TimeBuffer32 {
    int32_t time;
    uint16_t millitm;
    int16_t timezone;
    int16_t dstflag;
    int16_t pad;
};
static_assert(sizeof(TimeBuffer32) == 12, "time buffer is 12 bytes");

SystemTime GetLocalSystemTime();
TimeBuffer32 GetTimeBuffer32();

// UTC calendar time to seconds since 1970; -1 when it cannot be represented.
int64_t UtcToEpochSeconds(int year, int month, int day, int hour, int minute, int second);

}  // namespace korb
