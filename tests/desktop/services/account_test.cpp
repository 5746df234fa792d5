/*
 * Tests Account, the desktop sign-in client, against a scripted fake server (FakeClerk) and a
 * temporary folder that holds its saved state. Each test builds a Fixture, which loads an Account
 * from that folder's file with a clock the test moves by hand. The test then drives the steps a
 * sign-in or sign-up takes: start, prepare (send a code), attempt (check a code), session_token
 * and sign_out. Tests check three things together: the request paths, bodies and headers the fake
 * recorded, the texts returned on failure, and the four-key JSON file left on disk. The
 * lower-level helpers in the account namespace are checked directly at the end.
 */
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "desktop/services/account.h"
#include "desktop/services/files.h"
#include "support/fake_clerk.h"
#include "support/temp_dir.h"

namespace tollwick {
namespace {

using testing::FakeClerk;
using Canned = FakeClerk::Canned;
using namespace std::chrono_literals;

// Every request must carry exactly this User-Agent; SignInByEmailedCode compares each recorded
// header against it.
constexpr const char* user_agent = "Tollwick/0.1 (X11; Linux; desktop)";
// Every network failure turns into this one text, whether nothing listens or the reply comes too
// late, and it is compared whole, so a change to the wording must be made here too.
constexpr const char* unreachable = "Couldn't reach Clerk. Check the connection and try again.";
// A loopback address that nothing listens on.
std::string nowhere() { return "http://127.0.0.1:" + std::to_string(testing::closed_port()); }
// The file's contents once every field is empty; sign_out writes this even when no file existed
// before.
constexpr const char* empty_file = R"({"client":null,"session":null,"account":null,"user":null})";

// An account on a fresh folder, with a clock the test moves by hand.
struct Fixture {
    // Members are built in declaration order, so dir must come before file, and file and clock
    // before account, whose load reads both; reordering them would hand load an empty path or a
    // null clock.
    explicit Fixture(std::string base_url, std::chrono::milliseconds timeout = 20s)
        : file(dir.file("clerk.json")),
          clock(std::make_shared<std::chrono::steady_clock::time_point>()),
          account(load(std::move(base_url), timeout)) {}

    // Builds a fresh Account from the same file and clock; tests call it again after write so that
    // the account reads what they put on disk.
    Account load(std::string base_url, std::chrono::milliseconds timeout = 20s) {
        // The lambda holds its own copy of the shared pointer and dereferences it on every call,
        // so advancing *clock in a test moves the account's idea of now, which drives the
        // forty-second token cache.
        AccountOptions options{user_agent, timeout, [c = clock] { return *c; }};
        return Account::load(base_url, file, std::move(options));
    }
    // A missing file reads as this marker, so tests can tell "nothing written" apart from an empty
    // file.
    std::string saved() const { return files::read(file).value_or("<no file>"); }
    // Writes with owner-only mode 0600, the same mode the account's own saves are checked for.
    void write(std::string_view text) const { ASSERT_TRUE(files::write_atomic(file, text, 0600)); }
    // Deleting the file after a load lets a later saved() of "<no file>" prove that nothing was
    // written since.
    void remove() const { ::unlink(file.c_str()); }

    testing::TempDir dir;
    std::string file;
    // Starts at a default-constructed time point; tests move it forward, or set cached times
    // relative to it, such as 41 seconds back.
    std::shared_ptr<std::chrono::steady_clock::time_point> clock;
    Account account;
};

// Builds the server's error shape, {"errors":[{...}]}, leaving out each empty argument:
// error_body("", "Down", "") gives {"errors":[{"message":"Down"}]}. An empty string here therefore
// means an absent key, not an empty text.
std::string error_body(const std::string& code, const std::string& message, const std::string& long_message) {
    nlohmann::json e = nlohmann::json::object();
    if (!code.empty()) e["code"] = code;
    if (!message.empty()) e["message"] = message;
    if (!long_message.empty()) e["long_message"] = long_message;
    return nlohmann::json{{"errors", nlohmann::json::array({e})}}.dump();
}

TEST(AccountClient, SignInByEmailedCode) {
    FakeClerk clerk;
    Fixture f(clerk.url());
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();

    // Leading and trailing white space is removed before sending; the recorded sign-in body
    // carries only the address.
    auto started = f.account.start_sign_in("  ada@example.com\t\n");
    ASSERT_TRUE(started) << started.error();
    // CodeSent means the address was known and the code e-mail step, prepare_first_factor, already
    // ran inside start_sign_in.
    EXPECT_EQ(*started, SignInOutcome::CodeSent);
    EXPECT_EQ(f.account.client, "client_1");
    // The client token is saved as soon as the first reply brings it, before any sign-in has
    // finished.
    EXPECT_EQ(f.saved(), R"({"client":"client_1","session":null,"account":null,"user":null})");

    // The code is trimmed too: the recorded attempt body has 424242 with no spaces.
    ASSERT_TRUE(f.account.attempt(" 424242 "));
    EXPECT_EQ(f.account.session, "sess_1");
    EXPECT_EQ(f.account.account, "Ada Lovelace");
    EXPECT_EQ(f.account.user, "user_1");
    EXPECT_EQ(f.saved(), R"({"client":"client_1","session":"sess_1","account":"Ada Lovelace","user":"user_1"})");
    struct stat st {};
    ASSERT_EQ(stat(f.file.c_str(), &st), 0);
    // The account writes its file owner-only; only the permission bits are compared.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto token = f.account.session_token();
    ASSERT_TRUE(token);
    // The fake hands out a token built by the same helper for user_1, so the returned text must
    // match it byte for byte.
    EXPECT_EQ(token->value_or(""), testing::session_jwt("user_1"));

    // sign_out removes the session on the server and clears session, account and user, but keeps
    // the client token in memory and on disk.
    f.account.sign_out();
    EXPECT_FALSE(f.account.session);
    EXPECT_EQ(f.saved(), R"({"client":"client_1","session":null,"account":null,"user":null})");

    // One call per step, in order: client creation (made only because no token was held), sign-in
    // start, code e-mail, code check, token fetch and session removal.
    const std::vector<std::string> paths{
        "/v1/client",
        "/v1/client/sign_ins",
        "/v1/client/sign_ins/sia_1/prepare_first_factor",
        "/v1/client/sign_ins/sia_1/attempt_first_factor",
        "/v1/client/sessions/sess_1/tokens",
        "/v1/client/sessions/sess_1/remove",
    };
    EXPECT_EQ(clerk.paths(), paths);
    // Bodies are form-encoded, so '@' becomes %40; calls with nothing to send still go with an
    // empty body and the form content type.
    const std::vector<std::string> bodies{
        "",
        "identifier=ada%40example.com",
        "strategy=email_code&email_address_id=idn_1",
        "strategy=email_code&code=424242",
        "",
        "",
    };
    auto seen = clerk.seen();
    ASSERT_EQ(seen.size(), bodies.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(seen[i].path);
        EXPECT_EQ(seen[i].body, bodies[i]);
        // The fake records a native marker of "1" on every call, including those with no body.
        EXPECT_EQ(seen[i].native, "1");
        EXPECT_EQ(seen[i].user_agent, user_agent);
        EXPECT_EQ(seen[i].content_type, "application/x-www-form-urlencoded");
        // The client token travels as it is, with no scheme word; the first call has none yet.
        if (i == 0) {
            EXPECT_FALSE(seen[i].authorization);
        } else {
            // From the second call on, the token taken from the first reply's header is sent back
            // unchanged.
            EXPECT_EQ(seen[i].authorization, "client_1");
        }
    }

    // Neither the code nor any token is ever printed.
    std::string printed = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    // The capture began before the first call, so this covers everything printed during the test.
    for (const std::string& secret : {std::string("424242"), std::string("client_1"), testing::session_jwt("user_1")}) {
        EXPECT_EQ(printed.find(secret), std::string::npos) << secret;
    }
}

TEST(AccountClient, UnknownAddressThenSignUp) {
    FakeClerk clerk;
    Fixture f(clerk.url());
    // The fake treats this address as unknown, so the sign-in ends at its start.
    auto started = f.account.start_sign_in("new@example.com");
    ASSERT_TRUE(started);
    EXPECT_EQ(*started, SignInOutcome::NoAccount);
    // No account means no code e-mail and no attempt.
    EXPECT_EQ(clerk.paths(), (std::vector<std::string>{"/v1/client", "/v1/client/sign_ins"}));
    // After NoAccount there is no sign-in attempt to re-send a code for, so prepare fails without
    // making a call.
    EXPECT_EQ(f.account.prepare().error(), "Start again with your email");

    clerk.forget_seen();
    // start_sign_up sends its own first prepare_verification, which is why two such calls appear
    // below although prepare is called only once.
    ASSERT_TRUE(f.account.start_sign_up(" new@example.com ", " pass word "));
    ASSERT_TRUE(f.account.prepare());  // "Send a new code"
    // A wrong code is answered with an error but leaves the attempt open for another try.
    EXPECT_EQ(f.account.attempt("000000").error(), "Incorrect code");
    ASSERT_TRUE(f.account.attempt("424242\n"));
    EXPECT_EQ(f.account.session, "sess_2");
    // With no name in the reply, the account label falls back to the e-mail address.
    EXPECT_EQ(f.account.account, "new@example.com");
    EXPECT_EQ(f.account.user, "user_2");

    // The client token is held already; the password goes exactly as typed.
    auto seen = clerk.seen();
    // Five calls: sign-up, the prepare inside start_sign_up, the explicit prepare, the wrong
    // attempt and the right one. There is no client creation, because the token from the earlier
    // sign-in start is held.
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].path, "/v1/client/sign_ups");
    // Form encoding turns each space into '+', so the password's leading and trailing spaces are
    // sent, while the address was trimmed.
    EXPECT_EQ(seen[0].body, "email_address=new%40example.com&password=+pass+word+");
    EXPECT_EQ(seen[1].path, "/v1/client/sign_ups/sua_1/prepare_verification");
    EXPECT_EQ(seen[1].body, "strategy=email_code");
    EXPECT_EQ(seen[2].path, "/v1/client/sign_ups/sua_1/prepare_verification");
    EXPECT_EQ(seen[3].path, "/v1/client/sign_ups/sua_1/attempt_verification");
    // seen[3] was the rejected 000000; the trimmed right code is the last call.
    EXPECT_EQ(seen[4].body, "strategy=email_code&code=424242");

    // A completed verification ends the attempt.
    EXPECT_EQ(f.account.attempt("424242").error(), "Ask for a new code first");
}

TEST(AccountClient, SignUpReplacesSignInAttempt) {
    FakeClerk clerk;
    Fixture f(clerk.url());
    ASSERT_TRUE(f.account.start_sign_in("ada@example.com"));
    // A sign-up started after a sign-in replaces it, so the attempt below goes to the sign-up's
    // verification path, not the sign-in's.
    ASSERT_TRUE(f.account.start_sign_up("ada@example.com", "pw"));
    clerk.forget_seen();
    ASSERT_TRUE(f.account.attempt("424242"));
    EXPECT_EQ(clerk.paths(), std::vector<std::string>{"/v1/client/sign_ups/sua_1/attempt_verification"});
}

TEST(AccountClient, StepsWithoutAttemptOrSessionMakeNoCall) {
    FakeClerk clerk;
    Fixture f(clerk.url());
    EXPECT_EQ(f.account.prepare().error(), "Start again with your email");
    EXPECT_EQ(f.account.attempt("424242").error(), "Ask for a new code first");
    auto token = f.account.session_token();
    ASSERT_TRUE(token);
    // With no session, session_token succeeds with an empty optional rather than an error.
    EXPECT_FALSE(*token);
    // Nothing has been written yet, since no call was made and no token arrived.
    EXPECT_EQ(f.saved(), "<no file>");
    f.account.sign_out();
    EXPECT_TRUE(clerk.paths().empty());
    // sign_out writes the file even when it had nothing to clear.
    EXPECT_EQ(f.saved(), empty_file);
}

// Each case answers one call differently and names the text the person sees.
TEST(AccountClient, FailureTexts) {
    // The call each case drives; Verify and Resend need a sign-in under way first.
    enum Step { SignIn, SignUp, Verify, Resend };
    struct Case {
        const char* name;
        const char* path;
        // Given in order: status and body, then optionally the client-token header, the content
        // type and a delay, as the fuller uses further down show.
        Canned reply;
        Step step;
        const char* text;
    };
    const std::string html = "<html><body><h1>500 Internal Server Error</h1></body></html>";
    // Only the first email_code factor is looked at: a later one with an address does not rescue a
    // first one without. The not-found code means "no account" only at the sign-in start; on
    // sign-ups it is an ordinary error text. An error with no readable text, such as an HTML body,
    // gives "no detail".
    const std::vector<Case> cases{
        {"client creation fails", "/v1/client", {503, error_body("", "Down", "")}, SignIn, "Down"},
        {"sign-in without id", "/v1/client/sign_ins", {200, R"({"response":{"supported_first_factors":[]}})"}, SignIn,
         "Clerk did not start a sign-in"},
        {"sign-in id not a text", "/v1/client/sign_ins", {200, R"({"response":{"id":7}})"}, SignIn,
         "Clerk did not start a sign-in"},
        {"no email_code factor", "/v1/client/sign_ins",
         {200, R"({"response":{"id":"sia_1","supported_first_factors":[{"strategy":"password"}]}})"}, SignIn,
         "This account can't sign in with an emailed code"},
        {"factors not a list", "/v1/client/sign_ins",
         {200, R"({"response":{"id":"sia_1","supported_first_factors":{"strategy":"email_code"}}})"}, SignIn,
         "This account can't sign in with an emailed code"},
        {"first email_code factor lacks its address", "/v1/client/sign_ins",
         {200, R"({"response":{"id":"sia_1","supported_first_factors":[{"strategy":"email_code"},)"
               R"({"strategy":"email_code","email_address_id":"idn_1"}]}})"},
         SignIn, "This account can't sign in with an emailed code"},
        {"code e-mail fails", "/v1/client/sign_ins/sia_1/prepare_first_factor",
         {429, error_body("too_many_requests", "Too many", "Too many requests. Try again later.")}, SignIn,
         "Too many requests. Try again later."},
        {"sign-up without id", "/v1/client/sign_ups", {200, R"({"response":{}})"}, SignUp,
         "Clerk did not start a sign-up"},
        {"sign-up refused", "/v1/client/sign_ups",
         {422, error_body("form_password_pwned", "Password has been found", "This password was found in a breach.")},
         SignUp, "This password was found in a breach."},
        {"not-found code on another call is an ordinary error", "/v1/client/sign_ups",
         {422, error_body("form_identifier_not_found", "Not found", "")}, SignUp, "Not found"},
        {"error without texts", "/v1/client/sign_ups", {422, error_body("x", "", "")}, SignUp, "no detail"},
        {"500 with an HTML body", "/v1/client/sign_ups", {500, html, std::nullopt, "text/html"}, SignUp, "no detail"},
        {"errors list on a 200", "/v1/client/sign_ins/sia_1/attempt_first_factor",
         {200, error_body("", "Expired", "")}, Verify, "Expired"},
        {"another step needed", "/v1/client/sign_ins/sia_1/attempt_first_factor",
         {200, R"({"response":{"status":"needs_second_factor","created_session_id":"sess_1"}})"}, Verify,
         "Clerk asked for another step this app can't do yet"},
        {"complete without a session", "/v1/client/sign_ins/sia_1/attempt_first_factor",
         {200, R"({"response":{"status":"complete","created_session_id":null}})"}, Verify,
         "Clerk did not open a session"},
        {"new code refused", "/v1/client/sign_ins/sia_1/prepare_first_factor", {400, error_body("", "", "Slow down")},
         Resend, "Slow down"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClerk clerk;
        // Each case gets its own fake and folder, so neither a scripted reply nor the saved file
        // leaks into the next case.
        Fixture f(clerk.url());
        if (c.step == Verify || c.step == Resend) {
            // This start runs before the script is set, so it gets the normal replies and leaves
            // sign-in sia_1 under way for attempt or prepare.
            ASSERT_TRUE(f.account.start_sign_in("ada@example.com"));
        }
        // Replaces the fake's reply for this one path; the other steps above succeed with their
        // normal replies.
        clerk.script(c.path, c.reply);
        // Generic so that it takes the different result types of the four calls; success maps to a
        // marker that no expected text equals.
        auto text = [](auto result) { return result ? std::string("<success>") : std::string(result.error()); };
        switch (c.step) {
            case SignIn: EXPECT_EQ(text(f.account.start_sign_in("ada@example.com")), c.text); break;
            case SignUp: EXPECT_EQ(text(f.account.start_sign_up("ada@example.com", "pw")), c.text); break;
            case Verify: EXPECT_EQ(text(f.account.attempt("424242")), c.text); break;
            case Resend: EXPECT_EQ(text(f.account.prepare()), c.text); break;
        }
        // No failure, at any step, leaves a session open.
        EXPECT_FALSE(f.account.session);
    }
}

TEST(AccountClient, FailedStepsKeepTheAttempt) {
    FakeClerk clerk;
    Fixture f(clerk.url());
    // An e-mail that fails after the sign-in started still leaves the attempt in place.
    clerk.script("/v1/client/sign_ins/sia_1/prepare_first_factor", {500, "oops"});
    // A 500 whose body is not JSON gives the "no detail" text.
    EXPECT_EQ(f.account.start_sign_in("ada@example.com").error(), "no detail");
    // The wrong code reaches the server and is refused there, which shows the attempt id is still
    // held after the failed e-mail.
    EXPECT_EQ(f.account.attempt("1").error(), "Incorrect code");
    ASSERT_TRUE(f.account.attempt("424242"));
}

TEST(AccountClient, ErrorReplyShapes) {
    struct Case {
        int status;
        std::string body;
        bool ok;
        std::string detail;
        std::string code;
    };
    // An error is a status of 400 or more, or any non-empty errors list, even on a 200; 399
    // passes. The detail is long_message when it is a string, otherwise message, otherwise "no
    // detail". code is kept only as a string, so 7 gives an empty code. A successful body that is
    // not JSON, or that repeats a key, reads as null.
    const std::vector<Case> cases{
        {200, R"({"errors":[],"response":{"id":"x"}})", true, "", ""},
        {200, "not json", true, "", ""},
        {200, R"({"a":1,"a":2})", true, "", ""},  // a repeated key does not read
        {200, R"({"errors":[{"message":"m","code":"c"}]})", false, "m", "c"},
        {404, R"({"errors":[{"long_message":"long","message":"short","code":7}]})", false, "long", ""},
        {400, R"({"errors":[{"long_message":null,"message":"short"}]})", false, "short", ""},
        {400, R"({"errors":["text"]})", false, "no detail", ""},
        {400, R"({"errors":{"message":"m"}})", false, "no detail", ""},
        {502, "<html>Bad gateway</html>", false, "no detail", ""},
        {399, R"({"fine":true})", true, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        FakeClerk clerk;
        Fixture f(clerk.url());
        clerk.script("/v1/x", {c.status, c.body});
        // request is the raw call the steps are built on: it returns the parsed body or an
        // AuthError.
        auto r = f.account.request("/v1/x", {});
        ASSERT_EQ(r.ok(), c.ok);
        if (c.ok) {
            // Bodies that are not an object, and the duplicate-key one, must come back as JSON
            // null; the others must equal their own parse.
            if (c.body.front() != '{' || c.body == R"({"a":1,"a":2})") {
                EXPECT_TRUE(r->is_null());
            } else {
                EXPECT_EQ(*r, nlohmann::json::parse(c.body));
            }
            continue;
        }
        const AuthError::Status* s = r.error().status();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->detail, c.detail);
        EXPECT_EQ(s->code, c.code);
        EXPECT_EQ(s->status, c.status);
        // message() gives the same detail, and it is the text the steps pass on to the person.
        EXPECT_EQ(r.error().message(), c.detail);
    }
}

TEST(AccountClient, NotFoundCodeMeansNoAccountWhateverTheStatus) {
    FakeClerk clerk;
    Fixture f(clerk.url());
    // The not-found code wins even on a 200, turning the start into a NoAccount outcome rather
    // than an error.
    clerk.script("/v1/client/sign_ins", {200, error_body("form_identifier_not_found", "x", "y")});
    auto r = f.account.start_sign_in("ada@example.com");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, SignInOutcome::NoAccount);
    // No e-mail is prepared after NoAccount.
    EXPECT_EQ(clerk.paths(), (std::vector<std::string>{"/v1/client", "/v1/client/sign_ins"}));
}

TEST(AccountClient, NoNetwork) {
    const std::string down = nowhere();
    Fixture f(down);
    // A saved session makes session_token try the network instead of returning an empty result.
    f.write(R"({"client":"c1","session":"sess_1","account":"Ada","user":null})");
    f.account = f.load(down);
    EXPECT_EQ(f.account.start_sign_in("ada@example.com").error(), unreachable);
    EXPECT_EQ(f.account.start_sign_up("ada@example.com", "pw").error(), unreachable);
    EXPECT_EQ(f.account.session_token().error(), unreachable);
    // Keeps the client token, clears the rest and saves, though the removal call could not be
    // sent.
    f.account.sign_out();  // never fails; signs out locally
    EXPECT_EQ(f.saved(), R"({"client":"c1","session":null,"account":null,"user":null})");

    Fixture fresh(down);
    EXPECT_EQ(fresh.account.start_sign_in("ada@example.com").error(), unreachable);
    // Client creation failed, so no token is held and nothing is saved.
    EXPECT_FALSE(fresh.account.client);
    EXPECT_EQ(fresh.saved(), "<no file>");
}

TEST(AccountClient, SlowReplyTimesOut) {
    FakeClerk clerk;
    Fixture f(clerk.url(), 200ms);
    // The reply waits 800 ms against a 200 ms limit, so the account gives up first and never reads
    // its client-token header.
    clerk.script("/v1/client", {200, "{}", "late_client", "application/json", 800ms});
    EXPECT_EQ(f.account.start_sign_in("ada@example.com").error(), unreachable);
    EXPECT_FALSE(f.account.client);
}

TEST(AccountClient, HugeOrBrokenReplyReadsAsNull) {
    FakeClerk clerk;
    Fixture f(clerk.url());
    // A body of over 11 MiB is treated as unreadable, and the reply as null, so the sign-in id
    // looks missing.
    const std::string huge = R"({"response":{"id":")" + std::string(11 * 1024 * 1024, 'x') + R"("}})";
    clerk.script("/v1/client/sign_ins", {200, huge, "client_9"});
    EXPECT_EQ(f.account.start_sign_in("ada@example.com").error(), "Clerk did not start a sign-in");
    // The header still counts when the body is too big to read.
    EXPECT_EQ(f.account.client, "client_9");

    // With an error status, a body too large to read leaves "no detail".
    clerk.script("/v1/client/sign_ins", {422, huge});
    EXPECT_EQ(f.account.start_sign_in("ada@example.com").error(), "no detail");

    // Cut-off JSON also reads as null.
    clerk.script("/v1/client/sign_ins", {200, R"({"response":{"id":"sia_1","supported_first_factors":[)"});
    EXPECT_EQ(f.account.start_sign_in("ada@example.com").error(), "Clerk did not start a sign-in");
}

TEST(AccountClient, ClientTokenFromReplyHeader) {
    FakeClerk clerk;
    Fixture f(clerk.url());
    f.write(R"({"client":"c1","session":null,"account":null,"user":null})");
    f.account = f.load(clerk.url());
    // Loading made c1 the held token; removing the file now lets each later saved() show whether
    // anything was written.
    f.remove();

    // The same token again: nothing is written.
    clerk.script("/v1/a", {200, "{}", "c1"});
    ASSERT_TRUE(f.account.request("/v1/a", {}));
    EXPECT_EQ(f.saved(), "<no file>");

    // Empty or oddly shaped headers are ignored.
    for (const char* odd : {"", "tok\xc3\xa9", "tok\x7f"}) {
        // Empty values, and values with bytes outside printable ASCII, are dropped and c1 stays;
        // the next case shows that a tab is accepted.
        clerk.script("/v1/a", {200, "{}", std::string(odd)});
        ASSERT_TRUE(f.account.request("/v1/a", {}));
        EXPECT_EQ(f.account.client, "c1");
    }
    EXPECT_EQ(f.saved(), "<no file>");

    // A new token is kept and saved at once, even on an error reply; tabs and spaces are fine.
    clerk.script("/v1/a", {422, error_body("", "no", ""), "Bearer c2\tx"});
    // The header is taken whatever the status, so even the 422 replaces and saves the token.
    ASSERT_FALSE(f.account.request("/v1/a", {}));
    EXPECT_EQ(f.account.client, "Bearer c2\tx");
    EXPECT_EQ(f.saved(), R"({"client":"Bearer c2\tx","session":null,"account":null,"user":null})");

    // A held token means no client creation at the next start.
    clerk.forget_seen();
    ASSERT_TRUE(f.account.start_sign_in("ada@example.com"));
    // The held token skips client creation and goes out as the whole header value, prefix and tab
    // included.
    EXPECT_EQ(clerk.seen().front().path, "/v1/client/sign_ins");
    EXPECT_EQ(clerk.seen().front().authorization, "Bearer c2\tx");
}

TEST(AccountClient, IdsFromRepliesStayInsideTheirPathSegment) {
    FakeClerk clerk;
    Fixture f(clerk.url());
    // The id holds '/', '?' and '#'. Left unescaped, the '?' would start a query and the '#' a
    // fragment, so the recorded path would end early; the full path scripted below is what an
    // escaped id produces.
    clerk.script("/v1/client/sign_ins",
                 {200, R"({"response":{"id":"../x?y=1#z","supported_first_factors":[)"
                       R"({"strategy":"email_code","email_address_id":"idn_1"}]}})"});
    clerk.script("/v1/client/sign_ins/../x?y=1#z/prepare_first_factor", {200, "{}"});
    ASSERT_TRUE(f.account.start_sign_in("ada@example.com"));
    auto seen = clerk.seen();
    // The server decodes the path; the id arrived whole, with the query intact.
    EXPECT_EQ(seen.back().path, "/v1/client/sign_ins/../x?y=1#z/prepare_first_factor");
    EXPECT_EQ(seen.back().native, "1");
}

TEST(AccountSession, TokenCachedForFortySeconds) {
    FakeClerk clerk;
    clerk.add_session("sess_1");
    Fixture f(clerk.url());
    f.write(R"({"client":"c1","session":"sess_1","account":"Ada","user":"user_1"})");
    f.account = f.load(clerk.url());
    // Counts token fetches among the recorded paths; each comparison adds 0 or 1.
    auto tokens = [&] {
        int n = 0;
        for (const std::string& p : clerk.paths()) n += p == "/v1/client/sessions/sess_1/tokens";
        return n;
    };

    ASSERT_EQ(f.account.session_token()->value_or(""), testing::session_jwt("user_1"));
    EXPECT_EQ(tokens(), 1);
    *f.clock += 39s;
    ASSERT_TRUE(f.account.session_token()->has_value());
    EXPECT_EQ(tokens(), 1);
    *f.clock += 1s;  // 40 seconds after the fetch: stale
    // At exactly 40 s the cache is stale, so this fetches again and restarts the 40 s from now.
    ASSERT_TRUE(f.account.session_token()->has_value());
    EXPECT_EQ(tokens(), 2);
    *f.clock += 39s + 999ms;
    // 39.999 s after the second fetch is still fresh: a token is reused while it is less than 40 s
    // old.
    ASSERT_TRUE(f.account.session_token()->has_value());
    EXPECT_EQ(tokens(), 2);
    // The user id was known, so nothing was written.
    EXPECT_EQ(f.saved(), R"({"client":"c1","session":"sess_1","account":"Ada","user":"user_1"})");
}

TEST(AccountSession, UserIdFromTokenPayload) {
    // "u>>>???" makes the payload use the characters the two alphabets spell differently.
    const std::string payload = testing::base64url(R"({"sub":"u>>>???","n":1})");
    std::string standard = payload;
    // Maps '-' to '+' and '_' to '/', turning base64url text into the standard alphabet; other
    // characters stay.
    for (char& c : standard) c = c == '-' ? '+' : c == '_' ? '/' : c;
    // If the payload had neither character, the standard-alphabet case would test nothing new.
    ASSERT_NE(standard, payload);
    std::string broken = payload;
    // Inserts "\r\n" at offset 8, then "\n" at offset 3 of the result, so line breaks land inside
    // the encoded text.
    broken.insert(8, "\r\n").insert(3, "\n");

    struct Case {
        std::string jwt;
        std::optional<std::string> user;
    };
    // The token is handed out whatever its payload; only the user id depends on it. The id is
    // taken from sub when the payload decodes to an object whose sub is a string. Padding, the
    // standard alphabet, line breaks and a missing signature part are all tolerated.
    const std::vector<Case> cases{
        {"h." + payload + ".sig", "u>>>???"},
        {"h." + payload + "==.sig", "u>>>???"},
        {"h." + standard + ".sig", "u>>>???"},
        {"h." + broken + ".sig", "u>>>???"},
        {"h." + payload, "u>>>???"},  // no signature part
        {"h." + testing::base64url(R"({"sub":42})") + ".s", std::nullopt},
        {"h." + testing::base64url("[1,2]") + ".s", std::nullopt},
        {"h.%%%.s", std::nullopt},
        {"no-dot-at-all", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.jwt);
        FakeClerk clerk;
        clerk.script("/v1/client/sessions/sess_1/tokens", {200, nlohmann::json{{"jwt", c.jwt}}.dump()});
        Fixture f(clerk.url());
        f.write(R"({"client":"c1","session":"sess_1","account":null,"user":null})");
        f.account = f.load(clerk.url());
        // Removing the file shows that the next save is a fresh write.
        f.remove();
        auto token = f.account.session_token();
        ASSERT_TRUE(token);
        EXPECT_EQ(token->value_or(""), c.jwt);
        EXPECT_EQ(f.account.user, c.user);
        // Written whether or not a user id was found.
        nlohmann::json user = c.user ? nlohmann::json(*c.user) : nlohmann::json();
        EXPECT_EQ(f.saved(), R"({"client":"c1","session":"sess_1","account":null,"user":)" + user.dump() + "}");
        // The token is cached whether or not its payload gave a user id.
        ASSERT_TRUE(f.account.cached_token);
        EXPECT_EQ(f.account.cached_token->token, c.jwt);
    }
}

TEST(AccountSession, ServiceNoLongerKnowsTheSession) {
    // Both statuses mean the server no longer has the session.
    for (int status : {401, 404}) {
        SCOPED_TRACE(status);
        FakeClerk clerk;
        clerk.script("/v1/client/sessions/sess_1/tokens", {status, error_body("gone", "Gone", "")});
        Fixture f(clerk.url());
        f.write(R"({"client":"c1","session":"sess_1","account":"Ada","user":"user_1"})");
        f.account = f.load(clerk.url());
        // A token 41 s old is stale, so session_token goes to the server instead of serving it.
        f.account.cached_token = Account::CachedToken{"old", *f.clock - 41s};

        auto token = f.account.session_token();
        ASSERT_TRUE(token);
        // A lost session is not an error: the call succeeds with no token, as when never signed
        // in.
        EXPECT_FALSE(*token);
        EXPECT_FALSE(f.account.session || f.account.account || f.account.user || f.account.cached_token);
        EXPECT_EQ(f.saved(), R"({"client":"c1","session":null,"account":null,"user":null})");

        // The client token survives: the next sign-in goes straight to its start.
        clerk.forget_seen();
        ASSERT_TRUE(f.account.start_sign_in("ada@example.com"));
        // There is no /v1/client call first, since the client token was kept.
        EXPECT_EQ(clerk.paths().front(), "/v1/client/sign_ins");
    }
}

TEST(AccountSession, OtherTokenFailuresChangeNothing) {
    struct Case {
        Canned reply;
        const char* text;
    };
    // None of these replies yields a token: an HTML error, a JSON error, a body with no jwt or a
    // null one, and a body too large to read.
    const std::vector<Case> cases{
        {{500, "<html><body>Internal Server Error</body></html>", std::nullopt, "text/html"}, "no detail"},
        {{403, error_body("forbidden", "Forbidden", "")}, "Forbidden"},
        {{200, R"({"object":"token"})"}, "Clerk sent no session token"},
        {{200, R"({"jwt":null})"}, "Clerk sent no session token"},
        {{200, std::string(11 * 1024 * 1024, ' ')}, "Clerk sent no session token"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        FakeClerk clerk;
        clerk.script("/v1/client/sessions/sess_1/tokens", c.reply);
        Fixture f(clerk.url());
        const std::string before = R"({"client":"c1","session":"sess_1","account":"Ada","user":null})";
        f.write(before);
        f.account = f.load(clerk.url());
        // 50 s old, so a fetch is attempted; when it fails, the stale entry stays in place.
        f.account.cached_token = Account::CachedToken{"stale", *f.clock - 50s};
        EXPECT_EQ(f.account.session_token().error(), c.text);
        EXPECT_EQ(f.account.session, "sess_1");
        EXPECT_EQ(f.account.cached_token->token, "stale");
        // Failures other than 401 and 404 keep the session and the file exactly as they were.
        EXPECT_EQ(f.saved(), before);
    }

    // Unreachable: the stale token stays but is not handed out.
    Fixture f(nowhere());
    f.account.session = "sess_1";
    // Exactly 40 s old is already stale, so the account tries the network rather than return it.
    f.account.cached_token = Account::CachedToken{"stale", *f.clock - 40s};
    EXPECT_EQ(f.account.session_token().error(), unreachable);
    EXPECT_EQ(f.account.cached_token->token, "stale");
}

TEST(AccountSession, LoadReadsOnlyWellFormedFiles) {
    struct Case {
        const char* text;
        // Saved's fields, in order: client, session, account, user.
        account::Saved expect;
    };
    // Well-formed files may have white space around them, keys in any order, unknown keys of any
    // shape and nulls for absent values; JSON escapes are decoded.
    const std::vector<Case> cases{
        {R"({"client":"c","session":"s","account":"A","user":"u"})", {"c", "s", "A", "u"}},
        {" \n{\"user\":\"u\",\"client\":\"c\"}\n ", {"c", std::nullopt, std::nullopt, "u"}},
        {R"({"client":"c","extra":[1,{"x":2}]})", {"c", std::nullopt, std::nullopt, std::nullopt}},
        {R"({"client":"c","extra":7})", {"c", std::nullopt, std::nullopt, std::nullopt}},
        {R"({"client":"c","session":null})", {"c", std::nullopt, std::nullopt, std::nullopt}},
        {R"({"client":"c","account":"\u00e9\"\\"})", {"c", std::nullopt, "\xc3\xa9\"\\", std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Fixture f("http://x");
        f.write(c.text);
        f.account = f.load("http://x");
        EXPECT_EQ(f.account.client, c.expect.client);
        EXPECT_EQ(f.account.session, c.expect.session);
        EXPECT_EQ(f.account.account, c.expect.account);
        EXPECT_EQ(f.account.user, c.expect.user);
        EXPECT_FALSE(f.account.cached_token);
        // Loading must not rewrite the file, even to normalise its layout.
        EXPECT_EQ(f.saved(), c.text);  // loading writes nothing
    }

    // A known key of the wrong type, a repeated key, trailing text, a non-object, an empty or
    // cut-off file, or a bare null: each makes the whole file read as empty, not just the bad
    // field.
    for (const char* bad : {R"({"client":1,"session":"s"})", R"({"client":"c","session":true})",
                            R"({"client":"c","user":{}})", R"({"client":"c","account":["a"]})",
                            R"({"client":"c","client":"d"})", R"({"client":"c"} x)", R"(["c"])", "", "{\"client\":\"c\"",
                            "null"}) {
        SCOPED_TRACE(bad);
        Fixture f("http://x");
        f.write(bad);
        f.account = f.load("http://x");
        EXPECT_FALSE(f.account.client || f.account.session || f.account.account || f.account.user);
        // The bad file is left on disk as it was.
        EXPECT_EQ(f.saved(), bad);
    }
}

TEST(AccountSession, SaveWritesTheFourKeysWhole) {
    Fixture f("http://x");
    f.account.client = "c\"1\n";
    f.account.account = "Zo\xc3\xab";
    // The cached token must never reach the file; only the four keys are written.
    f.account.cached_token = Account::CachedToken{"secret-token", {}};
    f.account.save();
    EXPECT_EQ(f.saved(), R"({"client":"c\"1\n","session":null,"account":"Zoë","user":null})");
    struct stat st {};
    ASSERT_EQ(stat(f.file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Round trip.
    Account again = f.load("http://x");
    EXPECT_EQ(again.client, f.account.client);
    EXPECT_EQ(again.account, f.account.account);

    // An unwritable place is ignored and memory keeps its values.
    Account nowhere = Account::load("http://x", f.dir.file("missing/clerk.json"), {user_agent});
    nowhere.client = "c";
    nowhere.save();
    EXPECT_EQ(nowhere.client, "c");
    // The failed save created neither a folder nor a file.
    EXPECT_FALSE(files::read(f.dir.file("missing/clerk.json")));
}

TEST(AccountSession, BaseAddressLosesTrailingSlashes) {
    FakeClerk clerk;
    // Both trailing slashes are stripped, so paths joined onto base_url never begin with a double
    // slash.
    Fixture f(clerk.url() + "//");
    EXPECT_EQ(f.account.base_url, clerk.url());
    ASSERT_TRUE(f.account.start_sign_in("ada@example.com"));
    EXPECT_EQ(clerk.paths().front(), "/v1/client");
}

TEST(AccountSession, Labels) {
    using nlohmann::json;
    // Puts an unrelated session first, so a lookup that took the first session would get the wrong
    // user.
    auto client = [](json user) {
        return json{{"sessions", json::array({json{{"id", "other"}, {"user", json{{"id", "u0"}, {"first_name", "No"}}}},
                                              json{{"id", "sess_1"}, {"user", user}}})}};
    };
    struct Case {
        json client;
        std::optional<std::string> label;
        std::optional<std::string> user;
    };
    const json emails = json::array({json{{"email_address", "a@example.com"}}, json{{"email_address", "b@x"}}});
    // A first name with a null last name gives just the first name, while an empty first name with
    // a last name gives a space and the last name, untrimmed. Names that are only white space fall
    // back to the first e-mail address. Wrong types, an empty e-mail list, a null user, no session
    // with the id, or a client that is not an object give no label.
    const std::vector<Case> cases{
        {client({{"id", "u1"}, {"first_name", "Ada"}, {"last_name", nullptr}}), "Ada", "u1"},
        {client({{"first_name", nullptr}, {"last_name", nullptr}, {"email_addresses", emails}}), "a@example.com",
         std::nullopt},
        {client({{"first_name", ""}, {"last_name", "Byron"}}), " Byron", std::nullopt},
        {client({{"first_name", " "}, {"last_name", "\t"}, {"email_addresses", emails}}), "a@example.com",
         std::nullopt},
        {client({{"id", 5}, {"first_name", 5}, {"email_addresses", json::array({json{{"email_address", 1}}})}}),
         std::nullopt, std::nullopt},
        {client({{"email_addresses", json::array()}}), std::nullopt, std::nullopt},
        {client(nullptr), std::nullopt, std::nullopt},
        {json{{"sessions", json::array({json{{"id", "sess_2"}, {"user", json{{"first_name", "X"}}}}})}}, std::nullopt,
         std::nullopt},
        {json::array(), std::nullopt, std::nullopt},
        {json(), std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.client.dump());
        EXPECT_EQ(account::account_label(c.client, "sess_1"), c.label);
        // The user id comes from the matched session's user.id when it is a string; a number there
        // gives none.
        EXPECT_EQ(account::session_user_id(c.client, "sess_1"), c.user);
    }
}

TEST(AccountSession, DecodeBase64Loose) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Each alphabet character adds 6 bits, and a byte comes out whenever 8 are pending, with
    // leftovers dropped: "TWE" is 18 bits, giving two bytes and 2 spare bits, so "Ma", and "T"
    // alone gives nothing. White space, '=' and characters outside both alphabets are skipped
    // wherever they appear, and both alphabets decode to the same bytes.
    const std::vector<Case> cases{
        {"", ""},
        {"TWFu", "Man"},
        {"TWE", "Ma"},
        {"TWE=", "Ma"},
        {"T W\nE=\t=", "Ma"},
        {"TQ", "M"},
        {"T", ""},  // fewer than 8 bits pending
        {"-_-_", "\xfb\xff\xbf"},
        {"+/+/", "\xfb\xff\xbf"},
        {"\xc3\xa9TWFu!", "Man"},
    };
    for (const Case& c : cases) EXPECT_EQ(account::decode_base64_loose(c.in), c.out) << c.in;
}

TEST(AccountSession, TrimRemovesUnicodeWhiteSpace) {
    // ASCII white space and multi-byte UTF-8 white-space characters are taken off both ends; inner
    // spaces stay.
    EXPECT_EQ(account::trim(" \t\n\r\v\f a b \xc2\xa0\xe3\x80\x80\xe2\x80\xa8"), "a b");
    // Trimming runs past several kinds of white space in a row at each end.
    EXPECT_EQ(account::trim("\xc2\x85x\xe2\x80\x8a"), "x");
    EXPECT_EQ(account::trim("\xe2\x80\x8bx"), "\xe2\x80\x8bx");  // zero-width space is not white space
    EXPECT_EQ(account::trim("x\xa0"), "x\xa0");               // a stray byte stays
    // A string of only white space trims to empty.
    EXPECT_EQ(account::trim(" \xc2\xa0 "), "");
}

}  // namespace
}  // namespace tollwick
