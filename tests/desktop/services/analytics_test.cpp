/*
 * Tests the desktop analytics worker end to end against a local HTTP endpoint that records every
 * posted body. Most tests fill a Queue, close it and call run on the test thread through run_over,
 * so the worker drains every message and returns before anything is checked. Each test keeps its
 * state file in a fresh temp directory. CaptureEndpoint guards its recorded bodies, content types
 * and hold flag with one mutex, and hold/release let a test keep the worker blocked inside a
 * request. The last test goes through init and send instead, with proxy variables pointing at a
 * loopback proxy that refuses every request.
 */
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/services/analytics.h"
#include "desktop/services/backend.h"
#include "desktop/services/files.h"
#include "support/env_var.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace tollwick {
namespace {

using namespace analytics;
using json::Value;

// Polls until `done` holds; the deadline only stops a broken test from hanging.
bool eventually(const std::function<bool()>& done) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // done is checked before the deadline, so a condition that turns true just as time runs out
    // still counts, and one that is already true returns without sleeping.
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The analytics capture endpoint: records every body it is sent. While held, requests
// wait inside the handler, as with a slow service.
class CaptureEndpoint {
public:
    // status is captured by value, so every request to this endpoint gets the same reply code; 500
    // makes every post fail.
    explicit CaptureEndpoint(int status = 200) {
        srv_.server().Post("/i/v0/e/", [this, status](const httplib::Request& req, httplib::Response& res) {
            // The body and header are stored before the hold wait, so a held request already shows
            // in bodies(); SlowServiceNeverHoldsUpSenders relies on this to know the worker is
            // blocked.
            std::unique_lock lock(mutex_);
            bodies_.push_back(req.body);
            content_types_.push_back(req.get_header_value("Content-Type"));
            changed_.notify_all();
            // wait gives up mutex_ while blocked, so tests can read bodies and call release
            // meanwhile; the predicate lets requests through at once when not held and makes
            // spurious wakeups harmless.
            changed_.wait(lock, [this] { return !held_; });
            res.status = status;
        });
        srv_.start();
    }
    // Releasing first lets any handler parked on changed_ return before the server is stopped.
    ~CaptureEndpoint() {
        release();
        srv_.stop();
    }

    // The key and platform given here reappear in each posted body as api_key and
    // properties.platform.
    Target target() const { return Target{srv_.base(), "phc_test", "linux"}; }

    // Returns a copy taken under the lock, so callers can iterate while handler threads keep
    // appending.
    std::vector<std::string> bodies() {
        std::lock_guard lock(mutex_);
        return bodies_;
    }
    std::vector<Value> events() {
        std::vector<Value> out;
        for (const auto& b : bodies()) out.push_back(Value::parse(b));
        return out;
    }
    std::vector<std::string> content_types() {
        std::lock_guard lock(mutex_);
        return content_types_;
    }
    // Only bodies_ is emptied; content_types_ keeps every entry across clear calls.
    void clear() {
        std::lock_guard lock(mutex_);
        bodies_.clear();
    }
    // Requests that reach the handler after this wait there until release; one already past its
    // wait is unaffected.
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    // The flag is reset under the lock but the notify happens after unlocking, so woken handlers
    // can take mutex_ at once and see held_ false.
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }

private:
    testing::LoopbackServer srv_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // bodies_ and content_types_ grow in step, one entry per request, in arrival order.
    std::vector<std::string> bodies_;
    std::vector<std::string> content_types_;
    bool held_ = false;
};

// Runs the thread body over these messages and returns once all are handled.
void run_over(const std::string& path, const Target& target, std::vector<Message> messages, bool season_pass = false) {
    // run is called on this thread, so nothing needs joining; the messages are all queued first.
    Queue queue;
    for (auto& m : messages) queue.push(std::move(m));
    // Closing before run makes run return once the queue is drained instead of waiting for more
    // messages.
    queue.close();
    run(path, queue, season_pass, target);
}

// (event, distinct id) of each body.
std::vector<std::pair<std::string, std::string>> names(const std::vector<Value>& events) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : events) out.emplace_back(e.at("event"), e.at("distinct_id"));
    return out;
}

// A missing file reads as "<missing>", which never equals expected JSON and stays readable in
// failure output.
std::string read_text(const std::string& path) { return files::read(path).value_or("<missing>"); }

// An unchanged inode shows the path still names the same file, i.e. the run did not replace it; 0
// when stat fails.
ino_t inode(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The exact file left by a first start: the group captures the generated id, 32 lowercase hex
// digits, with no user and no days.
const std::regex fresh_state(R"re(\{"anon":"(anon-[0-9a-f]{32})","user":null,"days":\{\}\})re");

// daily tags the event with a day stamp, so the worker sends that event name at most once per
// stored day; now sends unconditionally.
Message daily(std::int64_t day, const Event& e) {
    return Message::CaptureDaily{day, e.properties(), std::string(e.name())};
}
Message now(const Event& e) { return Message::Capture{e.properties(), std::string(e.name())}; }

const Mode daily_goal = Mode::DailyGoal{20};
constexpr std::int64_t day1 = 1774738800;      // 2026-03-29 00:00 in Berlin
constexpr std::int64_t day2 = day1 + 23 * 3600;  // the next local midnight, after the clock change

TEST(Analytics, FirstStartInstallsSecondStartOpens) {
    testing::TempDir dir;
    CaptureEndpoint endpoint;
    const std::string path = dir.file("analytics.json");

    // after is one second past the run, so truncating the stamp to whole seconds cannot push it
    // outside the bracket.
    const std::string before = rfc3339_utc(std::chrono::system_clock::now());
    run_over(path, endpoint.target(), {});
    const std::string after = rfc3339_utc(std::chrono::system_clock::now() + std::chrono::seconds(1));

    std::smatch m;
    const std::string saved = read_text(path);
    ASSERT_TRUE(std::regex_match(saved, m, fresh_state)) << saved;
    const std::string anon = m[1];

    auto bodies = endpoint.bodies();
    ASSERT_EQ(bodies.size(), 1u);
    // The stamp is taken from the body first so the exact-text check below can splice it in; the
    // fraction may have 0, 3, 6 or 9 digits.
    const std::string stamp = Value::parse(bodies[0]).at("timestamp");
    EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
        << stamp;
    // Comparing the first 19 characters as strings works because the format is fixed width, e.g.
    // "2026-03-28T23:30:00".
    EXPECT_GE(stamp.substr(0, 19), before.substr(0, 19));
    EXPECT_LE(stamp.substr(0, 19), after.substr(0, 19));
    // The whole body is compared as text: keys sorted, two-space indent, the generated id as
    // distinct_id, and plan single_fare because run_over defaults season_pass to false.
    EXPECT_EQ(bodies[0], R"({
  "api_key": "phc_test",
  "distinct_id": ")" + anon + R"(",
  "event": "app installed",
  "properties": {
    "$geoip_disable": true,
    "$lib": "tollwick-desktop",
    "app_version": "0.1.0",
    "plan": "single_fare",
    "platform": "linux"
  },
  "timestamp": ")" + stamp + R"("
})");
    EXPECT_EQ(endpoint.content_types(), std::vector<std::string>{"application/json; charset=utf-8"});

    // The second start only says so, under the same id, and leaves the file alone.
    endpoint.clear();
    const ino_t first_file = inode(path);
    // season_pass is true this time, so the plan property flips while the id stays.
    run_over(path, endpoint.target(), {}, true);
    auto events = endpoint.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["event"], "app opened");
    EXPECT_EQ(events[0]["distinct_id"], anon);
    EXPECT_EQ(events[0]["properties"]["plan"], "season_pass");
    // Identical text and inode show the second start neither rewrote nor replaced the file.
    EXPECT_EQ(read_text(path), saved);
    EXPECT_EQ(inode(path), first_file);
}

TEST(Analytics, StateFileIsReadStrictly) {
    struct Case {
        const char* text;
        const char* first_event;
        const char* distinct;    // "NEW": the fresh anonymous id
        const char* file_after;  // "NEW" stands for the fresh id; null: unchanged
    };
    const char* fresh = R"({"anon":"NEW","user":null,"days":{}})";
    // Anything malformed, duplicated, fractional, one past the largest 64-bit signed value, or
    // followed by trailing text makes the whole file count as absent; negative days, unknown keys
    // and surrounding whitespace are accepted.
    const Case cases[] = {
        {"", "app installed", "NEW", fresh},
        {"{", "app installed", "NEW", fresh},
        {"[]", "app installed", "NEW", fresh},
        {R"({"user":"u1"})", "app installed", "NEW", fresh},
        {R"({"anon":5})", "app installed", "NEW", fresh},
        {R"({"anon":"a1","anon":"a2"})", "app installed", "NEW", fresh},
        {R"({"anon":"a1","user":7})", "app installed", "NEW", fresh},
        {R"({"anon":"a1","days":[]})", "app installed", "NEW", fresh},
        {R"({"anon":"a1","days":{"fare paid":1.5}})", "app installed", "NEW", fresh},
        {R"({"anon":"a1","days":{"fare paid":9223372036854775808}})", "app installed", "NEW", fresh},
        {R"({"anon":"a1","days":{"fare paid":1,"fare paid":2}})", "app installed", "NEW", fresh},
        {R"({"anon":"a1"} x)", "app installed", "NEW", fresh},
        {R"({"anon":"a1"})", "app opened", "a1", nullptr},
        {" {\"days\":{\"fare paid\":-5},\"extra\":{\"x\":[1]},\"user\":null,\"anon\":\"a1\"}\n", "app opened", "a1",
         nullptr},
        {R"({"anon":"a1","user":"u1","days":{}})", "app opened", "u1", nullptr},
        // An empty id is a first start; what else the file holds stays.
        {R"({"anon":"","user":"u1","days":{"fare paid":7}})", "app installed", "u1",
         R"({"anon":"NEW","user":"u1","days":{"fare paid":7}})"},
    };
    CaptureEndpoint endpoint;
    // One endpoint serves all cases and is cleared each time; each case gets its own directory so
    // files never carry over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        testing::TempDir dir;
        const std::string path = dir.file("analytics.json");
        ASSERT_TRUE(files::write_atomic(path, c.text, 0644));
        endpoint.clear();
        run_over(path, endpoint.target(), {});

        const std::string after = read_text(path);
        std::smatch m;
        // The id is found by search rather than a full parse, so this works for both kept and
        // rewritten files.
        ASSERT_TRUE(std::regex_search(after, m, std::regex(R"("anon":"([^"]*)\")"))) << after;
        const std::string anon = m[1];
        // with_new replaces only the first "NEW"; each expected string holds at most one.
        auto with_new = [&](std::string s) {
            if (auto at = s.find("NEW"); at != std::string::npos) s.replace(at, 3, anon);
            return s;
        };
        if (c.file_after) {
            // A rewritten file must carry a freshly generated id, never the rejected one.
            EXPECT_TRUE(std::regex_match(anon, std::regex("anon-[0-9a-f]{32}"))) << anon;
            EXPECT_EQ(after, with_new(c.file_after));
        } else {
            // A kept file must match byte for byte, including the leading space and trailing
            // newline of the lenient case.
            EXPECT_EQ(after, c.text);
        }
        // Exactly one event per case: the start event, under the stored user if any, else the
        // anonymous id.
        EXPECT_EQ(names(endpoint.events()), (std::vector<std::pair<std::string, std::string>>{
                                                {c.first_event, with_new(c.distinct)}}));
    }
}

TEST(Analytics, OnceADayEventsGoOutOncePerDay) {
    testing::TempDir dir;
    CaptureEndpoint endpoint;
    const std::string path = dir.file("analytics.json");
    const Event paid = Event::FarePaid{daily_goal, 25};
    const Event counted = Event::ReadingCounted{Mode::Bank{60, true}};

    // Trace: day1 paid goes out; day1 paid again is dropped; counted has its own day entry and
    // goes out; day2 paid goes out; day1 paid goes out since the stored day for it is now day2.
    run_over(path, endpoint.target(),
             {daily(day1, paid), daily(day1, paid), daily(day1, counted), daily(day2, paid), daily(day1, paid)});
    auto events = endpoint.events();
    std::vector<std::string> sent;
    for (const auto& e : events) sent.push_back(e["event"]);
    // An earlier day than the last one stored is another day too.
    EXPECT_EQ(sent, (std::vector<std::string>{"app installed", "fare paid", "reading counted", "fare paid", "fare paid"}));
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[1]["properties"]["mode"], "daily");
    // minutes_read is the FarePaid second argument, 25.
    EXPECT_EQ(events[1]["properties"]["minutes_read"], 25);
    EXPECT_EQ(events[1]["properties"]["plan"], "single_fare");
    EXPECT_EQ(events[2]["properties"]["mode"], "bank");

    std::smatch m;
    const std::string saved = read_text(path);
    // fare paid is stored at day1, not day2: the day of the last sent event is kept, not the
    // largest.
    ASSERT_TRUE(std::regex_match(
        saved, m,
        std::regex(R"(\{"anon":"anon-[0-9a-f]{32}","user":null,"days":\{"fare paid":1774738800,"reading counted":1774738800\}\})")))
        << saved;

    // The days survive a restart.
    endpoint.clear();
    // After the restart, day1 paid and day1 counted match the stored days and are dropped; day2
    // counted differs, goes out and is stored.
    run_over(path, endpoint.target(), {daily(day1, paid), daily(day1, counted), daily(day2, counted)});
    sent.clear();
    for (const auto& e : endpoint.events()) sent.push_back(e["event"]);
    EXPECT_EQ(sent, (std::vector<std::string>{"app opened", "reading counted"}));
    EXPECT_NE(read_text(path).find("\"reading counted\":" + std::to_string(day2)), std::string::npos);
}

TEST(Analytics, IdentifyLinksTheUserAndForgettingStartsANewId) {
    testing::TempDir dir;
    CaptureEndpoint endpoint;
    const std::string path = dir.file("analytics.json");
    const Event screen = Event::ScreenViewed{"menu"};

    // Identify with a new user posts $identify under the user id; events after it use that id too.
    run_over(path, endpoint.target(), {Message::Identify{"user-1"}, now(screen)});
    std::smatch m;
    std::string saved = read_text(path);
    ASSERT_TRUE(std::regex_match(saved, m, std::regex(R"re(\{"anon":"(anon-[0-9a-f]{32})","user":"user-1","days":\{\}\})re")))
        << saved;
    const std::string anon = m[1];
    auto events = endpoint.events();
    EXPECT_EQ(names(events), (std::vector<std::pair<std::string, std::string>>{
                                 {"app installed", anon}, {"$identify", "user-1"}, {"screen viewed", "user-1"}}));
    ASSERT_EQ(events.size(), 3u);
    // The $identify properties carry the previous anonymous id and no plan.
    EXPECT_EQ(events[1]["properties"], (Value{{"$anon_distinct_id", anon},
                                              {"$geoip_disable", true},
                                              {"$lib", "tollwick-desktop"},
                                              {"app_version", "0.1.0"},
                                              {"platform", "linux"}}));

    // The same user again: no request, no write.
    endpoint.clear();
    const ino_t file = inode(path);
    // Identifying the same user again sends no $identify, and the unchanged inode shows no write.
    run_over(path, endpoint.target(), {Message::Identify{"user-1"}, now(screen)});
    EXPECT_EQ(names(endpoint.events()), (std::vector<std::pair<std::string, std::string>>{
                                            {"app opened", "user-1"}, {"screen viewed", "user-1"}}));
    EXPECT_EQ(inode(path), file);

    // Forgetting the user: a new anonymous id, no request for it, later events under it.
    endpoint.clear();
    // app opened still goes out under user-1 because it is sent at start, before the Identify
    // message is handled.
    run_over(path, endpoint.target(), {Message::Identify{}, now(screen)});
    saved = read_text(path);
    ASSERT_TRUE(std::regex_match(saved, m, fresh_state)) << saved;
    const std::string renewed = m[1];
    EXPECT_NE(renewed, anon);
    EXPECT_EQ(names(endpoint.events()), (std::vector<std::pair<std::string, std::string>>{
                                            {"app opened", "user-1"}, {"screen viewed", renewed}}));

    // Forgetting with nobody stored changes nothing.
    endpoint.clear();
    const ino_t forgotten = inode(path);
    // With no user stored an empty Identify writes nothing and sends nothing beyond the start
    // event.
    run_over(path, endpoint.target(), {Message::Identify{}});
    EXPECT_EQ(names(endpoint.events()),
              (std::vector<std::pair<std::string, std::string>>{{"app opened", renewed}}));
    EXPECT_EQ(inode(path), forgotten);
}

TEST(Analytics, PlanFlagStartsFromTheLedgerAndFollowsMessages) {
    testing::TempDir dir;
    CaptureEndpoint endpoint;
    const Event blocked = Event::StrictFareBlocked{};
    // The starting flag true covers install and the first blocked event; Plan{false} and
    // Plan{true} switch it for later events, daily ones included.
    run_over(dir.file("analytics.json"), endpoint.target(),
             {now(blocked), Message::Plan{false}, now(blocked), Message::Plan{true}, daily(day1, Event::FarePaid{daily_goal, 1}),
              Message::Identify{"u"}},
             true);
    std::vector<std::pair<std::string, Value>> plans;
    // $identify has no plan property, so value() falls back to a null Value.
    for (const auto& e : endpoint.events()) plans.emplace_back(e["event"], e["properties"].value("plan", Value()));
    EXPECT_EQ(plans, (std::vector<std::pair<std::string, Value>>{{"app installed", "season_pass"},
                                                                  {"strict fare blocked", "season_pass"},
                                                                  {"strict fare blocked", "single_fare"},
                                                                  {"fare paid", "season_pass"},
                                                                  {"$identify", nullptr}}));
}

TEST(Analytics, EventNamesAndProperties) {
    struct Case {
        Event event;
        const char* name;
        Value properties;
    };
    const Case cases[] = {
        {Event::AppInstalled{}, "app installed", Value::object()},
        {Event::AppOpened{}, "app opened", Value::object()},
        {Event::ScreenViewed{"settings"}, "screen viewed", {{"screen", "settings"}}},
        {Event::SignedIn{}, "signed in", Value::object()},
        {Event::SignedOut{}, "signed out", Value::object()},
        {Event::FareRulesChanged{Rules{}}, "fare rules changed",
         {{"mode", "daily"}, {"goal_minutes", 20}, {"rate", nullptr}, {"rollover", nullptr}}},
        {Event::FareRulesChanged{Rules{Mode::Bank{60, true}}}, "fare rules changed",
         {{"mode", "bank"}, {"goal_minutes", nullptr}, {"rate", 60}, {"rollover", true}}},
        {Event::AppAdded{true}, "app added", {{"list", "waits"}}},
        {Event::AppRemoved{false}, "app removed", {{"list", "counts"}}},
        {Event::ReadingJudged{true}, "reading judged", {{"counts", true}, {"scope", "app"}}},
        {Event::ClassifierAnswered{Verdict::Leisure}, "classifier answered", {{"verdict", "leisure"}}},
        {Event::ReadingCounted{Mode::Bank{180, false}}, "reading counted", {{"mode", "bank"}}},
        {Event::FarePaid{daily_goal, 18446744073709551615u}, "fare paid",
         {{"mode", "daily"}, {"minutes_read", 18446744073709551615u}}},
        {Event::FareRequiredShown{true, false}, "fare required shown", {{"strict", true}, {"closed_hours", false}}},
        {Event::StrictFareBlocked{}, "strict fare blocked", {{"action", "quit"}}},
        {Event::EmergencyPassUsed{4294967295u}, "emergency pass used", {{"passes_left", 4294967295u}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.event.name(), c.name);
        // event_names indexed by number() must agree with name() for every event.
        EXPECT_EQ(event_names[c.event.number()], c.name);
        EXPECT_EQ(c.event.properties(), c.properties) << c.name;
    }
    // Pins this event's position in event_names even with its field left at its default.
    EXPECT_EQ(Event(Event::EmergencyPassUsed{}).number(), 14u);
}

TEST(Analytics, TimestampsAreUtcWithFractionsInGroupsOfThree) {
    using namespace std::chrono;
    // 23:30 UTC is already the next day in Berlin (the tests' zone); the text stays UTC.
    const system_clock::time_point t = sys_days(year(2026) / March / 28) + hours(23) + minutes(30);
    // The fraction is printed in the fewest groups of three digits that hold it exactly: 120 ms
    // gives .120, 1 ns needs all nine, zero prints none.
    const std::pair<nanoseconds, const char*> cases[] = {
        {nanoseconds(0), "2026-03-28T23:30:00+00:00"},
        {milliseconds(120), "2026-03-28T23:30:00.120+00:00"},
        {microseconds(123456), "2026-03-28T23:30:00.123456+00:00"},
        {microseconds(1000), "2026-03-28T23:30:00.001+00:00"},
        {nanoseconds(1), "2026-03-28T23:30:00.000000001+00:00"},
        {nanoseconds(999999999), "2026-03-28T23:30:00.999999999+00:00"},
    };
    for (const auto& [frac, text] : cases) EXPECT_EQ(rfc3339_utc(t + frac), text);
    // The epoch has no fraction and prints as plain seconds.
    EXPECT_EQ(rfc3339_utc(system_clock::time_point{}), "1970-01-01T00:00:00+00:00");
}

TEST(Analytics, AnonymousIdsAreRandomAndZeroFilledWhenTheSourceFails) {
    // Two calls with the default source must differ.
    const std::string a = new_anon_id(), b = new_anon_id();
    EXPECT_TRUE(std::regex_match(a, std::regex("anon-[0-9a-f]{32}"))) << a;
    EXPECT_NE(a, b);

    testing::TempDir dir;
    // A source that cannot be opened gives an all-zero id.
    EXPECT_EQ(new_anon_id(dir.file("missing").c_str()), "anon-" + std::string(32, '0'));
    ASSERT_TRUE(files::write_atomic(dir.file("short"), "\x01\xab\xff", 0600));
    // A source holding only three bytes gives those bytes as hex, then 26 zeros for the 13 bytes
    // it could not read.
    EXPECT_EQ(new_anon_id(dir.file("short").c_str()), "anon-01abff" + std::string(26, '0'));
}

TEST(Analytics, SavedStateRoundTrips) {
    testing::TempDir dir;
    const std::string path = dir.file("analytics.json");
    // The user holds quotes and a two-byte UTF-8 sequence; days hold a negative value and the
    // largest 64-bit signed value.
    const Saved state{"anon-1", "user \"q\" \xc3\xa9", {{"fare paid", -3}, {"reading counted", 9223372036854775807}}};
    save(path, state);
    // Quotes are escaped, UTF-8 bytes are written raw, and keys come in the fixed order anon,
    // user, days.
    EXPECT_EQ(read_text(path),
              R"({"anon":"anon-1","user":"user \"q\" )" "\xc3\xa9" R"(","days":{"fare paid":-3,"reading counted":9223372036854775807}})");
    EXPECT_EQ(load(path), state);
    // A failed write is ignored.
    save(dir.file("missing/analytics.json"), state);
    EXPECT_EQ(load(dir.file("missing/analytics.json")), Saved{});
}

TEST(Analytics, FailuresAreIgnoredAndNeverRetried) {
    // Error statuses: every event is posted once and the next one still goes out.
    {
        testing::TempDir dir;
        CaptureEndpoint failing(500);
        // With every reply 500, each event is still posted exactly once and later ones are still
        // sent.
        run_over(dir.file("analytics.json"), failing.target(), {now(Event::SignedIn{}), now(Event::SignedOut{})});
        std::vector<std::string> sent;
        for (const auto& e : failing.events()) sent.push_back(e["event"]);
        EXPECT_EQ(sent, (std::vector<std::string>{"app installed", "signed in", "signed out"}));
    }
    // Nothing listening: events are dropped one by one and nothing piles up in the file.
    {
        testing::TempDir dir;
        const std::string path = dir.file("analytics.json");
        // closed_port gives a port with nothing listening, so every connection fails.
        Target down{"http://127.0.0.1:" + std::to_string(testing::closed_port()), "phc_test", "linux"};
        // The second fare paid on day1 is dropped even though the first was never delivered: the
        // day is recorded whatever the send outcome.
        run_over(path, down, {now(Event::SignedIn{}), daily(day1, Event::FarePaid{daily_goal, 3}),
                              daily(day1, Event::FarePaid{daily_goal, 4})});
        EXPECT_NE(read_text(path).find(R"("days":{"fare paid":1774738800}})"), std::string::npos) << read_text(path);
    }
    // A state file that cannot be written: the state in memory goes on.
    {
        testing::TempDir dir;
        CaptureEndpoint endpoint;
        // Every save fails here, yet the in-memory day still drops the third message and the
        // in-memory id stays the same across events.
        run_over(dir.file("missing/analytics.json"), endpoint.target(),
                 {now(Event::SignedIn{}), daily(day1, Event::FarePaid{daily_goal, 3}),
                  daily(day1, Event::FarePaid{daily_goal, 3})});
        auto events = endpoint.events();
        ASSERT_EQ(events.size(), 3u);
        EXPECT_EQ(events[2]["event"], "fare paid");
        EXPECT_EQ(events[0]["distinct_id"], events[2]["distinct_id"]);
    }
}

TEST(Analytics, SlowServiceNeverHoldsUpSenders) {
    testing::TempDir dir;
    CaptureEndpoint endpoint;
    // Held before the worker starts, so the install request blocks in the handler.
    endpoint.hold();
    Queue queue;
    // run goes on its own thread because the queue stays open while messages are pushed.
    std::thread thread([&] { run(dir.file("analytics.json"), queue, false, endpoint.target()); });
    // The first request is now waiting on the service; senders go on regardless.
    ASSERT_TRUE(eventually([&] { return endpoint.bodies().size() == 1; }));
    // All 50 pushes return while the worker is blocked, so push never waits on sending.
    for (int i = 0; i < 50; ++i) queue.push(now(Event::ScreenViewed{"s" + std::to_string(i)}));
    endpoint.release();
    queue.close();
    thread.join();

    auto events = endpoint.events();
    ASSERT_EQ(events.size(), 51u);
    // After release the 50 events arrive in push order, following the install event.
    for (int i = 0; i < 50; ++i) EXPECT_EQ(events[i + 1]["properties"]["screen"], "s" + std::to_string(i));
}

using testing::EnvVar;

// As the program does it: `init` once with the data folder, `send` from any thread. The
// built-in service address is reached through a loopback proxy that records where each
// request was headed and refuses it, so nothing leaves the machine.
TEST(Analytics, InitStartsOneThreadThatSendReaches) {
    std::mutex mutex;
    std::vector<std::string> tunnels;
    testing::LoopbackServer proxy;
    // The pre-routing handler catches every request, CONNECT included, records its method and
    // target, and answers 403 so no tunnel opens.
    proxy.server().set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        tunnels.push_back(req.method + " " + req.target);
        res.status = 403;
        return httplib::Server::HandlerResponse::Handled;
    });
    proxy.start();
    // Restored at the end, when the thread has made its last request and sits idle.
    EnvVar https_upper("HTTPS_PROXY", proxy.base().c_str()), https_lower("https_proxy", proxy.base().c_str());
    EnvVar no_upper("NO_PROXY", nullptr), no_lower("no_proxy", nullptr);

    testing::TempDir dir, other;
    const std::string path = dir.file("analytics.json");
    send(Message::Identify{"too early"});  // before init: dropped
    init(dir.path().string(), false, "linux");
    // eventually is needed because the worker runs on its own thread; a non-empty id in the file
    // shows it started and saved.
    ASSERT_TRUE(eventually([&] { return !load(path).anon.empty(); }));
    send(Message::Identify{"user-9"});
    ASSERT_TRUE(eventually([&] { return load(path).user == "user-9"; }));

    init(other.path().string(), true, "linux");  // already running: ignored
    send(Message::Identify{"user-10"});
    // user-10 lands in the first directory's file and the second directory never gets one, so the
    // second init started nothing.
    ASSERT_TRUE(eventually([&] { return load(path).user == "user-10"; }));
    EXPECT_FALSE(std::filesystem::exists(other.file("analytics.json")));

    // "app installed", then one "$identify" per new user, all to the built-in host.
    const std::string host = backend::config().posthog.host;
    ASSERT_EQ(host.rfind("https://", 0), 0u) << host;
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        // At least three requests: install and one $identify each for user-9 and user-10; the
        // early Identify was dropped before init.
        return tunnels.size() >= 3;
    }));
    // The lock is held to the end so the loop reads tunnels without racing the proxy handler.
    std::lock_guard lock(mutex);
    // Every tunnel is to the built-in host on port 443, so no request went anywhere else.
    for (const auto& t : tunnels) EXPECT_EQ(t, "CONNECT " + host.substr(8) + ":443");
}

}  // namespace
}  // namespace tollwick
