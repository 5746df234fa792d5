/*
 * Implements the worker's command queue and its thread. The main thread's `Worker` pushes
 * `Command`s into a shared `queue::Channel`. `worker_loop` waits on that channel through
 * `WorkerClock`, with a timeout set by the next periodic sync or due retry. Each turn it handles
 * the command, resends due retries, and then runs a sync if any of these asked for one. Results
 * reach the screens only through `publish`, which writes `WorkerShared` under its mutex and then
 * requests a repaint. `Worker::spawn` starts the detached thread and queues a first `SyncNow`, so
 * a sync runs as soon as the loop first waits.
 */
#include "desktop/services/worker.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <system_error>
#include <thread>
#include <vector>

#include "desktop/services/analytics.h"
#include "desktop/services/backend.h"
#include "desktop/services/sync_rounds.h"

namespace tollwick {

// ---- Command queue ----

namespace queue {
// Both ends share this state through one `shared_ptr`, and every field is read and written only
// under `mutex`. The two flags let each end see that the other end has been destroyed.
struct Channel {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Command> items;
    bool sender_gone = false;
    bool receiver_gone = false;
};
}  // namespace queue

std::pair<CommandSender, CommandReceiver> command_queue() {
    auto channel = std::make_shared<queue::Channel>();
    return {CommandSender(channel), CommandReceiver(channel)};
}

// A moved-from sender has no channel and does nothing. Otherwise it marks the sender gone and
// wakes any waiting receiver, so the receiver stops waiting for new commands.
CommandSender::~CommandSender() {
    if (!channel_) return;
    {
        std::lock_guard lock(channel_->mutex);
        channel_->sender_gone = true;
    }
    channel_->ready.notify_all();
}

CommandSender& CommandSender::operator=(CommandSender&& o) noexcept {
    if (this != &o) {
        // The old channel moves into a temporary whose destructor marks that channel's sender
        // gone, before this sender takes the channel of `o`.
        CommandSender gone(std::move(*this));
        channel_ = std::move(o.channel_);
    }
    return *this;
}

void CommandSender::send(Command command) const {
    // A default-constructed or moved-from sender drops the command.
    if (!channel_) return;
    {
        std::lock_guard lock(channel_->mutex);
        if (channel_->receiver_gone) return;
        channel_->items.push_back(std::move(command));
    }
    // The notify comes after the lock is released, so the woken receiver can take the mutex at
    // once.
    channel_->ready.notify_one();
}

CommandReceiver::~CommandReceiver() {
    if (!channel_) return;
    std::lock_guard lock(channel_->mutex);
    channel_->receiver_gone = true;
    // Queued commands are destroyed now, and from here `send` drops anything new because
    // `receiver_gone` is set.
    channel_->items.clear();
}

Received CommandReceiver::receive_for(std::chrono::nanoseconds timeout) {
    std::unique_lock lock(channel_->mutex);
    // Negative timeouts are clamped to zero. The predicate is checked before any wait and after
    // each wake-up, so a spurious wake-up does not end the wait early.
    channel_->ready.wait_for(lock, std::max(timeout, std::chrono::nanoseconds::zero()),
                             [&] { return !channel_->items.empty() || channel_->sender_gone; });
    if (!channel_->items.empty()) {
        Command next = std::move(channel_->items.front());
        channel_->items.pop_front();
        return next;
    }
    if (channel_->sender_gone) return queue::Closed{};
    return queue::TimedOut{};
}

WorkerClock WorkerClock::real() {
    return WorkerClock{[] { return std::chrono::steady_clock::now(); },
                       [](CommandReceiver& commands, std::chrono::nanoseconds timeout) {
                           return commands.receive_for(timeout);
                       }};
}

// ---- The thread ----

namespace {

// Returns zero when `to` is already past, so an overdue retry makes the wait zero rather than
// negative.
std::chrono::nanoseconds until(MonoTime from, MonoTime to) {
    return to > from ? std::chrono::duration_cast<std::chrono::nanoseconds>(to - from)
                     : std::chrono::nanoseconds::zero();
}

// Until the next periodic sync or the next due retry, whichever comes first.
std::chrono::nanoseconds next_wait(const WorkerState& state) {
    // Example: the last sync began 10 s ago, so 20 s remain; a retry due in 5 s brings the wait
    // down to 5 s.
    auto wait = until(state.now(), state.last_sync_start + sync_interval);
    for (const auto& [key, entry] : state.retries) wait = std::min(wait, until(state.now(), entry.due));
    return wait;
}

// Busy on, the account call with no lock held, busy off with the outcome stored.
template <class Call, class Store>
auto sign_in_step(WorkerState& state, Call&& call, Store&& store) {
    // The previous error and resend flag are cleared before the call, so the screens show only
    // this step's outcome.
    state.publish([](WorkerShared& w) {
        w.busy = true;
        w.error.reset();
        w.code_resent = false;
    });
    // No lock is held here, so `snapshot` on the main thread never waits on the network.
    auto outcome = call();
    state.publish([&](WorkerShared& w) {
        w.busy = false;
        if (outcome) {
            store(w, outcome);
        } else {
            w.error = outcome.error();
        }
    });
    return outcome.ok();
}

void add_waiting(WorkerState& state, const std::string& key) {
    state.publish([&](WorkerShared& w) { w.waiting.insert(key); });
}

// True when a sync is due afterwards.
bool handle(WorkerState& state, Command& command) {
    Account& account = state.account;
    if (auto* c = std::get_if<Command::SignIn>(&command.kind)) {
        sign_in_step(
            state, [&] { return account.start_sign_in(c->email); },
            [&](WorkerShared& w, const Result<SignInOutcome, std::string>& r) {
                // Any outcome other than `CodeSent` is shown as the address having no account.
                if (*r == SignInOutcome::CodeSent) {
                    w.status = {AccountStatus::CodeSent{c->email, false}};
                } else {
                    w.status = {AccountStatus::NoAccount{c->email}};
                }
            });
        return false;
    }
    if (auto* c = std::get_if<Command::SignUp>(&command.kind)) {
        sign_in_step(
            state, [&] { return account.start_sign_up(c->email, c->password); },
            [&](WorkerShared& w, const auto&) { w.status = {AccountStatus::CodeSent{c->email, true}}; });
        return false;
    }
    if (auto* c = std::get_if<Command::VerifyCode>(&command.kind)) {
        bool verified = sign_in_step(
            state, [&] { return account.attempt(c->code); },
            [&](WorkerShared& w, const auto&) {
                // The label is the account name when both a session and a name are set, and the
                // fixed text otherwise.
                std::string label = account.session && account.account ? *account.account : "Signed in";
                w.status = {AccountStatus::SignedIn{std::nullopt, std::move(label)}};
            });
        // Analytics identification and the retry reset happen only after a successful verify.
        if (!verified) return false;
        std::optional<std::string> user;
        if (account.session && account.user) user = account.user;
        state.send_analytics(analytics::Message::Identify{std::move(user)});
        state.track(analytics::Event::SignedIn{});
        // Requests that failed for want of a session go again in this same turn.
        const MonoTime now = state.now();
        for (auto& entry : state.retries) entry.second.due = now;
        // Returning true also runs a sync after the sweep.
        return true;
    }
    if (std::holds_alternative<Command::ResendCode>(command.kind)) {
        sign_in_step(
            state, [&] { return account.prepare(); }, [](WorkerShared& w, const auto&) { w.code_resent = true; });
        return false;
    }
    if (std::holds_alternative<Command::SignOut>(command.kind)) {
        // The sign-out event is sent before the identity is cleared and before the account signs
        // out.
        state.track(analytics::Event::SignedOut{});
        state.send_analytics(analytics::Message::Identify{std::nullopt});
        account.sign_out();
        state.publish([](WorkerShared& w) {
            w.status = {AccountStatus::SignedOut{}};
            w.error.reset();
            w.code_resent = false;
        });
        return false;
    }
    if (std::holds_alternative<Command::SyncNow>(command.kind)) return true;

    // Every other alternative returned above, so the variant holds `Classify` here.
    auto& c = std::get<Command::Classify>(command.kind);
    ClassifyOutcome outcome = dispatch_classify(state, c.key, c.subject, c.request);
    // A parked request's key goes into `waiting`, which `Worker::forget_waiting` later takes. Only
    // a stored answer asks for a sync.
    if (outcome == ClassifyOutcome::Waiting) add_waiting(state, c.key);
    return outcome == ClassifyOutcome::Stored;
}

// Sends every retry that is due again; true when one of them stored an answer.
bool sweep_retries(WorkerState& state) {
    // The keys are gathered first, so the map is not changed while it is iterated.
    std::vector<std::string> due;
    for (const auto& [key, entry] : state.retries) {
        if (entry.due <= state.now()) due.push_back(key);
    }
    bool stored = false;
    for (const std::string& key : due) {
        // Extracting removes the entry from the map while keeping its subject and request alive
        // for the call. An empty node means the key is no longer there, and it is skipped.
        auto node = state.retries.extract(key);
        if (node.empty()) continue;
        RetryEntry& entry = node.mapped();
        ClassifyOutcome outcome = dispatch_classify(state, key, entry.subject, entry.request);
        if (outcome == ClassifyOutcome::Waiting) add_waiting(state, key);
        stored = stored || outcome == ClassifyOutcome::Stored;
    }
    return stored;
}

}  // namespace

void worker_loop(WorkerState state, CommandReceiver commands) {
    for (;;) {
        // Returns a command, a timeout, or `Closed`; `Closed` ends the thread.
        Received got = state.options.clock.wait(commands, next_wait(state));
        if (std::holds_alternative<queue::Closed>(got)) return;

        bool sync_due = false;
        if (auto* command = std::get_if<Command>(&got)) {
            sync_due = handle(state, *command);
        } else {
            // A timeout may have been for a retry rather than for the sync. Example: the last sync
            // began 12 s ago and a retry is due now, so `elapsed` is 12 s and only a stored retry
            // answer starts a sync.
            auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(state.now() - state.last_sync_start);
            sync_due = elapsed >= sync_interval;
        }
        // The sweep is written first so it runs every turn; with `sync_due` first, `||` would skip
        // it.
        sync_due = sweep_retries(state) || sync_due;
        if (sync_due) {
            // Set before `run_sync`, so the interval counts from when the sync began, not from
            // when it ended.
            state.last_sync_start = state.now();
            run_sync(state);
        }
    }
}

// ---- The handle ----

Worker Worker::spawn(std::shared_ptr<Ledger> ledger, Account account, Repaint repaint, WorkerOptions options) {
    auto shared = std::make_shared<SharedRecord>();
    // The first status comes from the account's stored session and name, before the worker has
    // done anything.
    if (account.session && account.account) {
        shared->value.status = {AccountStatus::SignedIn{std::nullopt, *account.account}};
    } else {
        shared->value.status = {AccountStatus::SignedOut{}};
    }

    auto [sender, receiver] = command_queue();
    WorkerState state{std::move(ledger), std::move(account), shared, std::move(repaint), std::move(options)};
    try {
        // The state and the receiving end move into the thread while the `Worker` keeps the
        // sending end, so dropping that end ends `worker_loop`.
        std::thread([state = std::move(state), receiver = std::move(receiver)]() mutable {
            // The addresses are read here, so the main thread never builds the configuration.
            state.backend_url = state.options.backend_url.value_or(backend::config().backend.convex_url);
            state.gateway_url = state.options.gateway_url.value_or(std::string(backend::gateway_url()));
            // The interval starts when the thread does; the first sync comes from the queued
            // `SyncNow`.
            state.last_sync_start = state.now();
            worker_loop(std::move(state), std::move(receiver));
        }).detach();
    } catch (const std::system_error& e) {
        // Without the thread no command would ever be handled, so the program exits with status 1.
        std::fprintf(stderr, "tollwick: the worker thread could not be started: %s\n", e.what());
        std::exit(1);
    }

    Worker worker{std::move(sender), std::move(shared), {}};
    worker.send(Command{Command::SyncNow{}});
    return worker;
}

void Worker::classify_once(const std::string& key, const Subject& subject, const json::Value& request) {
    // `insert` reports false for a key already asked, and then the command is not sent again.
    if (!asked.insert(key).second) return;
    send(Command{Command::Classify{key, subject, request}});
}

void Worker::forget_waiting() {
    std::set<std::string> keys;
    // Swapping under the lock empties the shared set and takes its keys in one step, so a key the
    // worker adds meanwhile is either taken now or kept for the next call.
    shared->update([&](WorkerShared& w) { keys.swap(w.waiting); });
    // Erasing these keys from `asked` lets `classify_once` send them again.
    for (const std::string& key : keys) asked.erase(key);
}

}  // namespace tollwick
