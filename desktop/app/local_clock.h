// The clock the app reads and the local calendar it sees through libc's local time,
// so the system time zone (and TZ, in tests) decides where a day begins.
#pragma once

#include <cstdint>
#include <vector>

#include "core/today.h"

namespace tollwick {

// A UTC instant together with the local calendar reading at it.
struct LocalDateTime {
    std::int64_t unix = 0;  // whole seconds
    int year = 1970;
    int month = 1;  // 1..12
    int day = 1;    // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int weekday = 3;  // 0 = Monday ... 6 = Sunday
    long offset = 0;  // seconds east of UTC in force at the instant
};

// The local reading of an instant in the system time zone, as last read.
LocalDateTime local_time(std::int64_t unix);

// Reads the system time zone again when it changed (a new /etc/localtime after travel or
// an automatic zone); TZ in the environment still wins. A zone file that is missing or
// unreadable reads as UTC until a good one is back. Costs a stat of the file, so it is
// called once per tick, not per reading: everything a tick reads is in one zone.
void follow_time_zone();

// The Unix second at which the local calendar day of `local` began: the earlier of two
// midnights when the clock was turned back across midnight, and `local.unix` - 86,400
// when the clock skipped midnight.
std::int64_t local_day_start(const LocalDateTime& local);

// The ledger's view of a local date-time.
Today today_of(const LocalDateTime& local);

// Local day starts from this week's Monday through today, ascending.
std::vector<std::int64_t> week_days(const LocalDateTime& local);
// From the Monday 25 weeks before this week's Monday through today, ascending.
std::vector<std::int64_t> season_days(const LocalDateTime& local);

// Where the app reads the time; tests drive their own.
class Clock {
public:
    virtual ~Clock() = default;
    // The current Unix second (whole seconds).
    virtual std::int64_t now() = 0;
    LocalDateTime local_now() { return local_time(now()); }
};

class SystemClock final : public Clock {
public:
    std::int64_t now() override;
};

}  // namespace tollwick
