// The records the app writes into the ledger, and the readers that turn rows back into them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/rules.h"
#include "core/sqlite.h"
#include "core/verdict.h"

namespace tollwick {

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

// Row readers. A value of the wrong storage type or out of the field's range fails the
// read: a wrong number must never reach the fare.
// Columns id, source, device, started_at, active_secs, verdict.
sqlite::Res<Session> session_row(const sqlite::Stmt& st);
// Columns at, secs.
sqlite::Res<Spend> spend_row(const sqlite::Stmt& st);
// Column at.
sqlite::Res<std::int64_t> pass_time_row(const sqlite::Stmt& st);
// Columns at, rules.
sqlite::Res<RuleHistoryRow> rule_history_row(const sqlite::Stmt& st);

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
