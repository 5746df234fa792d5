/*
 * Drives the ledger's write and read methods against a temporary ledger file and checks each
 * change through LedgerFile's raw connection. Sessions and labels are upserted, with a dirty flag
 * marking them for sync. Spends and granted passes become new rows with fresh hex ids, and
 * passes_left and spend_pass count a season pass's passes over the week up to now. The tests also
 * check that racing threads are granted no more passes than remain, how plan and label text is
 * normalised, and that stored rows which do not fit their types fail the read.
 */
#include <latch>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "core/ledger.h"
#include "support/ledger_file.h"

namespace tollwick {
namespace {

using testing::LedgerFile;

// A fixed clock value, and seven days in seconds, the span over which passes are counted.
constexpr std::int64_t now = 1773050000;
constexpr std::int64_t week = 604800;

// A pass as a sync would store it: pushed already, id made elsewhere.
void add_pass(LedgerFile& f, std::int64_t at) {
    // The counter lives across calls and tests, so every id is new within the process; dirty 0
    // keeps these rows out of the query that looks for a freshly granted pass.
    static int n = 0;
    f.raw.exec("INSERT INTO passes (id, at, dirty) VALUES ('p" + std::to_string(++n) + "', " + std::to_string(at) + ", 0)");
}

TEST(LedgerRecords, RecordReplacesTheWholeRowAndMarksItDirty) {
    LedgerFile f;
    Session s{"app:reader@d1@100", "app:reader", "d1", 100, 30, Verdict::Unknown};
    // record writes the whole session, so the second call updates active_secs and verdict in place
    // rather than adding a row.
    ASSERT_TRUE(f.ledger->record(s));
    s.active_secs = 45;
    s.verdict = Verdict::Learning;
    ASSERT_TRUE(f.ledger->record(s));
    // RawDb joins the columns with '|'; the verdict is stored in lower case and dirty is 1.
    const std::string want = "app:reader@d1@100|app:reader|d1|100|45|learning|1";
    EXPECT_EQ(f.raw.rows("SELECT * FROM sessions"), std::vector<std::string>{want});

    f.raw.exec("UPDATE sessions SET dirty = 0");
    // Recording an unchanged session still sets dirty back to 1, so record does not compare
    // against the stored row.
    ASSERT_TRUE(f.ledger->record(s));
    EXPECT_EQ(f.raw.rows("SELECT * FROM sessions"), std::vector<std::string>{want});

    auto all = f.ledger->load_all();
    ASSERT_TRUE(all);
    EXPECT_EQ(all->sessions, std::vector<Session>{s});
}

TEST(LedgerRecords, EverySpendIsARowOfItsOwn) {
    LedgerFile f;
    // Two identical spends must stay two rows, each with its own id.
    ASSERT_TRUE(f.ledger->record_spend(now, 5));
    ASSERT_TRUE(f.ledger->record_spend(now, 5));
    auto rows = f.raw.rows("SELECT id, at, secs, dirty FROM spends ORDER BY rowid");
    ASSERT_EQ(rows.size(), 2u);
    // A 32-digit hex id, then the at value, 5 seconds and dirty 1.
    const std::regex shape("[0-9a-f]{32}\\|1773050000\\|5\\|1");
    EXPECT_TRUE(std::regex_match(rows[0], shape)) << rows[0];
    EXPECT_TRUE(std::regex_match(rows[1], shape)) << rows[1];
    EXPECT_NE(rows[0].substr(0, 32), rows[1].substr(0, 32));

    auto all = f.ledger->load_all();
    ASSERT_TRUE(all);
    EXPECT_EQ(all->spends, (std::vector<Spend>{{now, 5}, {now, 5}}));
    // With no rules setting, load_all fills in the default Rules.
    EXPECT_EQ(all->rules, Rules{});
}

TEST(LedgerRecords, EmergencyPasses) {
    struct Case {
        const char* name;
        bool season_pass;
        std::vector<std::int64_t> stored;
        bool granted;
        std::uint32_t left_before;
        std::uint32_t left_after;
    };
    // A season pass allows two passes over (now - week, now]; a single fare allows none. In 'the
    // far end of the week is outside', now - week falls outside and now - 100 counts, so one is
    // left, it is granted, and none remain.
    const Case cases[] = {
        {"single fare", false, {}, false, 0, 0},
        {"single fare with an old pass", false, {now - 2 * week}, false, 0, 0},
        {"season pass, none used", true, {}, true, 2, 1},
        {"one used", true, {now - 100}, true, 1, 0},
        {"two in the week", true, {now - 100, now - week + 1}, false, 0, 0},
        {"the far end of the week is outside", true, {now - 100, now - week}, true, 1, 0},
        {"a start after now does not count", true, {now - 100, now + 1}, true, 1, 0},
        {"three through sync", true, {now - 1, now - 2, now - 3}, false, 0, 0},
        {"one at now itself counts", true, {now, now - 5}, false, 0, 0},
        {"ancient and far-future starts", true, {INT64_MIN, INT64_MAX}, true, 2, 1},
    };
    for (const Case& c : cases) {
        LedgerFile f;
        // A new file for each case, so no earlier grant carries over.
        for (std::int64_t at : c.stored) add_pass(f, at);
        auto before = f.ledger->passes_left(c.season_pass, now);
        ASSERT_TRUE(before) << c.name;
        EXPECT_EQ(*before, c.left_before) << c.name;

        auto granted = f.ledger->spend_pass(c.season_pass, now);
        ASSERT_TRUE(granted) << c.name;
        EXPECT_EQ(*granted, c.granted) << c.name;
        // Only a granted pass has at = now with dirty 1, because add_pass stores dirty 0; in 'one
        // at now itself counts' the row at now has dirty 0.
        auto mine = f.raw.rows("SELECT id, dirty FROM passes WHERE at = " + std::to_string(now) + " AND dirty = 1");
        ASSERT_EQ(mine.size(), c.granted ? 1u : 0u) << c.name;
        if (c.granted) {
            EXPECT_TRUE(std::regex_match(mine[0], std::regex("[0-9a-f]{32}\\|1"))) << mine[0];
        }
        // The bool adds 0 or 1, so the count grows only on a grant.
        EXPECT_EQ(f.raw.one("SELECT count(*) FROM passes"), std::to_string(c.stored.size() + c.granted)) << c.name;

        auto after = f.ledger->passes_left(c.season_pass, now);
        ASSERT_TRUE(after) << c.name;
        EXPECT_EQ(*after, c.left_after) << c.name;
    }
}

// Two callers asking at once are granted no more than the passes left, whether they share
// one ledger or each has its own connection to the same file.
TEST(LedgerRecords, PassesAreGrantedOnceUnderContention) {
    // Run once with every thread on one Ledger, and once with the threads alternating between two
    // Ledgers on the same file.
    for (bool separate : {false, true}) {
        LedgerFile f;
        add_pass(f, now - 1000);  // one left
        std::vector<std::shared_ptr<Ledger>> ledgers{f.ledger};
        if (separate) ledgers.push_back(*Ledger::open(f.path));
        constexpr int threads = 6, tries = 20;
        // The latch holds each thread until all six arrive, so their calls overlap.
        std::latch start(threads);
        std::atomic<int> granted{0}, failed{0};
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) {
            pool.emplace_back([&, t] {
                Ledger& l = *ledgers[static_cast<std::size_t>(t) % ledgers.size()];
                start.arrive_and_wait();
                for (int i = 0; i < tries; ++i) {
                    auto r = l.spend_pass(true, now);
                    // A failed call is counted apart from a refusal, and the test expects none, so
                    // contention must not come back as an error.
                    if (!r) ++failed;
                    else if (*r) ++granted;
                }
            });
        }
        for (auto& th : pool) th.join();
        EXPECT_EQ(failed.load(), 0) << "separate " << separate;
        // Of 120 attempts exactly one is granted, and the table holds the stored pass plus that
        // one.
        EXPECT_EQ(granted.load(), 1) << "separate " << separate;
        EXPECT_EQ(f.raw.one("SELECT count(*) FROM passes"), "2");
    }
}

TEST(LedgerRecords, Plan) {
    LedgerFile f;
    auto plan = [&] {
        auto r = f.ledger->plan();
        EXPECT_TRUE(r);
        // value_or(true) turns a failed read into a failure of the EXPECT_FALSE checks as well.
        return r.value_or(true);
    };
    EXPECT_FALSE(plan());
    // Only the exact text season_pass counts; a change of case, a trailing space or an empty value
    // reads as a single fare.
    for (const char* text : {"single_fare", "Season_Pass", "SEASON_PASS", "season_pass ", ""}) {
        f.raw.exec(std::string("INSERT OR REPLACE INTO settings VALUES ('plan', '") + text + "')");
        EXPECT_FALSE(plan()) << text;
    }
    // set_plan writes one of the two exact texts.
    ASSERT_TRUE(f.ledger->set_plan(true));
    EXPECT_EQ(f.raw.one("SELECT value FROM settings WHERE key = 'plan'"), "season_pass");
    EXPECT_TRUE(plan());
    ASSERT_TRUE(f.ledger->set_plan(false));
    EXPECT_EQ(f.raw.one("SELECT value FROM settings WHERE key = 'plan'"), "single_fare");
    EXPECT_FALSE(plan());
}

TEST(LedgerRecords, Labels) {
    const std::string hundred(100, 'x');
    const std::string umlauts = [] {
        std::string s;
        for (int i = 0; i < 150; ++i) s += "\xC3\xA4";  // ä
        return s;
    }();
    struct Case {
        std::string key;
        std::string name;
        std::optional<std::string> stored;
    };
    // Keys must start with lower-case app: or device: and be at most 256 bytes, so app: plus 252
    // fits and plus 253 does not. Names are trimmed of Unicode white space and dropped if nothing
    // is left. They are then cut to 100 characters, not bytes, so 150 two-byte characters keep 100
    // of them, 200 bytes.
    const Case cases[] = {
        {"app:", "Nameless", "Nameless"},
        {"app:org.reader", "  Reader\t\n", "Reader"},
        {"device:", "Desk", "Desk"},
        {"device:abc", "\xE3\x80\x80Laptop\xC2\xA0", "Laptop"},  // ideographic and no-break spaces
        {"App:org.reader", "Reader", std::nullopt},
        {"device", "Desk", std::nullopt},
        {"site:example.com", "Example", std::nullopt},
        {"app:" + std::string(252, 'a'), "Long key", "Long key"},
        {"app:" + std::string(253, 'a'), "Too long", std::nullopt},
        {"app:blank", " \t \xE2\x80\x83 ", std::nullopt},
        {"app:empty", "", std::nullopt},
        {"app:long", std::string(150, 'x'), hundred},
        {"app:wide", umlauts, umlauts.substr(0, 200)},
        // The cut comes after the trim, so a cut name may end in white space.
        {"app:space", std::string(99, 'y') + " z", std::string(99, 'y') + " "},
    };
    LedgerFile f;
    for (const Case& c : cases) {
        // A rejected key or name still returns success; nothing is stored.
        ASSERT_TRUE(f.ledger->set_label(c.key, c.name)) << c.key;
        auto got = f.ledger->label(c.key);
        ASSERT_TRUE(got) << c.key;
        EXPECT_EQ(*got, c.stored) << c.key;
        // The raw count confirms that a rejected case wrote no row.
        EXPECT_EQ(f.raw.one("SELECT count(*) FROM labels WHERE key = '" + c.key + "'"), c.stored ? "1" : "0") << c.key;
    }
}

TEST(LedgerRecords, AnUnchangedLabelStaysPushed) {
    LedgerFile f;
    ASSERT_TRUE(f.ledger->set_label("app:org.reader", "Reader"));
    EXPECT_EQ(f.raw.one("SELECT name, dirty FROM labels"), "Reader|1");
    f.raw.exec("UPDATE labels SET dirty = 0");
    // After trimming, the name equals the stored one, so the row and its dirty 0 stay as they
    // were.
    ASSERT_TRUE(f.ledger->set_label("app:org.reader", " Reader "));
    EXPECT_EQ(f.raw.one("SELECT name, dirty FROM labels"), "Reader|0");
    // The comparison is case-sensitive, so a change of case is a new name and marks the row dirty.
    ASSERT_TRUE(f.ledger->set_label("app:org.reader", "reader"));
    EXPECT_EQ(f.raw.one("SELECT name, dirty FROM labels"), "reader|1");
    auto missing = f.ledger->label("app:other");
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, std::nullopt);
}

// Rows the app never writes but a sync or another program could: each must fail the read
// rather than give the fare a wrong number.
TEST(LedgerRecords, RowsThatDoNotConvertFailTheRead) {
    // Seconds that are negative or above the u32 range, values that are not whole numbers, text
    // where a time belongs, and blobs in text columns.
    const char* cases[] = {
        "INSERT INTO sessions VALUES ('a', 'app:x', 'd', 100, -1, 'learning', 1)",
        "INSERT INTO sessions VALUES ('a', 'app:x', 'd', 100, 5000000000, 'learning', 1)",
        "INSERT INTO sessions VALUES ('a', 'app:x', 'd', 100, 1.5, 'learning', 1)",
        "INSERT INTO sessions VALUES ('a', 'app:x', 'd', 100, 'ten', 'learning', 1)",
        "INSERT INTO sessions VALUES ('a', 'app:x', 'd', 'noon', 10, 'learning', 1)",
        "INSERT INTO sessions VALUES ('a', X'00', 'd', 100, 10, 'learning', 1)",
        "INSERT INTO sessions VALUES ('a', 'app:x', X'00', 100, 10, 'learning', 1)",
        "INSERT INTO sessions VALUES ('a', 'app:x', 'd', 100, 10, X'00', 1)",
        "INSERT INTO spends VALUES (100, -1, 'x', 1)",
        "INSERT INTO spends VALUES (100, 4294967296, 'x', 1)",
        "INSERT INTO spends VALUES ('later', 5, 'x', 1)",
        "INSERT INTO passes VALUES ('p', 'soon', 1)",
    };
    LedgerFile f;
    for (const char* row : cases) {
        // Each case starts from empty tables, so only the one bad row is read.
        f.raw.exec("DELETE FROM sessions; DELETE FROM spends; DELETE FROM passes");
        f.raw.exec(row);
        // load_all is checked only for session and spend rows; pass rows are checked through
        // passes_left and spend_pass instead.
        auto all = f.ledger->load_all();
        // status reads everything, so any one bad row makes it fail with the Sqlite kind.
        auto status = f.ledger->status(Today{now - 3600, 60, 0}, now);
        ASSERT_FALSE(status) << row;
        EXPECT_EQ(status.error().kind(), ledger::Error::Kind::Sqlite) << row;
        EXPECT_EQ(status.error().message().rfind("the reading ledger could not be read or saved: ", 0), 0u);
        if (std::string_view(row).find("passes") == std::string_view::npos) {
            ASSERT_FALSE(all) << row;
            EXPECT_EQ(all.error().kind(), ledger::Error::Kind::Sqlite) << row;
        } else {
            EXPECT_FALSE(f.ledger->passes_left(true, now)) << row;
            EXPECT_FALSE(f.ledger->spend_pass(true, now)) << row;
        }
    }
    // The widest values that do fit are read exactly.
    f.raw.exec("DELETE FROM sessions; DELETE FROM spends; DELETE FROM passes");
    // An INT64_MIN start and the u32 maximum of seconds load exactly, and 'Learning' in capitals
    // comes back as Verdict::Unknown rather than failing.
    f.raw.exec("INSERT INTO sessions VALUES ('a', 'app:x', 'd', -9223372036854775808, 4294967295, 'Learning', 1)");
    // The largest time, with zero seconds, also loads.
    f.raw.exec("INSERT INTO spends VALUES (9223372036854775807, 0, 'x', 1)");
    auto all = f.ledger->load_all();
    ASSERT_TRUE(all) << all.error().message();
    EXPECT_EQ(all->sessions,
              (std::vector<Session>{{"a", "app:x", "d", INT64_MIN, 4294967295u, Verdict::Unknown}}));
    EXPECT_EQ(all->spends, (std::vector<Spend>{{INT64_MAX, 0}}));
}

}  // namespace
}  // namespace tollwick
