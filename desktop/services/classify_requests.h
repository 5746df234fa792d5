// The worker's side of the classifier: one request at a time, a good answer stored in
// the ledger, a failed one retried later, parked until Season pass, or given up.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "core/classify.h"
#include "core/json.h"
#include "desktop/services/account.h"

namespace tollwick {

struct WorkerState;

struct RetryEntry {
    Subject subject;
    json::Value request;
    std::chrono::steady_clock::time_point due;
};

struct ParkedEntry {
    Subject subject;
    json::Value request;
};

// Both by request key, at most one entry each; only the worker thread touches them.
using Retries = std::map<std::string, RetryEntry>;
using Parked = std::map<std::string, ParkedEntry>;

enum class ClassifyOutcome {
    NoChange,  // a retry was scheduled, or an answer could not be stored
    Stored,    // the answer is in the ledger: a sync is due
    Waiting,   // parked or given up: the key belongs in `WorkerShared.waiting`
};

// The token callback for `classify::ask`: the account's session token, or none when
// there is no session or it could not be had.
classify::TokenSource token_provider(Account& account);

// `now` plus `secs`, or the clock's last instant when that cannot be represented, so a
// huge delay from the service never wraps round into the past.
std::chrono::steady_clock::time_point due_after(std::chrono::steady_clock::time_point now, std::uint64_t secs);

// Asks the classifier once and files the request by the outcome. Blocks for the whole
// exchange.
ClassifyOutcome dispatch_classify(WorkerState& state, const std::string& key, const Subject& subject,
                                  const json::Value& request);

// Moves every parked request into `retries`, due at `now`; `parked` is left empty.
void unpark_all(Retries& retries, Parked& parked, std::chrono::steady_clock::time_point now);

}  // namespace tollwick
