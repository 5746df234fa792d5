/*
 * Tests the view helpers that turn app state into words and widgets: joining app names into a
 * sentence, capitalizing and upper-casing UTF-8, and reading a sync age. It also covers a status
 * row's wrapping, a menu item's hover colours, and the ticket header's punch count. Sentence
 * results are mostly compared after without_isolates strips the direction isolates that name_list
 * puts around each name; one check keeps them. The widget tests draw through testing::Gui and
 * inspect its painted texts, item rectangle and draw-list vertex colours.
 */
#include "desktop/views/helpers.h"

#include <gtest/gtest.h>

#include "desktop/text/shaping.h"
#include "gui.h"

namespace tollwick::views {
namespace {

std::vector<AppRef> apps(std::initializer_list<const char*> names) {
    std::vector<AppRef> out;
    // Every id is "id." plus the name; only the names reach the sentences.
    for (const char* n : names) out.push_back({std::string("id.") + n, n});
    return out;
}

TEST(NameList, JoinsWithTheConjunctionBeforeTheLastName) {
    using text::without_isolates;
    // An empty list reads as a phrase of its own, with no conjunction.
    EXPECT_EQ(name_list({}, "and"), "nothing yet");
    EXPECT_EQ(without_isolates(name_list(apps({"Kindle"}), "or")), "Kindle");
    EXPECT_EQ(without_isolates(name_list(apps({"Kindle", "Books"}), "or")), "Kindle or Books");
    EXPECT_EQ(without_isolates(name_list(apps({"Discord", "Steam", "YouTube"}), "and")), "Discord, Steam and YouTube");
    // Empty names still get the conjunction with its spaces on both sides.
    EXPECT_EQ(without_isolates(name_list(apps({"", ""}), "and")), " and ");
    // Each name on its own, to go into a sentence.
    EXPECT_EQ(name_list(apps({"Kindle", "Books"}), "or"), text::isolate("Kindle") + " or " + text::isolate("Books"));
}

TEST(Capitalize, UpperCasesOnlyTheFirstCharacter) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"über", "Über"},
        {"ü", "Ü"},
        {"kindle books", "Kindle books"},
        {"1password", "1password"},
        {"\xC2\xAA", "\xC2\xAA"},                   // ª, below U+00B5, stays
        {"\xC2\xB5m", "\xCE\x9Cm"},                 // µ becomes Greek capital mu
        {"\xC3\x9F" "ad", "SSad"},                  // ß becomes two letters
        {"\xCE\x90x", "\xCE\x99\xCC\x88\xCC\x81x"},  // ΐ becomes three characters
        {"жук", "Жук"},
        {"日本", "日本"},
        {"\xFFz", "\xFFz"},  // an invalid byte is kept as it is
        {"\xF0\x90\x90\xA8x", "\xF0\x90\x90\x80x"},  // Deseret, beyond 16 bits
    };
    // capitalize changes only the first character, and may turn it into several, as the ß and ΐ
    // cases show; everything after it is kept byte for byte.
    for (const auto& c : cases) EXPECT_EQ(capitalize(c.in), c.out) << c.in;
    // upper maps the whole string: ß becomes SS and the ligature becomes two letters.
    EXPECT_EQ(text::upper("straße ﬁx"), "STRASSE FIX");
    EXPECT_EQ(text::upper("discord"), "DISCORD");
    // Unlike capitalize, upper does not keep an invalid byte as it is.
    EXPECT_EQ(text::upper("a\xFF"), "A\xEF\xBF\xBD");
}

TEST(SyncAge, ReadsInWholeMinutesUpToAnHour) {
    const std::int64_t t = 1'780'000'000;
    const struct {
        std::int64_t age;
        const char* text;
    } cases[] = {
        {-500, "synced just now"},         {0, "synced just now"},
        {59, "synced just now"},           {60, "synced a minute ago"},
        {119, "synced a minute ago"},      {120, "synced 2 min ago"},
        {3599, "synced 59 min ago"},       {3600, "synced over an hour ago"},
        {86400 * 400, "synced over an hour ago"},
    };
    // The age is now minus then. Under 60 seconds reads "just now", 60 to 119 "a minute", 120 to
    // 3599 whole minutes rounded down (3599 gives 59), and 3600 or more "over an hour". A negative
    // age, meaning a future sync time, reads "just now".
    for (const auto& c : cases) EXPECT_EQ(sync_age(t - c.age, t), c.text) << c.age;
    // No sync time at all means a sync is still under way.
    EXPECT_EQ(sync_age(std::nullopt, t), "syncing…");
    // At the extremes the difference does not fit in 64 bits, yet the result still lands on the
    // matching end of the scale.
    EXPECT_EQ(sync_age(INT64_MIN, INT64_MAX), "synced over an hour ago");
    EXPECT_EQ(sync_age(INT64_MAX, INT64_MIN), "synced just now");
}

TEST(StatusRow, LongDetailsWrapInsideTheWindow) {
    testing::Gui gui(ImVec2(300, 400));
    const std::string detail = " · " + std::string(300, 'x') + " and more words to wrap at the edge";
    float bottom = 0;
    gui.frame([&] {
        status_row(theme::SUCCESS, std::nullopt, "Counting", theme::INK, detail);
        bottom = ImGui::GetItemRectMax().y;
    });
    const testing::PaintedText* t = gui.find("Counting" + detail);
    ASSERT_NE(t, nullptr);
    // The text starts at least 26 points past the window padding of 10.
    EXPECT_GE(t->min.x, 10 + 26);
    // The right edge stays within the 300-point window less its 10-point padding, with half a
    // point of slack.
    EXPECT_LE(t->max.x, 290.5f);
    // The item's bottom, less the top padding, exceeds four lines of 12 points, so the detail
    // wrapped.
    EXPECT_GT(bottom - 10, 4 * 12);  // several lines
}

TEST(MenuItem, IsWhiteOnAccentOnlyWhileHovered) {
    testing::Gui gui;
    bool clicked = false;
    auto draw = [&] { clicked |= menu_item("Quit Tollwick"); };
    auto painted = [&](theme::Colour c) {
        for (const ImDrawVert& v : gui.draw_list()->VtxBuffer)
            if (v.col == theme::im(c)) return true;
        return false;
    };
    // The pointer starts off the display, so the first frame shows the idle colours.
    gui.frame(draw);
    EXPECT_FALSE(painted(theme::ACCENT));
    EXPECT_TRUE(painted(theme::INK));
    gui.move_pointer(ImVec2(150, 20));
    gui.frame(draw);
    // Two frames after moving, because the hover takes effect a frame after the pointer arrives.
    gui.frame(draw);
    EXPECT_TRUE(painted(theme::ACCENT));
    EXPECT_TRUE(painted(theme::WHITE));
    EXPECT_NE(gui.cursor(), ImGuiMouseCursor_Hand);
    EXPECT_FALSE(clicked);
    gui.click(ImVec2(150, 20), draw);
    EXPECT_TRUE(clicked);
}

}  // namespace
}  // namespace tollwick::views

namespace tollwick::views {
namespace {

TEST(TicketHeader, PunchesOneHoleAMinuteScaledOntoThirty) {
    auto daily = [](std::uint32_t goal, std::uint64_t read_secs, bool locked = true) {
        FareStatus s;
        s.read_today = read_secs;
        s.locked = locked;
        return ticket_header(Rules{Mode::DailyGoal{goal}}, s);
    };
    // With a 20-minute goal, 479 seconds is 7 whole minutes, so 7 of 20 holes are punched.
    EXPECT_EQ(daily(20, 7 * 60 + 59), (TicketHeader{"TODAY’S FARE", 7, "of 20 min", theme::Punch{7, 20}}));
    EXPECT_EQ(daily(60, 31 * 60).punch, (theme::Punch{16, 30}));  // 30 × 31 / 60 = 15.5, rounded up
    EXPECT_EQ(daily(60, 1 * 60).punch, (theme::Punch{1, 30}));
    EXPECT_EQ(daily(60, 59).punch, (theme::Punch{0, 30}));
    // Reading past the goal caps the punches at the hole count.
    EXPECT_EQ(daily(20, 90 * 60).punch, (theme::Punch{20, 20}));
    // A zero goal punches no holes, while the number still shows the 10 minutes read.
    EXPECT_EQ(daily(0, 600), (TicketHeader{"TODAY’S FARE", 10, "of 0 min", theme::Punch{0, 0}}));
    EXPECT_EQ(daily(20, 20 * 60, false).header, "FARE PAID");
    // With the largest inputs the punches still cap at 30 and the number is whole minutes, without
    // overflow.
    EXPECT_EQ(daily(UINT32_MAX, UINT64_MAX).punch, (theme::Punch{30, 30}));
    EXPECT_EQ(daily(UINT32_MAX, UINT64_MAX).number, UINT64_MAX / 60);

    FareStatus s;
    s.bank = 59;
    s.read_today = 6000;
    // In bank mode the number is whole minutes of bank (59 seconds gives 0, 125 gives 2),
    // read_today is ignored, and no holes are shown.
    EXPECT_EQ(ticket_header(Rules{Mode::Bank{60, false}}, s), (TicketHeader{"ADMIT ONE · FUN TIME", 0, "min", {}}));
    s.bank = 125;
    EXPECT_EQ(ticket_header(Rules{Mode::Bank{60, false}}, s).number, 2u);
}

}  // namespace
}  // namespace tollwick::views
