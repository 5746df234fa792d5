/*
 * Tests for stats::week and stats::season, which fold sessions and spends into per-day figures,
 * and for the ledger methods that load stored rules, labels and rule history before computing
 * them. Days are given as a list of day-start timestamps in seconds, and a time counts toward the
 * last start at or before it. Anything before the first start or after now is left out, and only
 * Learning sessions count as reading. Rule history is keyed in milliseconds, and season judges
 * each day by the rules in force at that day's end, or at now for today.
 */
#include <gtest/gtest.h>

#include "core/ledger.h"
#include "core/stats.h"
#include "support/ledger_file.h"

namespace tollwick {
namespace {

using testing::LedgerFile;

constexpr std::int64_t day = 86400;
constexpr std::int64_t hour = 3600;
constexpr std::int64_t monday = 1773010800;  // 2026-03-09 00:00 in Berlin
const std::vector<std::int64_t> three_days{monday, monday + day, monday + 2 * day};
// Used as now in most cases; a time equal to it still counts, and one second later does not.
constexpr std::int64_t wednesday_noon = monday + 2 * day + 12 * hour;

const Rules goal20{Mode::DailyGoal{20}};
const Rules goal0{Mode::DailyGoal{0}};
// In these cases a bank earns read seconds × its first field / 60, for example 90 s × 20 / 60 =
// 30. The second field, when true, carries the bank across days.
const Rules bank20{Mode::Bank{20, false}};

Session read(std::string source, std::string device, std::int64_t at, std::uint32_t secs,
             Verdict verdict = Verdict::Learning) {
    // The id joins source, device and time, so each call in these tests yields a distinct id.
    std::string id = source + "@" + device + "@" + std::to_string(at);
    return Session{id, std::move(source), std::move(device), at, secs, verdict};
}

Session read(std::int64_t at, std::uint32_t secs) { return read("app:reader", "d1", at, secs); }

// One session per day with the given seconds (none for 0).
std::vector<Session> daily_reading(const std::vector<std::uint32_t>& secs) {
    std::vector<Session> out;
    for (std::size_t k = 0; k < secs.size(); ++k) {
        // Day k's session falls at 09:00 of that day.
        if (secs[k]) out.push_back(read(monday + static_cast<std::int64_t>(k) * day + 9 * hour, secs[k]));
    }
    return out;
}

std::vector<std::int64_t> days_from_monday(std::size_t n) {
    std::vector<std::int64_t> out;
    for (std::size_t k = 0; k < n; ++k) out.push_back(monday + static_cast<std::int64_t>(k) * day);
    return out;
}

TEST(WeekStats, Totals) {
    struct Case {
        const char* name;
        Rules rules;
        std::vector<Session> sessions;
        std::vector<Spend> spends;
        std::vector<std::int64_t> days;
        std::uint64_t read_total, earned, spent, bank_now;
        std::uint32_t days_count, devices;
    };
    // bank_now is today's earnings minus today's spends, unless rollover carries earlier days.
    // That gives 2 − 1 = 1 in the bank case and 600 − 100 = 500 with rollover, and 0 rather than a
    // negative value when 4 is spent with nothing earned. Spends are summed only from the first
    // day start up to now inclusive, so 1 + 2 + 4 = 7. days_count counts days that meet the goal,
    // or days with any reading in bank mode.
    const Case cases[] = {
        {"no day starts", goal20, daily_reading({1200}), {{monday, 5}}, {}, 0, 0, 0, 0, 0, 0},
        {"goal met on one day of three", goal20, daily_reading({1200, 1199, 0}), {}, three_days, 2399, 0, 0, 0, 1, 1},
        {"goal of 0 pays every day", goal0, {}, {}, three_days, 0, 0, 0, 0, 3, 0},
        {"bank counts days with reading", bank20, daily_reading({90, 0, 0}), {}, three_days, 90, 30, 0, 0, 1, 1},
        {"bank now is today's", bank20, daily_reading({90, 0, 6}), {{monday + 2 * day + 10 * hour, 1}}, three_days, 96,
         32, 1, 1, 2, 1},
        {"spends in the days up to now",
         bank20,
         {},
         {{monday - 1, 100}, {monday, 1}, {monday + day, 2}, {wednesday_noon, 4}, {wednesday_noon + 1, 8}},
         three_days,
         0, 0, 7, 0, 0, 0},
        {"rollover carries the bank", Rules{Mode::Bank{60, true}}, daily_reading({600, 0, 0}), {{monday + day, 100}},
         three_days, 600, 600, 100, 500, 1, 1},
        {"before the first day, after now, not reading",
         goal20,
         {read(monday - 1, 5000), read(wednesday_noon + 1, 5000),
          read("app:game", "d1", monday + hour, 5000, Verdict::Leisure),
          read("app:x", "d1", monday + hour, 5000, Verdict::Unknown)},
         {},
         three_days,
         0, 0, 0, 0, 0, 0},
        {"after the last start counts on the last day", goal20, {read(wednesday_noon, 1200)}, {}, three_days, 1200, 0,
         0, 0, 1, 1},
        {"devices are distinct texts",
         goal20,
         {read("app:a", "d1", monday, 1), read("app:a", "D1", monday, 1), read("app:b", "d1", monday + day, 1)},
         {},
         three_days,
         3, 0, 0, 0, 0, 2},
    };
    for (const Case& c : cases) {
        Week w = stats::week(c.rules, c.sessions, c.spends, c.days, wednesday_noon);
        EXPECT_EQ(w.read_total, c.read_total) << c.name;
        EXPECT_EQ(w.earned, c.earned) << c.name;
        EXPECT_EQ(w.spent, c.spent) << c.name;
        EXPECT_EQ(w.bank_now, c.bank_now) << c.name;
        EXPECT_EQ(w.days_count, c.days_count) << c.name;
        EXPECT_EQ(w.devices, c.devices) << c.name;
        // With no day starts nothing is counted, and the whole Week equals its default.
        if (c.days.empty()) {
            EXPECT_EQ(w, Week{}) << c.name;
        }
    }
}

TEST(WeekStats, Sources) {
    const std::vector<Session> sessions{
        read("app:b", "d1", monday + hour, 100),
        read("page:https://x.org/", "d1", monday + hour, 500),
        read("app:B", "d1", monday + day, 100),
        read("app:a", "d1", monday + hour, 60),
        read("app:a", "d2", monday + 2 * hour, 40),  // same day, other device
        read("app:c", "d1", monday, 30),
        read("app:c", "d1", monday + day, 30),
        read("app:c", "d1", monday + 2 * day, 30),
        read("app:c", "d1", monday - 1, 1000),  // before the days
        read("app:zzz", "d1", monday, 1000, Verdict::Leisure),
    };
    // read_total is 890 = 500 + 100 + 100 + 100 + 90, leaving out the session before Monday and
    // the leisure one. app:a has two devices on one day, so it shows 1 day and 2 devices, and
    // app:B is kept apart from app:b.
    Week w = stats::week(goal20, sessions, {}, three_days, wednesday_noon);
    // Equal totals keep byte order: "app:B" < "app:a" < "app:b".
    const std::vector<SourceTotal> want{
        {"page:https://x.org/", std::nullopt, 500, 1, 1},
        {"app:B", std::nullopt, 100, 1, 1},
        {"app:a", std::nullopt, 100, 1, 2},
        {"app:b", std::nullopt, 100, 1, 1},
        {"app:c", std::nullopt, 90, 3, 1},
    };
    EXPECT_EQ(w.sources, want);
    EXPECT_EQ(w.devices, 2u);
    EXPECT_EQ(w.read_total, 890u);
}

TEST(SeasonStats, StatesAndStreaks) {
    // Per-day states: paid, read but short of the goal, or no reading.
    constexpr std::uint8_t P = Season::paid, S = Season::short_of_goal, N = Season::none;
    struct Case {
        const char* name;
        Rules rules;
        std::vector<std::uint32_t> reading;  // seconds per day, the last being today
        std::vector<std::uint8_t> states;
        std::uint32_t days_paid, streak, best;
    };
    // The streak is the run of paid days ending today or yesterday, so an unpaid today does not
    // end it. {P, P, P, S} gives 3, {P, P, P, N, P, N} gives 1 and {P, N, N} gives 0. best is the
    // longest run anywhere.
    const Case cases[] = {
        {"no days", goal20, {}, {}, 0, 0, 0},
        {"met, one short, none", goal20, {1200, 1199, 0}, {P, S, N}, 1, 0, 1},
        {"goal of 0 pays every day", goal0, {0, 0, 5}, {P, P, P}, 3, 3, 3},
        {"bank: any reading pays", bank20, {1, 0, 9999}, {P, N, P}, 2, 1, 1},
        {"broken streak", goal20, {1200, 1200, 0, 1200, 1200}, {P, P, N, P, P}, 4, 2, 2},
        {"a short today does not break it", goal20, {1200, 1200, 1200, 100}, {P, P, P, S}, 3, 3, 3},
        {"ended before yesterday", goal20, {1200, 0, 0}, {P, N, N}, 1, 0, 1},
        {"all paid", goal20, {1200, 1300, 5000}, {P, P, P}, 3, 3, 3},
        {"best is an older run", goal20, {1200, 1200, 1200, 0, 1200, 0}, {P, P, P, N, P, N}, 4, 1, 3},
        {"only today, unpaid", goal20, {10}, {S}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        auto days = days_from_monday(c.reading.size());
        // Now sits at 20:00 of the last day, so that day is today.
        std::int64_t now = days.empty() ? monday : days.back() + 20 * hour;
        Season s = stats::season(c.rules, {}, daily_reading(c.reading), days, now);
        EXPECT_EQ(s.days, c.states) << c.name;
        EXPECT_EQ(s.days_paid, c.days_paid) << c.name;
        EXPECT_EQ(s.streak, c.streak) << c.name;
        EXPECT_EQ(s.best, c.best) << c.name;
    }
}

TEST(SeasonStats, EachDayIsJudgedByTheRulesAtItsEnd) {
    constexpr std::uint8_t P = Season::paid, S = Season::short_of_goal, N = Season::none;
    const Rules goal10{Mode::DailyGoal{10}}, goal30{Mode::DailyGoal{30}};
    // History times are in milliseconds, while days and now are in seconds.
    auto ms = [](std::int64_t t) { return t * 1000; };
    const std::int64_t tuesday = monday + day;
    // 15 minutes a day: paid under 10 minutes, short under 30.
    const auto reading = daily_reading({900, 900, 900});
    struct Case {
        const char* name;
        Rules current;
        std::vector<std::pair<std::int64_t, Rules>> history;
        std::int64_t now;
        std::vector<std::uint8_t> states;
    };
    // An entry applies to a day only if it is earlier than that day's end, which is the next day's
    // start. With an entry at exactly tuesday, Monday keeps the 10-minute goal and is paid; one
    // millisecond earlier, Monday turns short. Days before the oldest entry use that entry. Once
    // history exists, today uses the entry at or before now, not the current rules.
    const Case cases[] = {
        {"no history: the current rules", goal30, {}, wednesday_noon, {S, S, S}},
        {"changed at noon of day 2", goal10, {{0, goal10}, {ms(tuesday + 12 * hour), goal30}}, wednesday_noon, {P, S, S}},
        {"days before the oldest entry take it, not the current rules", goal10, {{ms(tuesday + 12 * hour), goal30}},
         wednesday_noon, {S, S, S}},
        {"an entry exactly at a day's end applies from the next day", goal10, {{0, goal10}, {ms(tuesday), goal30}},
         wednesday_noon, {P, S, S}},
        {"one millisecond earlier it applies to that day", goal10, {{0, goal10}, {ms(tuesday) - 1, goal30}},
         wednesday_noon, {S, S, S}},
        {"today: the rules in force now", goal10, {{0, goal30}, {ms(wednesday_noon), goal10}}, wednesday_noon,
         {S, S, P}},
        {"today: not a change after now", goal10, {{0, goal30}, {ms(wednesday_noon + 1), goal10}}, wednesday_noon,
         {S, S, S}},
        {"bank in the history", goal30, {{0, bank20}}, wednesday_noon, {P, P, P}},
    };
    for (const Case& c : cases) {
        Season s = stats::season(c.current, c.history, reading, three_days, c.now);
        EXPECT_EQ(s.days, c.states) << c.name;
    }
    // No reading is "none" under any rules.
    Season empty = stats::season(goal30, {{0, goal10}}, std::vector<Session>{}, three_days, wednesday_noon);
    EXPECT_EQ(empty.days, (std::vector<std::uint8_t>{N, N, N}));
}

TEST(LedgerStats, WeekCarriesLabels) {
    // f.raw runs SQL directly against the ledger's tables.
    LedgerFile f;
    ASSERT_TRUE(f.ledger->record(read("app:org.reader", "d1", monday + hour, 300)));
    ASSERT_TRUE(f.ledger->record(read("site:example.org", "d1", monday + hour, 200)));
    ASSERT_TRUE(f.ledger->record(read("app:org.notes", "d2", monday + day, 100)));
    ASSERT_TRUE(f.ledger->set_label("app:org.reader", "Reader"));
    ASSERT_TRUE(f.ledger->set_rules(bank20));
    ASSERT_TRUE(f.ledger->record_spend(monday + 2 * hour, 10));

    // Only the reader source has a label. Earned is 200 = 600 × 20 / 60, and the spend at Monday
    // 02:00 falls inside the days.
    auto w = f.ledger->week(three_days, wednesday_noon);
    ASSERT_TRUE(w) << w.error().message();
    const std::vector<SourceTotal> want{
        {"app:org.reader", "Reader", 300, 1, 1},
        {"site:example.org", std::nullopt, 200, 1, 1},
        {"app:org.notes", std::nullopt, 100, 1, 1},
    };
    EXPECT_EQ(w->sources, want);
    EXPECT_EQ(w->read_total, 600u);
    EXPECT_EQ(w->earned, 200u);
    EXPECT_EQ(w->spent, 10u);
    EXPECT_EQ(w->days_count, 2u);
    EXPECT_EQ(w->devices, 2u);

    // A blob in place of a label name makes the read fail with the Sqlite kind.
    f.raw.exec("UPDATE labels SET name = X'00'");
    auto bad = f.ledger->week(three_days, wednesday_noon);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), ledger::Error::Kind::Sqlite);
}

TEST(LedgerStats, SeasonReadsTheRuleHistory) {
    LedgerFile f;
    for (const Session& s : daily_reading({900, 900, 900})) ASSERT_TRUE(f.ledger->record(s));
    // Inserts history rows directly, bypassing set_rules, so a row can hold text that is not
    // rules.
    auto rules_row = [&](std::int64_t at_ms, const std::string& text) {
        f.raw.exec("INSERT INTO rule_history VALUES (" + std::to_string(at_ms) + ", '" + text + "')");
    };
    rules_row(0, rules_to_text(Rules{Mode::DailyGoal{10}}));
    rules_row((monday + day + hour) * 1000, "not rules");  // skipped: the 10-minute goal still holds
    rules_row((monday + 2 * day + hour) * 1000, rules_to_text(Rules{Mode::DailyGoal{30}}));
    f.raw.exec("INSERT INTO settings VALUES ('rules', '" + rules_to_text(Rules{Mode::DailyGoal{30}}) + "')");

    // Monday and Tuesday fall under the 10-minute goal, which 15 minutes pays. Wednesday's 01:00
    // entry brings the 30-minute goal, so today is short, but the streak of 2 stands.
    auto s = f.ledger->season(three_days, wednesday_noon);
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(s->days, (std::vector<std::uint8_t>{Season::paid, Season::paid, Season::short_of_goal}));
    EXPECT_EQ(s->streak, 2u);
    EXPECT_EQ(s->best, 2u);
    EXPECT_EQ(s->days_paid, 2u);

    // A history row of the wrong type fails the read; unreadable current rules are Error::Rules.
    f.raw.exec("INSERT INTO rule_history VALUES (5, X'00')");
    auto bad = f.ledger->season(three_days, wednesday_noon);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), ledger::Error::Kind::Sqlite);
    f.raw.exec("DELETE FROM rule_history WHERE at = 5");
    // An empty object is not readable rules, and both season and week then fail with the Rules
    // kind.
    f.raw.exec("UPDATE settings SET value = '{}' WHERE key = 'rules'");
    auto unreadable = f.ledger->season(three_days, wednesday_noon);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().kind(), ledger::Error::Kind::Rules);
    auto week = f.ledger->week(three_days, wednesday_noon);
    ASSERT_FALSE(week);
    EXPECT_EQ(week.error().kind(), ledger::Error::Kind::Rules);
}

}  // namespace
}  // namespace tollwick
