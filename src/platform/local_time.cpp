#include "platform/local_time.h"

#include <cstdint>
#include <limits>

namespace korb {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (month 1 to 12).
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t year_of_era = year - era * 400;
    const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

}  // namespace

int64_t UtcToEpochSeconds(int year, int month, int day, int hour, int minute, int second) {
    if (month < 1 || month > 12) {
        return -1;
    }
    // Day, hour, minute and second out of their usual ranges carry over into
    // the next larger unit, as timegm does.
    const int64_t seconds = DaysFromCivil(year, month, day) * 86400 + int64_t{hour} * 3600 +
                            int64_t{minute} * 60 + int64_t{second};
    if (seconds < 0 || seconds > std::numeric_limits<int32_t>::max()) {
        return -1;
    }
    return seconds;
}

}  // namespace korb
