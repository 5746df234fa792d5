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

namespace tollwick {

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

}  // namespace tollwick
