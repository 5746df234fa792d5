// Where secrets may and may not go: the session file stays private to its owner, no
// token, code or password reaches the program's output or the analytics service, and
// HTTPS refuses a server whose certificate nobody vouches for.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include "core/classify.h"
#include "core/http.h"
#include "desktop/services/account.h"
#include "desktop/services/analytics.h"
#include "desktop/services/files.h"
#include "support/fake_clerk.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "support/tls_front.h"
#include "worker_rig.h"

namespace tollwick {
namespace {

using namespace std::chrono_literals;

mode_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Sets the process's file-creation mask for one scope.
class Umask {
public:
    explicit Umask(mode_t mask) : old_(::umask(mask)) {}
    ~Umask() { ::umask(old_); }

private:
    mode_t old_;
};

TEST(Secrets, SessionFileIsCreatedAndRewrittenForItsOwnerOnly) {
    testing::FakeClerk clerk;
    testing::TempDir dir;
    const std::string path = dir.file("clerk.json");
    // Nothing in the mask keeps others out: the mode must come from the writer itself.
    Umask open_to_all(0);

    Account account = Account::load(clerk.url(), path, AccountOptions{"Tollwick/0.1 (X11; Linux; desktop)"});
    ASSERT_TRUE(account.start_sign_in(clerk.known_email));  // the client token is saved first
    EXPECT_EQ(mode_of(path), 0600u);
    ASSERT_TRUE(account.attempt(clerk.code));
    EXPECT_EQ(mode_of(path), 0600u);
    ASSERT_TRUE(account.session_token());
    account.sign_out();
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(*files::read(path), R"({"client":"client_1","session":null,"account":null,"user":null})");

    // A file the person has made private stays so when the program rewrites it.
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    account.client = "client_2";
    account.save();
    EXPECT_EQ(mode_of(path), 0600u);
}

// Everything written to standard output and standard error while it lives.
class CapturedOutput {
public:
    CapturedOutput() : file_(dir_.file("output")) {
        std::fflush(stdout);
        std::fflush(stderr);
        int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        saved_out_ = ::dup(1);
        saved_err_ = ::dup(2);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~CapturedOutput() { restore(); }

    std::string text() {
        restore();
        return files::read(file_).value_or("");
    }

private:
    void restore() {
        if (saved_out_ < 0) return;
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(saved_out_, 1);
        ::dup2(saved_err_, 2);
        ::close(saved_out_);
        ::close(saved_err_);
        saved_out_ = saved_err_ = -1;
    }

    testing::TempDir dir_;
    std::string file_;
    int saved_out_ = -1;
    int saved_err_ = -1;
};

// Records every event the analytics thread posts.
class FakeAnalytics {
public:
    FakeAnalytics() {
        server_.server().Post("/i/v0/e/", [this](const httplib::Request& req, httplib::Response&) {
            std::lock_guard lock(mu_);
            bodies_.push_back(req.body);
        });
        server_.start();
    }
    std::string url() const { return server_.base(); }
    std::vector<std::string> bodies() {
        std::lock_guard lock(mu_);
        return bodies_;
    }
    // Waits until an event of this name has arrived `times` times.
    bool await(const std::string& event, std::size_t times) {
        for (int i = 0; i < 2000; ++i) {
            std::size_t n = 0;
            for (const std::string& b : bodies()) n += b.find("\"event\": \"" + event + "\"") != std::string::npos;
            if (n >= times) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

private:
    std::mutex mu_;
    std::vector<std::string> bodies_;
    testing::LoopbackServer server_;
};

TEST(Secrets, FullSignInLeaksNoTokenCodeOrPassword) {
    FakeAnalytics events;
    testing::Rig rig;
    // The worker's messages go to an analytics thread of the test's own, as the
    // program's one would take them.
    analytics::Queue queue;
    std::thread sender([&] {
        analytics::run(rig.dir.file("analytics.json"), queue, false,
                       analytics::Target{events.url(), "phc_test", "linux"});
    });
    rig.options.analytics = [&queue](analytics::Message m) { queue.push(std::move(m)); };
    const std::string password = "correct horse battery staple";
    const json::Value request = classify::request(testing::reader_app(), std::nullopt);
    rig.net->gateway.standing(testing::FakeGateway::answer("learning"));

    std::string output;
    {
        CapturedOutput captured;
        rig.start();
        // A new account, then signing out and in again with the e-mailed code, syncing and
        // asking the classifier in between: every secret the program holds is used.
        rig.send(Command{Command::SignUp{"new@example.com", password}});
        rig.send(Command{Command::VerifyCode{rig.net->clerk.code}});
        rig.send(Command{Command::SyncNow{}});
        rig.send(Command{Command::SignOut{}});
        rig.send(Command{Command::SignIn{rig.net->clerk.known_email}});
        rig.send(Command{Command::VerifyCode{rig.net->clerk.code}});
        rig.worker->classify_once("com.example.reader", testing::reader_app(), request);
        rig.time->settle();
        rig.send(Command{Command::SyncNow{}});
        EXPECT_TRUE(events.await("signed in", 2));
        EXPECT_TRUE(events.await("classifier answered", 1));
        EXPECT_TRUE(std::holds_alternative<AccountStatus::SignedIn>(rig.shared().status.state));
        rig.stop();
        queue.close();
        sender.join();
        output = captured.text();
    }
    EXPECT_GE(rig.net->gateway.count(), 1u);
    EXPECT_GE(rig.syncs(), 2u);

    const std::vector<std::string> secrets = {
        "client_1",                        // the client token
        testing::session_jwt("user_1"),    // the session tokens
        testing::session_jwt("user_2"),
        rig.net->clerk.code,
        password,
        "sess_1",                          // the sessions' ids
        "sess_2",
    };
    const std::vector<std::string> bodies = events.bodies();
    ASSERT_FALSE(bodies.empty());
    for (const std::string& secret : secrets) {
        EXPECT_EQ(output.find(secret), std::string::npos) << secret << " in the output:\n" << output;
        for (const std::string& body : bodies) {
            EXPECT_EQ(body.find(secret), std::string::npos) << secret << " in an analytics body:\n" << body;
        }
    }
    // The events do name the signed-in person, by user id only.
    bool identified = false;
    for (const std::string& body : bodies) identified |= body.find("\"distinct_id\": \"user_1\"") != std::string::npos;
    EXPECT_TRUE(identified);
}

TEST(Secrets, HttpsToAnUntrustedCertificateFails) {
    // Its name matches, so only the missing trust can fail the handshake.
    testing::LoopbackIdentity identity;
    ASSERT_NE(identity.key, nullptr);
    httplib::SSLServer server(identity.cert, identity.key);
    ASSERT_TRUE(server.is_valid());
    std::atomic<int> handled = 0;
    server.Post(".*", [&](const httplib::Request&, httplib::Response& res) {
        ++handled;
        res.set_content(R"({"verdict":"learning","applies_to":"app","confidence":1,"reason":"r","model":"m"})",
                        "application/json");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serving([&] { server.listen_after_bind(); });
    for (int i = 0; i < 5000 && !server.is_running(); ++i) std::this_thread::sleep_for(1ms);
    const std::string base = "https://127.0.0.1:" + std::to_string(port);

    // The server itself works for a client that skips verification.
    httplib::SSLClient unchecked("127.0.0.1", port);
    unchecked.enable_server_certificate_verification(false);
    auto control = unchecked.Post("/", "{}", "application/json");
    ASSERT_TRUE(control);
    EXPECT_EQ(control->status, 200);
    ASSERT_EQ(handled, 1);

    http::Client client(http::Options{10s, false});
    auto plain = client.post(base + "/", {}, http::Body{"{}", "application/json"});
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().kind, http::Error::Kind::Transport);
    EXPECT_NE(plain.error().message.find("certificate"), std::string::npos) << plain.error().message;

    // And so for the services that send secrets: the account client and the classifier.
    testing::TempDir dir;
    Account account = Account::load(base, dir.file("clerk.json"), AccountOptions{"Tollwick/0.1 (X11; Linux; desktop)"});
    auto started = account.start_sign_in("ada@example.com");
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "Couldn't reach Clerk. Check the connection and try again.");
    auto asked = classify::ask(base, [] { return std::optional<std::string>("token"); },
                               classify::request(testing::reader_app(), std::nullopt), 10s);
    ASSERT_FALSE(asked);
    EXPECT_TRUE(std::holds_alternative<AskError::Backoff>(asked.error().error));

    EXPECT_EQ(handled, 1) << "no request passed the failed handshakes";
    server.stop();
    serving.join();
}

}  // namespace
}  // namespace tollwick
