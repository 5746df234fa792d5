/*
 * Tests for http::Client::post against a local LoopbackServer that runs httplib handlers on its
 * own threads. A reply carries status, headers looked up without regard to case, and a body that
 * is a result of its own, so reading it can fail after the headers arrived. Any status counts as a
 * reply unless the client asks for error statuses to fail. The tests also cover transport
 * failures, refused headers, time-outs, the body size limit and the json_body and form_body
 * helpers. State shared with handlers is guarded by a mutex or an atomic.
 */
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/http.h"
#include "support/loopback_server.h"

namespace tollwick {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;

// The handler writes these fields on a server thread and the test reads them afterwards, both
// under the mutex.
struct Seen {
    std::mutex mutex;
    int count = 0;
    httplib::Headers headers;
    std::string body;
    std::string path;
};

TEST(Http, SendsHeadersAndBodyAndReadsAnyStatusAsAReply) {
    Seen seen;
    LoopbackServer s;
    s.server().Post("/echo", [&](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard lock(seen.mutex);
            ++seen.count;
            seen.headers = req.headers;
            seen.body = req.body;
            seen.path = req.path;
        }
        // The reply sets one header name twice in different cases and pads Retry-After with
        // spaces, to test lookup and trimming.
        res.status = 418;
        res.set_header("X-Thing", "first");
        res.set_header("x-thing", "second");
        res.set_header("Retry-After", "  7 ");
        res.set_content("short and stout", "text/plain");
    });
    s.start();

    // Longer than 1 KiB, so a client waiting for "100 Continue" would stall here.
    std::string text(3000, 'b');
    http::Client client;
    auto r = client.post(s.base() + "/echo?x=1", {{"Authorization", "Bearer tok"}},
                         http::Body{text, "application/json"});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 418);
    ASSERT_TRUE(r->body);
    EXPECT_EQ(*r->body, "short and stout");
    // Of the two case-variant headers, lookup returns the first.
    EXPECT_EQ(r->header("x-thing"), "first");
    EXPECT_EQ(r->header("X-THING"), "first");
    EXPECT_EQ(r->header("retry-after"), "7");
    // "short and stout" is 15 bytes.
    EXPECT_EQ(r->header("Content-Length"), "15");
    EXPECT_FALSE(r->header("X-Missing"));

    std::lock_guard lock(seen.mutex);
    EXPECT_EQ(seen.path, "/echo");
    EXPECT_EQ(seen.body, text);
    auto value = [&](const char* name) {
        auto it = seen.headers.find(name);
        return it == seen.headers.end() ? std::string("<none>") : it->second;
    };
    EXPECT_EQ(value("Authorization"), "Bearer tok");
    EXPECT_EQ(value("Content-Type"), "application/json");
    // The client sends no Expect header, so the server never has to answer "100 Continue".
    EXPECT_EQ(value("Expect"), "<none>");
    EXPECT_EQ(seen.headers.count("Content-Type"), 1u);
}

TEST(Http, ABodyWithoutTypeIsNotLabelledAsAForm) {
    std::mutex mutex;
    std::string type = "unset";
    LoopbackServer s;
    s.server().Post("/", [&](const httplib::Request& req, httplib::Response&) {
        std::lock_guard lock(mutex);
        type = req.has_header("Content-Type") ? req.get_header_value("Content-Type") : "<none>";
    });
    s.start();
    http::Client client;
    // An empty content type means no Content-Type header at all, rather than a default type.
    ASSERT_TRUE(client.post(s.base() + "/", {}, http::Body{"raw", ""}));
    std::lock_guard lock(mutex);
    EXPECT_EQ(type, "<none>");
}

TEST(Http, ErrorStatusesAreFailuresOnlyWhereAsked) {
    LoopbackServer s;
    s.server().Post("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "x/y"); });
    s.server().Post("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    s.server().Post("/moved", [](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", "/ok");
    });
    s.start();

    // The second option makes status 400 and above a Status failure that carries the code; the
    // time-out is left unset.
    http::Client strict(http::Options{std::nullopt, true});
    auto missing = strict.post(s.base() + "/missing", {}, {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, http::Error::Kind::Status);
    EXPECT_EQ(missing.error().status, 404);
    // The same client goes on serving requests after a failure.
    auto ok = strict.post(s.base() + "/ok", {}, {});
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    auto moved = strict.post(s.base() + "/moved", {}, {});
    ASSERT_TRUE(moved);
    // A redirect is returned as it came and is not followed.
    EXPECT_EQ(moved->status, 302);  // not followed

    http::Client lenient;
    auto as_reply = lenient.post(s.base() + "/missing", {}, {});
    ASSERT_TRUE(as_reply);
    EXPECT_EQ(as_reply->status, 404);
}

TEST(Http, NoReplyIsATransportFailure) {
    http::Client client;
    // A closed port, unsupported schemes and an unparsable address all fail as Transport with a
    // message.
    for (std::string url : {"http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/",
                            std::string("ftp://127.0.0.1/"), std::string("file:///etc/hostname"),
                            std::string("dict://127.0.0.1/x"), std::string("not a url")}) {
        auto r = client.post(url, {}, {});
        ASSERT_FALSE(r) << url;
        EXPECT_EQ(r.error().kind, http::Error::Kind::Transport) << url;
        EXPECT_FALSE(r.error().message.empty());
    }
}

TEST(Http, HeadersThatWouldAddLinesAreRefusedUnsent) {
    std::atomic<int> count = 0;
    LoopbackServer s;
    s.server().Post("/", [&](const httplib::Request&, httplib::Response&) { ++count; });
    s.start();
    http::Client client;
    // Line breaks in a value, a colon in a name and an empty name are refused before anything is
    // sent. The error message never repeats the header value.
    for (http::Header h : {http::Header{"Authorization", "Bearer a\r\nX-Evil: 1"}, http::Header{"X-A", "b\nc"},
                           http::Header{"X-B:", "c"}, http::Header{"", "c"}}) {
        auto r = client.post(s.base() + "/", {h}, {});
        ASSERT_FALSE(r) << h.name;
        EXPECT_EQ(r.error().kind, http::Error::Kind::Transport);
        EXPECT_EQ(r.error().message.find("Bearer"), std::string::npos);
    }
    EXPECT_EQ(count, 0);
}

TEST(Http, TimeOutBoundsTheWholeRequest) {
    // Wide margins: on a loaded machine the headers of /stall must still beat the time-out.
    LoopbackServer s;
    s.server().Post("/slow", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(2s);
        res.set_content("late", "text/plain");
    });
    // Headers at once, then a body that stalls.
    s.server().Post("/stall", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink& sink) {
            sink.write("part", 4);
            std::this_thread::sleep_for(2s);
            sink.done();
            return true;
        });
    });
    s.start();

    // The 500 ms limit covers the whole request: /slow sends nothing for 2 s, so the request
    // itself fails.
    http::Client client(http::Options{500ms, false});
    auto slow = client.post(s.base() + "/slow", {}, {});
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error().kind, http::Error::Kind::Transport);

    // On /stall the headers beat the time-out, so the reply succeeds, but reading the body fails
    // with Read.
    auto stall = http::Client(http::Options{500ms, false}).post(s.base() + "/stall", {}, {});
    ASSERT_TRUE(stall);
    EXPECT_EQ(stall->status, 200);
    ASSERT_FALSE(stall->body);
    EXPECT_EQ(stall->body.error().kind, http::Error::Kind::Read);

    // Without a time-out the same replies arrive whole.
    auto patient = http::Client().post(s.base() + "/stall", {}, {});
    ASSERT_TRUE(patient);
    ASSERT_TRUE(patient->body);
    EXPECT_EQ(*patient->body, "part");
}

TEST(Http, BodiesAreReadUpToTenMebibytes) {
    LoopbackServer s;
    s.server().Post("/exact", [](const httplib::Request&, httplib::Response& res) {
        // body_limit is 10485760 bytes; a body of exactly that size is read whole.
        res.set_content(std::string(http::body_limit, 'x'), "text/plain");
    });
    s.server().Post("/over", [](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        res.set_header("Retry-After", "3");
        res.set_content(std::string(http::body_limit + 1, 'x'), "text/plain");
    });
    s.start();
    http::Client client;

    auto exact = client.post(s.base() + "/exact", {}, {});
    ASSERT_TRUE(exact);
    ASSERT_TRUE(exact->body);
    EXPECT_EQ(exact->body->size(), http::body_limit);

    // One byte over still gives status and headers; only the body fails, with TooLarge.
    auto over = client.post(s.base() + "/over", {}, {});
    ASSERT_TRUE(over);
    EXPECT_EQ(over->status, 500);
    EXPECT_EQ(over->header("retry-after"), "3");
    ASSERT_FALSE(over->body);
    EXPECT_EQ(over->body.error().kind, http::Error::Kind::TooLarge);
    EXPECT_EQ(over->body.error().message, "the response body is larger than request limit: 10485760");
}

TEST(Http, JsonAndFormBodies) {
    json::Value v = {{"path", "entitlements:mine"}, {"args", json::Value::object()}, {"format", "json"}};
    http::Body pretty = http::json_body(v, 2);
    EXPECT_EQ(pretty.content_type, "application/json; charset=utf-8");
    EXPECT_EQ(pretty.bytes, "{\n  \"args\": {},\n  \"format\": \"json\",\n  \"path\": \"entitlements:mine\"\n}");
    EXPECT_EQ(http::json_body(json::Value{{"k", "ü"}}).bytes, "{\"k\":\"ü\"}");

    // Spaces become "+", and reserved and non-ASCII bytes are percent-encoded. "*", "-", "." and
    // "_" stay, but "~" and "/" are encoded.
    http::Body form = http::form_body({{"strategy", "email_code"}, {"a b", "x&y=z+é*-._~/"}, {"empty", ""}});
    EXPECT_EQ(form.content_type, "application/x-www-form-urlencoded");
    EXPECT_EQ(form.bytes, "strategy=email_code&a+b=x%26y%3Dz%2B%C3%A9*-._%7E%2F&empty=");
    EXPECT_EQ(http::form_body({}).bytes, "");
}

}  // namespace
}  // namespace tollwick
