#include "desktop/services/classify_requests.h"

#include <utility>

#include "desktop/services/analytics.h"
#include "desktop/services/worker.h"

namespace tollwick {

namespace {

// Without a session every request comes back signed out; try again soon after.
constexpr std::uint64_t signed_out_delay = 5;

}  // namespace

classify::TokenSource token_provider(Account& account) {
    return [&account]() -> std::optional<std::string> {
        auto token = account.session_token();
        if (!token) return std::nullopt;  // the classifier sees a failure as no token
        return std::move(*token);
    };
}

std::chrono::steady_clock::time_point due_after(std::chrono::steady_clock::time_point now, std::uint64_t secs) {
    using std::chrono::steady_clock;
    using Duration = steady_clock::duration;
    constexpr auto last = steady_clock::time_point::max();
    const Duration room = now.time_since_epoch() < Duration::zero() ? Duration::max() : last - now;
    const auto room_secs = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(room).count());
    if (secs > room_secs) return last;
    return now + std::chrono::duration_cast<Duration>(std::chrono::seconds(static_cast<std::int64_t>(secs)));
}

ClassifyOutcome dispatch_classify(WorkerState& state, const std::string& key, const Subject& subject,
                                  const json::Value& request) {
    auto answer = classify::ask(state.gateway_url, token_provider(state.account), request,
                                state.options.classify_limit);
    if (answer) {
        // Sent before the store, so the answer is counted even when storing fails.
        state.track(analytics::Event::ClassifierAnswered{answer->verdict});
        // A failed store shows nowhere: the verdict stays unknown until the next start.
        if (!state.ledger->remember(subject, *answer)) return ClassifyOutcome::NoChange;
        return ClassifyOutcome::Stored;
    }

    auto retry_in = [&](std::uint64_t secs) {
        state.retries.insert_or_assign(key, RetryEntry{subject, request, due_after(state.now(), secs)});
        return ClassifyOutcome::NoChange;
    };
    const auto& error = answer.error().error;
    if (auto* b = std::get_if<AskError::Backoff>(&error)) return retry_in(b->secs);
    if (auto* q = std::get_if<AskError::QuotaExceeded>(&error)) return retry_in(q->secs);
    if (std::holds_alternative<AskError::SignedOut>(error)) return retry_in(signed_out_delay);
    if (std::holds_alternative<AskError::PlanRequired>(error)) {
        state.parked.insert_or_assign(key, ParkedEntry{subject, request});
        return ClassifyOutcome::Waiting;
    }
    return ClassifyOutcome::Waiting;  // given up; the failure's text is not shown
}

void unpark_all(Retries& retries, Parked& parked, std::chrono::steady_clock::time_point now) {
    for (auto& [key, entry] : parked) {
        retries.insert_or_assign(key, RetryEntry{std::move(entry.subject), std::move(entry.request), now});
    }
    parked.clear();
}

}  // namespace tollwick
