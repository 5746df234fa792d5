/*
 * Tests classify::ask against a loopback gateway that answers each POST with the next canned reply
 * and records what arrived. The ask helper builds a fresh Gateway for each call. It hands ask a
 * token source that counts its calls and names the tokens tok-1, tok-2 and so on, and it returns
 * the result, that count and the recorded requests. describe flattens an AskError into one string,
 * so a table of cases can compare outcomes as text. The last test reads Retry-After values through
 * classify::retry_after directly, with no server.
 */
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/classify.h"
#include "support/loopback_server.h"

namespace tollwick {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;

// One reply the gateway plays back; an empty body is sent as no content at all rather than as an
// empty JSON body.
struct Canned {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// What the gateway saw of one request, kept so tests can check the path, the bearer token, the
// content type and the exact JSON that was sent.
struct Received {
    std::string path;
    std::string authorization;
    std::string content_type;
    std::string body;
};

// The classifier's gateway: answers each request with the next canned reply.
class Gateway {
public:
    explicit Gateway(std::vector<Canned> replies) : replies_(replies.begin(), replies.end()) {
        // The pattern matches every path, so a request to any path is recorded and its path can be
        // checked, instead of only those sent to the expected one.
        server_.server().Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            // The server answers on its own threads while the test reads received(), so the queue
            // and the log are touched only under the mutex.
            std::lock_guard lock(mutex_);
            received_.push_back(Received{req.path, req.get_header_value("Authorization"),
                                         req.get_header_value("Content-Type"), req.body});
            // A request beyond the canned replies still gets logged and answered with 599, so the
            // count checks catch an extra attempt.
            if (replies_.empty()) {
                res.status = 599;
                return;
            }
            Canned c = replies_.front();
            replies_.pop_front();
            res.status = c.status;
            for (const auto& [name, value] : c.headers) res.set_header(name, value);
            if (!c.body.empty()) res.set_content(c.body, "application/json");
        });
        server_.start();
    }

    std::string base() const { return server_.base(); }
    // Returns a copy taken under the lock, so the caller never reads the log while a server thread
    // appends to it.
    std::vector<Received> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    std::mutex mutex_;
    std::deque<Canned> replies_;
    std::vector<Received> received_;
    LoopbackServer server_;  // last: stops before the rest goes
};

// The request every ask sends; the first test expects it written as compact JSON in this key
// order, with the null window title kept.
const json::Value app_request = {{"app_id", "com.example.reader"}, {"app_name", "Reader"},  {"kind", "app"},
                                 {"platform", "macos"},            {"window_title", nullptr}};

// A valid answer that carries an extra field, so every passing case also shows that unknown fields
// are ignored.
std::string good_answer() {
    return R"({"verdict":"learning","applies_to":"site","confidence":1,"reason":"docs","model":"m-1","extra":[1]})";
}

// Everything one ask call leaves behind: its result, how many tokens were asked for, and the
// requests that reached the gateway.
struct Asked {
    Result<Answer, AskError> result;
    int token_calls;
    std::vector<Received> received;
};

// A new gateway for each call keeps each case's queue and log apart; calls counts token requests,
// giving tok-1 on the first attempt and tok-2 on a retry.
Asked ask(std::vector<Canned> replies, std::chrono::milliseconds limit = classify::ask_limit) {
    Gateway gateway(std::move(replies));
    int calls = 0;
    auto token = [&]() -> std::optional<std::string> { return "tok-" + std::to_string(++calls); };
    auto result = classify::ask(gateway.base(), token, app_request, limit);
    // The log is copied out before the gateway goes out of scope and its server stops.
    return Asked{std::move(result), calls, gateway.received()};
}

// Each AskError variant becomes a short text with its seconds or message, the form the cases' want
// strings use; Backoff with 60 seconds gives "backoff 60".
std::string describe(const AskError& e) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, AskError::Backoff>) return "backoff " + std::to_string(v.secs);
            if constexpr (std::is_same_v<T, AskError::QuotaExceeded>) return "quota " + std::to_string(v.secs);
            if constexpr (std::is_same_v<T, AskError::PlanRequired>) return "plan required";
            if constexpr (std::is_same_v<T, AskError::SignedOut>) return "signed out";
            if constexpr (std::is_same_v<T, AskError::Failed>) return "failed " + v.message;
        },
        e.error);
}

// Builds the gateway's error body form, {"error":{"code":...,"message":...}}, that the 403 and 429
// cases feed back.
std::string error_body(const std::string& code, const std::string& message) {
    return json::write(json::Value{{"error", {{"code", code}, {"message", message}}}});
}

TEST(ClassifyAsk, GoodAnswerAndTheRequestSent) {
    auto a = ask({Canned{200, {}, good_answer()}});
    ASSERT_TRUE(a.result) << describe(a.result.error());
    EXPECT_EQ(a.result->verdict, Verdict::Learning);
    EXPECT_EQ(a.result->applies_to, Scope::Site);
    EXPECT_EQ(a.result->confidence, 1.0);
    EXPECT_EQ(a.result->reason, "docs");
    EXPECT_EQ(a.result->model, "m-1");
    // One token and one request: a good answer is never retried.
    EXPECT_EQ(a.token_calls, 1);
    ASSERT_EQ(a.received.size(), 1u);
    // The request goes to /v1/classify under the base, with the token sent as a Bearer header.
    EXPECT_EQ(a.received[0].path, "/v1/classify");
    EXPECT_EQ(a.received[0].authorization, "Bearer tok-1");
    EXPECT_EQ(a.received[0].content_type, "application/json");
    EXPECT_EQ(a.received[0].body,
              R"({"app_id":"com.example.reader","app_name":"Reader","kind":"app","platform":"macos","window_title":null})");
}

TEST(ClassifyAsk, TrailingSlashesOfTheBaseAreDropped) {
    // A base with no, one or three trailing slashes must still reach /v1/classify, not a path with
    // doubled slashes.
    for (std::string tail : {"", "/", "///"}) {
        Gateway gateway({Canned{200, {}, good_answer()}});
        auto r = classify::ask(gateway.base() + tail, [] { return std::optional<std::string>("t"); }, app_request);
        EXPECT_TRUE(r) << tail;
        auto got = gateway.received();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].path, "/v1/classify") << tail;
    }
}

TEST(ClassifyAsk, RepliesMapToAnswersAndErrors) {
    auto h = [](const char* value) { return std::vector<std::pair<std::string, std::string>>{{"Retry-After", value}}; };
    struct Case {
        const char* name;
        std::vector<Canned> replies;
        std::string want;  // "answer" or `describe` of the error; a trailing '*' matches a prefix
        int token_calls;
    };
    const std::string quota = error_body("quota_exceeded", "slow down");
    // A 401 is retried once with a new token, and a second 401 means signed out. On 403 only
    // plan_required changes the outcome; quota_exceeded counts as quota only on 429, where a
    // missing or unreadable Retry-After gives 60. Other 429s and 5xx are backoffs. Any other
    // status fails with the body's message only when code and message are both text and no key
    // repeats; otherwise it fails with no detail.
    const Case cases[] = {
        {"401 then 200", {{401, {}, ""}, {200, {}, good_answer()}}, "answer", 2},
        {"401 twice", {{401, {}, ""}, {401, {}, ""}}, "signed out", 2},
        {"403 plan", {{403, {}, error_body("plan_required", "upgrade")}}, "plan required", 1},
        {"403 other code", {{403, {}, error_body("forbidden", "Not for you")}}, "failed 403: Not for you", 1},
        {"403 quota code", {{403, {}, quota}}, "failed 403: slow down", 1},
        {"403 no body", {{403, {}, ""}}, "failed 403: no detail", 1},
        {"429 quota 120", {{429, h("120"), quota}}, "quota 120", 1},
        {"429 quota word", {{429, h("soon"), quota}}, "quota 60", 1},
        {"429 quota date", {{429, h("Wed, 21 Oct 2026 07:28:00 GMT"), quota}}, "quota 60", 1},
        {"429 quota no header", {{429, {}, quota}}, "quota 60", 1},
        {"429 bare", {{429, {}, ""}}, "backoff 60", 1},
        {"429 plan code", {{429, h("7"), error_body("plan_required", "x")}}, "backoff 7", 1},
        {"503 spaced", {{503, h(" 30 "), ""}}, "backoff 30", 1},
        {"503 plus", {{503, h("+30"), ""}}, "backoff 30", 1},
        {"503 minus", {{503, h("-1"), ""}}, "backoff 60", 1},
        {"503 fraction", {{503, h("1.5"), ""}}, "backoff 60", 1},
        {"503 lone plus", {{503, h("+"), ""}}, "backoff 60", 1},
        {"503 largest", {{503, h("18446744073709551615"), ""}}, "backoff 18446744073709551615", 1},
        {"503 overflow", {{503, h("18446744073709551616"), ""}}, "backoff 60", 1},
        {"500 html", {{500, {}, "<html>oops</html>"}}, "backoff 60", 1},
        {"418 not json", {{418, {}, "I'm a teapot"}}, "failed 418: no detail", 1},
        {"204", {{204, {}, ""}}, "failed 204: no detail", 1},
        {"302", {{302, {{"Location", "/elsewhere"}}, ""}}, "failed 302: no detail", 1},
        {"404 code not text", {{404, {}, R"({"error":{"code":1,"message":"gone"}})"}}, "failed 404: no detail", 1},
        {"404 twice-named key", {{404, {}, R"({"error":{"code":"a","message":"x","message":"y"}})"}},
         "failed 404: no detail", 1},
        {"200 bad verdict case",
         {{200, {}, R"({"verdict":"Learning","applies_to":"page","confidence":0.5,"reason":"","model":""})"}},
         "failed unreadable answer: unknown variant `Learning`*", 1},
        {"200 no model", {{200, {}, R"({"verdict":"leisure","applies_to":"page","confidence":0.5,"reason":""})"}},
         "failed unreadable answer: missing field `model`*", 1},
        {"200 bad scope", {{200, {}, R"({"verdict":"leisure","applies_to":"Site","confidence":0,"reason":"","model":""})"}},
         "failed unreadable answer: unknown variant `Site`*", 1},
        {"200 confidence text",
         {{200, {}, R"({"verdict":"leisure","applies_to":"app","confidence":"1","reason":"","model":""})"}},
         "failed unreadable answer: invalid type*", 1},
        {"200 reason null", {{200, {}, R"({"verdict":"leisure","applies_to":"app","confidence":1,"reason":null,"model":""})"}},
         "failed unreadable answer: invalid type*", 1},
        {"200 repeated key",
         {{200, {}, R"({"verdict":"leisure","verdict":"leisure","applies_to":"app","confidence":1,"reason":"","model":""})"}},
         "failed unreadable answer: duplicate field `verdict`*", 1},
        {"200 array", {{200, {}, "[]"}}, "failed unreadable answer: *", 1},
        {"200 empty", {{200, {}, ""}}, "failed unreadable answer: *", 1},
        {"200 over limit", {{200, {}, std::string(http::body_limit + 1, ' ')}},
         "failed unreadable answer: the response body is larger than request limit: 10485760", 1},
    };
    for (const Case& c : cases) {
        auto a = ask(c.replies);
        std::string got = a.result ? "answer" : describe(a.result.error());
        // A want ending in '*' is compared only up to the star, so only the start of the decoder's
        // message is pinned; "unknown variant `Learning`*" matches any text that begins that way.
        if (!c.want.empty() && c.want.back() == '*') {
            EXPECT_EQ(got.substr(0, c.want.size() - 1), c.want.substr(0, c.want.size() - 1)) << c.name << ": " << got;
        } else {
            EXPECT_EQ(got, c.want) << c.name;
        }
        // The token count doubles as the expected request count, since every attempt takes one
        // token and sends one request.
        EXPECT_EQ(a.token_calls, c.token_calls) << c.name;
        EXPECT_EQ(static_cast<int>(a.received.size()), c.token_calls) << c.name;
    }
}

TEST(ClassifyAsk, EachAttemptUsesAFreshToken) {
    // The retry after the 401 asks for a new token rather than reusing tok-1, and it sends the
    // same body again.
    auto a = ask({{401, {}, ""}, {200, {}, good_answer()}});
    ASSERT_TRUE(a.result);
    ASSERT_EQ(a.received.size(), 2u);
    EXPECT_EQ(a.received[0].authorization, "Bearer tok-1");
    EXPECT_EQ(a.received[1].authorization, "Bearer tok-2");
    EXPECT_EQ(a.received[0].body, a.received[1].body);
}

TEST(ClassifyAsk, NoTokenSendsNothing) {
    Gateway gateway({Canned{200, {}, good_answer()}});
    auto r = classify::ask(gateway.base(), [] { return std::optional<std::string>(); }, app_request);
    ASSERT_FALSE(r);
    EXPECT_EQ(describe(r.error()), "signed out");
    EXPECT_TRUE(gateway.received().empty());

    // Refused a first time, then no token for the second attempt.
    Gateway refusing({Canned{401, {}, ""}});
    int calls = 0;
    // once yields a token only on its first call, so the retry after the 401 finds none and gives
    // up without sending a second request.
    auto once = [&]() -> std::optional<std::string> {
        if (calls++ == 0) return "t";
        return std::nullopt;
    };
    auto second = classify::ask(refusing.base(), once, app_request);
    ASSERT_FALSE(second);
    EXPECT_EQ(describe(second.error()), "signed out");
    EXPECT_EQ(refusing.received().size(), 1u);
}

TEST(ClassifyAsk, NoReplyIsABackoffOfAMinute) {
    auto token = [] { return std::optional<std::string>("t"); };
    // No server answers at that address, and a call that gets no reply at all is a 60-second
    // backoff.
    auto refused = classify::ask("http://127.0.0.1:" + std::to_string(testing::closed_port()), token, app_request);
    ASSERT_FALSE(refused);
    EXPECT_EQ(describe(refused.error()), "backoff 60");
}

TEST(ClassifyAsk, AStalledServiceIsGivenUpOnWithinTheLimit) {
    LoopbackServer s;
    s.server().Post("/v1/classify", [](const httplib::Request&, httplib::Response& res) {
        // The handler sleeps 500 ms, over three times the 150 ms limit given to ask, so ask must
        // return first with the minute's backoff.
        std::this_thread::sleep_for(500ms);
        res.set_content(good_answer(), "application/json");
    });
    s.start();
    // The reply would be a good answer, had the call waited for it.
    auto r = classify::ask(s.base(), [] { return std::optional<std::string>("t"); }, app_request, 150ms);
    ASSERT_FALSE(r);
    EXPECT_EQ(describe(r.error()), "backoff 60");
}

TEST(ClassifyAsk, RetryAfterHeaderForms) {
    // Calls retry_after directly on a 429 reply, so no server is needed.
    auto reply = [](std::vector<http::Header> headers) { return http::Reply{429, std::move(headers), std::string()}; };
    struct Case {
        std::vector<http::Header> headers;
        std::uint64_t want;
    };
    // Names match in any case; surrounding spaces and tabs and one leading '+' are accepted, and
    // so are leading zeros. Empty values, a lone sign, an inner space, control bytes and non-ASCII
    // digits fall back to 60, and of repeated headers the first wins.
    const Case cases[] = {
        {{}, 60},
        {{{"retry-after", "120"}}, 120},
        {{{"RETRY-AFTER", "5"}}, 5},
        {{{"Retry-After", "\t+42\t"}}, 42},
        {{{"Retry-After", "0"}}, 0},
        {{{"Retry-After", "007"}}, 7},
        {{{"Retry-After", ""}}, 60},
        {{{"Retry-After", "-"}}, 60},
        {{{"Retry-After", "1 2"}}, 60},
        {{{"Retry-After", "12\x7f"}}, 60},
        {{{"Retry-After", "\xd9\xa3"}}, 60},  // an Arabic-Indic digit
        {{{"Retry-After", "9"}, {"Retry-After", "8"}}, 9},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(classify::retry_after(reply(c.headers)), c.want)
            << (c.headers.empty() ? "<none>" : c.headers[0].value);
    }
}

}  // namespace
}  // namespace tollwick
