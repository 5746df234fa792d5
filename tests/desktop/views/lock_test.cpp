/*
 * Checks the lock screen. Its pure functions are covered first: the message chosen from fare
 * state, rules and reading apps, the closed-hours clock, the rate label, minutes due and the
 * fare-card tiles. The drawn screen is tested through LockRig, an App blocked on Discord with 61
 * seconds left and two reading apps. Message strings are compared after without_isolates. Screen
 * tests draw frames, look up painted texts, click them by their text and compare the action
 * strings a click returns. The last two tests feed extreme numbers and arbitrary bytes, and
 * require only that everything lays out inside the window and the Open button is still drawn.
 */
#include "desktop/views/lock.h"

#include <gtest/gtest.h>

#include "desktop/text/shaping.h"
#include "screen_rig.h"

namespace tollwick::views {
namespace {

using testing::ScreenRig;
using Strings = std::vector<std::string>;

// One reader makes the sentence read "Kindle … counts"; two make it "Kindle and Books … count",
// and none falls back to "nothing yet … count".
const std::vector<AppRef> one_reader = {{"org.kindle", "Kindle"}};
const std::vector<AppRef> two_readers = {{"org.kindle", "Kindle"}, {"org.books", "Books"}};

// A locked status with goal_left seconds still to read, an optional closed-until minute of the
// day, and a bank in seconds.
FareStatus fare(std::uint64_t goal_left, std::optional<std::uint16_t> closed_until = {}, std::uint64_t bank = 0) {
    FareStatus s;
    s.goal_left = goal_left;
    s.closed_until = closed_until;
    s.bank = bank;
    s.locked = true;
    return s;
}

// Seconds left are rounded up to whole minutes (61 gives 2; 60 and 1 give 1, singular). Closed
// hours apply only once goal_left is 0: at 1320 the text reads 10:00 PM, and at 1500, past
// midnight, it reads 1:00 AM tomorrow. In bank mode an empty bank is reported instead of the
// closed hours. The rate comes from the Bank's first value: 180 gives "3 : 1" and 20 gives "1 :
// 3".
TEST(LockMessage, FirstMatchingCaseWins) {
    const Rules goal{Mode::DailyGoal{20}};
    const Rules bank{Mode::Bank{180, false}};
    const struct {
        FareStatus status;
        Rules rules;
        std::vector<AppRef> reading;
        const char* text;
    } cases[] = {
        {fare(61), goal, one_reader,
         "Read 2 more minutes to open Discord for the rest of the day. Kindle on this computer counts."},
        {fare(60), goal, two_readers,
         "Read 1 more minute to open Discord for the rest of the day. Kindle and Books on this computer count."},
        {fare(1), goal, {},
         "Read 1 more minute to open Discord for the rest of the day. nothing yet on this computer count."},
        {fare(0), goal, one_reader, "Your fare is paid, so Discord is open."},
        // Closed hours hold once the fare itself is settled.
        {fare(0, 1320), goal, one_reader, "These are your closed hours. Discord opens at 10:00 PM."},
        {fare(0, 1500), goal, one_reader, "These are your closed hours. Discord opens at 1:00 AM tomorrow."},
        {fare(300, 1320), goal, one_reader,
         "Read 5 more minutes to open Discord for the rest of the day. Kindle on this computer counts."},
        {fare(0, 1320, 60), bank, one_reader, "These are your closed hours. Discord opens at 10:00 PM."},
        {fare(0, 1320, 0), bank, two_readers,
         "Your fare card is empty. Top it up by reading in Kindle and Books: every minute read earns fun time at "
         "3 : 1."},
        {fare(0), Rules{Mode::Bank{20, true}}, {},
         "Your fare card is empty. Top it up by reading in nothing yet: every minute read earns fun time at 1 : 3."},
    };
    // Comparing after without_isolates keeps the expected texts readable; the check below covers
    // the isolates themselves.
    for (const auto& c : cases)
        EXPECT_EQ(text::without_isolates(lock_message(c.status, c.rules, "Discord", c.reading, "computer")), c.text);
    // The names go in isolated.
    EXPECT_EQ(lock_message(fare(0), goal, "Discord", one_reader, "computer"),
              "Your fare is paid, so " + text::isolate("Discord") + " is open.");
}

// The input is minutes past midnight. 720 is noon, 0 and 1440 both read 12:00 AM, and 1500 wraps
// to 1:00 AM. "tomorrow" is added by lock_message, not here.
TEST(LockMessage, ClosedHoursEndInTwelveHourTime) {
    const struct {
        std::uint32_t minute;
        const char* text;
    } cases[] = {{0, "12:00 AM"},   {59, "12:59 AM"}, {60, "1:00 AM"},   {719, "11:59 AM"}, {720, "12:00 PM"},
                 {750, "12:30 PM"}, {780, "1:00 PM"}, {1439, "11:59 PM"}, {1440, "12:00 AM"}, {1500, "1:00 AM"}};
    for (const auto& c : cases) EXPECT_EQ(closed_time(c.minute), c.text) << c.minute;
}

TEST(LockMessage, RateLabelThresholds) {
    const struct {
        std::uint32_t secs;
        const char* label;
    } cases[] = {{0, "1 : 3"},  {20, "1 : 3"},  {30, "1 : 3"},  {31, "1 : 1"},
                 {60, "1 : 1"}, {90, "1 : 1"},  {91, "3 : 1"},  {180, "3 : 1"}};
    // Up to 30 seconds gives "1 : 3", 31 to 90 gives "1 : 1", and 91 or more gives "3 : 1".
    for (const auto& c : cases) EXPECT_EQ(rate_label(c.secs), c.label) << c.secs;
    EXPECT_EQ(minutes_due(0), 0u);
    EXPECT_EQ(minutes_due(1), 1u);
    EXPECT_EQ(minutes_due(60), 1u);
    // minutes_due rounds seconds up, so 61 seconds is 2 minutes.
    EXPECT_EQ(minutes_due(61), 2u);
    // UINT64_MAX leaves 15 seconds over a whole number of minutes, so the result is one more than
    // the quotient, without overflowing.
    EXPECT_EQ(minutes_due(UINT64_MAX), UINT64_MAX / 60 + 1);
}

TEST(FareCardGrid, StatusToGoOrRateAndDevices) {
    auto values = [](const std::vector<theme::StatTile>& tiles) {
        Strings out;
        for (const auto& t : tiles) out.push_back(t.caption + "=" + t.value);
        return out;
    };
    const Rules goal{Mode::DailyGoal{20}};
    // fare_tiles takes the rules, whether locked, seconds left and devices. 61 seconds left shows
    // "2 min", and the first tile carries the lock icon.
    EXPECT_EQ(values(fare_tiles(goal, true, 61, 3)), (Strings{"Status=Locked", "To go=2 min", "Devices=3"}));
    EXPECT_EQ(fare_tiles(goal, true, 61, 3)[0].icon, theme::Icon::Locked);
    // When unlocked, To go reads "Paid", and zero devices still counts as 1.
    EXPECT_EQ(values(fare_tiles(goal, false, 61, 0)), (Strings{"Status=Open", "To go=Paid", "Devices=1"}));
    EXPECT_EQ(fare_tiles(goal, false, 0, 0)[0].icon, theme::Icon::Unlocked);
    // Closed hours with the goal met keep the lock: zero minutes to go.
    EXPECT_EQ(values(fare_tiles(goal, true, 0, 1))[1], "To go=0 min");
    // Bank rules swap the To go tile for the rate, here 60 seconds giving "1 : 1".
    EXPECT_EQ(values(fare_tiles(Rules{Mode::Bank{60, false}}, true, 0, 2)),
              (Strings{"Status=Locked", "Rate=1 : 1", "Devices=2"}));
    EXPECT_FALSE(fare_tiles(goal, true, 0, 1)[1].icon.has_value());
}

// The season_pass flag goes into the App's setup before the screen is built, so it decides which
// pass texts the lock screen offers.
struct LockRig : ScreenRig {
    explicit LockRig(bool season_pass = false)
        : ScreenRig(lock_screen, ImVec2(780, 600), 40, setup(season_pass)) {
        app().blocked_name = "Discord";
        app().status = fare(61);
        app().config.counts = two_readers;
    }
    static testing::AppRig::Setup setup(bool season_pass) {
        testing::AppRig::Setup s;
        s.season_pass = season_pass;
        return s;
    }
};

TEST(LockScreen, ButtonsAppendTheirActions) {
    LockRig lock(true);
    lock.app().passes_left = 2;
    // Open acts on the reader's id; the first of the two readers gets the button here.
    EXPECT_EQ(lock.click("Open Kindle"), Strings{"open org.kindle"});
    EXPECT_EQ(lock.click("Use a pass (2 left)"), Strings{"emergency pass"});
    EXPECT_EQ(lock.click("Close"), Strings{"show 0"});
    lock.frame();
    // The heading is the blocked name upper-cased, with a hair space after every letter.
    EXPECT_TRUE(lock.gui.shows("D\u200AI\u200AS\u200AC\u200AO\u200AR\u200AD\u200A"));
    EXPECT_TRUE(lock.gui.shows("Fare required."));
    EXPECT_TRUE(lock.gui.shows(
        "Read 2 more minutes to open Discord for the rest of the day. Kindle and Books on this computer count."));
    EXPECT_TRUE(lock.gui.shows(
        "Season pass locks strictly. A pass opens everything, on every device, for 15 minutes."));
    // 61 seconds left show as 2 minutes on the tile.
    EXPECT_TRUE(lock.gui.shows("2 min"));
    EXPECT_TRUE(lock.gui.shows("T\u200AO\u200AD\u200AA\u200AY\u200A’\u200AS\u200A \u200AF\u200AA\u200AR\u200AE\u200A"));
    EXPECT_TRUE(lock.all_inside());
}

TEST(LockScreen, PassesUsedUpOrSingleFareShowNoPassButton) {
    LockRig season(true);
    season.app().passes_left = 0;
    // With a season pass and none left, the button gives way to the used-up message.
    season.frame();
    EXPECT_EQ(season.gui.find_prefix("Use a pass"), nullptr);
    EXPECT_TRUE(season.gui.shows(
        "You’ve used this week’s emergency passes. Each comes back a week after you used it."));

    LockRig single(false);
    // A single fare shows no pass text at all, even with passes left.
    single.app().passes_left = 2;
    single.frame();
    EXPECT_EQ(single.gui.find_prefix("Use a pass"), nullptr);
    EXPECT_EQ(single.gui.find_prefix("Season pass"), nullptr);
    EXPECT_EQ(single.gui.find_prefix("You’ve used"), nullptr);
    EXPECT_TRUE(single.gui.shows("Close"));
}

TEST(LockScreen, WithoutABlockedAppOrReadingApps) {
    LockRig lock;
    lock.app().blocked_name.reset();
    lock.app().config.counts.clear();
    lock.frame();
    // With no blocked name, both the heading and the message fall back to "This app".
    EXPECT_TRUE(lock.gui.shows("T\u200AH\u200AI\u200AS\u200A \u200AA\u200AP\u200AP\u200A"));
    // No reading apps means no Open button.
    EXPECT_EQ(lock.gui.find_prefix("Open "), nullptr);
    EXPECT_TRUE(lock.gui.shows(
        "Read 2 more minutes to open This app for the rest of the day. nothing yet on this computer count."));
    EXPECT_EQ(lock.click("Close"), Strings{"show 0"});
}

TEST(LockScreen, BadInputLaysOutInsideTheWindow) {
    LockRig lock(true);
    const std::string long_name(200, 'M');
    lock.app().passes_left = UINT32_MAX;
    lock.app().blocked_name = "ǆungla " + long_name;
    lock.app().config.counts = {{"x", long_name}, {"y", "Читалка"}, {"z", "日本語"}};
    lock.app().status = fare(UINT64_MAX, 1439);
    lock.app().status.read_today = UINT64_MAX;
    lock.app().devices_today = UINT32_MAX;
    lock.app().rules = Rules{Mode::DailyGoal{UINT32_MAX}};
    for (int i = 0; i < 2; ++i) lock.frame();
    EXPECT_TRUE(lock.all_inside());
    // The name's first letter is upper-cased before the hair spaces are added.
    EXPECT_TRUE(lock.gui.find_prefix("Ǆ\u200AU\u200AN\u200AG"));
    // The reading app's button is cut short to fit its column.
    const testing::PaintedText* open = lock.gui.find_prefix("Open MMM");
    ASSERT_NE(open, nullptr);
    EXPECT_TRUE(open->text.ends_with("…"));
    // Clicking the shortened label still opens the first reader, whose id is "x".
    EXPECT_EQ(lock.click(open->text), Strings{"open x"});
}

// Whatever bytes a window class or a desktop entry holds, its name is taken into the
// fonts and drawn (or shown as squares) on the lock screen, within the window.
TEST(LockScreen, NamesOfAnyBytesAreDrawn) {
    // An Arabic word followed by each direction and joining control, every one of them followed by
    // lam-alef.
    std::string every_control = "عربي";
    for (const char* c : {"\u202A", "\u202B", "\u202C", "\u202D", "\u202E", "\u2066", "\u2067", "\u2068", "\u2069",
                          "\u200E", "\u200F", "\u061C", "\u200D", "\u0651"})
        every_control += std::string(c) + "لا";
    std::string huge;
    // Repeated far beyond any length the text code keeps.
    for (int i = 0; i < 40'000; ++i) huge += "مكتبة";
    const std::string names[] = {
        every_control,
        "\xED\xA0\x80\xED\xBF\xBF\u0628\xED\xB0\x80",      // surrogates encoded in UTF-8 around a beh
        "\xFF\xE2\x80\u0644\xC3\u0627\xE2\x80\xAE\xF0\x9F",  // invalid UTF-8 between lam and alef
        huge,
    };
    for (const std::string& name : names) {
        LockRig lock;
        lock.app().blocked_name = name;
        lock.app().config.counts = {{"org.reader", name}};
        // update takes the names into use before the frames are drawn.
        lock.app().update();
        for (int i = 0; i < 2; ++i) lock.frame();
        EXPECT_TRUE(lock.all_inside()) << name.substr(0, 40);
        EXPECT_NE(lock.gui.find_prefix("Open "), nullptr);
    }
    // Clears the names left by the last rig so later tests bake fonts without them.
    text::use_names({});
}

}  // namespace
}  // namespace tollwick::views
