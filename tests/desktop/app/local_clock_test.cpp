#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "desktop/app/local_clock.h"

namespace tollwick {
namespace {

// Runs with another system time zone, restoring the one the tests run with.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneScope() {
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> old_;
};

constexpr std::int64_t monday = 1773010800;  // 2026-03-09 00:00 in Berlin

TEST(LocalClock, ReadsTheSystemTimeZone) {
    ZoneScope berlin("Europe/Berlin");
    const LocalDateTime l = local_time(monday + 13 * 3600 + 5 * 60 + 7);
    EXPECT_EQ(l.year, 2026);
    EXPECT_EQ(l.month, 3);
    EXPECT_EQ(l.day, 9);
    EXPECT_EQ(l.hour, 13);
    EXPECT_EQ(l.minute, 5);
    EXPECT_EQ(l.weekday, 0);
    EXPECT_EQ(l.offset, 3600);
    EXPECT_EQ(local_day_start(l), monday);
    const Today t = today_of(l);
    EXPECT_EQ(t.day_start, monday);
    EXPECT_EQ(t.minute, 13 * 60 + 5);
    EXPECT_EQ(t.weekday, 0);
    // Sunday the 29th lost an hour at 02:00; its midnight is ordinary.
    const std::int64_t sunday = 1774738800;
    EXPECT_EQ(local_day_start(local_time(sunday + 22 * 3600)), sunday);
    EXPECT_EQ(local_time(sunday).weekday, 6);
}

TEST(LocalClock, MidnightsThatRepeatOrNeverHappen) {
    // Summer time ends at 01:00 back to 00:00 on the third Sunday of February, so that
    // midnight comes twice; it begins at 00:00 on the first Sunday of October, so that
    // midnight never comes. (2026-02-15 and 2026-10-04 are those Sundays.)
    ZoneScope zone("<-03>3<-02>,M10.1.0/0,M2.3.0/1");
    // 2026-02-15 13:00 at -03:00: the first midnight was 00:00 at -02:00.
    const std::int64_t feb15_1300 = 1771171200;
    const LocalDateTime feb = local_time(feb15_1300);
    ASSERT_EQ(feb.hour, 13);
    ASSERT_EQ(feb.day, 15);
    EXPECT_EQ(local_day_start(feb), feb15_1300 - 13 * 3600 - 3600);
    // 2026-10-04 13:00 at -02:00: no local midnight that day.
    const std::int64_t oct4_1300 = 1791126000;
    const LocalDateTime oct = local_time(oct4_1300);
    ASSERT_EQ(oct.hour, 13);
    ASSERT_EQ(oct.day, 4);
    EXPECT_EQ(local_day_start(oct), oct4_1300 - 86400);
}

TEST(LocalClock, DayListsRunFromMonday) {
    ZoneScope berlin("Europe/Berlin");
    const auto week_on_monday = week_days(local_time(monday + 60));
    EXPECT_EQ(week_on_monday, std::vector<std::int64_t>{monday});
    EXPECT_EQ(season_days(local_time(monday + 60)).size(), 176u);

    // The week of 2026-03-23: Sunday the 29th is 23 hours long.
    const std::int64_t next_monday = monday + 14 * 86400;
    const std::int64_t sunday_late = 1774738800 + 23 * 3600 - 1 - 3600;  // 22:59:59 CEST
    const auto week = week_days(local_time(sunday_late));
    ASSERT_EQ(week.size(), 7u);
    EXPECT_EQ(week.front(), next_monday);
    EXPECT_EQ(week.back(), 1774738800);
    for (std::size_t k = 0; k < week.size(); ++k) {
        const LocalDateTime d = local_time(week[k]);
        EXPECT_EQ(d.day, 23 + static_cast<int>(k));
        EXPECT_EQ(d.hour * 3600 + d.minute * 60 + d.second, 0);
    }
    const auto season = season_days(local_time(sunday_late));
    ASSERT_EQ(season.size(), 182u);
    EXPECT_EQ(season.back(), 1774738800);
    EXPECT_EQ(season.front(), next_monday - 175 * 86400 - 3600);  // 2025-09-29 00:00 CEST
    for (std::size_t k = 1; k < season.size(); ++k) {
        const LocalDateTime d = local_time(season[k]);
        EXPECT_EQ(d.hour * 60 + d.minute, 0) << k;
        EXPECT_GT(season[k], season[k - 1]);
    }
}

}  // namespace
}  // namespace tollwick
