/*
 * Tests one sync round from several sides. plan_from_reply is checked directly on raw reply
 * bodies. Through Rig on virtual time, the tests check the order of backend calls, two devices
 * merging through one shared set of fakes, the fifty-round cap with a stored cursor, and what
 * failures leave behind. A failed round, an unreachable service, a missing session or a bad plan
 * reply each leave their own mix of error text, status, shared plan, stored plan and dirty flags.
 * Each test calls signed_in before start so the session file exists for the first sync; start
 * returns only once that sync has settled, so the assertions that follow see its result.
 */
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/records.h"
#include "desktop/services/sync_rounds.h"
#include "support/raw_db.h"
#include "worker_rig.h"

namespace tollwick {
namespace {

using namespace std::chrono_literals;
using testing::FakeBackend;
using testing::Rig;
using testing::Services;

// Builds a Learning session for the reader app whose id joins source, device and start time with
// '@'; reading("mac-1", 1000) gets the id "app:com.example.reader@mac-1@1000", the form the
// expected id lists below are written in.
Session reading(const std::string& device, std::int64_t started_at, std::uint32_t secs = 60) {
    const std::string source = "app:com.example.reader";
    return Session{source + "@" + device + "@" + std::to_string(started_at), source, device, started_at, secs,
                   Verdict::Learning};
}

// Reads ids straight from the SQLite file with RawDb, sorted, so the result shows what was stored
// rather than what the Ledger API reports.
std::vector<std::string> session_ids(const std::string& db) {
    return testing::RawDb(db).rows("SELECT id FROM sessions ORDER BY id");
}

// Only the exact text "season_pass" at value.plan gives true. Any other string, including the
// empty one or another letter case, gives false. A missing plan, null, a non-string, the wrong
// shape, a duplicated key, a body that is not JSON or an empty body all give nullopt. A "status"
// member is not required, and extra members beside plan are ignored.
TEST(PlanQuery, ReadsOnlyATextAtValuePlan) {
    struct Case {
        const char* body;
        std::optional<bool> plan;
    };
    for (const Case& c : {
             Case{R"({"status":"success","value":{"plan":"season_pass"}})", true},
             Case{R"({"value":{"plan":"single_fare"}})", false},
             Case{R"({"value":{"plan":""}})", false},
             Case{R"({"value":{"plan":"SEASON_PASS","other":1}})", false},
             Case{R"({"value":{}})", std::nullopt},
             Case{R"({"value":{"plan":null}})", std::nullopt},
             Case{R"({"value":{"plan":1}})", std::nullopt},
             Case{R"({"value":{"plan":{"name":"season_pass"}}})", std::nullopt},
             Case{R"({"value":["season_pass"]})", std::nullopt},
             Case{R"({"value":"season_pass"})", std::nullopt},
             Case{R"({"value":{"plan":"season_pass","plan":"single_fare"}})", std::nullopt},
             Case{R"(<html>upstream timed out</html>)", std::nullopt},
             Case{"", std::nullopt},
         }) {
        // Streaming the body into the failure message shows which row of the table failed.
        EXPECT_EQ(plan_from_reply(c.body), c.plan) << c.body;
    }
}

// A signed-in start makes exactly two calls: first the sync:exchange mutation, then the
// entitlements:mine query, both carrying the session JWT as a bearer token. The query body is
// compared byte for byte, including two-space indentation, alphabetical keys and the charset in
// its content type, so any change in how it is serialized fails here.
TEST(RunSync, SendTheCallsTheBackendExpects) {
    Rig rig;
    rig.signed_in();
    rig.start();
    auto seen = rig.net->backend.seen();
    ASSERT_EQ(seen.size(), 2u);

    EXPECT_EQ(seen[0].path, "/api/mutation");
    EXPECT_EQ(seen[0].content_type, "application/json");
    EXPECT_EQ(seen[0].authorization, "Bearer " + testing::session_jwt("user_1"));
    EXPECT_EQ(nlohmann::json::parse(seen[0].body)["path"], "sync:exchange");

    EXPECT_EQ(seen[1].path, "/api/query");
    EXPECT_EQ(seen[1].content_type, "application/json; charset=utf-8");
    EXPECT_EQ(seen[1].authorization, "Bearer " + testing::session_jwt("user_1"));
    EXPECT_EQ(seen[1].body, "{\n  \"args\": {},\n  \"format\": \"json\",\n  \"path\": \"entitlements:mine\"\n}");
}

// Both Rigs share one Services, so they sync through the same fake backend under the same user and
// session.
TEST(RunSync, TwoDevicesConvergeThroughTheBackend) {
    auto net = std::make_shared<Services>();
    Rig mac(net), pc(net);
    mac.signed_in();
    pc.signed_in();
    ASSERT_TRUE(mac.ledger->record(reading("mac-1", 1000)));
    ASSERT_TRUE(mac.ledger->set_label("app:com.example.reader", "Reader"));
    ASSERT_TRUE(pc.ledger->record(reading("pc-1", 2000)));

    mac.start();
    pc.start();
    // When mac started, pc had not yet pushed, so only this second sync on mac pulls the pc-1 row
    // across; pc's own start had already pulled mac-1 and the label.
    mac.send(Command{Command::SyncNow{}});

    const std::vector<std::string> both = {"app:com.example.reader@mac-1@1000", "app:com.example.reader@pc-1@2000"};
    for (Rig* device : {&mac, &pc}) {
        const std::string db = device->dir.file("ledger.sqlite");
        EXPECT_EQ(session_ids(db), both);
        testing::RawDb raw(db);
        // No dirty rows means the backend acknowledged every local row on both devices.
        EXPECT_EQ(raw.one("SELECT count(*) FROM sessions WHERE dirty"), "0");
        EXPECT_EQ(raw.one("SELECT name FROM labels WHERE key = 'app:com.example.reader'"), "Reader");
        EXPECT_FALSE(device->shared().error.has_value());
    }
}

// Rows an older version kept with bytes that are not UTF-8 go out repaired, and the
// ledger keeps the repaired row that comes back, once.
TEST(RunSync, TextThatIsNotUtf8ComesBackAsOneRow) {
    Rig rig;
    rig.signed_in();
    // `source` contains a byte that is not valid UTF-8, and `fixed` is the same text with that
    // byte replaced by the three-byte sequence the repaired rows should carry. The ledger must end
    // with the row under the repaired id only, not the old id next to the new one.
    const std::string source = "app:caf\xE9";
    const std::string fixed = "app:caf\xEF\xBF\xBD";
    ASSERT_TRUE(rig.ledger->record(Session{source + "@mac-1@1000", source, "mac-1", 1000, 600, Verdict::Learning}));
    ASSERT_TRUE(rig.ledger->set_label(source, "Caf\xE9"));
    ASSERT_TRUE(rig.ledger->set_label("app:com.example.reader", "Read\xFF"));

    rig.start();
    rig.send(Command{Command::SyncNow{}});  // and once more, with nothing left to send
    EXPECT_FALSE(rig.shared().error.has_value());
    testing::RawDb raw(rig.dir.file("ledger.sqlite"));
    EXPECT_EQ(raw.rows("SELECT id || ' ' || source || ' ' || active_secs || ' ' || dirty FROM sessions"),
              std::vector<std::string>{fixed + "@mac-1@1000 " + fixed + " 600 0"});
    EXPECT_EQ(raw.rows("SELECT key || ' ' || name || ' ' || dirty FROM labels ORDER BY key"),
              (std::vector<std::string>{fixed + " Caf\xEF\xBF\xBD 0", "app:com.example.reader Read\xEF\xBF\xBD 0"}));
    // One stored session for user_1 shows the second SyncNow sent nothing again.
    EXPECT_EQ(rig.net->backend.sessions("user_1").size(), 1u);
}

// mac uploads 120 rows. set_page(1) then makes each pull return one row, so pc would need 120
// rounds to catch up. Its first sync stops after 50 exchange mutations holding 50 rows, and the
// next SyncNow reaches 100, which shows it resumed from where the first stopped.
TEST(RunSync, StopAfterFiftyRoundsAndGoOnFromTheStoredCursor) {
    auto net = std::make_shared<Services>();
    Rig mac(net), pc(net);
    mac.signed_in();
    pc.signed_in();
    for (int i = 0; i < 120; ++i) ASSERT_TRUE(mac.ledger->record(reading("mac-1", 1000 + i)));
    mac.start();
    ASSERT_EQ(net->backend.sessions("user_1").size(), 120u);

    net->backend.set_page(1);  // one row per pull: a long backlog for the other device
    // Counts are taken before pc starts, so the differences below cover only pc's first sync and
    // leave out mac's earlier calls.
    const std::size_t mutations = net->backend.count("/api/mutation");
    const std::size_t queries = net->backend.count("/api/query");
    pc.start();
    EXPECT_EQ(net->backend.count("/api/mutation") - mutations, 50u);
    EXPECT_EQ(session_ids(pc.dir.file("ledger.sqlite")).size(), 50u);
    // Cut short, the sync still counts as finished: plan asked, time set, no error.
    EXPECT_EQ(net->backend.count("/api/query") - queries, 1u);
    WorkerShared after = pc.shared();
    EXPECT_FALSE(after.error.has_value());
    EXPECT_TRUE(std::get<AccountStatus::SignedIn>(after.status.state).last_sync.has_value());

    pc.send(Command{Command::SyncNow{}});
    EXPECT_EQ(session_ids(pc.dir.file("ledger.sqlite")).size(), 100u);
}

// Each case scripts the reply to the exchange mutation. A failed round must set an error starting
// with `text`, leave last_sync unset, skip the plan query, keep the row dirty and send no
// analytics. The shared plan is never set by a failed first sync, while the ledger keeps the true
// stored before start. The "huge" body is 10485760 + 1 bytes, one over the limit its message
// names.
TEST(RunSync, AFailedRoundShowsItsTextAndLeavesThePlan) {
    struct Case {
        const char* name;
        FakeBackend::Canned reply;
        std::string text;  // the start of WorkerShared.error
    };
    const std::vector<Case> cases = {
        {"html 500", {500, "<html><body>Internal Server Error</body></html>", "text/html"},
         "the sync server's reply is unreadable: "},
        {"empty 200", {200, ""}, "the sync server's reply is unreadable: "},
        {"truncated", {200, R"({"status":"success","value":{"cursor":1,)"}, "the sync server's reply is unreadable: "},
        {"refusal", {401, R"({"code":"Unauthenticated","message":"expired"})"},
         "sync failed: Unauthenticated: expired"},
        {"error reply", {200, R"({"status":"error","errorMessage":"Server Error"})"}, "sync failed: Server Error"},
        {"huge", {200, std::string(10 * 1024 * 1024 + 1, ' ')},
         "the response body is larger than request limit: 10485760"},
        {"slow", {200, "{}", "application/json", 2500ms}, std::string(sync_unreachable)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.signed_in();
        // The round timeout is shortened only for the delayed case, so its 2500 ms reply outlasts
        // the 1 s limit and reports sync_unreachable.
        if (c.reply.delay > 0ms) rig.options.round_timeout = 1s;
        ASSERT_TRUE(rig.ledger->record(reading("mac-1", 1000)));
        ASSERT_TRUE(rig.ledger->set_plan(true));
        rig.net->backend.script("/api/mutation", c.reply);
        rig.start();

        WorkerShared failed = rig.shared();
        ASSERT_TRUE(failed.error.has_value());
        EXPECT_EQ(failed.error->substr(0, c.text.size()), c.text);
        EXPECT_FALSE(failed.plan.has_value());
        EXPECT_EQ(std::get<AccountStatus::SignedIn>(failed.status.state).last_sync, std::nullopt);
        EXPECT_EQ(rig.net->backend.count("/api/query"), 0u);
        EXPECT_EQ(*rig.ledger->plan(), true);
        EXPECT_EQ(testing::RawDb(rig.dir.file("ledger.sqlite")).one("SELECT dirty FROM sessions"), "1");
        EXPECT_EQ(rig.sent->take(), std::vector<std::string>{});  // the plan in analytics stays too

        // The worker goes on, and the next good sync clears the text.
        rig.net->backend.unscript("/api/mutation");
        // 30 seconds is one sync interval, so exactly one more sync runs, now against the fake's
        // normal reply.
        rig.time->run_for(30s);
        EXPECT_FALSE(rig.shared().error.has_value());
        EXPECT_EQ(testing::RawDb(rig.dir.file("ledger.sqlite")).one("SELECT dirty FROM sessions"), "0");
    }
}

// In the first block the backend port is closed: the sync reports sync_unreachable but keeps the
// SignedIn status. In the second the authentication service is closed, so no token is fetched; the
// account client's text shows and zero mutations prove the round stopped before the exchange.
TEST(RunSync, NoNetworkLeavesStatusAndPlan) {
    {
        Rig rig;  // the backend cannot be reached
        rig.signed_in();
        rig.options.backend_url = "http://127.0.0.1:" + std::to_string(testing::closed_port());
        rig.start();
        WorkerShared s = rig.shared();
        EXPECT_EQ(s.error, std::optional<std::string>(sync_unreachable));
        EXPECT_TRUE(std::holds_alternative<AccountStatus::SignedIn>(s.status.state));
        EXPECT_FALSE(s.plan.has_value());
    }
    {
        Rig rig;  // no token can be fetched
        rig.signed_in();
        rig.clerk_url = "http://127.0.0.1:" + std::to_string(testing::closed_port());
        rig.start();
        WorkerShared s = rig.shared();
        EXPECT_EQ(s.error, std::optional<std::string>("Couldn't reach Clerk. Check the connection and try again."));
        EXPECT_TRUE(std::holds_alternative<AccountStatus::SignedIn>(s.status.state));
        EXPECT_FALSE(s.plan.has_value());
        EXPECT_EQ(rig.syncs(), 0u);
    }
}

// Signed out from the start, the worker overrides a stored true plan with false, both in shared
// state and in the ledger. Each sync repeats "plan single_fare" to analytics: one at start, then
// three more over 90 s at one per 30 s interval. The backend is never called.
TEST(RunSync, WithoutASessionThePlanIsSingleFare) {
    {
        Rig rig;  // signed out from the start: no call to the backend, ever
        ASSERT_TRUE(rig.ledger->set_plan(true));
        rig.start();
        EXPECT_EQ(rig.shared().plan, std::optional<bool>(false));
        EXPECT_EQ(*rig.ledger->plan(), false);
        EXPECT_EQ(rig.sent->take(), std::vector<std::string>{"plan single_fare"});
        rig.time->run_for(90s);
        EXPECT_EQ(rig.sent->take(), std::vector<std::string>(3, "plan single_fare"));
        EXPECT_TRUE(rig.net->backend.seen().empty());
        EXPECT_EQ(rig.shared().status, AccountStatus{AccountStatus::SignedOut{}});
    }
    {
        // Here the session file names sess_1, but end_sessions has ended it at the service. The
        // worker signs out without an error, writes a null session into the file and stores
        // "single_fare" in the settings table, all before any backend call.
        Rig rig;  // a session the service no longer knows
        rig.signed_in();
        rig.net->clerk.end_sessions();
        ASSERT_TRUE(rig.ledger->set_plan(true));
        rig.start();
        WorkerShared s = rig.shared();
        EXPECT_EQ(s.status, AccountStatus{AccountStatus::SignedOut{}});
        EXPECT_EQ(s.plan, std::optional<bool>(false));
        EXPECT_FALSE(s.error.has_value());
        EXPECT_EQ(testing::RawDb(rig.dir.file("ledger.sqlite")).one("SELECT value FROM settings WHERE key = 'plan'"),
                  "single_fare");
        EXPECT_NE(files::read(rig.session_file()).value_or("").find(R"("session":null)"), std::string::npos);
        EXPECT_TRUE(rig.net->backend.seen().empty());
    }
}

// `plan` is what the fake backend holds for user_1; nullopt leaves the member out. `shown` is the
// plan the worker should publish. Only a string answer changes anything: every failing reply
// leaves the shared plan unset, the ledger at false, no error and no analytics.
TEST(RunSync, APlanQueryThatFailsChangesNothing) {
    struct Case {
        const char* name;
        std::optional<FakeBackend::Canned> reply;  // none: the backend's own answer
        std::optional<nlohmann::json> plan;        // what the backend holds
        std::optional<bool> shown;
    };
    const std::vector<Case> cases = {
        {"season pass", std::nullopt, nlohmann::json("season_pass"), true},
        {"empty text", std::nullopt, nlohmann::json(""), false},
        {"no member", std::nullopt, std::nullopt, std::nullopt},
        {"null", std::nullopt, nlohmann::json(nullptr), std::nullopt},
        {"number", std::nullopt, nlohmann::json(2), std::nullopt},
        {"error status", FakeBackend::Canned{500, R"({"value":{"plan":"season_pass"}})"}, std::nullopt, std::nullopt},
        {"not json", FakeBackend::Canned{200, "<html>oops</html>", "text/html"}, std::nullopt, std::nullopt},
        {"huge", FakeBackend::Canned{200, std::string(10 * 1024 * 1024 + 1, '[')}, std::nullopt, std::nullopt},
        {"stalled", FakeBackend::Canned{200, R"({"value":{"plan":"season_pass"}})", "application/json", 2500ms},
         std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.signed_in();
        // The plan timeout is shortened only for the stalled case, so its 2500 ms reply outlasts
        // the 1 s limit.
        if (c.reply && c.reply->delay > 0ms) rig.options.plan_timeout = 1s;
        rig.net->backend.set_plan("user_1", c.plan);
        if (c.reply) rig.net->backend.script("/api/query", *c.reply);
        rig.start();

        WorkerShared s = rig.shared();
        EXPECT_EQ(s.plan, c.shown);
        EXPECT_FALSE(s.error.has_value());  // the sync itself finished
        EXPECT_EQ(*rig.ledger->plan(), c.shown.value_or(false));
        std::vector<std::string> sent;
        // An answered query sends the plan and then identifies user_1, in that order.
        if (c.shown) sent = {*c.shown ? "plan season_pass" : "plan single_fare", "identify user_1"};
        EXPECT_EQ(rig.sent->take(), sent);  // analytics hears of an answer only
        // The worker goes on to the next sync.
        rig.time->run_for(30s);
        // A second mutation after one 30 s interval shows a failed plan query does not stop the
        // sync schedule.
        EXPECT_EQ(rig.syncs(), 2u);
    }
}

}  // namespace
}  // namespace tollwick
