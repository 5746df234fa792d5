/*
 * Tests the command queue and the Worker. command_queue is checked on its own for timed receives,
 * close on a dropped sender and silent drops after the receiver is gone. Through Rig on virtual
 * time, the tests show that the worker syncs at once on start and every 30 s, counted from each
 * sync's start, and gives each SyncNow its own sync. They also cover sign-in, sign-up and sign-out
 * through commands, analytics messages in order, queued commands handled before an overdue sync,
 * and the scheduling of classifier requests: parking, Retry-After delays and forgetting. Gate,
 * hooked in with on_exchange, freezes the worker inside a backend exchange so a test can inspect
 * state or queue commands meanwhile.
 */
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/services/worker.h"
#include "worker_rig.h"

namespace tollwick {
namespace {

using namespace std::chrono_literals;
using testing::FakeBackend;
using testing::FakeGateway;
using testing::Rig;

using Lines = std::vector<std::string>;

// Tells which alternative a Received holds: a Command, queue::TimedOut or queue::Closed.
template <class T>
bool is(const Received& r) {
    return std::holds_alternative<T>(r);
}

// An empty open queue reports TimedOut, never Closed, even with a zero wait.
TEST(CommandQueue, TellsATimeOutFromAClosedQueue) {
    auto [sender, receiver] = command_queue();
    EXPECT_TRUE(is<queue::TimedOut>(receiver.receive_for(0ns)));

    sender.send(Command{Command::SignIn{"a@example.com"}});
    sender.send(Command{Command::SyncNow{}});
    // A queued command is taken even with no time to wait.
    Received first = receiver.receive_for(0ns);
    ASSERT_TRUE(is<Command>(first));
    EXPECT_EQ(std::get<Command::SignIn>(std::get<Command>(first).kind).email, "a@example.com");

    {
        // Moving the only sender into this scope and letting it end closes the queue, but the
        // SyncNow still queued comes out before Closed.
        CommandSender gone = std::move(sender);
    }
    // What was sent before the sender went still comes out, then the close.
    EXPECT_TRUE(is<Command>(receiver.receive_for(10s)));
    EXPECT_TRUE(is<queue::Closed>(receiver.receive_for(10s)));
}

// The send arrives 20 ms into a wait of up to 30 s, so the receive must wake on the arrival rather
// than sleep out its time.
TEST(CommandQueue, WakesForACommandAndDropsCommandsNobodyWillTake) {
    auto [sender, receiver] = command_queue();
    std::thread later([&sender = sender] {
        std::this_thread::sleep_for(20ms);
        sender.send(Command{Command::ResendCode{}});
    });
    Received got = receiver.receive_for(30s);
    later.join();
    ASSERT_TRUE(is<Command>(got));
    EXPECT_TRUE(std::holds_alternative<Command::ResendCode>(std::get<Command>(got).kind));

    { CommandReceiver gone = std::move(receiver); }
    // After the receiver is gone, send must neither block nor fail; the test passes as long as
    // this line returns.
    sender.send(Command{Command::SyncNow{}});  // dropped without a word
}

// Holds the first exchange until the test lets it go.
struct Gate {
    // Marks the entry, wakes await_entry, then blocks until release. Neither flag is ever reset,
    // so after release any later call returns at once; each Gate holds one exchange.
    void wait() {
        std::unique_lock lock(mu);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [&] { return open; });
    }
    void await_entry() {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return entered; });
    }
    void release() {
        std::lock_guard lock(mu);
        open = true;
        cv.notify_all();
    }
    std::mutex mu;
    std::condition_variable cv;
    bool entered = false;
    bool open = false;
};

// The worker is spawned by hand instead of through rig.start, because start settles time and would
// wait for a sync held at the gate. During the first exchange the status is already SignedIn with
// the saved label, with no plan and busy unset. After release, last_sync is compared with the real
// clock allowing 60 s of slack.
TEST(Worker, StartsSignedInWithTheSavedLabelAndSyncsAtOnce) {
    Rig rig;
    rig.signed_in("Ada Lovelace");
    rig.net->backend.set_plan("user_1", "season_pass");
    Gate gate;
    rig.net->backend.on_exchange([&] { gate.wait(); });

    rig.options.clock = rig.time->clock();
    rig.worker.emplace(Worker::spawn(rig.ledger, rig.account(), [&] { ++rig.repaints; }, rig.options));
    rig.alive = rig.worker->shared;
    gate.await_entry();  // no time has been let pass: the first sync did not wait
    WorkerShared first = rig.shared();
    EXPECT_EQ(first.status, (AccountStatus{AccountStatus::SignedIn{std::nullopt, "Ada Lovelace"}}));
    EXPECT_FALSE(first.plan.has_value());
    EXPECT_FALSE(first.busy);
    // The hook is cleared before release because it refers to this stack-local Gate, which is
    // destroyed before the Rig stops the worker.
    rig.net->backend.on_exchange(nullptr);
    gate.release();
    rig.time->settle();

    WorkerShared after = rig.shared();
    auto* in = std::get_if<AccountStatus::SignedIn>(&after.status.state);
    ASSERT_NE(in, nullptr);
    ASSERT_TRUE(in->last_sync.has_value());
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    EXPECT_NEAR(static_cast<double>(*in->last_sync), static_cast<double>(now.count()), 60);
    EXPECT_EQ(after.plan, std::optional<bool>(true));
    EXPECT_FALSE(after.error.has_value());
    EXPECT_EQ(*rig.ledger->plan(), true);
    EXPECT_GT(rig.repaints.load(), 0);
}

// Virtual time makes the boundary exact: 29 s brings no sync, the 30th second brings the second.
// The hook then stretches the third sync to 40 s, so the fourth is due before the third ends and
// runs at once; the fifth comes a full 30 s after the fourth started.
TEST(Worker, SyncsEveryThirtySecondsFromTheStartOfTheLastSync) {
    Rig rig;
    rig.signed_in();
    rig.start();
    ASSERT_EQ(rig.syncs(), 1u);

    rig.time->run_for(29s);
    EXPECT_EQ(rig.syncs(), 1u);
    rig.time->run_for(1s);
    EXPECT_EQ(rig.syncs(), 2u);

    // A sync that takes 40 seconds is followed at once by the next one.
    auto once = std::make_shared<std::atomic<bool>>(true);
    // exchange(false) returns true only on its first call, so only one exchange is stretched.
    rig.net->backend.on_exchange([once, time = rig.time] {
        if (once->exchange(false)) time->advance(40s);
    });
    rig.time->run_for(30s);
    EXPECT_EQ(rig.syncs(), 4u);
    rig.time->run_for(29s);
    EXPECT_EQ(rig.syncs(), 4u);
    rig.time->run_for(1s);
    EXPECT_EQ(rig.syncs(), 5u);
}

// Two SyncNow sent before settling give two syncs (3 with the start's), not one merged sync.
TEST(Worker, EverySyncNowGivesASyncEvenDuringOne) {
    Rig rig;
    rig.signed_in();
    rig.start();

    rig.worker->send(Command{Command::SyncNow{}});
    rig.worker->send(Command{Command::SyncNow{}});
    rig.time->settle();
    EXPECT_EQ(rig.syncs(), 3u);

    // Sent while a sync runs: a second sync straight after it.
    auto once = std::make_shared<std::atomic<bool>>(true);
    // Only a raw pointer to the sender goes into the hook; it stays valid while rig.worker holds
    // the Worker.
    CommandSender* commands = &rig.worker->commands;
    rig.net->backend.on_exchange([once, commands] {
        if (once->exchange(false)) commands->send(Command{Command::SyncNow{}});
    });
    // The hook's SyncNow arrives during the sync this one starts, and adds a further sync right
    // after it: 3 + 2 = 5.
    rig.send(Command{Command::SyncNow{}});
    EXPECT_EQ(rig.syncs(), 5u);
}

// Starts signed out. An email the service doesn't know gives NoAccount, and SignUp moves to
// CodeSent. A wrong code shows an error and clears code_resent but keeps the step. The right code
// signs in, labelled by the email, and syncs in the same turn, picking up the season pass set for
// user_2. Sign-out keeps the plan until a later sync finds no session, and that sync does not
// reach the backend.
TEST(Worker, SignInSignUpAndSignOutThroughCommands) {
    Rig rig;
    rig.net->backend.set_plan("user_2", "season_pass");
    rig.start();  // nobody signed in
    EXPECT_EQ(rig.shared().status, AccountStatus{AccountStatus::SignedOut{}});
    EXPECT_EQ(rig.syncs(), 0u);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();

    rig.send(Command{Command::SignIn{"new@example.com"}});
    EXPECT_EQ(rig.shared().status, AccountStatus{AccountStatus::NoAccount{"new@example.com"}});

    rig.send(Command{Command::SignUp{"new@example.com", "correct horse"}});
    EXPECT_EQ(rig.shared().status, (AccountStatus{AccountStatus::CodeSent{"new@example.com", true}}));

    rig.send(Command{Command::ResendCode{}});
    EXPECT_TRUE(rig.shared().code_resent);

    // A wrong code: the text shows, the step stays, no sync starts.
    rig.send(Command{Command::VerifyCode{"000000"}});
    WorkerShared wrong = rig.shared();
    EXPECT_TRUE(wrong.error.has_value());
    EXPECT_FALSE(wrong.code_resent);
    EXPECT_FALSE(wrong.busy);
    EXPECT_EQ(wrong.status, (AccountStatus{AccountStatus::CodeSent{"new@example.com", true}}));
    EXPECT_EQ(rig.syncs(), 0u);

    rig.send(Command{Command::VerifyCode{rig.net->clerk.code}});
    WorkerShared in = rig.shared();
    auto* signed_in = std::get_if<AccountStatus::SignedIn>(&in.status.state);
    ASSERT_NE(signed_in, nullptr);
    EXPECT_EQ(signed_in->label, "new@example.com");
    EXPECT_TRUE(signed_in->last_sync.has_value());  // the sync of the same turn finished
    EXPECT_FALSE(in.error.has_value());
    EXPECT_EQ(rig.syncs(), 1u);
    EXPECT_EQ(in.plan, std::optional<bool>(true));

    rig.send(Command{Command::SignOut{}});
    WorkerShared out = rig.shared();
    EXPECT_EQ(out.status, AccountStatus{AccountStatus::SignedOut{}});
    EXPECT_FALSE(out.error.has_value());
    EXPECT_EQ(out.plan, std::optional<bool>(true));  // until the next sync finds no session
    EXPECT_EQ(files::read(rig.session_file()).value_or("").find("sess_2"), std::string::npos);

    rig.send(Command{Command::SignOut{}});  // "Use another email" while signed out
    EXPECT_EQ(rig.shared().status, AccountStatus{AccountStatus::SignedOut{}});
    rig.send(Command{Command::SyncNow{}});
    EXPECT_EQ(rig.shared().plan, std::optional<bool>(false));
    EXPECT_EQ(rig.syncs(), 1u);

    std::string printed = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    // Output captured since the sign-up began must not contain the code, the password or the third
    // string in the list.
    for (const std::string& secret : {rig.net->clerk.code, std::string("correct horse"), std::string("eyJ")}) {
        EXPECT_EQ(printed.find(secret), std::string::npos) << secret;
    }
}

// Each sign-out sends "signed out" then "identify none", the second one too. A verified code sends
// "identify" and "signed in" before the same-turn sync adds its plan and a second identify. A
// periodic sync reports the plan as the backend holds it at that moment.
TEST(Worker, TellsAnalyticsWhoIsSignedInAndTheirPlanInOrder) {
    Rig rig;
    rig.start();  // nobody signed in: the first sync finds no session
    EXPECT_EQ(rig.sent->take(), Lines{"plan single_fare"});

    rig.send(Command{Command::SignIn{rig.net->clerk.known_email}});
    EXPECT_EQ(rig.sent->take(), Lines{});
    rig.send(Command{Command::VerifyCode{rig.net->clerk.code}});
    // The sync of the same turn asks for the plan.
    EXPECT_EQ(rig.sent->take(), (Lines{"identify user_1", "signed in", "plan single_fare", "identify user_1"}));

    rig.net->backend.set_plan("user_1", "season_pass");
    rig.time->run_for(30s);
    EXPECT_EQ(rig.sent->take(), (Lines{"plan season_pass", "identify user_1"}));

    // The user id leaves analytics with the session; a second sign-out says the same.
    rig.send(Command{Command::SignOut{}});
    rig.send(Command{Command::SignOut{}});
    EXPECT_EQ(rig.sent->take(), (Lines{"signed out", "identify none", "signed out", "identify none"}));
    rig.time->run_for(30s);
    EXPECT_EQ(rig.sent->take(), Lines{"plan single_fare"});
}

// An overdue sync waits until the queued commands are handled: it is decided only when a
// wait times out.
TEST(Worker, AnOverdueSyncWaitsForTheQueuedCommands) {
    Rig rig;
    rig.signed_in();
    rig.start();
    // Clears the start's messages so the list below holds only this test's sequence.
    rig.sent->take();

    Gate gate;
    rig.net->backend.on_exchange([&] { gate.wait(); });
    rig.worker->send(Command{Command::SyncNow{}});
    gate.await_entry();
    // This sync takes 40 seconds; two commands queue up meanwhile.
    rig.time->advance(40s);
    rig.worker->send(Command{Command::SignOut{}});
    rig.worker->send(Command{Command::SignOut{}});
    rig.net->backend.on_exchange(nullptr);
    gate.release();
    rig.time->settle();

    // The held sync's plan and identify come first, then both sign-outs, and only then the overdue
    // sync, which finds no session and reports single_fare.
    EXPECT_EQ(rig.sent->take(), (Lines{"plan single_fare", "identify user_1", "signed out", "identify none",
                                       "signed out", "identify none", "plan single_fare"}));
    EXPECT_EQ(rig.syncs(), 2u);  // the overdue one found no session: nothing more reached the backend
}

// The scripted reply is a truncated body delayed by 1 s. The loop polls with real sleeps for up to
// about 5 s to catch busy being set while the step runs. Once settled, busy is cleared, an error
// shows and the status stays SignedOut.
TEST(Worker, SignInStepShowsBusyAndSurvivesBadAccountReplies) {
    Rig rig;
    rig.start();
    const std::string cut_short = R"({"response":{"id":"sia_1","supp)";
    rig.net->clerk.script("/v1/client/sign_ins",
                          testing::FakeClerk::Canned(200, cut_short, std::nullopt, "application/json", 1s));
    rig.worker->send(Command{Command::SignIn{"ada@example.com"}});
    bool seen_busy = false;
    for (int i = 0; i < 5000 && !seen_busy; ++i) {
        seen_busy = rig.shared().busy;
        if (!seen_busy) std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(seen_busy);
    rig.time->settle();
    WorkerShared after = rig.shared();
    EXPECT_FALSE(after.busy);
    EXPECT_TRUE(after.error.has_value());
    EXPECT_EQ(after.status, AccountStatus{AccountStatus::SignedOut{}});

    // Nothing there at all: the account client's own text.
    rig.stop();
    rig.clerk_url = "http://127.0.0.1:" + std::to_string(testing::closed_port());
    rig.start();
    rig.send(Command{Command::SignIn{"ada@example.com"}});
    EXPECT_EQ(rig.shared().error,
              std::optional<std::string>("Couldn't reach Clerk. Check the connection and try again."));
    // The worker goes on with the next command.
    rig.send(Command{Command::SignOut{}});
    EXPECT_FALSE(rig.shared().error.has_value());
}

// A 400 reply gives up on the key: three classify_once calls make one request and leave the key in
// waiting. Ten minutes later there is still no retry. forget_waiting empties the set, and with the
// gateway now answering, one more request stores a Learning verdict and is followed by exactly one
// sync.
TEST(Worker, ClassifiesEachKeyOnceUntilForgotten) {
    Rig rig;
    rig.signed_in();
    rig.net->gateway.standing(FakeGateway::Canned{400, R"({"error":{"code":"bad_request","message":"no"}})", {}});
    rig.start();
    const json::Value request = classify::request(testing::reader_app(), std::nullopt);

    for (int tick = 0; tick < 3; ++tick) {
        rig.worker->classify_once("com.example.reader", testing::reader_app(), request);
    }
    rig.time->settle();
    EXPECT_EQ(rig.net->gateway.count(), 1u);
    EXPECT_EQ(rig.shared().waiting, std::set<std::string>{"com.example.reader"});

    // Given up until the settings screen opens.
    rig.time->run_for(10min);
    EXPECT_EQ(rig.net->gateway.count(), 1u);
    rig.worker->forget_waiting();
    EXPECT_TRUE(rig.shared().waiting.empty());
    rig.net->gateway.standing(FakeGateway::answer("learning"));
    const std::size_t before = rig.syncs();
    rig.worker->classify_once("com.example.reader", testing::reader_app(), request);
    rig.time->settle();
    EXPECT_EQ(rig.net->gateway.count(), 2u);
    EXPECT_TRUE(rig.shared().waiting.empty());

    // The stored answer is the meter's next lookup, and a sync followed it.
    auto lookup = rig.ledger->lookup(testing::reader_app());
    ASSERT_TRUE(lookup);
    auto* known = std::get_if<Lookup::Known>(&lookup->result);
    ASSERT_NE(known, nullptr);
    EXPECT_EQ(known->verdict, Verdict::Learning);
    EXPECT_EQ(rig.syncs(), before + 1);
}

// A 429 with Retry-After 120 does not park the key. It is retried at exactly 120 s, not at 119,
// and the answer then gives a Known lookup.
TEST(Worker, RetriesAQuotaAfterItsDelayAndNotBefore) {
    Rig rig;
    rig.signed_in();
    rig.net->gateway.queue(FakeGateway::Canned{429, R"({"error":{"code":"quota_exceeded","message":"later"}})",
                                               {{"Retry-After", "120"}}});
    rig.start();
    rig.worker->classify_once("com.example.reader", testing::reader_app(),
                              classify::request(testing::reader_app(), std::nullopt));
    rig.time->settle();
    EXPECT_EQ(rig.net->gateway.count(), 1u);
    EXPECT_TRUE(rig.shared().waiting.empty());

    rig.time->run_for(119s);
    EXPECT_EQ(rig.net->gateway.count(), 1u);
    rig.time->run_for(1s);
    EXPECT_EQ(rig.net->gateway.count(), 2u);
    EXPECT_TRUE(std::holds_alternative<Lookup::Known>(rig.ledger->lookup(testing::reader_app())->result));
}

// A 403 plan_required reply parks the key. A sync that finds Single fare leaves it parked; the
// sync after the backend's plan becomes season_pass sends it again, and the lookup becomes Known.
TEST(Worker, ParkedRequestsGoAgainOnceThePlanIsSeasonPass) {
    Rig rig;
    rig.signed_in();
    rig.net->gateway.queue(FakeGateway::Canned{403, R"({"error":{"code":"plan_required","message":"upgrade"}})", {}});
    rig.start();
    rig.worker->classify_once("com.example.reader", testing::reader_app(),
                              classify::request(testing::reader_app(), std::nullopt));
    rig.time->settle();
    EXPECT_EQ(rig.shared().waiting, std::set<std::string>{"com.example.reader"});

    // A Single fare answer leaves it parked.
    rig.send(Command{Command::SyncNow{}});
    EXPECT_EQ(rig.shared().waiting.size(), 1u);
    EXPECT_EQ(rig.net->gateway.count(), 1u);

    rig.net->backend.set_plan("user_1", "season_pass");
    rig.send(Command{Command::SyncNow{}});
    EXPECT_TRUE(rig.shared().waiting.empty());
    EXPECT_EQ(rig.net->gateway.count(), 2u);
    EXPECT_TRUE(std::holds_alternative<Lookup::Known>(rig.ledger->lookup(testing::reader_app())->result));
}

// While signed out no request reaches the gateway, even across 12 s of retries, and the key is not
// parked. The verified code sends it again in that same turn, before any time passes.
TEST(Worker, SignedOutRequestsGoAgainRightAfterAVerifiedCode) {
    Rig rig;
    rig.start();
    rig.worker->classify_once("com.example.reader", testing::reader_app(),
                              classify::request(testing::reader_app(), std::nullopt));
    rig.time->settle();
    rig.time->run_for(12s);  // retried every 5 seconds, each time without a token to send
    EXPECT_EQ(rig.net->gateway.count(), 0u);
    EXPECT_TRUE(rig.shared().waiting.empty());

    rig.send(Command{Command::SignIn{rig.net->clerk.known_email}});
    rig.send(Command{Command::VerifyCode{rig.net->clerk.code}});
    EXPECT_EQ(rig.net->gateway.count(), 1u);
    EXPECT_TRUE(std::holds_alternative<Lookup::Known>(rig.ledger->lookup(testing::reader_app())->result));
}

TEST(Worker, KeepsRunningWhenTheClassifierAsksForAnEndlessDelay) {
    Rig rig;
    rig.signed_in();
    // Retry-After is the largest value an unsigned 64-bit integer holds; the worker must survive
    // it.
    rig.net->gateway.queue(FakeGateway::Canned{503, "", {{"Retry-After", "18446744073709551615"}}});
    rig.start();
    rig.worker->classify_once("com.example.reader", testing::reader_app(),
                              classify::request(testing::reader_app(), std::nullopt));
    rig.time->settle();
    const std::size_t syncs = rig.syncs();
    rig.time->run_for(5min);
    EXPECT_EQ(rig.net->gateway.count(), 1u);
    // 5 minutes at one sync per 30 s is ten syncs, while the delayed request is not sent again.
    EXPECT_EQ(rig.syncs(), syncs + 10);  // still syncing every 30 seconds
}

}  // namespace
}  // namespace tollwick
