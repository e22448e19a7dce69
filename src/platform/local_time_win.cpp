#include <windows.h>

#include <sys/timeb.h>

#include <cstdint>

#include "platform/local_time.h"

namespace korb {
namespace {

// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochAsFileTime = 116444736000000000LL;

SystemTime FromWindows(const SYSTEMTIME& st) {
    return SystemTime{st.wYear, st.wMonth,  st.wDayOfWeek, st.wDay,
                      st.wHour, st.wMinute, st.wSecond,    st.wMilliseconds};
}

// The local calendar time of a moment as the system's time zone rules give
// it; false when the system cannot show it.
bool LocalCalendar(int64_t epoch_seconds, uint16_t milliseconds, SYSTEMTIME* local) {
    if (epoch_seconds < -11644473600LL) {
        return false;
    }
    const int64_t ticks = epoch_seconds * 10000000LL + kEpochAsFileTime + milliseconds * 10000LL;
    FILETIME ft{};
    ft.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
    SYSTEMTIME utc{};
    return FileTimeToSystemTime(&ft, &utc) && SystemTimeToTzSpecificLocalTime(nullptr, &utc, local);
}

}  // namespace

SystemTime LocalSystemTimeAt(int64_t epoch_seconds, uint16_t milliseconds) {
    SYSTEMTIME local{};
    if (!LocalCalendar(epoch_seconds, milliseconds, &local)) {
        return SystemTime{};
    }
    return FromWindows(local);
}

TimeBuffer32 TimeBuffer32At(int64_t epoch_seconds, uint16_t milliseconds) {
    TimeBuffer32 tb{};
    // The low 32 bits, as a 32-bit time value holds them.
    tb.time = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(epoch_seconds)));
    tb.millitm = milliseconds;
    SYSTEMTIME local{};
    TIME_ZONE_INFORMATION zone{};
    if (!LocalCalendar(epoch_seconds, 0, &local) ||
        GetTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID) {
        return tb;
    }
    // The C run-time gives the zone of standard time and says in the
    // daylight flag that summer time applies on top of it at that moment.
    const long standard_west = zone.Bias + zone.StandardBias;
    const int64_t days =
        epoch_seconds >= 0 ? epoch_seconds / 86400 : (epoch_seconds - 86399) / 86400;
    const int64_t utc_minutes = (epoch_seconds - days * 86400) / 60;
    int64_t local_minutes = local.wHour * 60 + local.wMinute;
    // Minutes east of UTC at that moment, across midnight either way.
    int64_t east = local_minutes - utc_minutes;
    if (east > 14 * 60) {
        east -= 24 * 60;
    } else if (east < -14 * 60) {
        east += 24 * 60;
    }
    tb.timezone = static_cast<int16_t>(standard_west);
    tb.dstflag = -east != standard_west ? 1 : 0;
    return tb;
}

SystemTime GetLocalSystemTime() {
    SYSTEMTIME st{};
    GetLocalTime(&st);
    return FromWindows(st);
}

TimeBuffer32 GetTimeBuffer32() {
    __timeb32 now{};
    _ftime32(&now);
    TimeBuffer32 tb{};
    tb.time = static_cast<int32_t>(now.time);
    tb.millitm = now.millitm;
    tb.timezone = now.timezone;
    tb.dstflag = now.dstflag;
    return tb;
}

}  // namespace korb
