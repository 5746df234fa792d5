// The fare rules: how reading pays for fun time, their stored text, and the day's fare.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "core/schedule.h"
#include "core/today.h"

namespace tollwick {

struct Session;  // core/records.h
struct Reading;
struct Spend;

// Either a daily goal of reading minutes, or a minute bank that reading fills at a rate.
class Mode {
public:
    struct DailyGoal {
        std::uint32_t minutes = 0;  // minutes of reading due per local day
        bool operator==(const DailyGoal&) const = default;
    };
    struct Bank {
        std::uint32_t scroll_secs_per_read_minute = 0;  // fun seconds earned per minute read
        bool rollover = false;                          // the bank carries over to the next day
        bool operator==(const Bank&) const = default;
    };

    Mode(DailyGoal g) : v_(g) {}
    Mode(Bank b) : v_(b) {}

    const DailyGoal* daily_goal() const { return std::get_if<DailyGoal>(&v_); }
    const Bank* bank() const { return std::get_if<Bank>(&v_); }

    bool operator==(const Mode&) const = default;

private:
    std::variant<DailyGoal, Bank> v_;
};

struct Rules {
    Mode mode = Mode::DailyGoal{20};

    bool operator==(const Rules&) const = default;
};

// The stored and synced form: compact JSON with the keys in a fixed order, e.g.
// {"mode":{"mode":"daily_goal","minutes":20}}.
std::string rules_to_text(const Rules& rules);

// Reads leniently: keys in any order, unknown keys ignored, white space allowed; a key
// given twice, a missing field or a number outside 0..4294967295 is an error.
Result<Rules, json::JsonError> rules_from_text(std::string_view text);

// Today's fare.
struct FareStatus {
    std::optional<std::int64_t> pass_until;     // an emergency pass is active until this second (exclusive)
    std::uint64_t read_today = 0;               // seconds of reading today
    std::uint64_t goal_left = 0;                // seconds still due; 0 under the minute bank
    std::uint64_t bank = 0;                     // whole fun seconds; 0 under the daily goal
    std::optional<std::uint16_t> closed_until;  // closed hours hold until this minute from midnight
    bool locked = false;                        // no pass, and closed hours hold or the fare is due

    bool operator==(const FareStatus&) const = default;
};

namespace rules {

// Today's fare from the whole ledger. Pure; sessions and spends in any order.
FareStatus evaluate(const Rules& rules, const std::vector<Session>& sessions, const std::vector<Spend>& spends,
                    const std::vector<std::int64_t>& pass_starts, const std::vector<Window>& closed,
                    const Today& today, std::int64_t now);
// The same from the sessions' readings alone, which is all the fare looks at.
FareStatus evaluate(const Rules& rules, const std::vector<Reading>& sessions, const std::vector<Spend>& spends,
                    const std::vector<std::int64_t>& pass_starts, const std::vector<Window>& closed,
                    const Today& today, std::int64_t now);

}  // namespace rules

}  // namespace tollwick
