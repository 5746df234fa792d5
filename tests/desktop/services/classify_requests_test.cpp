/*
 * Tests the classify step of the worker: how due_after turns a delay into a capped instant, how
 * dispatch_classify files each gateway reply as stored, waiting, retried or parked, and how
 * unpark_all returns parked requests to the retry map. Direct wraps a signed-in Rig in a
 * WorkerState driven by a shared fake clock. Each test can therefore send one request
 * synchronously and move time by editing *now, with no worker thread involved.
 */
#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/services/classify_requests.h"
#include "desktop/services/worker.h"
#include "worker_rig.h"

namespace tollwick {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;
using testing::FakeGateway;
using testing::Rig;

constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

// due_after saturates at MonoTime::max instead of wrapping. For example, last - 5s plus 6 seconds
// stays at last.
TEST(ClassifyRequests, DueInstantsAreCappedNotWrapped) {
    const MonoTime last = MonoTime::max();
    const MonoTime start = MonoTime(1000h);
    struct Case {
        MonoTime now;
        std::uint64_t secs;
        MonoTime due;
    };
    for (const Case& c : {
             Case{start, 0, start},
             Case{start, 120, start + 120s},
             Case{start, 9'300'000'000ull, last},  // about 295 years: past the clock's end
             Case{start, u64_max, last},
             Case{last - 5s, 5, last},
             Case{last - 5s, 6, last},
             Case{MonoTime(-1h), u64_max, last},
             Case{MonoTime(-1h), 3600, MonoTime(0s)},
         }) {
        EXPECT_EQ(due_after(c.now, c.secs), c.due) << c.secs;
    }
}

// The worker's state without its thread, for one request at a time.
struct Direct {
    // The clock starts at 1000h. The lambda holds the shared pointer, so the test can advance time
    // after the state is built.
    Direct() : now(std::make_shared<MonoTime>(1000h)) {
        rig.signed_in();
        rig.options.gateway_url = rig.net->gateway.url();
        rig.options.clock.now = [t = now] { return *t; };
        // The state is built in the body, after the options are filled in, which the optional
        // allows.
        state.emplace(WorkerState{rig.ledger, rig.account(), std::make_shared<SharedRecord>(), nullptr, rig.options});
        state->gateway_url = *rig.options.gateway_url;
    }
    ClassifyOutcome dispatch(const std::string& key = "com.example.reader") {
        return dispatch_classify(*state, key, testing::reader_app(),
                                 classify::request(testing::reader_app(), std::nullopt));
    }
    bool stored() {
        // Counts as stored only when the ledger's lookup for the reader app yields a Known result.
        auto lookup = rig.ledger->lookup(testing::reader_app());
        return lookup && std::holds_alternative<Lookup::Known>(lookup->result);
    }

    Rig rig;
    std::shared_ptr<MonoTime> now;
    std::optional<WorkerState> state;
};

TEST(ClassifyRequests, EachAnswerFilesTheRequest) {
    const std::string quota = R"({"error":{"code":"quota_exceeded","message":"later"}})";
    struct Case {
        const char* name;
        std::vector<FakeGateway::Canned> replies;
        ClassifyOutcome outcome;
        std::optional<std::chrono::seconds> retry;  // due after this long
        bool parked;
        bool stored;
    };
    // A Retry-After header sets the delay (120s, 7s). A 5xx reply without one waits 60s, and a 401
    // queued twice ends in a 5s retry. plan_required parks the request. An unreadable verdict, a
    // body over 10 MiB and a 400 leave it Waiting, with no retry entry.
    const std::vector<Case> cases = {
        {"answer", {FakeGateway::answer("leisure")}, ClassifyOutcome::Stored, std::nullopt, false, true},
        {"unreadable answer", {{200, R"({"verdict":"maybe"})", {}}}, ClassifyOutcome::Waiting, std::nullopt, false,
         false},
        {"quota", {{429, quota, {{"Retry-After", "120"}}}}, ClassifyOutcome::NoChange, 120s, false, false},
        {"busy", {{503, "", {{"Retry-After", "7"}}}}, ClassifyOutcome::NoChange, 7s, false, false},
        {"busy without delay", {{502, "<html>bad gateway</html>", {}}}, ClassifyOutcome::NoChange, 60s, false, false},
        {"refused twice", {{401, "", {}}, {401, "", {}}}, ClassifyOutcome::NoChange, 5s, false, false},
        {"plan required",
         {{403, R"({"error":{"code":"plan_required","message":"upgrade"}})", {}}},
         ClassifyOutcome::Waiting,
         std::nullopt,
         true,
         false},
        {"huge answer", {{200, std::string(10 * 1024 * 1024 + 1, ' '), {}}}, ClassifyOutcome::Waiting, std::nullopt,
         false, false},
        {"stalled", {{200, FakeGateway::answer("learning").body, {}, 1000ms}}, ClassifyOutcome::NoChange, 60s, false,
         false},
        {"bad request", {{400, R"({"error":{"code":"bad_request","message":"no"}})", {}}}, ClassifyOutcome::Waiting,
         std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Direct d;
        for (const auto& reply : c.replies) {
            // With a 1000 ms reply delay, the limit drops to 300 ms, so the call times out and is
            // retried after 60s.
            if (reply.delay > 0ms) d.state->options.classify_limit = 300ms;
            d.rig.net->gateway.queue(reply);
        }
        EXPECT_EQ(d.dispatch(), c.outcome);
        if (c.retry) {
            ASSERT_EQ(d.state->retries.count("com.example.reader"), 1u);
            EXPECT_EQ(d.state->retries.at("com.example.reader").due, *d.now + *c.retry);
        } else {
            EXPECT_TRUE(d.state->retries.empty());
        }
        EXPECT_EQ(d.state->parked.count("com.example.reader"), c.parked ? 1u : 0u);
        EXPECT_EQ(d.stored(), c.stored);
        // The shared record stays empty because publishing the waiting list is the loop's job.
        EXPECT_TRUE(d.state->shared->copy().waiting.empty());  // the worker loop publishes, not this
    }
}

TEST(ClassifyRequests, ALaterFailureReplacesTheEarlierEntry) {
    Direct d;
    d.rig.net->gateway.queue({503, "", {{"Retry-After", "300"}}});
    d.rig.net->gateway.queue({503, "", {{"Retry-After", "18446744073709551615"}}});
    d.rig.net->gateway.queue({503, "", {{"Retry-After", "9"}}});
    // The first call consumes the 300s reply and the second consumes the largest u64, which caps
    // the due instant at MonoTime::max. dispatch_classify sends even though no entry is due yet.
    EXPECT_EQ(d.dispatch(), ClassifyOutcome::NoChange);
    EXPECT_EQ(d.dispatch(), ClassifyOutcome::NoChange);
    EXPECT_EQ(d.state->retries.at("com.example.reader").due, MonoTime::max());
    *d.now += 1s;
    // One second later, the 9s reply replaces the entry that was due at max, leaving one entry per
    // key.
    EXPECT_EQ(d.dispatch(), ClassifyOutcome::NoChange);
    ASSERT_EQ(d.state->retries.size(), 1u);
    EXPECT_EQ(d.state->retries.at("com.example.reader").due, *d.now + 9s);
}

TEST(ClassifyRequests, WithoutASessionNothingIsSentAndItIsTriedAgainSoon) {
    Direct d;
    d.rig.net->clerk.end_sessions();
    // Without a session nothing reaches the gateway, and the request is due again after 5 seconds.
    EXPECT_EQ(d.dispatch(), ClassifyOutcome::NoChange);
    EXPECT_EQ(d.rig.net->gateway.count(), 0u);
    EXPECT_EQ(d.state->retries.at("com.example.reader").due, *d.now + 5s);
}

TEST(ClassifyRequests, UnparkingMovesEveryParkedRequestToRetryNow) {
    Retries retries;
    Parked parked;
    const MonoTime now(2000h);
    retries.emplace("a", RetryEntry{testing::reader_app(), json::Value("old"), now + 60s});
    retries.emplace("b", RetryEntry{testing::reader_app(), json::Value("b"), now + 60s});
    parked.emplace("a", ParkedEntry{testing::reader_app(), json::Value("new")});
    parked.emplace("c", ParkedEntry{testing::reader_app(), json::Value("c")});
    // "a" is both retried and parked: the parked request "new" replaces "old" and becomes due now.
    // "b" keeps its 60s. "c" is added as due now.
    unpark_all(retries, parked, now);
    EXPECT_TRUE(parked.empty());
    ASSERT_EQ(retries.size(), 3u);
    EXPECT_EQ(retries.at("a").request, json::Value("new"));
    EXPECT_EQ(retries.at("a").due, now);
    EXPECT_EQ(retries.at("b").due, now + 60s);
    EXPECT_EQ(retries.at("c").due, now);
}

}  // namespace
}  // namespace tollwick
