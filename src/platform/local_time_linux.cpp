#include <time.h>

#include "platform/local_time.h"

#include <cstdint>

namespace korb {
namespace {

timespec Now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts;
}

uint16_t Milliseconds(const timespec& ts) {
    return static_cast<uint16_t>(ts.tv_nsec / 1000000);
}

// The local calendar time of a moment; false when the C library cannot
// represent it. tzset first, so a changed TZ takes effect as on Windows.
bool LocalCalendar(int64_t epoch_seconds, tm* out) {
    tzset();
    time_t t = static_cast<time_t>(epoch_seconds);
    if (static_cast<int64_t>(t) != epoch_seconds) {
        return false;
    }
    return localtime_r(&t, out) != nullptr;
}

}  // namespace

SystemTime LocalSystemTimeAt(int64_t epoch_seconds, uint16_t milliseconds) {
    SystemTime st{};
    tm local{};
    if (!LocalCalendar(epoch_seconds, &local)) {
        return st;
    }
    st.wYear = static_cast<uint16_t>(local.tm_year + 1900);
    st.wMonth = static_cast<uint16_t>(local.tm_mon + 1);
    st.wDayOfWeek = static_cast<uint16_t>(local.tm_wday);
    st.wDay = static_cast<uint16_t>(local.tm_mday);
    st.wHour = static_cast<uint16_t>(local.tm_hour);
    st.wMinute = static_cast<uint16_t>(local.tm_min);
    // A leap second (60) is shown as the last second of its minute.
    st.wSecond = static_cast<uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
    st.wMilliseconds = milliseconds;
    return st;
}

TimeBuffer32 TimeBuffer32At(int64_t epoch_seconds, uint16_t milliseconds) {
    TimeBuffer32 tb{};
    // The low 32 bits, as a 32-bit time value holds them.
    tb.time = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(epoch_seconds)));
    tb.millitm = milliseconds;
    tm local{};
    if (!LocalCalendar(epoch_seconds, &local)) {
        return tb;
    }
    const bool dst = local.tm_isdst > 0;
    // The C run-time gives the zone of standard time here and says in the
    // daylight flag that summer time applies on top of it; tm_gmtoff already
    // holds the summer shift, so the standard offset comes from the zone.
    const long west_seconds = dst ? ::timezone : -local.tm_gmtoff;
    tb.timezone = static_cast<int16_t>(west_seconds / 60);
    tb.dstflag = dst ? 1 : 0;
    return tb;
}

SystemTime GetLocalSystemTime() {
    timespec ts = Now();
    return LocalSystemTimeAt(static_cast<int64_t>(ts.tv_sec), Milliseconds(ts));
}

TimeBuffer32 GetTimeBuffer32() {
    timespec ts = Now();
    return TimeBuffer32At(static_cast<int64_t>(ts.tv_sec), Milliseconds(ts));
}

}  // namespace korb
