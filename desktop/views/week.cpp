/*
 * Computes the week screen's texts and lays the screen out with ImGui. week_scroll_body wraps
 * week_screen in an 18-point padded frame. week_screen draws the title and stops there while the
 * App has no week. Otherwise it draws a fares card whose lower section holds the fare tiles, a
 * season card with streak tiles when a season exists, and the top sources as card rows. Each
 * two-part card passes through week_card, card_frame and ticket_sections, which put the body above
 * a perforation and the lower section below it. season_grid decides which days the grid shows and
 * in what shape, and day_grid paints it.
 */
#include "desktop/views/week.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>

#include <imgui.h>

#include "desktop/app/app.h"
#include "desktop/app/local_clock.h"
#include "desktop/text/shaping.h"
#include "desktop/views/controls.h"
#include "desktop/views/helpers.h"
#include "desktop/views/lock.h"

namespace tollwick::views {

using namespace theme;

namespace {

// Shared by both cards' big figures, so the fares and season numbers match in size.
constexpr float figure_size = 34;
constexpr Colour short_day = rgb(0xA996FF);

// Linear search by bundle_id; the first match wins, null if there is none.
const AppRef* listed(const std::vector<AppRef>& list, std::string_view id) {
    for (const AppRef& a : list)
        if (a.bundle_id == id) return &a;
    return nullptr;
}

// Both cards: the body and the lower section in the ticket card's sections.
void week_card(const Section& body, const Section& lower) {
    // card_frame hands the backdrop and the lower section to this lambda, which passes them to
    // ticket_sections. The body runs with 2-point vertical item spacing.
    card_frame(
        SCREEN_BACKDROP,
        [&](Colour backdrop, const Section& below) {
            ticket_sections(
                backdrop,
                [&] {
                    SpacingY spacing(2);
                    body();
                },
                below);
        },
        lower);
}

// The Dummy reserves the whole grid so the layout moves on even when the grid is clipped. Painting
// follows only when it is visible. Width is columns * (h + t) - t; with 7 columns, cell 22 and
// spacing 6 that is 190 points.
void day_grid(std::span<const std::uint8_t> days) {
    const SeasonGrid grid = season_grid(days, ImGui::GetContentRegionAvail().x);
    const float h = grid.cell;
    const float t = grid.spacing;
    const ImVec2 size(static_cast<float>(grid.columns) * (h + t) - t, static_cast<float>(grid.rows) * (h + t) - t);
    ImGui::Dummy(ImVec2(std::max(0.0f, size.x), std::max(0.0f, size.y)));
    if (!ImGui::IsItemVisible()) return;
    const ImVec2 origin = ImGui::GetItemRectMin();
    ImDrawList* p = ImGui::GetWindowDrawList();
    // Matches season_grid's switch at 5 weeks: k walks the days in order, so under 5 weeks each
    // row is a week, and otherwise each column is. Example: k = 9 is column 2, row 1 by rows, and
    // column 1, row 2 by columns.
    const bool by_rows = grid.weeks < 5;
    for (std::size_t k = 0; k < grid.weeks * 7; ++k) {
        const std::size_t column = by_rows ? k % 7 : k / 7;
        const std::size_t row = by_rows ? k / 7 : k % 7;
        const ImVec2 centre(origin.x + static_cast<float>(column) * (h + t) + h / 2,
                            origin.y + static_cast<float>(row) * (h + t) + h / 2);
        const std::size_t day = grid.first + k;
        // Cells past the end of days fill out the last week and get the faint TRACK outline
        // instead of a punch outline.
        if (day >= days.size()) {
            p->AddCircle(centre, std::max(0.0f, h / 2 - 0.6f), im(TRACK), 0, 1.2f);
        } else if (days[day] == Season::paid) {
            p->AddCircleFilled(centre, h / 2, im(ACCENT));
        } else if (days[day] == Season::short_of_goal) {
            p->AddCircleFilled(centre, h / 2, im(short_day));
        } else {
            p->AddCircle(centre, std::max(0.0f, h / 2 - 0.6f), im(PUNCH_OUTLINE), 0, 1.2f);
        }
    }
}

}  // namespace

// Seconds below a minute are dropped, e.g. 125 s gives "2 min" and 3900 s gives "1h 05m".
std::string duration_text(std::uint64_t seconds) {
    if (seconds < 3600) return std::to_string(seconds / 60) + " min";
    char text[48];
    std::snprintf(text, sizeof text, "%" PRIu64 "h %02" PRIu64 "m", seconds / 3600, seconds % 3600 / 60);
    return text;
}

std::string days_text(std::uint64_t n) { return n == 1 ? "1 day" : std::to_string(n) + " days"; }

// Checks run in order: one fixed key, then site keys, then page keys, then app keys. App keys are
// looked up in counts before waits, then fall back to the stored label, and only then to the
// capitalised id.
std::string key_label(std::string_view key, const std::optional<std::string>& label, const Config& config) {
    if (key == "app:ios-reading-apps") return "Reading apps on iPhone";
    if (key.starts_with("site:")) return std::string(key.substr(5));
    if (key.starts_with("page:")) {
        std::string_view rest = key.substr(5);
        if (const auto scheme = rest.find("://"); scheme != std::string_view::npos) {
            rest.remove_prefix(scheme + 3);
            rest = rest.substr(0, rest.find("://"));
        }
        rest = rest.substr(0, rest.find_first_of("/?#"));
        while (rest.starts_with("www.")) rest.remove_prefix(4);
        return std::string(rest);
    }
    if (key.starts_with("app:")) key.remove_prefix(4);
    if (const AppRef* a = listed(config.counts, key)) return a->name;
    if (const AppRef* a = listed(config.waits, key)) return a->name;
    if (label) return *label;
    return capitalize(key);
}

std::string devices_text(std::uint32_t devices) {
    // Zero devices gives a whole sentence instead of a count.
    if (devices == 0) return "Nothing read yet this week";
    if (devices == 1) return "on 1 device";
    return "on " + std::to_string(devices) + " devices";
}

// A bank mode gives three tiles: earned, ridden and the current bank. Any other mode gives two
// tiles, days paid out of today's weekday and the goal. For example, days_count 2 on weekday 3
// reads "2 of 3". That branch dereferences daily_goal() without a check, so such a mode must have
// one.
std::vector<StatTile> week_fare_tiles(const Rules& rules, const Week& week, int weekday) {
    if (const Mode::Bank* bank = rules.mode.bank()) {
        return {{duration_text(week.earned), "Earned at " + rate_label(bank->scroll_secs_per_read_minute), {}},
                {duration_text(week.spent), "Ridden", {}},
                {duration_text(week.bank_now), bank->rollover ? "Carried over" : "Left today", {}}};
    }
    return {{std::to_string(week.days_count) + " of " + std::to_string(weekday), "Days paid", {}},
            {std::to_string(rules.mode.daily_goal()->minutes) + " min", "Daily goal", {}}};
}

std::optional<std::size_t> first_reading_day(std::span<const std::uint8_t> days) {
    const auto it = std::find_if(days.begin(), days.end(), [](std::uint8_t d) { return d != Season::none; });
    if (it == days.end()) return std::nullopt;
    return static_cast<std::size_t>(it - days.begin());
}

// Index 0 of days is taken as a Monday, since rounding an index down to a multiple of 7 gives the
// week's Monday. Example: 20 days, first reading on day 9: first = 7, weeks = (13 + 6) / 7 = 2.
// Empty days give first 0 and one week.
SeasonGrid season_grid(std::span<const std::uint8_t> days, float width) {
    SeasonGrid grid;
    const std::size_t n = days.size();
    // The Monday of the week of the first reading day, else of today's week.
    const std::optional<std::size_t> first = first_reading_day(days);
    const std::size_t anchor = first ? *first : (n == 0 ? 0 : n - 1);
    grid.first = std::min(anchor - anchor % 7, n);
    grid.weeks = std::max<std::size_t>(1, (n - grid.first + 6) / 7);
    // Under 5 weeks there are 7 columns with six 6-point gaps, at most 22 points each. From 5
    // weeks there is one column per week with 3-point gaps, at most 14 points each. Example: 26
    // weeks at width 400 gives (400 - 75) / 26 = 12.5.
    if (grid.weeks < 5) {
        grid.columns = 7;
        grid.rows = grid.weeks;
        grid.spacing = 6;
        grid.cell = std::min((width - 6 * grid.spacing) / 7, 22.0f);
    } else {
        grid.columns = grid.weeks;
        grid.rows = 7;
        grid.spacing = 3;
        const float w = static_cast<float>(grid.weeks);
        grid.cell = std::min((width - (w - 1) * grid.spacing) / w, 14.0f);
    }
    // A width too narrow for the gaps would give a negative cell.
    grid.cell = std::max(0.0f, grid.cell);
    return grid;
}

void fares_card(const Week& week) {
    caps_label("FARES COLLECTED", ACCENT);
    big_figure(duration_text(week.read_total), "read", figure_size);
    label(text::regular_text(devices_text(week.devices), CAPTION, 11.5f), true);
}

// The tiles are followed by an 8-point gap and the barcode strip closing the lower section.
void fare_ledger_tiles(const Rules& rules, const Week& week, int weekday) {
    const std::vector<StatTile> tiles = week_fare_tiles(rules, week, weekday);
    stat_tiles(tiles);
    space(8);
    barcode();
}

// Counts days from the first reading day, not from the start of the season. Example: 30 days with
// first reading on day 9 reads "of 21 days paid". Without any reading it shows 0 and a hint.
void season_card(const Season& season) {
    caps_label("SEASON CARD", ACCENT);
    if (const auto first = first_reading_day(season.days)) {
        big_figure(std::to_string(season.days_paid), "of " + days_text(season.days.size() - *first) + " paid",
                   figure_size);
    } else {
        big_figure("0", "days paid", figure_size);
        label(text::regular_text("Your season starts the first day you read.", CAPTION, 11.5f), true);
    }
    space(8);
    day_grid(season.days);
}

void streak_tiles(const Season& season) {
    const StatTile tiles[] = {{days_text(season.streak), "Streak", {}}, {days_text(season.best), "Best", {}}};
    stat_tiles(tiles);
}

// Measures the duration figure first and gives the rest of the width, less one item gap, to the
// title and detail column. Both lines are truncated with fit_width to that width. The column and
// the figure are each centred vertically within the taller of the two, and the outer group makes
// the row one item.
void source_row(std::string_view label_text, std::string_view detail, std::string_view duration) {
    const ImVec2 row = ImGui::GetCursorScreenPos();
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    const float right = row.x + std::max(0.0f, ImGui::GetContentRegionAvail().x);
    const text::RichText figure = text::bold_text(duration, INK, 14);
    const ImVec2 figure_dim = text::text_size(figure);
    const float column = std::max(0.0f, right - row.x - figure_dim.x - gap);
    text::RichText title = text::bold_text(label_text, INK, 13);
    title.text = fit_width(title, column);
    text::RichText line = text::regular_text(detail, MUTED, 11);
    line.text = fit_width(line, column);
    const float column_height = text::text_size(title).y + 1 + text::text_size(line).y;
    const float height = std::max(column_height, figure_dim.y);

    ImGui::BeginGroup();
    ImGui::SetCursorScreenPos(ImVec2(row.x, row.y + (height - column_height) * 0.5f));
    {
        SpacingY spacing(1);
        ImGui::BeginGroup();
        label(title);
        label(line);
        ImGui::EndGroup();
    }
    // The figure is right-aligned against the content region's right edge.
    ImGui::SetCursorScreenPos(ImVec2(right - figure_dim.x, row.y + (height - figure_dim.y) * 0.5f));
    label(figure);
    ImGui::EndGroup();
}

// Each closure owns copies of its texts because the rows run later, when card draws them. The
// detail names the device count only from two devices.
std::vector<Section> source_rows(const Week& week, const Config& config, std::size_t count) {
    std::vector<Section> rows;
    for (std::size_t i = 0; i < std::min(count, week.sources.size()); ++i) {
        const SourceTotal& s = week.sources[i];
        std::string detail = days_text(s.days);
        if (s.devices >= 2) detail += " · " + std::to_string(s.devices) + " devices";
        std::string title = text::drawn_name(key_label(s.source, s.label, config));
        rows.emplace_back([title = std::move(title), detail = std::move(detail), duration = duration_text(s.total)] {
            source_row(title, detail, duration);
        });
    }
    return rows;
}

// The item gap is zero, so each space() call alone sets the distance between parts.
void week_screen(App& app) {
    SpacingY no_gap(0);
    label(text::bold_text("This week", INK, 22));
    space(10);
    if (!app.week) return;
    const Week& week = *app.week;
    // Adds one to match week_fare_tiles' Monday-1 weekday. The section lambdas capture by
    // reference and run inside week_card, while week and season are still in scope.
    const int weekday = local_time(static_cast<std::int64_t>(std::time(nullptr))).weekday + 1;
    week_card([&] { fares_card(week); }, [&] { fare_ledger_tiles(app.rules, week, weekday); });
    if (app.season) {
        space(12);
        const Season& season = *app.season;
        week_card([&] { season_card(season); }, [&] { streak_tiles(season); });
    }
    section_label("Top lines", MUTED);
    if (week.sources.empty()) {
        note_text("Nothing has counted yet this week.");
    } else {
        card(source_rows(week, app.config, 5));
    }
}

// Margins of 18 points on every side and no fill or stroke; the trailing 14-point Dummy leaves
// room below the last card when scrolled to the end.
void week_scroll_body(App& app) {
    SpacingY no_gap(0);
    frame({std::nullopt, std::nullopt, 0, {18, 18, 18, 18}}, [&] { week_screen(app); });
    ImGui::Dummy(ImVec2(0, 14));
}

}  // namespace tollwick::views
