#include "desktop/services/sync_rounds.h"

#include <chrono>
#include <string>
#include <utility>

#include "core/http.h"
#include "core/json.h"
#include "core/sync.h"
#include "desktop/services/analytics.h"

namespace tollwick {

namespace {

http::Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

void fail(WorkerState& state, std::string text) {
    state.publish([&](WorkerShared& w) { w.error = std::move(text); });
}

void identify(WorkerState& state) {
    const Account& account = state.account;
    std::optional<std::string> user;
    if (account.session && account.user) user = account.user;
    state.send_analytics(analytics::Message::Identify{std::move(user)});
}

// Without a session there is nothing to sync, and the plan falls back to Single fare.
void no_session(WorkerState& state) {
    (void)state.ledger->set_plan(false);  // a failure is ignored: the next sync stores it again
    state.send_analytics(analytics::Message::Plan{false});
    state.publish([](WorkerShared& w) {
        w.plan = false;
        if (std::holds_alternative<AccountStatus::SignedIn>(w.status.state)) w.status = {AccountStatus::SignedOut{}};
    });
}

std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void run_sync(WorkerState& state) {
    // One client for all rounds, so they can share a connection.
    http::Client client(http::Options{state.options.round_timeout, false});
    const std::string address = state.backend_url + "/api/mutation";
    for (int rounds = 0;;) {
        auto token = state.account.session_token();
        if (!token) return fail(state, std::move(token).error());
        if (!*token) return no_session(state);

        auto push = state.ledger->begin_sync();
        if (!push) return fail(state, push.error().message());

        // An error status is still a reply: the ledger judges its body.
        auto sent = client.post(address, bearer(**token), http::Body{push->body(), "application/json"});
        if (!sent) return fail(state, std::string(sync_unreachable));
        if (!sent->body) return fail(state, sent->body.error().message);

        auto more = state.ledger->finish_sync(*push, *sent->body);
        if (!more) return fail(state, more.error().message());
        // The rows left over wait for the next sync.
        if (!*more || ++rounds == max_sync_rounds) break;
    }

    const std::int64_t finished = unix_now();
    state.publish([&](WorkerShared& w) {
        w.error.reset();
        if (auto* in = std::get_if<AccountStatus::SignedIn>(&w.status.state)) in->last_sync = finished;
    });
    query_plan(state);
}

std::optional<bool> plan_from_reply(std::string_view body) {
    auto doc = json::parse(body);
    if (!doc) return std::nullopt;
    // The value at "/value/plan".
    const json::Value* at = &doc->root;
    for (const char* key : {"value", "plan"}) {
        if (!at->is_object()) return std::nullopt;
        auto it = at->find(key);
        if (it == at->end()) return std::nullopt;
        at = &*it;
    }
    const json::Value& plan = *at;
    if (!plan.is_string()) return std::nullopt;
    return plan.get_ref<const std::string&>() == "season_pass";
}

void query_plan(WorkerState& state) {
    auto token = state.account.session_token();
    if (!token || !*token) return;

    const json::Value query = {{"args", json::Value::object()}, {"format", "json"}, {"path", "entitlements:mine"}};
    // Error statuses are failures here. The time-out keeps a stalled backend from
    // holding up every later command.
    http::Client client(http::Options{state.options.plan_timeout, true});
    auto sent = client.post(state.backend_url + "/api/query", bearer(**token), http::json_body(query, 2));
    if (!sent || !sent->body) return;
    std::optional<bool> plan = plan_from_reply(*sent->body);
    if (!plan) return;

    (void)state.ledger->set_plan(*plan);  // a failure is ignored: the next answer stores it again
    state.send_analytics(analytics::Message::Plan{*plan});
    identify(state);
    state.publish([&](WorkerShared& w) { w.plan = plan; });

    if (*plan && !state.parked.empty()) {
        unpark_all(state.retries, state.parked, state.now());
        // The released requests go out in the next turn's retry sweep.
        state.publish([&](WorkerShared& w) {
            for (const auto& entry : state.retries) w.waiting.erase(entry.first);
        });
    }
}

}  // namespace tollwick
