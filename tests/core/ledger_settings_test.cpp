/*
 * Calls the ledger's free statement routines through a second connection to a real ledger file,
 * then builds ledger::Error values of each kind and prints them. Settings come back as typed
 * values: unreadable text falls back to a default instead of failing, while a missing table is an
 * Sqlite error. Rule history rows replace each other at the same time value. Each error's message
 * and debug form must put stray bytes out as U+FFFD, so both stay valid UTF-8.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "core/ledger.h"
#include "core/utf8.h"
#include "support/raw_db.h"
#include "support/temp_dir.h"

namespace tollwick {
namespace {

using testing::RawDb;
using testing::TempDir;

// A ledger file plus a second connection to it for calling the statement routines.
struct Fixture {
    // Members initialise in declaration order: dir, then path, then the ledger, which creates the
    // schema, then db, whose flags lack SQLITE_OPEN_CREATE and so need the file to exist already.
    TempDir dir;
    std::string path = dir.file("ledger.sqlite");
    std::shared_ptr<Ledger> ledger = *Ledger::open(path);
    sqlite::Db db = std::move(*sqlite::Db::open(path, SQLITE_OPEN_READWRITE));
    // A third connection, used to read results back apart from the other two.
    RawDb raw{path};

    void put(const std::string& key, const std::string& value) {
        // An ASSERT inside a helper returns from put only; the calling test goes on.
        ASSERT_TRUE(ledger::set_setting(db, key, value));
    }
};

TEST(LedgerSettings, SettingI64) {
    Fixture f;
    struct Case {
        const char* text;
        std::int64_t want;
    };
    // setting_i64 takes an optional sign and decimal digits across the full int64 range. Anything
    // else reads as 0 rather than failing, for example 9223372036854775808, one past the maximum,
    // or text with spaces, a point, hex or an exponent.
    const Case cases[] = {
        {"42", 42},
        {"+42", 42},
        {"-7", -7},
        {"0", 0},
        {"9223372036854775807", 9223372036854775807},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", 0},
        {"-9223372036854775809", 0},
        {"99999999999999999999999", 0},
        {"", 0},
        {" 42", 0},
        {"42 ", 0},
        {"4.2", 0},
        {"+", 0},
        {"-", 0},
        {"+-5", 0},
        {"0x10", 0},
        {"1e3", 0},
    };
    for (const Case& c : cases) {
        f.put("sync_cursor", c.text);
        auto got = ledger::setting_i64(f.db, "sync_cursor");
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, c.want) << '"' << c.text << '"';
    }
    // A key with no row also reads as 0.
    auto missing = ledger::setting_i64(f.db, "closed_updated_at");
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, 0);
}

TEST(LedgerSettings, WaitsSetting) {
    Fixture f;
    // EXPECT rather than ASSERT, so a failed read returns an empty list and the loop carries on.
    auto read = [&] {
        auto r = ledger::waits_setting(f.db);
        EXPECT_TRUE(r);
        return r.value_or({});
    };
    EXPECT_TRUE(read().empty());  // no row
    struct Case {
        const char* text;
        std::vector<std::string> want;
    };
    // Only a JSON array of strings with nothing after it is a waits list; every other text reads
    // as empty, without an error.
    const Case cases[] = {
        {R"(["youtube.com","reddit.com"])", {"youtube.com", "reddit.com"}},
        {"[]", {}},
        {"not json", {}},
        {R"(["a",1])", {}},
        {R"({"a":"b"})", {}},
        {R"("a")", {}},
        {R"(["a"] trailing)", {}},
    };
    for (const Case& c : cases) {
        f.put("waits", c.text);
        EXPECT_EQ(read(), c.want) << c.text;
    }
}

TEST(LedgerSettings, SetSettingReplacesAndHistoryReplacesTheSameMillisecond) {
    Fixture f;
    // set_setting overwrites the row for a key, so only one row remains.
    f.put("plan", "single_fare");
    f.put("plan", "season_pass");
    EXPECT_EQ(f.raw.rows("SELECT key || '=' || value FROM settings"), std::vector<std::string>{"plan=season_pass"});
    auto got = ledger::get_setting(f.db, "plan");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->value_or(""), "season_pass");
    // The outer result fails only on a database error; the inner optional is empty when no row
    // exists.
    auto none = ledger::get_setting(f.db, "rules");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());

    // rule_history is keyed by at, so the second insert at 1000 replaces 'first' with 'second'
    // rather than adding a row.
    ASSERT_TRUE(ledger::insert_rule_history(f.db, 1000, "first"));
    ASSERT_TRUE(ledger::insert_rule_history(f.db, 1000, "second"));
    ASSERT_TRUE(ledger::insert_rule_history(f.db, 2000, "third"));
    EXPECT_EQ(f.raw.rows("SELECT at || ' ' || rules FROM rule_history ORDER BY at"),
              (std::vector<std::string>{"1000 second", "2000 third"}));
}

TEST(LedgerSettings, PassTimes) {
    Fixture f;
    f.raw.exec("INSERT INTO passes (id, at) VALUES ('a', 10), ('b', 30), ('c', 20)");
    // pass_times promises no order, so the test sorts before it compares.
    auto times = ledger::pass_times(f.db);
    ASSERT_TRUE(times);
    std::sort(times->begin(), times->end());
    EXPECT_EQ(*times, (std::vector<std::int64_t>{10, 20, 30}));
}

TEST(LedgerSettings, ClosedHoursFallBackToNoneWhenUnreadable) {
    Fixture f;
    auto read = [&] {
        auto r = f.ledger->closed_hours();
        EXPECT_TRUE(r);
        return r.value_or({});
    };
    EXPECT_TRUE(read().empty());
    // Keys may come in any order and an unknown key such as note is ignored; each object becomes
    // Window{days, start, end}.
    f.put("closed", R"([{"days":31,"start":1320,"end":360},{"end":1440,"start":0,"days":127,"note":"x"}])");
    EXPECT_EQ(read(), (std::vector<Window>{{31, 1320, 360}, {127, 0, 1440}}));
    // A lone object, a missing end, a cut-off array and an empty value all read as no closed
    // hours, and the stored text is not rewritten.
    for (const char* bad : {R"({"days":1,"start":0,"end":60})", R"([{"days":1,"start":0}])", "[", ""}) {
        f.put("closed", bad);
        EXPECT_TRUE(read().empty()) << bad;
        EXPECT_EQ(f.raw.one("SELECT value FROM settings WHERE key = 'closed'"), bad);  // left as stored
    }
}

TEST(LedgerSettings, DatabaseFailuresComeBackAsSqliteErrors) {
    Fixture f;
    // Dropped through the raw connection, the table is gone for the other connections too.
    f.raw.exec("DROP TABLE settings");
    auto got = ledger::get_setting(f.db, "plan");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), ledger::Error::Kind::Sqlite);
    // An Sqlite message is the ledger's prefix followed by SQLite's own error text.
    EXPECT_EQ(got.error().message(), "the reading ledger could not be read or saved: no such table: settings");
    // Unreadable closed-hours text gives an empty list, but a missing table makes closed_hours
    // fail.
    auto closed = f.ledger->closed_hours();
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().kind(), ledger::Error::Kind::Sqlite);
    // The connection stays usable after a failed statement.
    f.raw.exec("CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
    EXPECT_TRUE(f.ledger->closed_hours());
}

TEST(LedgerError, DisplayTextsAndDebugForms) {
    // One error with a position and one without, so both ways of printing a position are covered.
    json::JsonError positioned{"expected value", json::Position{1, 7}};
    json::JsonError bare{"missing field `x`", std::nullopt};
    struct Case {
        ledger::Error error;
        const char* text;
        const char* debug;
    };
    // The message puts a prefix for the kind before the inner text, adding ' at line L column C'
    // when there is a position. The debug form names the kind and quotes the inner text, writing
    // quotes and newlines as \" and \n.
    const Case cases[] = {
        {ledger::Error::sqlite({5, "database is locked"}), "the reading ledger could not be read or saved: database is locked",
         R"(Sqlite(SqliteFailure(code 5, "database is locked")))"},
        {ledger::Error::rules(positioned), "the saved rules are unreadable: expected value at line 1 column 7",
         R"(Rules(JsonError("expected value", line 1, column 7)))"},
        {ledger::Error::sync_reply(bare), "the sync server's reply is unreadable: missing field `x`",
         R"(SyncReply(JsonError("missing field `x`")))"},
        {ledger::Error::sync_refused("not signed in: \"token\"\n"), "sync failed: not signed in: \"token\"\n",
         R"(SyncRefused("not signed in: \"token\"\n"))"},
        // Half a character (a reader quoting the bytes it stopped at) and a stray byte
        // come out as U+FFFD, in the texts and the debug forms alike.
        {ledger::Error::sqlite({1, "near \"\xC3\": syntax error"}),
         "the reading ledger could not be read or saved: near \"\xEF\xBF\xBD\": syntax error",
         "Sqlite(SqliteFailure(code 1, \"near \\\"\xEF\xBF\xBD\\\": syntax error\"))"},
        {ledger::Error::rules(json::JsonError{"last read: '\xC3'", json::Position{1, 9}}),
         "the saved rules are unreadable: last read: '\xEF\xBF\xBD' at line 1 column 9",
         "Rules(JsonError(\"last read: '\xEF\xBF\xBD'\", line 1, column 9))"},
        {ledger::Error::sync_reply(json::JsonError{"\xFF", std::nullopt}),
         "the sync server's reply is unreadable: \xEF\xBF\xBD", "SyncReply(JsonError(\"\xEF\xBF\xBD\"))"},
        {ledger::Error::sync_refused("caf\xE9"), "sync failed: caf\xEF\xBF\xBD", "SyncRefused(\"caf\xEF\xBF\xBD\")"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.message(), c.text);
        EXPECT_EQ(c.error.debug(), c.debug);
    }
}

// Stored rules cut inside a character: the reader's own message survives every form.
TEST(LedgerError, RulesCutInsideACharacterPrint) {
    Fixture f;
    // The stored value is not valid JSON where the mode value belongs, so rules() must fail with
    // the Rules kind.
    f.raw.exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('rules', '{\"mode\":\xC3\xA9}')");
    auto rules = f.ledger->rules();
    ASSERT_FALSE(rules);
    ASSERT_EQ(rules.error().kind(), ledger::Error::Kind::Rules);
    std::string text, debug;
    // Neither form may throw on the reader's message.
    EXPECT_NO_THROW(text = rules.error().message());
    EXPECT_NO_THROW(debug = rules.error().debug());
    EXPECT_EQ(text.rfind("the saved rules are unreadable: ", 0), 0u) << text;
    EXPECT_EQ(debug.rfind("Rules(JsonError(", 0), 0u) << debug;
    // utf8::valid must return each text unchanged.
    EXPECT_EQ(utf8::valid(text), text);
    EXPECT_EQ(utf8::valid(debug), debug);
}

}  // namespace
}  // namespace tollwick
