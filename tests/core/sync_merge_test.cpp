/*
 * Checks how Ledger::finish_sync merges a backend reply into the ledger after begin_sync has
 * collected a Push. Each case builds a fresh SyncLedger and writes rows through the ledger API or
 * the raw second connection. It then takes a Push from begin, or an empty Push{} for rows written
 * after the push was made. It hands finish a reply built from success(pull(...)) and reads tables
 * and settings back through the raw connection. The cases cover which dirty flags get cleared, how
 * pulled rows meet local ones, when another round is asked for, and how damaged session ids fold
 * into one row. They also check that a failing reply or statement leaves the raw dump unchanged.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/ledger.h"
#include "core/records.h"
#include "core/sync.h"
#include "sync_fixture.h"

namespace tollwick {
namespace {

using testing::pull;
using testing::success;
using testing::SyncLedger;
using testing::wire_session;

// Two rule texts in the stored form; PulledRulesAgainstLocalRules tells which one a setting holds
// by exact text comparison, so they must differ.
const char* const daily20 = R"({"mode":{"mode":"daily_goal","minutes":20}})";
const char* const bank60 = R"({"mode":{"mode":"bank","scroll_secs_per_read_minute":60,"rollover":true}})";

// Fails the test on an error and returns the round flag. That flag is false both on error and when
// no further round is needed, so tests expecting false also rely on the EXPECT_TRUE inside.
bool finish(SyncLedger& f, const Push& push, const std::string& reply) {
    auto r = f.ledger->finish_sync(push, reply);
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return r.value_or(false);
}

// Part of what was pushed changes locally while the request is out. Only rows and settings whose
// current state still equals the pushed one lose their dirty flag; the rest go out again in the
// next push.
TEST(SyncMerge, MarksAsSentOnlyWhatIsStillAsPushed) {
    SyncLedger f;
    auto record = [&](const std::string& id, std::uint32_t secs, Verdict v) {
        ASSERT_TRUE(f.ledger->record(Session{id, "app:book", "mac-1", 100, secs, v}));
    };
    record("same", 60, Verdict::Learning);
    record("grew", 60, Verdict::Learning);
    record("relabelled", 60, Verdict::Unknown);
    ASSERT_TRUE(f.ledger->record_spend(50, 5));
    ASSERT_TRUE(f.ledger->spend_pass(true, 1000));
    ASSERT_TRUE(f.ledger->set_label("app:same", "Same"));
    ASSERT_TRUE(f.ledger->set_label("app:renamed", "Old"));
    f.setting("rules", daily20);
    f.setting("rules_dirty", "1");
    f.setting("rules_updated_at", "1000");
    f.setting("waits_dirty", "1");
    f.setting("waits_updated_at", "7");
    f.setting("closed_dirty", "1");
    f.setting("closed_updated_at", "8");
    // The push holds the three dirty sessions, and the later checks show the spend at 50, the
    // pass, both labels and the three flagged settings went with it.
    Push push = f.begin();
    ASSERT_EQ(push.sessions.size(), 3u);

    // While the request is out, the meter and the person go on.
    record("grew", 75, Verdict::Learning);
    // Recording an id again replaces its row and marks it dirty. "grew" now differs from the push
    // in seconds (60 to 75) and "relabelled" in verdict, so neither may be cleared.
    record("relabelled", 60, Verdict::Learning);
    ASSERT_TRUE(f.ledger->set_label("app:renamed", "New"));
    // Only the time changes, not the text, and that alone keeps rules_dirty at 1 after the round;
    // waits and closed, left alone, are cleared.
    f.setting("rules_updated_at", "2000");  // rules set again
    // A spend recorded after the push stays dirty (the row at 60), while the pushed one at 50 is
    // cleared.
    ASSERT_TRUE(f.ledger->record_spend(60, 6));

    // pull(9) says no more and no pushed list reached 500 entries, so no further round is asked
    // for; the cursor 9 is stored.
    EXPECT_FALSE(finish(f, push, success(pull(9))));
    EXPECT_EQ(f.raw.rows("SELECT id, dirty FROM sessions ORDER BY id"),
              (std::vector<std::string>{"grew|1", "relabelled|1", "same|0"}));
    EXPECT_EQ(f.raw.rows("SELECT at, dirty FROM spends ORDER BY at"), (std::vector<std::string>{"50|0", "60|1"}));
    EXPECT_EQ(f.raw.one("SELECT dirty FROM passes"), "0");
    EXPECT_EQ(f.raw.rows("SELECT key, name, dirty FROM labels ORDER BY key"),
              (std::vector<std::string>{"app:renamed|New|1", "app:same|Same|0"}));
    EXPECT_EQ(f.setting("rules_dirty"), "1");
    EXPECT_EQ(f.setting("waits_dirty"), "0");
    EXPECT_EQ(f.setting("closed_dirty"), "0");
    EXPECT_EQ(f.setting("sync_cursor"), "9");

    // The next push carries exactly what changed.
    Push next = f.begin();
    // The next push takes just the two sessions still dirty, with "grew" and its new 75 seconds
    // first. It also carries the renamed label, the rules with their new time, no waits, and the
    // cursor from the last pull.
    ASSERT_EQ(next.sessions.size(), 2u);
    EXPECT_EQ(next.sessions[0].id, "grew");
    EXPECT_EQ(next.sessions[0].active_secs, 75u);
    EXPECT_EQ(next.spends.size(), 1u);
    EXPECT_EQ(next.labels, (std::vector<WireLabel>{{"app:renamed", "New"}}));
    EXPECT_EQ(next.rules, (WireRules{daily20, 2000}));
    EXPECT_FALSE(next.waits);
    EXPECT_EQ(next.cursor, 9);
}

// Here the local row was not part of the push. A missing or clean row takes the pulled seconds and
// verdict and ends clean. A dirty row stays dirty, keeps the larger seconds and keeps its own
// verdict unless that verdict is unknown. For example, local 100|unknown|1 against a pulled 50
// with learning ends as 100|learning|1.
TEST(SyncMerge, PulledSessionsMeetLocalRows) {
    struct Case {
        const char* local;  // "secs|verdict|dirty" stored before, or nullptr for none
        std::int64_t pulled_secs;
        const char* pulled_verdict;
        const char* want;
    };
    const Case cases[] = {
        {nullptr, 50, "leisure", "50|leisure|0"},
        {"100|learning|0", 50, "leisure", "50|leisure|0"},
        {"100|learning|1", 50, "leisure", "100|learning|1"},
        {"100|learning|1", 150, "leisure", "150|learning|1"},
        {"100|unknown|1", 50, "learning", "100|learning|1"},
        {"100|leisure|1", 200, "unknown", "200|leisure|1"},
        {"100|unknown|1", 200, "unknown", "200|unknown|1"},
    };
    for (const Case& c : cases) {
        SyncLedger f;
        if (c.local) {
            std::string l = c.local;
            auto a = l.find('|'), b = l.rfind('|');
            // Splits "secs|verdict|dirty" at its first and last bar. For "100|learning|1", a is 3
            // and b is 12, so the verdict is substr(4, 8), which is "learning".
            f.session("s", 1, std::stoll(l.substr(0, a)), l.substr(a + 1, b - a - 1), std::stoi(l.substr(b + 1)));
        }
        json::Value p = pull();
        // The pulled copy starts at 7 on mac-2 while a local row says 1 on mac-1, so the check
        // below shows which side supplied those columns.
        p["sessions"].push_back(wire_session("s", 7, c.pulled_secs, c.pulled_verdict));
        // Pulled after the push was made: the row was not part of it.
        EXPECT_FALSE(finish(f, Push{}, success(p)));
        EXPECT_EQ(f.session_state("s"), c.want) << (c.local ? c.local : "(none)");
        // Where it came from follows the pull in every case.
        EXPECT_EQ(f.raw.one("SELECT source, device, started_at FROM sessions"), "app:book|mac-2|7");
    }
}

// Existing spends and passes keep their stored values and still become clean with an empty push;
// new ones are inserted clean. Pulled labels with a 257-byte key or a "site:" or "App:" prefix are
// dropped, while a 256-byte key is taken. A dirty local label keeps its name and flag, and a clean
// one takes the pulled name.
TEST(SyncMerge, PulledSpendsPassesAndLabels) {
    SyncLedger f;
    f.raw.exec("INSERT INTO spends (id, at, secs, dirty) VALUES ('s', 1, 2, 1)");
    f.raw.exec("INSERT INTO passes (id, at, dirty) VALUES ('p', 3, 1)");
    f.raw.exec("INSERT INTO labels (key, name, dirty) VALUES ('app:mine', 'Mine', 1), ('app:old', 'Old', 0)");
    // "app:" plus 252 bytes makes 256 bytes; the extra "k" added below makes 257.
    const std::string key256 = "app:" + std::string(252, 'k');
    json::Value p = pull();
    p["spends"] = {{{"id", "s"}, {"at", 9}, {"secs", 9}}, {{"id", "t"}, {"at", 4}, {"secs", 5}}};
    p["passes"] = {{{"id", "p"}, {"at", 9}}, {{"id", "q"}, {"at", 6}}};
    p["labels"] = {{{"key", "site:news.example"}, {"name", "News"}},
                   {{"key", key256 + "k"}, {"name", "Too long"}},
                   {{"key", key256}, {"name", "Longest"}},
                   {{"key", "App:upper"}, {"name", "Upper"}},
                   {{"key", "device:mac-2"}, {"name", "Desk"}},
                   {{"key", "app:mine"}, {"name", "Theirs"}},
                   {{"key", "app:old"}, {"name", "Renamed"}}};
    EXPECT_FALSE(finish(f, Push{}, success(p)));
    // An existing spend or pass keeps its values and counts as sent.
    EXPECT_EQ(f.raw.rows("SELECT id, at, secs, dirty FROM spends ORDER BY id"),
              (std::vector<std::string>{"s|1|2|0", "t|4|5|0"}));
    EXPECT_EQ(f.raw.rows("SELECT id, at, dirty FROM passes ORDER BY id"), (std::vector<std::string>{"p|3|0", "q|6|0"}));
    EXPECT_EQ(f.raw.rows("SELECT key, name, dirty FROM labels ORDER BY key"),
              (std::vector<std::string>{key256 + "|Longest|0", "app:mine|Mine|1", "app:old|Renamed|0",
                                        "device:mac-2|Desk|0"}));
}

// Pulled rules replace local ones unless the local ones are unsent (flag exactly "1") and strictly
// newer. On replacement the local time becomes the pulled one and the flag is cleared. Text that
// does not read as rules, such as an unknown mode or an empty string, changes nothing but is still
// written to rule_history.
TEST(SyncMerge, PulledRulesAgainstLocalRules) {
    struct Case {
        const char* dirty;   // local rules_dirty
        const char* local_at;
        std::int64_t pulled_at;
        const char* pulled;
        const char* want;    // "rules|rules_updated_at|rules_dirty"
    };
    const Case cases[] = {
        {"1", "200", 100, bank60, "daily|200|1"},  // local newer and unsent: kept
        {"1", "100", 100, bank60, "bank|100|0"},   // equal times: the pull wins
        {"1", "50", 100, bank60, "bank|100|0"},
        {"0", "200", 100, bank60, "bank|100|0"},   // sent rules never win against the account's
        {"1 ", "200", 100, bank60, "bank|100|0"},
        {"0", "50", 100, R"({"mode":{"mode":"weekly"}})", "daily|50|0"},  // unreadable: history only
        {"0", "50", 100, "", "daily|50|0"},
    };
    for (const Case& c : cases) {
        SyncLedger f;
        f.setting("rules", daily20);
        f.setting("rules_dirty", c.dirty);
        f.setting("rules_updated_at", c.local_at);
        json::Value p = pull(11);
        p["rules"] = {{"rules", c.pulled}, {"updatedAt", c.pulled_at}};
        EXPECT_FALSE(finish(f, Push{}, success(p)));
        // Names the stored rules by exact text so the expectation stays short; "?" would mean some
        // third text was stored.
        std::string rules = f.setting("rules") == daily20 ? "daily" : f.setting("rules") == bank60 ? "bank" : "?";
        EXPECT_EQ(rules + "|" + f.setting("rules_updated_at") + "|" + f.setting("rules_dirty"), c.want)
            << c.dirty << " " << c.local_at << " " << c.pulled;
        // Every pulled text goes into the history, whatever became of it.
        EXPECT_EQ(f.raw.rows("SELECT at, rules FROM rule_history"),
                  (std::vector<std::string>{std::to_string(c.pulled_at) + "|" + c.pulled}));
        // The cursor is taken from the pull in every case, whatever became of the rules.
        EXPECT_EQ(f.setting("sync_cursor"), "11");
    }
}

// Waits and closed hours follow the later update time, and the pull wins ties. With a local time
// of 10, a pull at 9 leaves both local and dirty, while a pull at 10 replaces both and clears
// their flags. Pulled windows must read as a list of full windows. Otherwise closed keeps its
// local state while waits still update, as at 11 and 12.
TEST(SyncMerge, PulledWaitsAndClosedHoursByUpdateTime) {
    // The spaces matter: the equal-time case checks that the text is stored exactly as received,
    // not rewritten.
    const char* const window = R"([ {"days":31, "start":1320, "end":360} ])";
    struct Case {
        std::int64_t pulled_at;
        const char* windows;
        const char* want_waits;   // "waits|waits_updated_at|waits_dirty"
        std::string want_closed;  // "closed|closed_updated_at|closed_dirty"
    };
    const Case cases[] = {
        {9, window, R"(["old.example"]|10|1)", "[]|10|1"},
        // Equal times: the pull wins; the text is kept as received.
        {10, window, R"(["a.com","b.com"]|10|0)", std::string(window) + "|10|0"},
        {11, R"([{"days":31}])", R"(["a.com","b.com"]|11|0)", "[]|10|1"},
        {12, R"({"days":31,"start":0,"end":60})", R"(["a.com","b.com"]|12|0)", "[]|10|1"},
    };
    for (const Case& c : cases) {
        SyncLedger f;
        f.setting("waits", R"(["old.example"])");
        f.setting("waits_updated_at", "10");
        f.setting("waits_dirty", "1");
        f.setting("closed", "[]");
        f.setting("closed_updated_at", "10");
        f.setting("closed_dirty", "1");
        json::Value p = pull();
        p["waits"] = {{"sites", {"a.com", "b.com"}}, {"updatedAt", c.pulled_at}};
        p["closed"] = {{"windows", c.windows}, {"updatedAt", c.pulled_at}};
        EXPECT_FALSE(finish(f, Push{}, success(p)));
        EXPECT_EQ(f.setting("waits") + "|" + f.setting("waits_updated_at") + "|" + f.setting("waits_dirty"),
                  c.want_waits)
            << c.pulled_at;
        EXPECT_EQ(f.setting("closed") + "|" + f.setting("closed_updated_at") + "|" + f.setting("closed_dirty"),
                  c.want_closed)
            << c.pulled_at;
        EXPECT_EQ(f.setting("sync_cursor"), "1");
    }
}

// Rules and windows nested a million levels deep are not applied: the rules stay daily20 and no
// closed setting is created. rule_history still gets the full 2,000,000-byte text at the pulled
// time, and the round succeeds.
TEST(SyncMerge, DeeplyNestedTextsInAPullAreIgnoredCheaply) {
    SyncLedger f;
    f.setting("rules", daily20);
    const std::string deep = std::string(1000000, '[') + std::string(1000000, ']');
    json::Value p = pull(3);
    p["rules"] = {{"rules", deep}, {"updatedAt", 100}};
    p["closed"] = {{"windows", deep}, {"updatedAt", 100}};
    EXPECT_FALSE(finish(f, Push{}, success(p)));
    EXPECT_EQ(f.setting("rules"), daily20);
    EXPECT_EQ(f.setting("closed"), "<no row>");
    EXPECT_EQ(f.raw.one("SELECT at, length(rules) FROM rule_history"), "100|2000000");
    EXPECT_EQ(f.setting("sync_cursor"), "3");
}

// A round asks for another when the pull says more, or when any of the four pushed lists holds 500
// entries. With 499 in all four and more false, no further round is asked for.
TEST(SyncMerge, AnotherRoundWhenTheBackendSaysSoOrABatchWasFull) {
    struct Case {
        std::size_t sessions, spends, passes, labels;
        bool more;
        bool want;
    };
    const Case cases[] = {
        {500, 0, 0, 0, false, true}, {499, 500, 0, 0, false, true}, {0, 0, 500, 0, false, true},
        {0, 0, 0, 500, false, true}, {499, 499, 499, 499, false, false}, {0, 0, 0, 0, true, true},
        {0, 0, 0, 0, false, false},
    };
    for (const Case& c : cases) {
        SyncLedger f;
        Push push;
        // Default entries are enough, since only the list sizes and the pull's more flag differ
        // between cases.
        push.sessions.resize(c.sessions);
        push.spends.resize(c.spends);
        push.passes.resize(c.passes);
        push.labels.resize(c.labels);
        EXPECT_EQ(finish(f, push, success(pull(2, c.more))), c.want)
            << c.sessions << " " << c.spends << " " << c.passes << " " << c.labels << " " << c.more;
    }
}

// Session rows an older version stored with ids that are not UTF-8 ("damaged") go out
// under their repaired ids. After one round each such session is one row under its
// repaired id, with the most seconds any copy had.
namespace damaged {

// The source that a damaged "app:caf" plus one invalid byte becomes after repair. The invalid byte
// is replaced by the three-byte sequence that EveryKindOfDamagedIdIsRepaired calls fffd.
const std::string repaired_source = "app:caf\xEF\xBF\xBD";
// Session ids here are source@device@started_at, so every copy of the session differs only in its
// source bytes.
const std::string repaired_id = repaired_source + "@mac-1@1000";

// One copy of the session: `bytes` end its source ("" for the row under the repaired id).
struct Copy {
    std::string bytes;
    std::int64_t secs;
    const char* verdict;
    int dirty;
};

// Writes a copy straight into the table, bypassing the ledger so invalid bytes reach the id and
// source. Empty bytes plant the row under the repaired id, called the twin in the cases below.
void plant(SyncLedger& f, const Copy& c) {
    const std::string source = c.bytes.empty() ? repaired_source : "app:caf" + c.bytes;
    f.raw.exec("INSERT INTO sessions (id, source, device, started_at, active_secs, verdict, dirty) VALUES ('" +
               source + "@mac-1@1000', '" + source + "', 'mac-1', 1000, " + std::to_string(c.secs) + ", '" +
               c.verdict + "', " + std::to_string(c.dirty) + ")");
}

// A pull holding the session under its repaired id with the given seconds and the verdict
// learning.
json::Value pulled(std::int64_t secs) {
    json::Value p = pull();
    p["sessions"].push_back({{"id", repaired_id}, {"source", repaired_source}, {"device", "mac-1"},
                             {"startedAt", 1000}, {"activeSecs", secs}, {"verdict", "learning"}});
    return p;
}

}  // namespace damaged

// One round folds every copy into a single repaired row with the most seconds and that copy's
// verdict. The row is clean when the longest copy was sent or was part of this push. On equal
// seconds, an unsent twin with a different verdict wins and stays dirty, while one identical to a
// sent copy ends clean.
TEST(SyncMerge, DamagedSessionIdsFoldIntoTheirRepairedRow) {
    using damaged::Copy;
    struct Case {
        const char* what;
        std::vector<Copy> local;
        bool pushed;          // false: the rows were written after the push was made
        std::int64_t pulled;  // seconds of the repaired session in the pull, 0 for none
        const char* want;     // "secs|verdict|dirty" of the one row left
    };
    const Case cases[] = {
        {"unsent, beside its twin sent at less", {{"\xE9", 600, "learning", 1}, {"", 300, "learning", 0}}, true, 0,
         "600|learning|0"},
        {"the same, not in this push", {{"\xE9", 600, "learning", 1}, {"", 300, "learning", 0}}, false, 0,
         "600|learning|1"},
        {"sent by an older build, twin pulled back", {{"\xE9", 600, "learning", 0}, {"", 600, "learning", 0}}, true,
         0, "600|learning|0"},
        {"alone, unsent", {{"\xE9", 600, "learning", 1}}, true, 0, "600|learning|0"},
        {"alone, unsent, not in this push", {{"\xE9", 600, "learning", 1}}, false, 0, "600|learning|1"},
        {"alone, sent", {{"\xE9", 600, "learning", 0}}, true, 0, "600|learning|0"},
        {"twin sent at more", {{"\xE9", 300, "learning", 1}, {"", 600, "learning", 0}}, true, 0, "600|learning|0"},
        {"twin unsent at more", {{"\xE9", 300, "learning", 0}, {"", 600, "learning", 1}}, false, 0,
         "600|learning|1"},
        // The longer copy is the later state of the session, verdict included.
        {"the longer copy's verdict", {{"\xE9", 600, "leisure", 1}, {"", 300, "learning", 0}}, true, 0,
         "600|leisure|0"},
        {"equal seconds, the twin's unsent verdict", {{"\xE9", 600, "learning", 0}, {"", 600, "leisure", 1}},
         false, 0, "600|leisure|1"},
        {"equal seconds, twin unsent as sent before", {{"\xE9", 600, "learning", 0}, {"", 600, "learning", 1}},
         false, 0, "600|learning|0"},
        {"two damaged copies", {{"\xE9", 300, "learning", 0}, {"\xE8", 900, "learning", 1}}, true, 0,
         "900|learning|0"},
        {"two damaged copies and a twin",
         {{"\xE9", 900, "learning", 0}, {"\xE8", 300, "learning", 1}, {"", 600, "learning", 1}}, false, 0,
         "900|learning|0"},
        {"pulled at more", {{"\xE9", 600, "leisure", 1}}, true, 900, "900|learning|0"},
        {"pulled at more, not in this push", {{"\xE9", 600, "leisure", 1}, {"", 300, "leisure", 0}}, false, 900,
         "900|learning|0"},
        {"pulled at less, not in this push", {{"\xE9", 600, "leisure", 1}}, false, 300, "600|leisure|1"},
        {"pulled at less than a sent copy", {{"\xE9", 600, "leisure", 0}}, true, 300, "600|leisure|0"},
    };
    for (const Case& c : cases) {
        SyncLedger f;
        for (const Copy& copy : c.local) damaged::plant(f, copy);
        // With pushed set, begin collects the dirty copies so the round may clear them; Push{}
        // leaves every dirty copy unsent.
        const Push push = c.pushed ? f.begin() : Push{};
        // A pulled value of 0 means a reply with no sessions.
        EXPECT_FALSE(finish(f, push, success(c.pulled ? damaged::pulled(c.pulled) : pull())));
        EXPECT_EQ(f.raw.rows("SELECT id, source, device, started_at FROM sessions"),
                  std::vector<std::string>{damaged::repaired_id + "|" + damaged::repaired_source + "|mac-1|1000"})
            << c.what;
        EXPECT_EQ(f.raw.one("SELECT active_secs, verdict, dirty FROM sessions"), c.want) << c.what;
    }
}

// Every kind of damage is found, also in rows long sent; ids that are UTF-8 stay as they are.
TEST(SyncMerge, EveryKindOfDamagedIdIsRepaired) {
    // The sequence that each invalid byte is replaced by in the expected ids.
    const std::string fffd = "\xEF\xBF\xBD";
    // Each pair is a stored id start and the one expected after the round. The fffd counts show
    // each invalid byte replaced on its own: the two bytes "\xC0\xAF" give two. The last three
    // entries are valid UTF-8 and keep their bytes.
    const std::pair<std::string, std::string> ids[] = {
        {"app:caf\xE9", "app:caf" + fffd},
        {"app:\xFF\xFE", "app:" + fffd + fffd},
        {"app:cut\xC3", "app:cut" + fffd},
        {"app:\x80lone", "app:" + fffd + "lone"},
        {"app:long\xC0\xAF", "app:long" + fffd + fffd},
        {"app:half\xED\xA0\x80", "app:half" + fffd + fffd + fffd},
        {"app:caf\xC3\xA9", "app:caf\xC3\xA9"},
        {"app:\xF0\x9F\x93\x96", "app:\xF0\x9F\x93\x96"},
        {"app:book", "app:book"},
    };
    SyncLedger f;
    std::vector<std::string> want;
    int started = 0;
    for (const auto& [bad, good] : ids) {
        ++started;
        // Every row is clean, with start times 1 to 9 and 60 times as many seconds. Repair must
        // therefore also reach rows sent long ago, keep them clean and keep each one distinct.
        f.session(bad + "@mac-1@" + std::to_string(started), started, 60 * started, "learning", 0);
        want.push_back(good + "@mac-1@" + std::to_string(started) + "|" + std::to_string(60 * started) + "|0");
    }
    EXPECT_FALSE(finish(f, f.begin(), success(pull())));
    EXPECT_EQ(f.raw.rows("SELECT id, active_secs, dirty FROM sessions ORDER BY started_at"), want);
}

// Any mix of copies ends, after one round, as one row with the most seconds of any copy,
// unsent exactly when that copy had not been sent. The pull meets the repaired row first,
// as it meets any row: a sent one takes the pulled seconds, an unsent one keeps the larger.
TEST(SyncMerge, AnyMixOfDamagedCopiesEndsAsOneRow) {
    using damaged::Copy;
    // Every mix of twin and two damaged copies (the first always present) runs for each seconds
    // order, pushed or not, pulled at 0, 450 or 1200. That gives 3·2·3·3·2·3 = 324 rounds on one
    // fixture, each starting from an emptied sessions table.
    enum State { Absent, Sent, Unsent };
    // Each row gives seconds to twin, first and second copy in turn, so each copy is the longest
    // once.
    const std::int64_t orders[][3] = {{300, 600, 900}, {900, 300, 600}, {600, 900, 300}};
    SyncLedger f;
    for (State twin : {Absent, Sent, Unsent}) {
        for (State first : {Sent, Unsent}) {
            for (State second : {Absent, Sent, Unsent}) {
                for (const auto& secs : orders) {
                    for (bool pushed : {false, true}) {
                        for (std::int64_t pulled_secs : {0, 450, 1200}) {
                            // Clearing and planting share one transaction on the raw connection,
                            // committed before begin runs.
                            f.raw.exec("BEGIN; DELETE FROM sessions");
                            const std::pair<Copy, State> copies[] = {
                                {Copy{"", secs[0], "learning", twin == Unsent}, twin},
                                {Copy{"\xE9", secs[1], "leisure", first == Unsent}, first},
                                {Copy{"\xFF", secs[2], "learning", second == Unsent}, second},
                            };
                            // Models the expected row: each present copy's seconds after the pull,
                            // with the largest winning and its unsent state deciding the flag. A
                            // copy that was pushed counts as sent.
                            std::int64_t most = 0;
                            bool most_unsent = false;
                            for (const auto& [copy, state] : copies) {
                                if (state == Absent) continue;
                                damaged::plant(f, copy);
                                std::int64_t after_pull = copy.secs;
                                bool unsent = state == Unsent && !pushed;
                                if (copy.bytes.empty() && pulled_secs) {
                                    // Only the twin meets the pull: unsent, it keeps the larger
                                    // seconds; sent, it takes the pulled ones. For example, twin
                                    // sent at 300, first unsent at 600, not pushed, pulled 450:
                                    // the twin becomes 450, the first copy stays 600 and wins, and
                                    // the row ends 600|1.
                                    after_pull = unsent ? std::max(copy.secs, pulled_secs) : pulled_secs;
                                }
                                if (after_pull > most) {
                                    most = after_pull;
                                    most_unsent = unsent;
                                }
                            }
                            // With no twin, the pull inserts the repaired row itself as a sent
                            // copy.
                            if (twin == Absent && pulled_secs > most) {
                                most = pulled_secs;
                                most_unsent = false;
                            }
                            f.raw.exec("COMMIT");
                            const Push push = pushed ? f.begin() : Push{};
                            EXPECT_FALSE(finish(f, push, success(pulled_secs ? damaged::pulled(pulled_secs) : pull())));
                            EXPECT_EQ(f.raw.rows("SELECT id, active_secs, dirty FROM sessions"),
                                      std::vector<std::string>{damaged::repaired_id + "|" + std::to_string(most) +
                                                               "|" + (most_unsent ? "1" : "0")})
                                << "twin " << twin << ", copies " << first << " " << second << ", seconds "
                                << secs[0] << ", pushed " << pushed << ", pulled " << pulled_secs;
                        }
                    }
                }
            }
        }
    }
}

// A ledger with something in every synced table and setting, for checking that a
// failed round leaves it exactly as it was.
void fill(SyncLedger& f) {
    // "mine" is dirty by the default argument, so it is pushed and then meets the pulled copy in
    // full_pull.
    f.session("mine", 100, 60, "learning");
    f.raw.exec("INSERT INTO spends (id, at, secs, dirty) VALUES ('s', 1, 2, 1)");
    f.raw.exec("INSERT INTO passes (id, at, dirty) VALUES ('p', 3, 1)");
    f.raw.exec("INSERT INTO labels (key, name, dirty) VALUES ('app:mine', 'Mine', 1)");
    f.setting("rules", daily20);
    f.setting("rules_dirty", "1");
    f.setting("rules_updated_at", "5");
    f.setting("waits_dirty", "1");
    f.setting("closed_dirty", "1");
    // A stored cursor of 4, which only a successful round replaces with 40.
    f.setting("sync_cursor", "4");
}

// A pull that touches every table and setting.
json::Value full_pull() {
    // Cursor 40, plus a pulled "mine" that differs from the local one in seconds and verdict.
    json::Value p = pull(40);
    p["sessions"].push_back(wire_session("theirs", 1, 2, "learning"));
    p["sessions"].push_back(wire_session("mine", 100, 90, "leisure"));
    p["spends"].push_back({{"id", "t"}, {"at", 4}, {"secs", 5}});
    p["passes"] = {{{"id", "q"}, {"at", 6}}};
    p["labels"] = {{{"key", "device:mac-2"}, {"name", "Desk"}}};
    p["rules"] = {{"rules", bank60}, {"updatedAt", 50}};
    p["waits"] = {{"sites", {"a.com"}}, {"updatedAt", 50}};
    p["closed"] = {{"windows", "[]"}, {"updatedAt", 50}};
    return p;
}

// Each reply must fail with its listed kind and leave the raw dump equal to the one taken before.
// Unreadable text gives SyncReply, an error-shaped reply SyncRefused. A success whose flaw only
// shows deep in the data must not leave behind the rows read before it.
TEST(SyncMerge, BadRepliesChangeNothing) {
    using Kind = ledger::Error::Kind;
    json::Value late_bad = full_pull();
    // 5,000 valid sessions come before the label without a name, so a partial merge would show in
    // the dump.
    for (int i = 0; i < 5000; ++i) late_bad["sessions"].push_back(wire_session("x" + std::to_string(i), i, i, "leisure"));
    late_bad["labels"].push_back({{"key", "app:z"}});
    json::Value fraction = full_pull();
    // A cursor with a fraction.
    fraction["cursor"] = 40.5;
    json::Value beyond = full_pull();
    // 2^53 + 2, a pass time past the range in which a double holds every integer exactly.
    beyond["passes"][0]["at"] = 9007199254740994.0;
    json::Value null_list = full_pull();
    // null in place of the labels list.
    null_list["labels"] = nullptr;

    const std::pair<std::string, Kind> replies[] = {
        {"", Kind::SyncReply},
        {"<html>500 Internal Server Error</html>", Kind::SyncReply},
        {R"({"code":"Unauthenticated","message":"expired"})", Kind::SyncRefused},
        {R"({"status":"error","errorMessage":"boom"})", Kind::SyncRefused},
        {success(late_bad), Kind::SyncReply},
        {success(fraction), Kind::SyncReply},
        {success(beyond), Kind::SyncReply},
        {success(null_list), Kind::SyncReply},
        {std::string(200000, '[') + std::string(200000, ']'), Kind::SyncReply},
    };
    SyncLedger f;
    fill(f);
    Push push = f.begin();
    // Taken once; each failed reply in turn is compared with it, so no attempt may leave anything
    // behind for the next.
    const auto before = f.raw.dump();
    for (const auto& [reply, kind] : replies) {
        auto r = f.ledger->finish_sync(push, reply);
        ASSERT_FALSE(r) << reply.substr(0, 80);
        EXPECT_EQ(r.error().kind(), kind) << reply.substr(0, 80);
        EXPECT_EQ(f.raw.dump(), before) << reply.substr(0, 80);
    }
    // The same push still goes through afterwards.
    EXPECT_FALSE(finish(f, push, success(full_pull())));
    // "mine" went unchanged, so it counts as sent first and then takes the account's row.
    EXPECT_EQ(f.session_state("mine"), "90|leisure|0");
    // The cursor moves from 4 to 40 only with this successful round.
    EXPECT_EQ(f.setting("sync_cursor"), "40");
}

// A trigger aborts one statement late in the merge. finish_sync must then report a Sqlite error
// carrying the trigger's message and roll back, so the dump matches the one taken with the trigger
// in place.
TEST(SyncMerge, AStatementFailingHalfwayLeavesTheLedgerAsItWas) {
    // Each trigger stops the merge at a different step; all run after rows were pulled
    // and flags were cleared inside the transaction.
    const std::pair<const char*, const char*> triggers[] = {
        {"CREATE TRIGGER stop BEFORE INSERT ON labels BEGIN SELECT RAISE(ABORT, 'labels refused'); END",
         "labels refused"},
        {"CREATE TRIGGER stop BEFORE INSERT ON rule_history BEGIN SELECT RAISE(ABORT, 'history refused'); END",
         "history refused"},
        {"CREATE TRIGGER stop BEFORE UPDATE ON settings WHEN NEW.key = 'sync_cursor' "
         "BEGIN SELECT RAISE(ABORT, 'cursor refused'); END",
         "cursor refused"},
    };
    for (const auto& [trigger, message] : triggers) {
        SyncLedger f;
        fill(f);
        Push push = f.begin();
        // Installed after begin so collecting the push is unaffected; the dump below is taken
        // after it so the schema matches.
        f.raw.exec(trigger);
        const auto before = f.raw.dump();
        auto r = f.ledger->finish_sync(push, success(full_pull()));
        ASSERT_FALSE(r) << message;
        EXPECT_EQ(r.error().kind(), ledger::Error::Kind::Sqlite);
        EXPECT_NE(r.error().message().find(message), std::string::npos) << r.error().message();
        EXPECT_EQ(f.raw.dump(), before) << message;

        // Nothing was left open: the next round merges.
        f.raw.exec("DROP TRIGGER stop");
        EXPECT_FALSE(finish(f, push, success(full_pull())));
        // Both "mine" and the pulled "theirs" are there once the trigger is dropped.
        EXPECT_EQ(f.raw.one("SELECT count(*) FROM sessions"), "2");
        EXPECT_EQ(f.setting("sync_cursor"), "40");
    }
}

}  // namespace
}  // namespace tollwick
