/*
 * Checks what Ledger::begin_sync collects and how Push::body writes it as JSON with sorted keys.
 * The args always hold cursor, labels, sessions and spends, while passes, rules, waits and closed
 * appear only when there is something to send. Each table gives only dirty rows, oldest first and
 * at most 500. The rules, waits and closed settings go only while their flag is exactly "1".
 * Collecting writes nothing, and a row that fails to convert fails the whole collection.
 */
#include <string>

#include <gtest/gtest.h>

#include "core/ledger.h"
#include "core/sync.h"
#include "sync_fixture.h"

namespace tollwick {
namespace {

using testing::pull;
using testing::success;
using testing::SyncLedger;

// With nothing dirty, the body is the bare exchange call with cursor 0. Clean labels and passes
// are left out, and stored rules without a "1" flag are not sent.
TEST(SyncPush, NothingToSendIsTheBareCall) {
    SyncLedger f;
    // Labels and a pass that were already sent, and flags that are not exactly "1".
    f.raw.exec("INSERT INTO labels (key, name, dirty) VALUES ('app:x', 'X', 0)");
    f.raw.exec("INSERT INTO passes (id, at, dirty) VALUES ('p', 5, 0)");
    f.setting("rules_dirty", "0");
    f.setting("rules", R"({"mode":{"mode":"daily_goal","minutes":20}})");
    Push push = f.begin();
    EXPECT_EQ(push.body(),
              R"({"args":{"cursor":0,"labels":[],"sessions":[],"spends":[]},"format":"json","path":"sync:exchange"})");
}

// Sessions come out by start time ("b" at -5 first), spends by time, and labels with "app:com.x"
// first though inserted second. The clean session and spend s0 are left out. "Learning" is not a
// verdict word and goes as unknown. Rules and windows go as escaped strings, not as objects.
TEST(SyncPush, BodyCarriesEveryUnsentRowAndSettingInKeyOrder) {
    SyncLedger f;
    f.session("app:book@mac-1@100", 100, 60, "learning");
    f.session("b", -5, 7, "Learning");  // not a verdict word: sent as unknown
    f.session("clean", 1, 1, "leisure", 0);
    f.raw.exec("INSERT INTO spends (id, at, secs, dirty) VALUES ('s2', 20, 5, 1), ('s1', 10, 3, 1), ('s0', 1, 1, 0)");
    f.raw.exec("INSERT INTO passes (id, at, dirty) VALUES ('p1', 1000, 1)");
    f.raw.exec(R"(INSERT INTO labels (key, name, dirty) VALUES ('device:mac-1', 'My "Mac"', 1), ('app:com.x', 'X', 1))");
    f.setting("rules_dirty", "1");
    f.setting("rules", R"({"mode":{"mode":"daily_goal","minutes":20}})");
    f.setting("rules_updated_at", "1700000000123");
    f.setting("waits_dirty", "1");
    f.setting("waits", R"(["a.com","b.com"])");
    f.setting("waits_updated_at", "-3");
    f.setting("closed_dirty", "1");
    f.setting("closed", R"([{"days":31,"start":1320,"end":360}])");
    f.setting("closed_updated_at", "42");
    // Negative times and cursor, and a time too large for 32 bits, must pass through unchanged.
    f.setting("sync_cursor", "-7");

    Push push = f.begin();
    EXPECT_EQ(push.body(),
              R"({"args":{"closed":{"updatedAt":42,"windows":"[{\"days\":31,\"start\":1320,\"end\":360}]"},)"
              R"("cursor":-7,"labels":[{"key":"app:com.x","name":"X"},{"key":"device:mac-1","name":"My \"Mac\""}],)"
              R"("passes":[{"at":1000,"id":"p1"}],)"
              R"("rules":{"rules":"{\"mode\":{\"mode\":\"daily_goal\",\"minutes\":20}}","updatedAt":1700000000123},)"
              R"("sessions":[{"activeSecs":7,"device":"mac-1","id":"b","source":"app:book","startedAt":-5,)"
              R"("verdict":"unknown"},{"activeSecs":60,"device":"mac-1","id":"app:book@mac-1@100",)"
              R"("source":"app:book","startedAt":100,"verdict":"learning"}],)"
              R"("spends":[{"at":10,"id":"s1","secs":3},{"at":20,"id":"s2","secs":5}],)"
              R"("waits":{"sites":["a.com","b.com"],"updatedAt":-3}},"format":"json","path":"sync:exchange"})");

    // Collecting marks nothing: a second call gives the same batch.
    auto before = f.raw.dump();
    // A second collection gives the same body and leaves the dump unchanged, so begin_sync clears
    // no flags.
    Push again = f.begin();
    EXPECT_EQ(again.body(), push.body());
    EXPECT_EQ(f.raw.dump(), before);
}

// With "0", "true", "1 " or no flag, none of the three settings is sent. When sent, rules text
// goes unparsed, and a waits list that is not all strings goes as no sites. Without stored texts,
// rules are left out while closed goes as "[]" and waits as no sites.
TEST(SyncPush, SyncedSettingsGoOnlyWhileTheirFlagIsExactlyOne) {
    const std::string bare =
        R"({"args":{"cursor":0,"labels":[],"sessions":[],"spends":[]},"format":"json","path":"sync:exchange"})";
    struct Case {
        const char* flag;  // value of all three flags, or nullptr for none stored
        bool stored;       // rules, waits and closed texts stored
        std::string want;
    };
    const Case cases[] = {
        // Texts go as stored, unparsed; unreadable waits go as no sites; unreadable times as 0.
        {"1", true,
         R"({"args":{"closed":{"updatedAt":9,"windows":"not a list"},"cursor":0,"labels":[],)"
         R"("rules":{"rules":"garbage","updatedAt":0},"sessions":[],"spends":[],)"
         R"("waits":{"sites":[],"updatedAt":0}},"format":"json","path":"sync:exchange"})"},
        // No stored rules: none sent. No stored closed hours: "[]".
        {"1", false,
         R"({"args":{"closed":{"updatedAt":9,"windows":"[]"},"cursor":0,"labels":[],"sessions":[],"spends":[],)"
         R"("waits":{"sites":[],"updatedAt":0}},"format":"json","path":"sync:exchange"})"},
        {"0", true, bare},
        {"true", true, bare},
        {"1 ", true, bare},
        {nullptr, true, bare},
    };
    for (const Case& c : cases) {
        SyncLedger f;
        if (c.flag) {
            for (const char* key : {"rules_dirty", "waits_dirty", "closed_dirty"}) f.setting(key, c.flag);
        }
        if (c.stored) {
            f.setting("rules", "garbage");
            f.setting("waits", R"(["a.com",1])");
            f.setting("closed", "not a list");
        }
        // "1.5" and "12abc" go as 0 while "+9" reads as 9; waits_updated_at is never set and goes
        // as 0.
        f.setting("rules_updated_at", "1.5");
        f.setting("closed_updated_at", "+9");
        f.setting("sync_cursor", "12abc");
        EXPECT_EQ(f.begin().body(), c.want) << (c.flag ? c.flag : "(none)") << " stored=" << c.stored;
    }
}

// 600 dirty sessions start at 10000 - i, so s600 at 9400 is the oldest. The push takes the 500
// oldest, 9400 to 9899, and leaves 9900 to 9999. The 499 spends fit in one batch and are all
// cleared.
TEST(SyncPush, BatchesHoldAtMost500OldestRowsPerTable) {
    SyncLedger f;
    // Started times run backwards against insertion order, so ordering is checked for real.
    f.raw.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
               "INSERT INTO sessions (id, source, device, started_at, active_secs, verdict, dirty) "
               "SELECT 's' || i, 'app:b', 'mac-1', 10000 - i, i, 'learning', 1 FROM n");
    f.raw.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 499) "
               "INSERT INTO spends (id, at, secs, dirty) SELECT 'x' || i, i, 1, 1 FROM n");
    Push push = f.begin();
    ASSERT_EQ(push.sessions.size(), 500u);
    EXPECT_EQ(push.spends.size(), 499u);
    for (std::size_t i = 0; i < push.sessions.size(); ++i) {
        EXPECT_EQ(push.sessions[i].started_at, 10000 - 600 + static_cast<std::int64_t>(i)) << i;
    }

    // A full batch asks for another round even when the backend has nothing more.
    auto more = f.ledger->finish_sync(push, success(pull(3, false)));
    ASSERT_TRUE(more) << more.error().message();
    // True because the session batch was full, although the pull says no more.
    EXPECT_TRUE(*more);
    EXPECT_EQ(f.raw.one("SELECT count(*), min(started_at), max(started_at) FROM sessions WHERE dirty"),
              "100|9900|9999");
    EXPECT_EQ(f.raw.one("SELECT count(*) FROM spends WHERE dirty"), "0");

    Push rest = f.begin();
    EXPECT_EQ(rest.sessions.size(), 100u);
    // The cursor stored from the first round's pull.
    EXPECT_EQ(rest.cursor, 3);
    more = f.ledger->finish_sync(rest, success(pull(4, false)));
    ASSERT_TRUE(more);
    // 100 sessions is below the limit and the pull says no more, so no further round follows.
    EXPECT_FALSE(*more);
}

// Each planted row holds a value the push cannot carry: negative or over-large session seconds, a
// text start time, negative spend seconds or a fractional pass time. begin_sync must fail with a
// Sqlite error, and once the row is removed a new collection must succeed.
TEST(SyncPush, RowsThatDoNotConvertFailTheCollection) {
    const char* rows[] = {
        "INSERT INTO sessions VALUES ('a', 'app:b', 'd', 1, -1, 'learning', 1)",
        "INSERT INTO sessions VALUES ('a', 'app:b', 'd', 1, 5000000000, 'learning', 1)",
        "INSERT INTO sessions VALUES ('a', 'app:b', 'd', 'soon', 5, 'learning', 1)",
        "INSERT INTO spends (id, at, secs, dirty) VALUES ('s', 1, -2, 1)",
        "INSERT INTO passes (id, at, dirty) VALUES ('p', 1.5, 1)",
    };
    for (const char* row : rows) {
        SyncLedger f;
        f.raw.exec(row);
        auto push = f.ledger->begin_sync();
        ASSERT_FALSE(push) << row;
        EXPECT_EQ(push.error().kind(), ledger::Error::Kind::Sqlite) << row;
        // The ledger stays usable: the mutex was released.
        f.raw.exec("DELETE FROM sessions; DELETE FROM spends; DELETE FROM passes");
        EXPECT_TRUE(f.ledger->begin_sync()) << row;
    }
}

}  // namespace
}  // namespace tollwick
