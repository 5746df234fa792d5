#include "desktop/app/local_clock.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <optional>

namespace tollwick {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's days_from_civil).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Date {
    int year;
    int month;
    int day;
};

Date civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2)), static_cast<int>(m),
            static_cast<int>(d)};
}

// The earliest instant whose local reading is 00:00:00 of the date, if any. Every offset
// in force within a day and a half of that midnight is tried, which covers every real
// time-zone change.
std::optional<std::int64_t> midnight_of(const Date& date) {
    const std::int64_t as_utc = days_from_civil(date.year, static_cast<unsigned>(date.month),
                                                static_cast<unsigned>(date.day)) *
                                86'400;
    std::optional<std::int64_t> best;
    for (std::int64_t probe : std::array<std::int64_t, 5>{-129'600, -43'200, 0, 43'200, 129'600}) {
        const std::int64_t candidate = as_utc - local_time(as_utc + probe).offset;
        const LocalDateTime l = local_time(candidate);
        if (l.year == date.year && l.month == date.month && l.day == date.day && l.hour == 0 && l.minute == 0 &&
            l.second == 0)
            best = best ? std::min(*best, candidate) : candidate;
    }
    return best;
}

// The date-time `days` calendar days before `local`, at the same local time of day. Not
// through mktime, which reads the time zone again on every call.
LocalDateTime days_before(const LocalDateTime& local, int days) {
    const Date d = civil_from_days(
        days_from_civil(local.year, static_cast<unsigned>(local.month), static_cast<unsigned>(local.day)) - days);
    const std::int64_t wall =
        days_from_civil(d.year, static_cast<unsigned>(d.month), static_cast<unsigned>(d.day)) * 86'400 +
        local.hour * 3600 + local.minute * 60 + local.second;
    // The offset in force that day: the one of today, corrected once for a change between.
    const std::int64_t unix = wall - local_time(wall - local.offset).offset;
    LocalDateTime out = local_time(unix);
    // A time inside a gap lands on another hour, or day; the calendar date is what counts.
    out.year = d.year;
    out.month = d.month;
    out.day = d.day;
    return out;
}

std::vector<std::int64_t> day_list(const LocalDateTime& local, int extra_days) {
    std::vector<std::int64_t> out;
    for (int k = local.weekday + extra_days; k >= 0; --k) out.push_back(local_day_start(days_before(local, k)));
    return out;
}

}  // namespace

LocalDateTime local_time(std::int64_t unix) {
    const auto t = static_cast<std::time_t>(unix);
    std::tm tm{};
    localtime_r(&t, &tm);
    LocalDateTime l;
    l.unix = unix;
    l.year = tm.tm_year + 1900;
    l.month = tm.tm_mon + 1;
    l.day = tm.tm_mday;
    l.hour = tm.tm_hour;
    l.minute = tm.tm_min;
    l.second = tm.tm_sec;
    l.weekday = (tm.tm_wday + 6) % 7;
    l.offset = tm.tm_gmtoff;
    return l;
}

void follow_time_zone() { tzset(); }

std::int64_t local_day_start(const LocalDateTime& local) {
    if (auto m = midnight_of({local.year, local.month, local.day})) return *m;
    return local.unix - 86'400;
}

Today today_of(const LocalDateTime& local) {
    Today t;
    t.day_start = local_day_start(local);
    t.minute = static_cast<std::uint16_t>(local.hour * 60 + local.minute);
    t.weekday = static_cast<std::uint8_t>(local.weekday);
    return t;
}

std::vector<std::int64_t> week_days(const LocalDateTime& local) { return day_list(local, 0); }

std::vector<std::int64_t> season_days(const LocalDateTime& local) { return day_list(local, 175); }

std::int64_t SystemClock::now() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace tollwick
