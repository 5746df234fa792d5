/*
 * Tests the rules text format, the fare evaluation that uses it, and the ledger methods that store
 * rules and compute the status. rules_to_text writes compact JSON with keys in a fixed order.
 * rules_from_text reads it back leniently but rejects missing, wrong or repeated fields with the
 * reader's message and position. rules::evaluate gets table-driven cases for the daily goal,
 * emergency passes, closed hours and the minute bank, and folded_bank checks the bank over random
 * inputs. The ledger tests check that unreadable stored rules fail every reader and that set_rules
 * writes all or nothing.
 */
#include <algorithm>
#include <chrono>
#include <random>
#include <tuple>
#include <thread>

#include <gtest/gtest.h>

#include "core/ledger.h"
#include "core/records.h"
#include "core/rules.h"
#include "support/ledger_file.h"

namespace tollwick {
namespace {

using testing::LedgerFile;

// A daily goal of 20 minutes, the same value Rules{} holds.
const Rules daily20{Mode::DailyGoal{20}};

TEST(RulesText, WritesCompactlyInKeyOrder) {
    struct Case {
        Rules rules;
        const char* text;
    };
    // Each case is written, compared with the exact text and read back to equal rules; the u32
    // maximum survives the round trip.
    const Case cases[] = {
        {Rules{}, R"({"mode":{"mode":"daily_goal","minutes":20}})"},
        {Rules{Mode::DailyGoal{0}}, R"({"mode":{"mode":"daily_goal","minutes":0}})"},
        {Rules{Mode::Bank{60, true}}, R"({"mode":{"mode":"bank","scroll_secs_per_read_minute":60,"rollover":true}})"},
        {Rules{Mode::Bank{4294967295u, false}},
         R"({"mode":{"mode":"bank","scroll_secs_per_read_minute":4294967295,"rollover":false}})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rules_to_text(c.rules), c.text);
        auto back = rules_from_text(c.text);
        ASSERT_TRUE(back) << back.error().text();
        EXPECT_EQ(*back, c.rules) << c.text;
    }
    EXPECT_EQ(Rules{}, daily20);
}

TEST(RulesText, ReadsLeniently) {
    struct Case {
        const char* text;
        Rules want;
    };
    // Key order, white space and unknown keys at either level do not matter.
    const Case cases[] = {
        {R"({"mode":{"minutes":20,"mode":"daily_goal"}})", daily20},
        {" {\n \"mode\" : { \"mode\" : \"daily_goal\" , \"minutes\" : 20 } } ", daily20},
        {R"({"v":2,"mode":{"mode":"daily_goal","minutes":20,"extra":[1,{"a":null}]}})", daily20},
        // An unknown key of the other variant is ignored too.
        {R"({"mode":{"mode":"daily_goal","minutes":5,"rollover":"x"}})", Rules{Mode::DailyGoal{5}}},
        {R"({"mode":{"rollover":false,"scroll_secs_per_read_minute":20,"mode":"bank"}})",
         Rules{Mode::Bank{20, false}}},
    };
    for (const Case& c : cases) {
        auto got = rules_from_text(c.text);
        ASSERT_TRUE(got) << c.text << ": " << got.error().text();
        EXPECT_EQ(*got, c.want) << c.text;
    }
}

TEST(RulesText, RejectsWhatDoesNotRead) {
    struct Case {
        const char* text;
        const char* message;  // the reader's words, then the position where reading stopped
    };
    // Columns count the character where reading stopped. In {"mode":{"minutes":20}} that is the
    // inner closing brace, character 22, where the missing inner mode is found. A null message
    // means only the failure is checked.
    const Case cases[] = {
        {"not json", nullptr},
        {"", nullptr},
        {"[]", "invalid type: sequence, expected a map at line 1 column 2"},
        {"{}", "missing field `mode` at line 1 column 2"},
        {R"({"mode":{"minutes":20}})", "missing field `mode` at line 1 column 22"},
        {R"({"mode":{"mode":"weekly","minutes":20}})",
         "unknown variant `weekly`, expected `daily_goal` or `bank` at line 1 column 24"},
        {R"({"mode":{"mode":"Daily_Goal","minutes":20}})", nullptr},
        {R"({"mode":{"mode":"daily_goal"}})", "missing field `minutes` at line 1 column 29"},
        {R"({"mode":{"mode":"bank","scroll_secs_per_read_minute":60}})", "missing field `rollover` at line 1 column 56"},
        {R"({"mode":{"mode":"bank","rollover":true}})", nullptr},
        {R"({"mode":{"mode":"daily_goal","minutes":-1}})", nullptr},
        {R"({"mode":{"mode":"daily_goal","minutes":4294967296}})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 50"},
        {R"({"mode":{"mode":"daily_goal","minutes":20.5}})", nullptr},
        {R"({"mode":{"mode":"daily_goal","minutes":"20"}})", nullptr},
        {R"({"mode":{"mode":"bank","scroll_secs_per_read_minute":60,"rollover":1}})", nullptr},
        {R"({"mode":{"mode":"daily_goal","minutes":20,"minutes":30}})", nullptr},
        {R"({"mode":{"mode":"daily_goal","minutes":20},"mode":1})", nullptr},
        {R"({"mode":"daily_goal","minutes":20})", nullptr},
    };
    for (const Case& c : cases) {
        auto got = rules_from_text(c.text);
        ASSERT_FALSE(got) << c.text;
        if (c.message) {
            EXPECT_EQ(got.error().text(), c.message) << c.text;
        }
    }
    // A key given twice is named, with the place reading stopped.
    auto twice = rules_from_text(R"({"mode":{"mode":"daily_goal","minutes":20,"minutes":30}})");
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().message, "duplicate field `minutes`");
    EXPECT_TRUE(twice.error().position);
}

constexpr std::int64_t monday = 1773010800;  // 2026-03-09 00:00 in Berlin
constexpr std::int64_t hour = 3600;

// Learning unless told otherwise, with an id built from the start time.
Session reading(std::int64_t at, std::uint32_t secs, Verdict verdict = Verdict::Learning) {
    return Session{"app:reader@d1@" + std::to_string(at), "app:reader", "d1", at, secs, verdict};
}

// The clock the app would hand over at `now` on Monday.
Today today_at(std::int64_t now) { return Today{monday, static_cast<std::uint16_t>((now - monday) / 60), 0}; }

// One evaluate call: its inputs, its clock, and the whole status expected.
struct FareCase {
    const char* name;
    Rules rules;
    std::vector<Session> sessions;
    std::vector<Spend> spends;
    std::vector<std::int64_t> passes;
    std::vector<Window> closed;
    std::int64_t now;
    FareStatus want;
};

// Compares field by field so that a failure names the field; today_at(noon) gives minute 720 of
// the day.
void expect_fare(const FareCase& c) {
    FareStatus got = rules::evaluate(c.rules, c.sessions, c.spends, c.passes, c.closed, today_at(c.now), c.now);
    EXPECT_EQ(got.pass_until, c.want.pass_until) << c.name;
    EXPECT_EQ(got.read_today, c.want.read_today) << c.name;
    EXPECT_EQ(got.goal_left, c.want.goal_left) << c.name;
    EXPECT_EQ(got.bank, c.want.bank) << c.name;
    EXPECT_EQ(got.closed_until, c.want.closed_until) << c.name;
    EXPECT_EQ(got.locked, c.want.locked) << c.name;
}

TEST(FareEvaluate, DailyGoal) {
    // Goal 20 is 1200 seconds, and goal_left is what remains, for example 1 after 1199 seconds
    // read. Only learning sessions that start between the day's start and now, inclusive, count,
    // each with all its seconds placed at its start.
    const std::int64_t noon = monday + 12 * hour;
    const Rules zero{Mode::DailyGoal{0}};
    const std::vector<Window> all_day{{127, 0, 1440}};
    // Each expected status holds, in turn, pass_until, read_today, goal_left, bank, closed_until
    // and locked.
    const FareCase cases[] = {
        {"nothing read", daily20, {}, {}, {}, {}, noon, {{}, 0, 1200, 0, {}, true}},
        {"1199 s read", daily20, {reading(monday + 9 * hour, 1199)}, {}, {}, {}, noon, {{}, 1199, 1, 0, {}, true}},
        {"1200 s read", daily20, {reading(monday + 9 * hour, 1200)}, {}, {}, {}, noon, {{}, 1200, 0, 0, {}, false}},
        {"sessions add up",
         daily20,
         {reading(monday, 600), reading(monday + 9 * hour, 700)},
         {},
         {},
         {},
         noon,
         {{}, 1300, 0, 0, {}, false}},
        {"goal of 0 is never due", zero, {}, {}, {}, {}, noon, {{}, 0, 0, 0, {}, false}},
        {"goal of 0 locks in closed hours", zero, {}, {}, {}, all_day, noon, {{}, 0, 0, 0, 1440, true}},
        {"yesterday 23:59 counts nothing today",
         daily20,
         {reading(monday - 60, 100000)},
         {},
         {},
         {},
         noon,
         {{}, 0, 1200, 0, {}, true}},
        {"a start after now counts nothing", daily20, {reading(noon + 1, 5000)}, {}, {}, {}, noon, {{}, 0, 1200, 0, {}, true}},
        {"a start at now counts", daily20, {reading(noon, 5000)}, {}, {}, {}, noon, {{}, 5000, 0, 0, {}, false}},
        {"leisure and unknown never count",
         daily20,
         {reading(monday + hour, 5000, Verdict::Leisure), reading(monday + 2 * hour, 5000, Verdict::Unknown)},
         {},
         {},
         {},
         noon,
         {{}, 0, 1200, 0, {}, true}},
        {"spends do not touch the goal", daily20, {reading(monday + hour, 1200)}, {{monday + 2 * hour, 5000}}, {}, {},
         noon, {{}, 1200, 0, 0, {}, false}},
    };
    for (const FareCase& c : cases) expect_fare(c);
}

TEST(FareEvaluate, EmergencyPassesAndClosedHours) {
    // A pass lasts 900 seconds from its start. One started at noon - 899 runs to noon + 1, one at
    // noon - 900 is over, and one starting after now has not begun.
    const std::int64_t noon = monday + 12 * hour;
    // A window is days, start and end in minutes of the day, so this one is closed from 540 to
    // 1020. closed_until reports the end, 1020, and from minute 1020 on the window no longer
    // applies.
    const std::vector<Window> nine_to_five{{1, 540, 1020}};
    // With several passes the latest end wins, so noon - 100 gives noon + 800. A pass unlocks
    // closed hours and a bank, but closed_until is still reported.
    const FareCase cases[] = {
        {"started 900 s ago: over", daily20, {}, {}, {noon - 900}, {}, noon, {{}, 0, 1200, 0, {}, true}},
        {"started 899 s ago: active", daily20, {}, {}, {noon - 899}, {}, noon, {noon + 1, 0, 1200, 0, {}, false}},
        {"started now: active", daily20, {}, {}, {noon}, {}, noon, {noon + 900, 0, 1200, 0, {}, false}},
        {"starts after now: not yet", daily20, {}, {}, {noon + 1}, {}, noon, {{}, 0, 1200, 0, {}, true}},
        {"two overlapping give the later end",
         daily20,
         {},
         {},
         {noon - 100, noon - 800, noon - 5000},
         {},
         noon,
         {noon + 800, 0, 1200, 0, {}, false}},
        {"closed hours lock a paid fare",
         daily20,
         {reading(monday + hour, 1200)},
         {},
         {},
         nine_to_five,
         noon,
         {{}, 1200, 0, 0, 1020, true}},
        {"a pass opens closed hours", daily20, {reading(monday + hour, 1200)}, {}, {noon - 10}, nine_to_five, noon,
         {noon + 890, 1200, 0, 0, 1020, false}},
        {"a pass also opens a bank", Rules{Mode::Bank{60, false}}, {}, {}, {noon - 10}, {}, noon,
         {noon + 890, 0, 0, 0, {}, false}},
        {"closed hours over", daily20, {reading(monday + hour, 1200)}, {}, {}, nine_to_five, monday + 17 * hour,
         {{}, 1200, 0, 0, {}, false}},
        // A synced pass from the far past must not overflow the window arithmetic.
        {"ancient pass", daily20, {}, {}, {INT64_MIN}, {}, noon, {{}, 0, 1200, 0, {}, true}},
    };
    for (const FareCase& c : cases) expect_fare(c);
}

TEST(FareEvaluate, MinuteBank) {
    // The bank counts in sixtieths of a second: each read second earns the rate, each spent second
    // costs 60, and the total is divided by 60. At rate 20, 2 s earn 40 and give 0 s, while 3 s
    // earn 60 and give 1 s.
    const Rules rate60{Mode::Bank{60, false}};
    const Rules rate60_rollover{Mode::Bank{60, true}};
    const Rules rate20{Mode::Bank{20, false}};
    const std::int64_t nine = monday + 9 * hour;
    const std::int64_t noon = monday + 12 * hour;
    // The day before Monday. Without rollover its events are dropped; with rollover they carry, so
    // 600 earned, minus 100 spent, plus today's 60 gives 560, and a 5000 s spend empties it to 0
    // rather than leaving a debt.
    const std::int64_t yesterday = monday - 86400;
    // A spend never takes the balance below 0, and at the same second the credit comes first. So
    // 600 s earned at nine then 700 s spent leaves 0, and a later 100 s gives 100. Two u32-max
    // sessions at the u32-max rate exceed 64 bits, so the bank stops at UINT64_MAX / 60.
    const FareCase cases[] = {
        {"empty bank is due", rate60, {}, {}, {}, {}, noon, {{}, 0, 0, 0, {}, true}},
        {"spend after the credit", rate60, {reading(nine, 600)}, {{monday + 10 * hour, 300}}, {}, {}, noon,
         {{}, 600, 0, 300, {}, false}},
        {"spend before any credit is forgotten", rate60, {reading(nine, 600)}, {{monday + 8 * hour, 300}}, {}, {}, noon,
         {{}, 600, 0, 600, {}, false}},
        {"spend at the credit's second comes after it, leaving 0 not a debt", rate60, {reading(nine, 600)},
         {{nine, 700}}, {}, {}, noon, {{}, 600, 0, 0, {}, true}},
        {"the forgotten debt stays forgotten", rate60, {reading(nine, 600), reading(monday + 11 * hour, 100)},
         {{nine, 700}}, {}, {}, noon, {{}, 700, 0, 100, {}, false}},
        {"rate 20: 2 s earn 40 sixtieths", rate20, {reading(nine, 2)}, {}, {}, {}, noon, {{}, 2, 0, 0, {}, true}},
        {"rate 20: 3 s earn one fun second", rate20, {reading(nine, 3)}, {}, {}, {}, noon, {{}, 3, 0, 1, {}, false}},
        {"rate 20: sixtieths add up across sessions", rate20, {reading(nine, 2), reading(nine + 10, 1)}, {}, {}, {},
         noon, {{}, 3, 0, 1, {}, false}},
        {"rate 20: a spend costs whole seconds", rate20, {reading(nine, 6)}, {{nine + 1, 1}}, {}, {}, noon,
         {{}, 6, 0, 1, {}, false}},
        {"no rollover: yesterday is forgotten", rate60, {reading(yesterday + 9 * hour, 600), reading(nine, 60)},
         {{yesterday + 23 * hour, 10}}, {}, {}, noon, {{}, 60, 0, 60, {}, false}},
        {"rollover: yesterday's balance carries", rate60_rollover, {reading(yesterday + 9 * hour, 600), reading(nine, 60)},
         {{yesterday + 10 * hour, 100}}, {}, {}, noon, {{}, 60, 0, 560, {}, false}},
        {"rollover: an emptied bank carries no debt", rate60_rollover,
         {reading(yesterday + 9 * hour, 600), reading(nine, 60)}, {{yesterday + 10 * hour, 5000}}, {}, {}, noon,
         {{}, 60, 0, 60, {}, false}},
        {"rollover: a spend before the credit that day is still forgotten", rate60_rollover,
         {reading(yesterday + 9 * hour, 600)}, {{yesterday + 8 * hour, 300}}, {}, {}, noon, {{}, 0, 0, 600, {}, false}},
        {"future credits and debits wait", rate60_rollover, {reading(nine, 60), reading(noon + 1, 600)},
         {{noon + 1, 30}}, {}, {}, noon, {{}, 60, 0, 60, {}, false}},
        {"leisure earns nothing", rate60, {reading(nine, 600, Verdict::Leisure)}, {}, {}, {}, noon,
         {{}, 0, 0, 0, {}, true}},
        {"the largest numbers do not wrap", Rules{Mode::Bank{4294967295u, true}},
         {reading(nine, 4294967295u), reading(nine + 1, 4294967295u)}, {}, {}, {}, noon,
         {{}, 8589934590u, 0, UINT64_MAX / 60, {}, false}},
    };
    for (const FareCase& c : cases) expect_fare(c);
}

// The bank computed the plain way: every event sorted, then folded one by one.
std::uint64_t folded_bank(const Mode::Bank& bank, const std::vector<Session>& sessions, const std::vector<Spend>& spends,
                          std::int64_t day_start, std::int64_t now) {
    // Credits get debit 0 and debits get 1, so sorting by (at, debit, amount) puts credits before
    // debits at the same second.
    struct Event {
        std::int64_t at;
        int debit;
        std::uint64_t amount;
    };
    // An event counts when it is not after now and, without rollover, lies in [day_start,
    // day_start + 86400).
    auto counts = [&](std::int64_t at) { return at <= now && (bank.rollover || (at >= day_start && at < day_start + 86400)); };
    std::vector<Event> events;
    for (const Session& s : sessions) {
        if (s.verdict == Verdict::Learning && counts(s.started_at)) {
            events.push_back({s.started_at, 0, std::uint64_t{s.active_secs} * bank.scroll_secs_per_read_minute});
        }
    }
    for (const Spend& sp : spends) {
        if (counts(sp.at)) events.push_back({sp.at, 1, std::uint64_t{sp.secs} * 60});
    }
    std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        return std::tie(a.at, a.debit, a.amount) < std::tie(b.at, b.debit, b.amount);
    });
    std::uint64_t balance = 0;
    // A debit larger than the balance empties it to 0 instead of going negative.
    for (const Event& e : events) balance = e.debit ? (e.amount > balance ? 0 : balance - e.amount) : balance + e.amount;
    // The balance is in sixtieths, so dividing by 60 gives whole fun seconds.
    return balance / 60;
}

TEST(FareEvaluate, BankMatchesAPlainFold) {
    // A fixed seed makes each round reproducible by its number.
    std::mt19937 rng(7);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const std::int64_t noon = monday + 12 * hour;
    for (int round = 0; round < 2000; ++round) {
        // Few distinct seconds, so credits and debits often share one.
        const Mode::Bank bank{static_cast<std::uint32_t>(pick(0, 3) * 20), pick(0, 1) == 1};
        std::vector<Session> sessions;
        std::vector<Spend> spends;
        // Half the times fall within 3 s of noon. The rest are a whole number of hours from 30
        // before to 3 after, also give or take 3 s, so yesterday, today and the future all appear.
        auto when = [&] { return noon + static_cast<std::int64_t>(pick(-30, 3)) * 3600 * (pick(0, 1) ? 1 : 0) + pick(-3, 3); };
        for (int i = pick(0, 8); i > 0; --i) {
            // About one session in five is leisure.
            sessions.push_back(reading(when(), static_cast<std::uint32_t>(pick(0, 120)),
                                       pick(0, 4) ? Verdict::Learning : Verdict::Leisure));
        }
        for (int i = pick(0, 8); i > 0; --i) spends.push_back({when(), static_cast<std::uint32_t>(pick(0, 90))});
        // With no passes and no closed hours, only the bank is compared.
        FareStatus got = rules::evaluate(Rules{bank}, sessions, spends, {}, {}, today_at(noon), noon);
        ASSERT_EQ(got.bank, folded_bank(bank, sessions, spends, monday, noon)) << "round " << round;
    }
}

TEST(LedgerRules, StoredRules) {
    LedgerFile f;
    // With no rules row, rules() returns the default.
    auto none = f.ledger->rules();
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, daily20);

    // Key order and the unknown key x do not stop the stored text from reading.
    f.raw.exec(R"(INSERT INTO settings VALUES ('rules', '{"mode":{"rollover":true,"mode":"bank","scroll_secs_per_read_minute":20,"x":1}}'))");
    auto stored = f.ledger->rules();
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, (Rules{Mode::Bank{20, true}}));

    // Unreadable JSON, an unknown mode and a missing rollover each fail with the Rules kind and a
    // message giving the line and column.
    for (const char* text : {"not json", R"({"mode":{"mode":"weekly"}})", R"({"mode":{"mode":"bank","scroll_secs_per_read_minute":20}})"}) {
        f.raw.exec(std::string("UPDATE settings SET value = '") + text + "' WHERE key = 'rules'");
        auto bad = f.ledger->rules();
        ASSERT_FALSE(bad) << text;
        EXPECT_EQ(bad.error().kind(), ledger::Error::Kind::Rules);
        EXPECT_EQ(bad.error().message().rfind("the saved rules are unreadable: ", 0), 0u) << bad.error().message();
        EXPECT_NE(bad.error().message().find(" at line 1 column "), std::string::npos) << bad.error().message();
        // Everything that reads the rules fails the same way.
        auto status = f.ledger->status(today_at(monday), monday);
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().kind(), ledger::Error::Kind::Rules);
    }
}

TEST(LedgerRules, SetRulesMarksThemForSyncAndKeepsHistory) {
    LedgerFile f;
    const Rules bank{Mode::Bank{180, false}};
    ASSERT_TRUE(f.ledger->set_rules(bank));
    EXPECT_EQ(f.raw.one("SELECT value FROM settings WHERE key = 'rules'"), rules_to_text(bank));
    EXPECT_EQ(f.raw.one("SELECT value FROM settings WHERE key = 'rules_dirty'"), "1");
    // set_rules stamps rules_updated_at in wall-clock milliseconds and uses the same value as the
    // history row's at.
    const std::string at = f.raw.one("SELECT value FROM settings WHERE key = 'rules_updated_at'");
    EXPECT_EQ(f.raw.rows("SELECT at, rules FROM rule_history"),
              std::vector<std::string>{at + "|" + rules_to_text(bank)});
    const auto ms = std::stoll(at);
    const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
    // The stamp must be no later than now and within the last minute.
    EXPECT_LE(ms, wall);
    EXPECT_GT(ms, wall - 60000);

    // The same rules again are not compared: dirty again, and one more history row.
    f.raw.exec("UPDATE settings SET value = '0' WHERE key = 'rules_dirty'");
    // Two milliseconds apart, the second history row gets a new at; rows at the same at would
    // replace each other.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(f.ledger->set_rules(bank));
    EXPECT_EQ(f.raw.one("SELECT value FROM settings WHERE key = 'rules_dirty'"), "1");
    EXPECT_EQ(f.raw.one("SELECT count(*) FROM rule_history"), "2");
    EXPECT_EQ(*f.ledger->rules(), bank);
}

TEST(LedgerRules, SetRulesFailureLeavesEverythingAsItWas) {
    LedgerFile f;
    // A history table that refuses rows makes the last write of the transaction fail.
    f.raw.exec("CREATE TRIGGER no_history BEFORE INSERT ON rule_history BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // The dump is taken after the trigger exists, so only changes made by set_rules could show.
    auto before = f.raw.dump();
    auto r = f.ledger->set_rules(Rules{Mode::Bank{60, true}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ledger::Error::Kind::Sqlite);
    // The rules, rules_dirty and rules_updated_at writes are all undone along with the refused
    // history insert.
    EXPECT_EQ(f.raw.dump(), before);
    // The connection is usable afterwards, outside any transaction.
    f.raw.exec("DROP TRIGGER no_history");
    EXPECT_TRUE(f.ledger->set_rules(Rules{Mode::Bank{60, true}}));
}

TEST(LedgerStatus, ReadsTheWholeLedger) {
    LedgerFile f;
    const std::int64_t noon = monday + 12 * hour;
    ASSERT_TRUE(f.ledger->record(reading(monday + 9 * hour, 1000)));
    ASSERT_TRUE(f.ledger->record(reading(monday - 9 * hour, 1000)));
    auto s = f.ledger->status(today_at(noon), noon);
    ASSERT_TRUE(s) << s.error().message();
    // Yesterday's session does not count toward today's goal, so 1000 read leaves 200 of 1200.
    EXPECT_EQ(*s, (FareStatus{{}, 1000, 200, 0, {}, true}));

    ASSERT_TRUE(f.ledger->set_rules(Rules{Mode::Bank{60, true}}));
    ASSERT_TRUE(f.ledger->record_spend(monday + 10 * hour, 500));
    f.raw.exec("INSERT INTO passes (id, at) VALUES ('p1', " + std::to_string(noon - 60) + ")");
    s = f.ledger->status(today_at(noon), noon);
    ASSERT_TRUE(s) << s.error().message();
    // Under a rollover bank at rate 60 both sessions credit 1000 s each, and the 500 s spend
    // leaves 1500. goal_left is 0 outside a daily goal, and the pass from 60 s ago runs to noon +
    // 840.
    EXPECT_EQ(*s, (FareStatus{noon + 840, 1000, 0, 1500, {}, false}));
}

TEST(LedgerStatus, ClosedHoursOnlyOnSeasonPass) {
    LedgerFile f;
    const std::int64_t noon = monday + 12 * hour;
    ASSERT_TRUE(f.ledger->record(reading(monday + 9 * hour, 1200)));
    // A closed window from minute 540 to 1020 that applies at noon here, set up while the goal is
    // already met.
    f.raw.exec(R"(INSERT INTO settings VALUES ('closed', '[{"days":1,"start":540,"end":1020}]'))");
    struct Case {
        const char* plan;  // nullptr: no plan row
        std::optional<std::uint16_t> closed_until;
    };
    // Only the exact plan text season_pass applies closed hours; no row, single_fare and a change
    // of case leave them off, and locked is then false.
    for (Case c : {Case{nullptr, {}}, Case{"single_fare", {}}, Case{"Season_Pass", {}}, Case{"season_pass", 1020}}) {
        f.raw.exec("DELETE FROM settings WHERE key = 'plan'");
        if (c.plan) f.raw.exec(std::string("INSERT INTO settings VALUES ('plan', '") + c.plan + "')");
        auto s = f.ledger->status(today_at(noon), noon);
        ASSERT_TRUE(s) << s.error().message();
        EXPECT_EQ(s->closed_until, c.closed_until) << (c.plan ? c.plan : "no plan");
        EXPECT_EQ(s->locked, c.closed_until.has_value()) << (c.plan ? c.plan : "no plan");
    }
    // Unreadable closed hours are no closed hours.
    f.raw.exec(R"(UPDATE settings SET value = '{"days":1}' WHERE key = 'closed')");
    // An object instead of an array is unreadable closed hours, which count as none instead of
    // failing status.
    auto s = f.ledger->status(today_at(noon), noon);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->closed_until, std::nullopt);
    EXPECT_FALSE(s->locked);
}

}  // namespace
}  // namespace tollwick
