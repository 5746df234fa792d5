// Closed hours: weekly windows of local time during which waiting apps stay locked.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/today.h"

namespace tollwick {

struct Window {
    std::uint8_t days = 0;     // bit n = weekday n (0 = Monday) on which the window begins
    std::uint16_t start = 0;   // minute of the local day, 0 to 1439
    std::uint16_t end = 0;     // exclusive, 1 to 1440; below `start` runs over midnight

    bool operator==(const Window&) const = default;
};

// Reads the stored closed-hours text, e.g. [{"days":31,"start":1320,"end":360}]. Windows
// that are invalid for evaluation are kept; `closed_until` skips them.
Result<std::vector<Window>, json::JsonError> windows_from_text(std::string_view text);

namespace schedule {

// The minute, counted from today's local midnight (may exceed 1440), at which the
// windows covering now end; none when none covers the current minute.
std::optional<std::uint16_t> closed_until(const std::vector<Window>& windows, const Today& today);

}  // namespace schedule
}  // namespace tollwick
