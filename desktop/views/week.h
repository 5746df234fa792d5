// The week screen: this week's fares, the season card with a dot for every day since
// the first day of reading, the streaks, and the week's top reading sources. It only
// reads the App.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/rules.h"
#include "core/stats.h"
#include "desktop/app/app_lists.h"
#include "desktop/views/screens.h"
#include "desktop/views/widgets.h"

namespace tollwick {
class App;
}  // namespace tollwick

namespace tollwick::views {

// "59 min" under an hour, else "1h 05m".
std::string duration_text(std::uint64_t seconds);
// "1 day", else "{} days".
std::string days_text(std::uint64_t n);
// A source's display label: pages by host, sites as they are, apps by their listed
// name, else the stored label, else the id with a capital first letter.
std::string key_label(std::string_view key, const std::optional<std::string>& label, const Config& config);

// "Nothing read yet this week", "on 1 device" or "on {} devices".
std::string devices_text(std::uint32_t devices);

// The fares card's tiles; `weekday` is today's, Monday 1 to Sunday 7.
std::vector<theme::StatTile> week_fare_tiles(const Rules& rules, const Week& week, int weekday);

// The season card's day grid: which days it shows and how it lays them out.
struct SeasonGrid {
    std::size_t first = 0;  // index of the first day shown, a Monday
    std::size_t weeks = 1;
    std::size_t columns = 7;
    std::size_t rows = 1;
    float spacing = 6;
    float cell = 0;

    bool operator==(const SeasonGrid&) const = default;
};

// The first day with any reading, if there is one.
std::optional<std::size_t> first_reading_day(std::span<const std::uint8_t> days);
// Under 5 weeks one row a week, Monday on the left; from 5 weeks one column a week,
// Monday at the top, so 26 weeks still fit.
SeasonGrid season_grid(std::span<const std::uint8_t> days, float width);

void fares_card(const Week& week);
void fare_ledger_tiles(const Rules& rules, const Week& week, int weekday);
void season_card(const Season& season);
void streak_tiles(const Season& season);
void source_row(std::string_view label, std::string_view detail, std::string_view duration);
// One row each for the first `count` sources.
std::vector<theme::Section> source_rows(const Week& week, const Config& config, std::size_t count);

}  // namespace tollwick::views
