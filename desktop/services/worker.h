// The background worker: the one thread that talks to the authentication service, the
// backend and the classifier, so the main thread never waits for the network. The main
// thread hands it `Command`s through a queue; the worker answers through `WorkerShared`
// (read as a copy) and through the ledger.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>

#include "core/classify.h"
#include "core/json.h"
#include "core/ledger.h"
#include "desktop/services/account.h"
#include "desktop/services/analytics.h"
#include "desktop/services/classify_requests.h"

namespace tollwick {

struct Command {
    struct SignIn {
        std::string email;  // as typed
    };
    struct SignUp {
        std::string email;
        std::string password;
    };
    struct VerifyCode {
        std::string code;
    };
    struct ResendCode {};
    struct SignOut {};
    struct SyncNow {};
    struct Classify {
        std::string key;  // the request key: an app's bare bundle id
        Subject subject;
        json::Value request;  // the classifier request body
    };

    std::variant<SignIn, SignUp, VerifyCode, ResendCode, SignOut, SyncNow, Classify> kind;
};

struct AccountStatus {
    struct SignedIn {
        std::optional<std::int64_t> last_sync;  // Unix seconds; none until a sync has finished
        std::string label;
        bool operator==(const SignedIn&) const = default;
    };
    struct SignedOut {
        bool operator==(const SignedOut&) const = default;
    };
    // The address of the last sign-in start belongs to no account.
    struct NoAccount {
        std::string email;
        bool operator==(const NoAccount&) const = default;
    };
    struct CodeSent {
        std::string email;
        bool sign_up = false;  // the code confirms a new account
        bool operator==(const CodeSent&) const = default;
    };

    std::variant<SignedIn, SignedOut, NoAccount, CodeSent> state;
    bool operator==(const AccountStatus&) const = default;
};

// What the worker publishes for the screens.
struct WorkerShared {
    AccountStatus status{AccountStatus::SignedOut{}};
    std::optional<std::string> error;  // the last failed sign-in step or sync
    std::set<std::string> waiting;     // request keys parked until Season pass, or given up
    bool busy = false;                 // a sign-in command's account call is running
    bool code_resent = false;
    std::optional<bool> plan;  // true: Season pass; none until a plan query has answered
};

// `WorkerShared` behind its mutex. The mutex is held only to copy or store fields.
struct SharedRecord {
    WorkerShared copy() {
        std::lock_guard lock(mutex);
        return value;
    }
    template <class F>
    void update(F&& change) {
        std::lock_guard lock(mutex);
        change(value);
    }

    std::mutex mutex;
    WorkerShared value;
};

// ---- The command queue: unbounded, one sending end, one receiving end. ----

namespace queue {
struct TimedOut {};
struct Closed {};  // the sending end has gone and nothing is left
struct Channel;
}  // namespace queue

using Received = std::variant<Command, queue::TimedOut, queue::Closed>;

class CommandSender {
public:
    CommandSender() = default;
    ~CommandSender();
    CommandSender(CommandSender&& o) noexcept : channel_(std::move(o.channel_)) {}
    CommandSender& operator=(CommandSender&& o) noexcept;
    CommandSender(const CommandSender&) = delete;
    CommandSender& operator=(const CommandSender&) = delete;

    // Drops the command without a word once the receiving end has gone.
    void send(Command command) const;

private:
    friend std::pair<CommandSender, class CommandReceiver> command_queue();
    explicit CommandSender(std::shared_ptr<queue::Channel> c) : channel_(std::move(c)) {}
    std::shared_ptr<queue::Channel> channel_;
};

class CommandReceiver {
public:
    ~CommandReceiver();
    CommandReceiver(CommandReceiver&& o) noexcept : channel_(std::move(o.channel_)) {}
    CommandReceiver& operator=(CommandReceiver&&) = delete;
    CommandReceiver(const CommandReceiver&) = delete;
    CommandReceiver& operator=(const CommandReceiver&) = delete;

    // The next command, waiting at most `timeout` of real time for one. A queued command
    // is taken even when the timeout is zero; commands sent before the sending end went
    // are still handed out before `Closed`.
    Received receive_for(std::chrono::nanoseconds timeout);

private:
    friend std::pair<CommandSender, CommandReceiver> command_queue();
    explicit CommandReceiver(std::shared_ptr<queue::Channel> c) : channel_(std::move(c)) {}
    std::shared_ptr<queue::Channel> channel_;
};

std::pair<CommandSender, CommandReceiver> command_queue();

// ---- The worker thread. ----

using MonoTime = std::chrono::steady_clock::time_point;

// Syncs start at the latest this long after the previous one began.
inline constexpr std::chrono::seconds sync_interval{30};

// The worker's monotonic clock and its wait on the queue, together so that tests can run
// both on virtual time.
struct WorkerClock {
    std::function<MonoTime()> now;
    std::function<Received(CommandReceiver&, std::chrono::nanoseconds)> wait;

    // The steady clock, and a real wait on the queue.
    static WorkerClock real();
};

// Where the worker sends its requests and how long each may take. The defaults are the
// product's; tests point them at loopback fakes.
struct WorkerOptions {
    WorkerClock clock = WorkerClock::real();
    std::optional<std::string> backend_url;  // none: the built-in backend's address
    std::optional<std::string> gateway_url;  // none: the built-in gateway's address
    std::chrono::milliseconds round_timeout{30'000};  // each mutation call of a sync
    std::chrono::milliseconds plan_timeout = classify::ask_limit;  // the plan query, bounded like a classifier call
    std::chrono::milliseconds classify_limit = classify::ask_limit;
    // Where the worker's analytics messages go; tests keep them to read back.
    std::function<void(analytics::Message)> analytics = [](analytics::Message m) { analytics::send(std::move(m)); };
};

// Asks the window framework to draw again; called from the worker thread.
using Repaint = std::function<void()>;

// Everything the worker thread owns. Only `shared` is seen by another thread.
struct WorkerState {
    std::shared_ptr<Ledger> ledger;
    Account account;
    std::shared_ptr<SharedRecord> shared;
    Repaint repaint;
    WorkerOptions options;
    std::string backend_url{};
    std::string gateway_url{};
    Retries retries{};
    Parked parked{};
    MonoTime last_sync_start{};

    MonoTime now() const { return options.clock.now(); }

    void send_analytics(analytics::Message message) const { options.analytics(std::move(message)); }
    void track(const analytics::Event& event) const {
        send_analytics(analytics::Message::Capture{event.properties(), std::string(event.name())});
    }

    // Stores into `WorkerShared` under its lock, then asks for a repaint.
    template <class F>
    void publish(F&& change) {
        shared->update(std::forward<F>(change));
        if (repaint) repaint();
    }
};

// The thread's body: waits for commands, due retries and periodic syncs until the
// sending end of the queue is dropped.
void worker_loop(WorkerState state, CommandReceiver commands);

// The `App`'s handle to the worker. Used on the main thread only.
class Worker {
public:
    // Starts the detached worker thread; its first command, a sync, is already queued.
    static Worker spawn(std::shared_ptr<Ledger> ledger, Account account, Repaint repaint,
                        WorkerOptions options = {});

    void send(Command command) { commands.send(std::move(command)); }
    // Sends `Command::Classify` once per key, until `forget_waiting` lets the key go again.
    void classify_once(const std::string& key, const Subject& subject, const json::Value& request);
    // Empties `WorkerShared.waiting` and lets its keys be asked again.
    void forget_waiting();
    WorkerShared snapshot() const { return shared->copy(); }

    CommandSender commands;
    std::shared_ptr<SharedRecord> shared;
    std::set<std::string> asked;
};

}  // namespace tollwick
