// The records the app writes into the ledger, and the readers that turn rows back into them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/rules.h"
#include "core/sqlite.h"
#include "core/verdict.h"

namespace tollwick {

class Ledger;

// One stretch of reading in one source on one device.
struct Session {
    std::string id;      // "{source}@{device}@{started_at}", made by the meter
    std::string source;  // classify key
    std::string device;
    std::int64_t started_at = 0;  // Unix seconds
    std::uint32_t active_secs = 0;
    Verdict verdict = Verdict::Unknown;

    bool operator==(const Session&) const = default;
};

// Fun time spent from the minute bank.
struct Spend {
    std::int64_t at = 0;  // Unix second the spend is booked at
    std::uint32_t secs = 0;

    bool operator==(const Spend&) const = default;
};

// What the fare and the season need of a session: no texts, so reading it allocates nothing.
struct Reading {
    std::int64_t started_at = 0;
    std::uint32_t active_secs = 0;
    Verdict verdict = Verdict::Unknown;
};

std::vector<Reading> readings_of(const std::vector<Session>& sessions);

namespace ledger {

// Everything the fare and the statistics are computed from.
struct Records {
    Rules rules;
    std::vector<Session> sessions;
    std::vector<Spend> spends;
};

struct RuleHistoryRow {
    std::int64_t at_ms = 0;
    std::string rules;  // parsed by whoever reads the history
};

// A session row as read: its texts view the statement's memory, valid until the next step.
struct SessionView {
    std::string_view id;
    std::string_view source;
    std::string_view device;
    std::int64_t started_at = 0;
    std::uint32_t active_secs = 0;
    Verdict verdict = Verdict::Unknown;

    Session session() const;
    Reading reading() const { return Reading{started_at, active_secs, verdict}; }
};

// Row readers. A value of the wrong storage type or out of the field's range fails the
// read: a wrong number must never reach the fare.
// Columns id, source, device, started_at, active_secs, verdict.
sqlite::Res<SessionView> session_view(const sqlite::Stmt& st);
sqlite::Res<Session> session_row(const sqlite::Stmt& st);
// Columns at, secs.
sqlite::Res<Spend> spend_row(const sqlite::Stmt& st);
// Column at.
sqlite::Res<std::int64_t> pass_time_row(const sqlite::Stmt& st);
// Columns at, rules.
sqlite::Res<RuleHistoryRow> rule_history_row(const sqlite::Stmt& st);

// `Ledger::load_all` keeping, of the sessions, only the readings of those that are reading
// and started by now: all that the fare, the bank and the season look at.
Res<Records> load_readings(Ledger& ledger, std::int64_t now, std::vector<Reading>& readings);

// Steps through every row of a statement with a row reader; the first failure ends the read.
template <class Read>
auto read_rows(sqlite::Stmt& st, Read read) -> sqlite::Res<std::vector<typename decltype(read(st))::value_type>> {
    std::vector<typename decltype(read(st))::value_type> out;
    for (;;) {
        auto row = st.step();
        if (!row) return err(std::move(row).error());
        if (!*row) return out;
        auto item = read(st);
        if (!item) return err(std::move(item).error());
        out.push_back(std::move(*item));
    }
}

}  // namespace ledger
}  // namespace tollwick
