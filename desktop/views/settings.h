// The settings screen: whose fares these are, the fare rules, the two app lists and the
// login item. It pushes actions, and writes only the add-app menu's state, `App.error`
// and the login item's file itself.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/rules.h"
#include "desktop/views/screens.h"

namespace tollwick {
class App;
struct Action;
struct WorkerShared;
}  // namespace tollwick

namespace tollwick::views {

void account_card(const WorkerShared& shared, std::string_view device_word, std::vector<Action>& actions);
// The daily goal's "−" and "+" around the stored minutes; the new goal when one was clicked.
std::optional<std::uint32_t> goal_stepper(std::uint32_t minutes);
bool stepper_button(std::string_view glyph);
// A card row with the label on the left and a switch on the right; whether the switch
// was clicked. The switch changes nothing itself.
bool switch_row(std::string_view label, bool on);

// The goals the stepper's buttons give: 5 less but at least 5, 5 more but at most 180.
std::uint32_t goal_down(std::uint32_t minutes);
std::uint32_t goal_up(std::uint32_t minutes);

// The exchange rate's options, in order, and the fun seconds per reading minute of each.
inline constexpr std::array<std::string_view, 3> rate_options = {"1 : 3", "1 : 1", "3 : 1"};
inline constexpr std::array<std::uint32_t, 3> rate_values = {20, 60, 180};
// The option a stored rate shows as.
std::size_t rate_option(std::uint32_t scroll_secs_per_read_minute);
// The sentence under the exchange rate for an option.
std::string_view rate_sentence(std::size_t option);

}  // namespace tollwick::views
