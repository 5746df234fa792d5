// One sync: rounds of push and pull with the backend until nothing is left (at most 50),
// then the query for the account's plan.
#pragma once

#include <optional>
#include <string_view>

#include "desktop/services/worker.h"

namespace tollwick {

inline constexpr int max_sync_rounds = 50;
inline constexpr std::string_view sync_unreachable = "Couldn't reach Tollwick to sync. It will try again.";

// Runs the rounds, then `query_plan`. Results go to the ledger and to `WorkerShared`.
void run_sync(WorkerState& state);

// Asks the backend for the plan and applies an answer; any failure changes nothing.
void query_plan(WorkerState& state);

// The plan in a query reply: "season_pass" at "/value/plan" is Season pass (true), any
// other text Single fare; none when the reply does not read or holds no text there.
std::optional<bool> plan_from_reply(std::string_view body);

}  // namespace tollwick
