// Week and season statistics, computed from the whole ledger.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/records.h"
#include "core/rules.h"

namespace tollwick {

namespace stats {

// One source's line of the week.
struct SourceTotal {
    std::string source;                // classify key
    std::optional<std::string> label;  // display label; none for pages and sites
    std::uint64_t total = 0;           // seconds read
    std::uint32_t days = 0;            // distinct days read
    std::uint32_t devices = 0;         // distinct devices that read it

    bool operator==(const SourceTotal&) const = default;
};

}  // namespace stats

using stats::SourceTotal;

struct Week {
    std::vector<SourceTotal> sources;  // largest total first; equal totals in byte order of source
    std::uint64_t read_total = 0;
    std::uint64_t earned = 0;  // fun seconds; minute bank only
    std::uint64_t spent = 0;   // fun seconds; minute bank only
    std::uint64_t bank_now = 0;
    std::uint32_t days_count = 0;  // daily goal: days the goal was met; minute bank: days with reading
    std::uint32_t devices = 0;

    bool operator==(const Week&) const = default;
};

struct Season {
    enum : std::uint8_t { paid = 0, short_of_goal = 1, none = 2 };

    std::vector<std::uint8_t> days;  // one state per day start
    std::uint32_t days_paid = 0;
    std::uint32_t streak = 0;  // paid days up to today, or up to yesterday while today is unpaid
    std::uint32_t best = 0;

    bool operator==(const Season&) const = default;
};

namespace stats {

// Day starts are local midnights, ascending and consecutive, ending with today; the last
// day runs on to `now`. Every label is left none.
Week week(const Rules& rules, const std::vector<Session>& sessions, const std::vector<Spend>& spends,
          const std::vector<std::int64_t>& day_starts, std::int64_t now);

// `history` is (Unix milliseconds, rules) ascending by time; each day is judged by the
// rules in force at its end.
Season season(const Rules& current, const std::vector<std::pair<std::int64_t, Rules>>& history,
              const std::vector<Session>& sessions, const std::vector<std::int64_t>& day_starts, std::int64_t now);
// The same from the sessions' readings alone, which is all the season looks at.
Season season(const Rules& current, const std::vector<std::pair<std::int64_t, Rules>>& history,
              const std::vector<Reading>& sessions, const std::vector<std::int64_t>& day_starts, std::int64_t now);

}  // namespace stats
}  // namespace tollwick
