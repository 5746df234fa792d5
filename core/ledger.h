// The reading ledger: one SQLite connection behind one mutex, shared by the main
// thread and the worker. Every database access of a method runs under the mutex,
// and the mutex is never held across a call out of the ledger.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/classify.h"
#include "core/error.h"
#include "core/records.h"
#include "core/rules.h"
#include "core/schedule.h"
#include "core/sqlite.h"
#include "core/stats.h"
#include "core/sync.h"
#include "core/today.h"

namespace tollwick {

class Ledger {
public:
    static constexpr std::int64_t schema_version = 6;

    // Opens or creates the database and brings its schema to version 6. A database from a
    // later schema is opened as it is. On failure nothing stays open.
    static ledger::Res<std::shared_ptr<Ledger>> open(const std::string& path);

    Ledger(const Ledger&) = delete;
    Ledger& operator=(const Ledger&) = delete;

    // Closed hours as last synced; a missing or unreadable text is no closed hours.
    ledger::Res<std::vector<Window>> closed_hours();

    // --- Fare rules and status (rules.cpp) ---

    // The rules in force: the default when none are stored, Error::Rules when unreadable.
    ledger::Res<Rules> rules();
    // Makes the rules the rules in force from now on, marks them for sync and adds them to the history.
    ledger::Res<void> set_rules(const Rules& rules);
    // Today's fare from the whole ledger; reads in groups and evaluates with the mutex released.
    ledger::Res<FareStatus> status(const Today& today, std::int64_t now);

    // --- Records: sessions, spends, passes, plan, labels (records.cpp) ---

    // Stores the session whole, replacing any row with its id, and marks it for sync.
    ledger::Res<void> record(const Session& session);
    ledger::Res<void> record_spend(std::int64_t at, std::uint32_t secs);
    // Grants and stores an emergency pass unless refused: Single fare, or two used in the
    // rolling week. One immediate transaction, so two callers cannot both take the last one.
    ledger::Res<bool> spend_pass(bool season_pass, std::int64_t now);
    ledger::Res<std::uint32_t> passes_left(bool season_pass, std::int64_t now);
    // True on Season pass.
    ledger::Res<bool> plan();
    ledger::Res<void> set_plan(bool season_pass);
    ledger::Res<std::optional<std::string>> label(std::string_view key);
    // Invalid keys and blank names are ignored without an error.
    ledger::Res<void> set_label(std::string_view key, std::string_view name);
    // The rules, then every session and spend in one hold of the mutex.
    ledger::Res<ledger::Records> load_all();
    // The same reads, but each session row, checked as above, goes to `each` instead of into
    // the result, so callers keep only what they use. Runs under the mutex: `each` must not
    // call the ledger, and the row's texts live only during the call.
    ledger::Res<ledger::Records> load_all(const std::function<void(const ledger::SessionView&)>& each);

    // --- Week and season statistics (stats.cpp) ---

    // Over local day starts, ascending and consecutive, ending with today.
    ledger::Res<Week> week(const std::vector<std::int64_t>& day_starts, std::int64_t now);
    ledger::Res<Season> season(const std::vector<std::int64_t>& day_starts, std::int64_t now);

    // --- Verdict lookups (classify_ledger.cpp) ---

    // The person's call, then a remembered answer, then the built-in list; otherwise
    // the request to send. A page address without keys is `Lookup::NoKeys`.
    ledger::Res<Lookup> lookup(const Subject& subject);
    // Stores a classifier answer and gives the source's unknown sessions its verdict.
    ledger::Res<void> remember(const Subject& subject, const Answer& answer);
    // Stores the person's own call for a key and relabels the sessions it covers.
    ledger::Res<void> correct(std::string_view key, Verdict verdict);

    // --- Sync exchange (sync.cpp) ---

    // The unsent rows (at most `Push::batch_limit` per table, oldest first), the unsent
    // synced settings and the stored cursor. Only reads; nothing is marked as sent here.
    ledger::Res<Push> begin_sync();
    // Reads the reply to `push`; on success, in one transaction, marks as sent what is
    // still as pushed, merges the pull and stores its cursor. True when another round is due.
    ledger::Res<bool> finish_sync(const Push& push, std::string_view reply);

private:
    explicit Ledger(sqlite::Db db) : db_(std::move(db)) {}

    std::mutex mutex_;
    sqlite::Db db_;
};

// Statement routines shared by the ledger's methods. Each runs on a connection whose
// ledger mutex the caller already holds.
namespace ledger {

Res<std::optional<std::string>> get_setting(sqlite::Db& db, std::string_view key);
Res<void> set_setting(sqlite::Db& db, std::string_view key, std::string_view value);
// A signed 64-bit decimal ("+" or "-" allowed); anything else, or no row, reads as 0.
Res<std::int64_t> setting_i64(sqlite::Db& db, std::string_view key);
// The `waits` setting as a JSON array of strings; empty when missing or unreadable.
Res<std::vector<std::string>> waits_setting(sqlite::Db& db);
// The `closed` setting as closed-hours windows; empty when missing or unreadable.
Res<std::vector<Window>> closed_setting(sqlite::Db& db);
Res<void> insert_rule_history(sqlite::Db& db, std::int64_t at_ms, std::string_view rules_text);
Res<std::vector<std::int64_t>> pass_times(sqlite::Db& db);

// The parse behind `setting_i64`, for texts read elsewhere.
std::optional<std::int64_t> parse_i64(std::string_view text);

}  // namespace ledger
}  // namespace tollwick
