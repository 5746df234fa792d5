// Behind an HTTPS proxy, as in many workplaces: the program reaches every service
// through the proxy's CONNECT tunnel, only the server's own reply counts, and a proxy
// that refuses or drops the tunnel reads as a service that cannot be reached.
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/classify.h"
#include "core/http.h"
#include "desktop/services/account.h"
#include "desktop/services/sync_rounds.h"
#include "support/connect_proxy.h"
#include "support/env_var.h"
#include "support/fake_clerk.h"
#include "support/fake_gateway.h"
#include "support/loopback_server.h"
#include "support/raw_db.h"
#include "support/tls_front.h"
#include "worker_rig.h"

namespace tollwick {
namespace {

using namespace std::chrono_literals;
using testing::ConnectProxy;
using testing::TlsFront;

using testing::EnvVar;

// HTTPS requests go through `proxy`, loopback addresses included.
struct BehindProxy {
    // Both spellings of each variable are set, since a client may read either one.
    explicit BehindProxy(const ConnectProxy& proxy)
        : upper("HTTPS_PROXY", proxy.url().c_str()),
          lower("https_proxy", proxy.url().c_str()),
          no_upper("NO_PROXY", nullptr),
          no_lower("no_proxy", nullptr) {}
    EnvVar upper, lower, no_upper, no_lower;
};

// The server answers 201 with its own Retry-After. The client must report those, not the proxy's
// answer to CONNECT, and no Proxy-Agent header may appear.
TEST(Proxy, OnlyTheServersStatusAndHeadersCount) {
    testing::LoopbackServer server;
    server.server().Post("/made", [](const httplib::Request&, httplib::Response& res) {
        res.status = 201;
        res.set_header("Retry-After", "120");
        res.set_content("made", "text/plain");
    });
    server.start();
    TlsFront front(server.base());
    ConnectProxy proxy(ConnectProxy::Mode::Tunnel);
    BehindProxy env(proxy);

    // The second option is the same flag the next test calls error_status_fails. Here it is off.
    http::Client client(http::Options{10s, false});
    auto r = client.post(front.url() + "/made", {}, http::Body{"{}", "application/json"});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 201);
    EXPECT_EQ(r->header("Retry-After"), "120");
    EXPECT_FALSE(r->header("Proxy-Agent"));
    ASSERT_TRUE(r->body);
    EXPECT_EQ(*r->body, "made");
    // It really went through the proxy.
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0], "CONNECT " + front.url().substr(8) + " HTTP/1.1");
}

// A proxy that refuses the tunnel, drops it, carries nothing or breaks off its answer
// is no reply from the server, whether or not error statuses count as failures.
TEST(Proxy, ARefusedDroppedStalledOrCutOffTunnelIsNoReply) {
    testing::LoopbackServer server;
    server.server().Post(".*", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
    server.start();
    TlsFront front(server.base());
    const std::pair<ConnectProxy::Mode, const char*> modes[] = {{ConnectProxy::Mode::Refuse, "refused"},
                                                               {ConnectProxy::Mode::Close, "dropped"},
                                                               {ConnectProxy::Mode::Stall, "stalled"},
                                                               {ConnectProxy::Mode::CutOff, "cut off"}};
    for (const auto& [mode, name] : modes) {
        // Each mode is tried with error statuses counted as failures and without, so a proxy's own
        // error status is never taken as the server's reply. The 1s timeout keeps the stalled case
        // short.
        for (bool error_status_fails : {false, true}) {
            SCOPED_TRACE(std::string(name) + (error_status_fails ? ", statuses fail" : ""));
            ConnectProxy proxy(mode);
            BehindProxy env(proxy);
            http::Client client(http::Options{1s, error_status_fails});
            auto r = client.post(front.url() + "/", {}, http::Body{"{}", "application/json"});
            // The message is streamed only when the assertion fails, that is, when r holds a
            // value, so r->status is valid there.
            ASSERT_FALSE(r) << "status " << r->status;
            EXPECT_EQ(r.error().kind, http::Error::Kind::Transport) << r.error().message;
            // Exactly one CONNECT shows that the client did not retry or go around the proxy.
            EXPECT_EQ(proxy.requests().size(), 1u);
        }
    }
}

TEST(Proxy, SignInThroughATunnelKeepsTheClientToken) {
    testing::FakeClerk clerk;
    TlsFront front(clerk.url());
    ConnectProxy proxy(ConnectProxy::Mode::Tunnel);
    BehindProxy env(proxy);
    testing::TempDir dir;
    // The account talks to the fake session service only through the TLS front, and so through the
    // tunnel.
    Account account =
        Account::load(front.url(), dir.file("clerk.json"), AccountOptions{"Tollwick/0.1 (X11; Linux; desktop)"});

    auto started = account.start_sign_in("ada@example.com");
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(*started, SignInOutcome::CodeSent);
    EXPECT_EQ(account.client, "client_1");
    // The code is the one the fake service issued for this sign-in.
    ASSERT_TRUE(account.attempt(clerk.code));
    EXPECT_EQ(account.session, "sess_1");
    auto token = account.session_token();
    ASSERT_TRUE(token) << token.error();
    EXPECT_EQ(token->value_or(""), testing::session_jwt("user_1"));
    // Every call after the first named the client the service handed out.
    auto seen = clerk.seen();
    ASSERT_GE(seen.size(), 3u);
    // The first reply hands out client_1, and each later call must send it back as its
    // authorization.
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i].authorization, "client_1") << seen[i].path;
    EXPECT_GE(proxy.requests().size(), 1u);
}

TEST(Proxy, SyncThroughATunnel) {
    testing::Rig rig;
    rig.signed_in();
    TlsFront clerk(rig.net->clerk.url()), backend(rig.net->backend.url());
    ConnectProxy proxy(ConnectProxy::Mode::Tunnel);
    BehindProxy env(proxy);
    // Pointing the rig at the TLS fronts sends both the session service and the backend through
    // the proxy.
    rig.clerk_url = clerk.url();
    rig.options.backend_url = backend.url();
    const std::string source = "app:com.example.reader";
    // The recorded session starts dirty. After one sync its dirty column must read 0.
    ASSERT_TRUE(rig.ledger->record(Session{source + "@mac-1@1000", source, "mac-1", 1000, 60, Verdict::Learning}));
    // With this plan set, the worker must report plan as true.
    rig.net->backend.set_plan("user_1", nlohmann::json("season_pass"));

    rig.start();
    WorkerShared s = rig.shared();
    EXPECT_FALSE(s.error) << *s.error;
    EXPECT_EQ(s.plan, std::optional<bool>(true));
    EXPECT_EQ(testing::RawDb(rig.dir.file("ledger.sqlite")).one("SELECT dirty FROM sessions"), "0");
    EXPECT_EQ(rig.syncs(), 1u);
    EXPECT_GE(proxy.requests().size(), 2u);
}

TEST(Proxy, ClassifierErrorsThroughATunnelKeepTheirStatus) {
    testing::FakeGateway gateway;
    TlsFront front(gateway.url());
    ConnectProxy proxy(ConnectProxy::Mode::Tunnel);
    BehindProxy env(proxy);
    auto token = [] { return std::optional<std::string>("token"); };
    const json::Value body = classify::request(testing::reader_app(), std::nullopt);

    // A 429 with Retry-After 120 becomes a Backoff of 120 seconds, read through the tunnel.
    gateway.queue({429, R"({"error":{"code":"rate_limited","message":"slow down"}})", {{"Retry-After", "120"}}});
    auto limited = classify::ask(front.url(), token, body, 10s);
    ASSERT_FALSE(limited);
    auto* backoff = std::get_if<AskError::Backoff>(&limited.error().error);
    ASSERT_NE(backoff, nullptr);
    EXPECT_EQ(backoff->secs, 120u);

    // A 403 with plan_required becomes PlanRequired, not a backoff.
    gateway.queue({403, R"({"error":{"code":"plan_required","message":"pay"}})", {}});
    auto parked = classify::ask(front.url(), token, body, 10s);
    ASSERT_FALSE(parked);
    EXPECT_TRUE(std::holds_alternative<AskError::PlanRequired>(parked.error().error));

    gateway.queue(testing::FakeGateway::answer("learning"));
    auto answered = classify::ask(front.url(), token, body, 10s);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->verdict, Verdict::Learning);
}

// What the person reads when the proxy will not carry the call: the same as for a
// service that cannot be reached, and the classifier waits a minute instead of giving up.
TEST(Proxy, AProxyThatRefusesOrDropsReadsAsUnreachable) {
    testing::Services net;
    TlsFront clerk(net.clerk.url()), backend(net.backend.url()), gateway(net.gateway.url());
    // The stalling mode is not among these.
    const std::pair<ConnectProxy::Mode, const char*> modes[] = {
        {ConnectProxy::Mode::Refuse, "refused"}, {ConnectProxy::Mode::Close, "dropped"}, {ConnectProxy::Mode::CutOff, "cut off"}};
    for (const auto& [mode, name] : modes) {
        SCOPED_TRACE(name);
        ConnectProxy proxy(mode);
        BehindProxy env(proxy);

        testing::TempDir dir;
        Account account =
            Account::load(clerk.url(), dir.file("clerk.json"), AccountOptions{"Tollwick/0.1 (X11; Linux; desktop)"});
        auto started = account.start_sign_in("ada@example.com");
        ASSERT_FALSE(started);
        // A refused or dropped tunnel gives the same message as an unreachable service.
        EXPECT_EQ(started.error(), "Couldn't reach Clerk. Check the connection and try again.");

        auto asked = classify::ask(gateway.url(), [] { return std::optional<std::string>("token"); },
                                   classify::request(testing::reader_app(), std::nullopt), 10s);
        ASSERT_FALSE(asked);
        auto* backoff = std::get_if<AskError::Backoff>(&asked.error().error);
        ASSERT_NE(backoff, nullptr);
        // An unreachable classifier backs off for 60 seconds.
        EXPECT_EQ(backoff->secs, 60u);

        // The session service is reached directly; only the backend is behind the proxy.
        auto shared = std::shared_ptr<testing::Services>(&net, [](testing::Services*) {});
        testing::Rig rig(shared);
        rig.signed_in();
        // The clerk URL is left at its direct address. Only backend calls go through the TLS front
        // and the proxy.
        rig.options.backend_url = backend.url();
        rig.start();
        // Sync reports the unreachable message, and no mutation reached the backend.
        EXPECT_EQ(rig.shared().error, std::optional<std::string>(sync_unreachable));
        EXPECT_EQ(net.backend.count("/api/mutation"), 0u);
        // CONNECT requests from the sign-in, classifier and sync calls all land on this one proxy.
        EXPECT_GE(proxy.requests().size(), 3u);
    }
}

}  // namespace
}  // namespace tollwick
