// The lock window, shown when the meter has stopped a waiting app while the fare is
// due: which app waits, why, what pays the fare, today's fare card, and the ways out.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/rules.h"
#include "desktop/app/app_lists.h"
#include "desktop/views/widgets.h"

namespace tollwick {
class App;
struct Action;
}  // namespace tollwick

namespace tollwick::views {

// Draws the screen in the current ImGui window; clicked items append actions.
void lock_screen(App& app, std::vector<Action>& actions);

// The fare card's lower section: status, minutes to go or the rate, and devices.
void fare_card_grid(const Rules& rules, bool locked, std::uint64_t goal_left, std::uint32_t devices_today);
std::vector<theme::StatTile> fare_tiles(const Rules& rules, bool locked, std::uint64_t goal_left,
                                        std::uint32_t devices_today);

// Why the app waits and what opens it. `name` is the stopped app's, `reading` the
// reading list, `device_word` what this device is called ("computer").
std::string lock_message(const FareStatus& status, const Rules& rules, std::string_view name,
                         std::span<const AppRef> reading, std::string_view device_word);

// The reading app's button, "Open {}", with the name cut short with "…" when the button
// would not fit the column; the cut is found in a number of measurements that grows
// with the logarithm of the name's length.
std::string open_text(std::string_view name);

// The time closed hours end, as "1:00 AM", from minutes after today's midnight (1440
// and more fall on tomorrow).
std::string closed_time(std::uint32_t closed_until);

// "1 : 3", "1 : 1" or "3 : 1" for the fun seconds earned per minute read.
std::string rate_label(std::uint32_t scroll_secs_per_read_minute);

// Whole minutes of reading still due, rounded up.
std::uint64_t minutes_due(std::uint64_t goal_left);

}  // namespace tollwick::views
