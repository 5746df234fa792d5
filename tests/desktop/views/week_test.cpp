/*
 * Tests the week view from its formatting helpers up to the drawn screen. It covers duration, day
 * and device texts, the labels shown for each kind of source key, the fare tiles chosen by the
 * rules' mode, and the season grid's layout for a given width. WeekRig draws week_screen inside a
 * 380-point-wide, 1200-tall ScreenRig with 18 points of padding. Each test fills in the App the
 * rig holds, calls frame() and reads what was painted through gui, so a change to the App shows
 * only after the next frame().
 */
#include "desktop/views/week.h"

#include <gtest/gtest.h>

#include "screen_rig.h"

namespace tollwick::views {
namespace {

using testing::ScreenRig;
using Strings = std::vector<std::string>;

// The screen's width in points and the padding the rig leaves around it.
constexpr float width = 380;
constexpr float padding = 18;

struct WeekRig : ScreenRig {
    // The unary plus turns the captureless lambda into the plain function pointer ScreenRig takes;
    // the actions vector goes unused because week_screen takes only the app.
    WeekRig() : ScreenRig(+[](App& a, std::vector<Action>&) { week_screen(a); }, ImVec2(width, 1200), padding) {}
};

Strings tile_texts(const std::vector<theme::StatTile>& tiles) {
    Strings out;
    // Each tile as "caption: value", so a whole row of tiles compares as one list.
    for (const theme::StatTile& t : tiles) out.push_back(t.caption + ": " + t.value);
    return out;
}

// Days of a season whose last entry is today.
std::vector<std::uint8_t> season_days(std::size_t count, std::initializer_list<std::pair<std::size_t, std::uint8_t>> set) {
    // Every day starts as Season::none and only the listed indices are set; each index must be
    // below count.
    std::vector<std::uint8_t> days(count, Season::none);
    for (auto [i, state] : set) days[i] = state;
    return days;
}

TEST(WeekTexts, DurationsDaysAndDevices) {
    const struct {
        std::uint64_t seconds;
        const char* text;
    } durations[] = {
        {0, "0 min"},          {59, "0 min"},           {60, "1 min"},
        {3599, "59 min"},      {3600, "1h 00m"},        {3900, "1h 05m"},
        {7500, "2h 05m"},      {7199, "1h 59m"},        {36000 + 59 * 60, "10h 59m"},
        {18446744073709551615u, "5124095576030431h 00m"},
    };
    // Seconds are floored to whole minutes: 59 gives 0 min and 7199 gives 1h 59m. From an hour on,
    // minutes take two digits: 3900 s is 1 h and 300 s, so 1h 05m. The largest uint64 still
    // formats, as 5124095576030431 hours.
    for (const auto& d : durations) EXPECT_EQ(duration_text(d.seconds), d.text) << d.seconds;
    EXPECT_EQ(days_text(0), "0 days");
    EXPECT_EQ(days_text(1), "1 day");
    EXPECT_EQ(days_text(2), "2 days");
    // Zero devices gives a sentence of its own, not "on 0 devices".
    EXPECT_EQ(devices_text(0), "Nothing read yet this week");
    EXPECT_EQ(devices_text(1), "on 1 device");
    EXPECT_EQ(devices_text(3), "on 3 devices");
}

TEST(KeyLabel, NamesEachKindOfSource) {
    // Two name lists; org.both is in both, and the first list's name wins.
    const Config config{{{"org.reader", "Reader"}, {"org.both", "Reading name"}},
                        {{"com.discord", "Discord"}, {"org.both", "Waiting name"}}};
    const std::optional<std::string> stored = "Stored";
    const struct {
        const char* key;
        std::optional<std::string> label;
        const char* text;
    } cases[] = {
        {"app:ios-reading-apps", stored, "Reading apps on iPhone"},
        {"site:www.example.com", stored, "www.example.com"},
        {"page:https://www.example.com/a/b?q=1#x", std::nullopt, "example.com"},
        {"page:http://www.www.news.example:8080?x", std::nullopt, "news.example:8080"},
        {"page:https://a.example#frag", std::nullopt, "a.example"},
        {"page:example.org/path", std::nullopt, "example.org"},
        {"page:https://inner://host/x", std::nullopt, "inner"},
        {"page:https:///path", std::nullopt, ""},
        {"page:", std::nullopt, ""},
        {"app:org.reader", stored, "Reader"},
        {"app:org.both", std::nullopt, "Reading name"},
        {"app:com.discord", std::nullopt, "Discord"},
        {"app:org.elsewhere", stored, "Stored"},
        {"app:org.elsewhere", std::nullopt, "Org.elsewhere"},
        {"app:ünread", std::nullopt, "Ünread"},
        {"org.reader", std::nullopt, "Reader"},
        {"", std::nullopt, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(key_label(c.key, c.label, config), c.text) << c.key;
}

TEST(FareTiles, ByTheRulesInForce) {
    Week week;
    week.days_count = 2;
    week.earned = 65 * 60;
    week.spent = 20 * 60;
    week.bank_now = 45 * 60;
    // A daily goal shows the days paid out of the third argument, then the goal; a bank shows
    // earned, ridden and what is left.
    EXPECT_EQ(tile_texts(week_fare_tiles(Rules{Mode::DailyGoal{20}}, week, 3)),
              (Strings{"Days paid: 2 of 3", "Daily goal: 20 min"}));
    EXPECT_EQ(tile_texts(week_fare_tiles(Rules{Mode::Bank{45, false}}, week, 7)),
              (Strings{"Earned at 1 : 1: 1h 05m", "Ridden: 20 min", "Left today: 45 min"}));
    // With the bank's flag set, the last tile reads Carried over in place of Left today, and the
    // ratio in the first caption follows the mode's fields.
    EXPECT_EQ(tile_texts(week_fare_tiles(Rules{Mode::Bank{20, true}}, week, 1)),
              (Strings{"Earned at 1 : 3: 1h 05m", "Ridden: 20 min", "Carried over: 45 min"}));
}

TEST(SeasonGrid, ShapeAndCellSize) {
    // A season runs from a Monday 25 weeks back to today, a Wednesday: 178 days.
    constexpr std::size_t n = 25 * 7 + 3;
    const struct {
        const char* what;
        std::vector<std::uint8_t> days;
        float width;
        SeasonGrid grid;
    } cases[] = {
        {"first reading today", season_days(n, {{n - 1, Season::paid}}), 312, {175, 1, 7, 1, 6, 22}},
        {"narrow", season_days(n, {{n - 1, Season::paid}}), 100, {175, 1, 7, 1, 6, (100 - 36) / 7.0f}},
        {"no reading at all", season_days(n, {}), 312, {175, 1, 7, 1, 6, 22}},
        {"no days", {}, 312, {0, 1, 7, 1, 6, 22}},
        {"reading four weeks back", season_days(n, {{n - 1 - 28, Season::short_of_goal}}), 312, {147, 5, 5, 7, 3, 14}},
        {"reading three weeks back", season_days(n, {{n - 1 - 21, Season::paid}}), 312, {154, 4, 7, 4, 6, 22}},
        {"reading ten weeks back", season_days(n, {{n - 1 - 70, Season::paid}}), 312,
         {105, 11, 11, 7, 3, 14}},
        {"reading on the first day", season_days(n, {{0, Season::paid}}), 312, {0, 26, 26, 7, 3, (312 - 75) / 26.0f}},
        {"a season ending on a Sunday", season_days(14, {{3, Season::paid}}), 312, {0, 2, 7, 2, 6, 22}},
        {"too narrow for any cell", season_days(n, {{0, Season::paid}}), 10, {0, 26, 26, 7, 3, 0}},
    };
    for (const auto& c : cases) {
        const SeasonGrid g = season_grid(c.days, c.width);
        EXPECT_EQ(g.first, c.grid.first) << c.what;
        EXPECT_EQ(g.weeks, c.grid.weeks) << c.what;
        EXPECT_EQ(g.columns, c.grid.columns) << c.what;
        EXPECT_EQ(g.rows, c.grid.rows) << c.what;
        EXPECT_FLOAT_EQ(g.spacing, c.grid.spacing) << c.what;
        EXPECT_FLOAT_EQ(g.cell, c.grid.cell) << c.what;
    }
}

TEST(WeekScreen, OnlyTheHeadingUntilTheWeekIsThere) {
    WeekRig w;
    w.frame();
    EXPECT_TRUE(w.gui.shows("This week"));
    // Until app.week is set only the heading is painted, one text in all.
    EXPECT_EQ(w.gui.texts().size(), 1u);
}

TEST(WeekScreen, FaresSeasonAndTopLines) {
    WeekRig w;
    App& app = w.app();
    app.rules = Rules{Mode::DailyGoal{20}};
    app.config = Config{{{"org.reader", "Reader"}}, {}};
    Week week;
    week.read_total = 2 * 3600 + 5 * 60;
    week.devices = 2;
    week.days_count = 1;
    for (int i = 0; i < 7; ++i)
        week.sources.push_back({"site:s" + std::to_string(i) + ".example", std::nullopt,
                                static_cast<std::uint64_t>(7 - i) * 600, 1, 1});
    // The largest source is an app whose configured name must replace the stored "Old name".
    week.sources[0] = {"app:org.reader", "Old name", 3 * 3600, 3, 2};
    app.week = week;
    w.frame();
    EXPECT_TRUE(w.gui.shows(testing::caps("FARES COLLECTED")));
    // s4.example is fifth, with 3·600 = 1800 s, shown as 30 min and 1 day.
    for (const char* text : {"2h 05m", "read", "on 2 devices", "Days paid", "Daily goal", "20 min",
                             "Top lines", "Reader", "3 days · 2 devices", "3h 00m", "s4.example", "1 day", "30 min"})
        EXPECT_TRUE(w.gui.shows(text)) << text;
    // Only the five largest sources; no season card without a season.
    EXPECT_FALSE(w.gui.shows("s5.example"));
    // No season card is drawn while app.season is unset.
    EXPECT_FALSE(w.gui.shows(testing::caps("SEASON CARD")));

    // A young season: its first reading day is today.
    app.season = Season{season_days(3, {{2, Season::paid}}), 1, 1, 1};
    // A three-day season whose only reading is today counts one day paid out of one.
    w.frame();
    EXPECT_TRUE(w.gui.shows(testing::caps("SEASON CARD")));
    for (const char* text : {"1", "of 1 day paid", "Streak", "Best"}) EXPECT_TRUE(w.gui.shows(text)) << text;
    // Top lines still come after the season card.
    EXPECT_GT(w.gui.find("Top lines")->min.y, w.gui.find("Streak")->min.y);

    // The first reading on day 107 of 178 makes the season 178 − 107 = 71 days long so far, shown
    // as "of 71 days paid"; the day after it is short of the goal.
    app.season = Season{season_days(178, {{107, Season::paid}, {108, Season::short_of_goal}}), 1, 0, 1};
    w.frame();
    EXPECT_TRUE(w.gui.shows("of 71 days paid"));
    EXPECT_TRUE(w.gui.shows("0 days"));

    app.season = Season{season_days(178, {}), 0, 0, 0};
    w.frame();
    EXPECT_TRUE(w.gui.shows("days paid"));
    // With no day read, the card explains when the season starts in place of a count.
    EXPECT_TRUE(w.gui.shows("Your season starts the first day you read."));

    // With no sources and no devices, the top lines and the device count give way to their empty
    // texts, which must still fit inside.
    app.week->sources.clear();
    app.week->devices = 0;
    w.frame();
    EXPECT_TRUE(w.gui.shows("Nothing has counted yet this week."));
    EXPECT_TRUE(w.gui.shows("Nothing read yet this week"));
    EXPECT_TRUE(w.all_inside());
}

TEST(WeekScreen, MinuteBankTilesAndLongLabelsStayInside) {
    WeekRig w;
    App& app = w.app();
    app.rules = Rules{Mode::Bank{180, true}};
    Week week;
    week.earned = 3600;
    // A host of 300 characters forces the top line's label to be cut.
    week.sources = {{"page:https://www." + std::string(300, 'a') + ".example/", std::nullopt, 60, 1, 1}};
    app.week = week;
    w.frame();
    EXPECT_TRUE(w.gui.shows("Earned at 3 : 1"));
    EXPECT_TRUE(w.gui.shows("Carried over"));
    // The label is cut with an ellipsis so it stays within the 380-point screen.
    EXPECT_TRUE(w.gui.find_prefix("aaaa")->text.ends_with("…"));
    EXPECT_TRUE(w.all_inside());
    // A further frame returns an empty list.
    EXPECT_EQ(w.frame(), Strings{});
}

}  // namespace
}  // namespace tollwick::views
