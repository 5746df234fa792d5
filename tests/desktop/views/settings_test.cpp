#include "desktop/views/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "desktop/platform/os.h"
#include "desktop/views/login_item.h"
#include "screen_rig.h"

namespace tollwick::views {
namespace {

using testing::ScreenRig;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

constexpr float width = 400;
constexpr float padding = 18;

struct SettingsRig : ScreenRig {
    explicit SettingsRig(testing::AppRig::Setup setup = {})
        : ScreenRig(settings_screen, ImVec2(width, 1600), padding, std::move(setup)) {
        set_shared([](WorkerShared& w) { w.status.state = AccountStatus::SignedOut{}; });
        // Never the real home folder; a program that is there, for the session to start.
        rig.platform.autostart = (rig.dir.path() / "config/autostart/tollwick.desktop").string();
        rig.platform.autostart_command = platform::os::own_executable();
    }

    void rules(Mode mode) { app().rules = Rules{mode}; }

    // Clicks the switch on the card row that shows `label`.
    Strings click_switch(const std::string& label) {
        frame();
        const testing::PaintedText* t = gui.find(label);
        if (!t) return {"no such text: " + label};
        const float right = width - padding - 11;
        return click_at(ImVec2(right - 16, testing::centre(*t).y));
    }

    // Settings is opened again, as from the menu.
    void open_again() { app().dispatch(Action{Action::ShowScreen{Screen::Settings}}); }

    // The last text painted in the frame.
    std::string last_text() { return gui.texts().empty() ? "" : gui.texts().back().text; }
};

TEST(SettingsScreen, FareRulesSwitchModesAndShowTheNewOneFromTheNextFrame) {
    SettingsRig s;
    s.rules(Mode::DailyGoal{45});
    EXPECT_EQ(s.click("Daily goal"), Strings{});
    EXPECT_EQ(s.click("Minute bank"), Strings{"rules bank 60 rollover"});
    // Until the rules change, the goal's stepper stays.
    EXPECT_TRUE(s.gui.shows("45 min"));
    EXPECT_FALSE(s.gui.shows("Exchange rate"));

    s.rules(Mode::Bank{180, false});
    s.frame();
    EXPECT_TRUE(s.gui.shows("Exchange rate"));
    EXPECT_FALSE(s.gui.shows("45 min"));
    EXPECT_EQ(s.click("Minute bank"), Strings{});
    // Back to the goal always starts at 20 minutes.
    EXPECT_EQ(s.click("Daily goal"), Strings{"rules goal 20"});
}

TEST(SettingsScreen, GoalStepperMovesInFivesBetweenFiveAndOneEighty) {
    const struct {
        std::uint32_t minutes, down, up;
    } cases[] = {
        {20, 15, 25}, {5, 5, 10}, {180, 175, 180}, {7, 5, 12}, {0, 5, 5}, {3, 5, 8}, {185, 180, 180}, {4294967295u, 4294967290u, 180},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(goal_down(c.minutes), c.down) << c.minutes;
        EXPECT_EQ(goal_up(c.minutes), c.up) << c.minutes;
    }

    SettingsRig s;
    for (const auto& [goal, minus, plus] :
         {std::tuple{20u, "rules goal 15", "rules goal 25"}, {5u, "rules goal 5", "rules goal 10"},
          {180u, "rules goal 175", "rules goal 180"}, {7u, "rules goal 5", "rules goal 12"}}) {
        s.rules(Mode::DailyGoal{goal});
        EXPECT_EQ(s.click("−"), Strings{minus}) << goal;
        EXPECT_EQ(s.click("+"), Strings{plus}) << goal;
        EXPECT_TRUE(s.gui.shows(std::to_string(goal) + " min"));
        EXPECT_TRUE(s.gui.shows("Read " + std::to_string(goal) + " minutes a day, then everything opens until tomorrow."));
    }
    s.frame();
    EXPECT_EQ(s.gui.cursor(), ImGuiMouseCursor_Arrow);
    s.gui.move_pointer(testing::centre(*s.gui.find("+")));
    s.frame();
    EXPECT_EQ(s.gui.cursor(), ImGuiMouseCursor_Hand);
}

TEST(SettingsScreen, ExchangeRateShowsTheStoredRatesOptionAndEveryClickPushesItsRate) {
    const struct {
        std::uint32_t stored;
        std::size_t option;
    } cases[] = {{0, 0}, {20, 0}, {30, 0}, {31, 1}, {45, 1}, {60, 1}, {90, 1}, {91, 2}, {180, 2}, {4294967295u, 2}};
    for (const auto& c : cases) EXPECT_EQ(rate_option(c.stored), c.option) << c.stored;

    SettingsRig s;
    s.rules(Mode::Bank{45, false});
    s.frame();
    EXPECT_TRUE(s.gui.shows("1 minute of reading earns 1 minute of fun."));
    // The selected option replaces an odd stored rate with its own.
    EXPECT_EQ(s.click("1 : 1"), Strings{"rules bank 60"});
    EXPECT_EQ(s.click("1 : 3"), Strings{"rules bank 20"});
    s.rules(Mode::Bank{20, true});
    EXPECT_EQ(s.click("3 : 1"), Strings{"rules bank 180 rollover"});
    EXPECT_TRUE(s.gui.shows("3 minutes of reading earn 1 minute of fun."));
    s.rules(Mode::Bank{180, true});
    s.frame();
    EXPECT_TRUE(s.gui.shows("1 minute of reading earns 3 minutes of fun."));
}

TEST(SettingsScreen, CarryOverSwitchInvertsRolloverAndKeepsTheStoredRate) {
    SettingsRig s;
    s.rules(Mode::Bank{45, false});
    EXPECT_EQ(s.click_switch("Carry over to tomorrow"), Strings{"rules bank 45 rollover"});
    s.rules(Mode::Bank{180, true});
    EXPECT_EQ(s.click_switch("Carry over to tomorrow"), Strings{"rules bank 180"});
}

TEST(SettingsScreen, AccountCardByStatus) {
    SettingsRig s;
    // Every status but signed in: the white card, which opens the sign-in steps.
    s.frame();
    EXPECT_TRUE(s.gui.shows("Not signed in"));
    EXPECT_TRUE(s.gui.shows("Fares count on this computer only"));
    EXPECT_TRUE(s.gui.shows("Sign in ›"));
    EXPECT_EQ(s.click("Fares count on this computer only"), Strings{"show 5"});
    s.gui.move_pointer(testing::centre(*s.gui.find("Not signed in")));
    s.frame();
    EXPECT_EQ(s.gui.cursor(), ImGuiMouseCursor_Hand);
    s.gui.move_pointer(ImVec2(-1, -1));

    for (AccountStatus status : {AccountStatus{AccountStatus::NoAccount{"ada@example.com"}},
                                 AccountStatus{AccountStatus::CodeSent{"ada@example.com", true}}}) {
        s.set_shared([&](WorkerShared& w) { w.status = status; });
        s.frame();
        EXPECT_TRUE(s.gui.shows("Finish signing in ›"));
        EXPECT_FALSE(s.gui.shows("Sign in ›"));
        EXPECT_EQ(s.click("Not signed in"), Strings{"show 5"});
    }

    // Signed in: the account, its sync age, and "Sign out".
    s.set_shared([](WorkerShared& w) {
        w.status.state = AccountStatus::SignedIn{std::nullopt, "Ada Lovelace"};
        w.error = "The sync server could not be reached.";
    });
    s.frame();
    for (const char* text : {"Ada Lovelace", "One fare on every device", "Syncing…", "The sync server could not be reached."})
        EXPECT_TRUE(s.gui.shows(text)) << text;
    EXPECT_FALSE(s.gui.shows("Not signed in"));
    EXPECT_EQ(s.click("Sign out"), Strings{"sign out"});
    EXPECT_EQ(s.click("Ada Lovelace"), Strings{});

    // A label too long for its column is cut short, and the row stays in the window.
    s.set_shared([](WorkerShared& w) {
        w.status.state = AccountStatus::SignedIn{std::int64_t{0}, std::string(300, 'W')};
        w.error.reset();
    });
    s.frame();
    const testing::PaintedText* cut = s.gui.find_prefix("WWW");
    ASSERT_NE(cut, nullptr);
    EXPECT_TRUE(cut->text.ends_with("…"));
    EXPECT_LT(cut->max.x, s.gui.find("Sign out")->min.x);
    EXPECT_TRUE(s.gui.shows("Synced over an hour ago"));
    EXPECT_TRUE(s.all_inside());
}

TEST(SettingsScreen, ErrorLineComesLast) {
    SettingsRig s;
    s.frame();
    EXPECT_EQ(s.last_text(), "Tollwick only counts while it’s running, so most people leave this on.");
    s.app().error = "the reading ledger could not be read or saved: disk I/O error";
    s.frame();
    EXPECT_EQ(s.last_text(), "the reading ledger could not be read or saved: disk I/O error");
}

TEST(SettingsScreen, OpenAtLoginWritesAndRemovesTheAutostartEntry) {
    SettingsRig s;
    const fs::path entry = *s.rig.platform.autostart;
    s.frame();
    EXPECT_TRUE(s.gui.shows("On this computer"));
    EXPECT_EQ(s.click_switch("Open Tollwick at login"), Strings{});
    ASSERT_TRUE(fs::exists(entry));
    const std::string ours = autostart_entry(*s.rig.platform.autostart_command);
    EXPECT_EQ(fs::file_size(entry), ours.size());
    // On now, so the next click removes it.
    EXPECT_EQ(s.click_switch("Open Tollwick at login"), Strings{});
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(s.app().error, std::nullopt);

    // Added by hand: on once Settings opens again, and a click removes it.
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Mine\nExec=sh\n";
    s.open_again();
    s.click_switch("Open Tollwick at login");
    EXPECT_FALSE(fs::exists(entry));

    // Turned off in the desktop's session settings: off, and a click writes an entry that runs.
    std::ofstream(entry) << ours << "X-GNOME-Autostart-enabled=false\n";
    s.click_switch("Open Tollwick at login");
    EXPECT_EQ(fs::file_size(entry), ours.size());
    s.click_switch("Open Tollwick at login");
    EXPECT_FALSE(fs::exists(entry));
}

// The switch reads the entry as the session on this desktop does, when Settings opens
// and after each change, and not at every frame.
TEST(SettingsScreen, OpenAtLoginReadsTheEntryWhenSettingsOpens) {
    SettingsRig s;
    s.rig.platform.desktops = {"XFCE"};
    const fs::path entry = *s.rig.platform.autostart;
    const std::string ours = autostart_entry(*s.rig.platform.autostart_command);
    fs::create_directories(entry.parent_path());
    // Skipped by this desktop's session: off, so a click writes an entry that runs here.
    for (const char* skipped : {"OnlyShowIn=KDE;\n", "NotShowIn=XFCE;\n"}) {
        std::ofstream(entry) << ours << skipped;
        s.open_again();
        EXPECT_EQ(s.click_switch("Open Tollwick at login"), Strings{}) << skipped;
        EXPECT_EQ(fs::file_size(entry), ours.size()) << skipped;
    }

    s.rig.platform.autostart_asks = 0;
    s.open_again();
    for (int i = 0; i < 5; ++i) s.frame();
    EXPECT_EQ(s.rig.platform.autostart_asks, 1);
    // A change made meanwhile by hand shows when Settings opens again.
    fs::remove(entry);
    for (int i = 0; i < 5; ++i) s.frame();
    EXPECT_EQ(s.rig.platform.autostart_asks, 1);
    s.open_again();
    s.frame();
    EXPECT_EQ(s.rig.platform.autostart_asks, 2);
    // Read as off: the click writes it, and the next frames read it once more.
    s.click_switch("Open Tollwick at login");
    EXPECT_TRUE(fs::exists(entry));
    for (int i = 0; i < 5; ++i) s.frame();
    EXPECT_EQ(s.rig.platform.autostart_asks, 4);  // once to write it, once to read it back
    s.click_switch("Open Tollwick at login");
    EXPECT_FALSE(fs::exists(entry));
}

TEST(SettingsScreen, OpenAtLoginFailuresShowTheSystemsText) {
    SettingsRig s;
    // A file where the autostart folder should be.
    std::ofstream(s.rig.dir.file("config")) << "not a folder";
    s.app().error = "an older error";
    s.click_switch("Open Tollwick at login");
    EXPECT_EQ(s.app().error, "Couldn’t change Open at login: " +
                                 std::make_error_code(std::errc::not_a_directory).message());
    EXPECT_EQ(s.last_text(), *s.app().error);

    s.rig.platform.autostart.reset();
    s.click_switch("Open Tollwick at login");
    EXPECT_EQ(s.app().error, "Couldn’t change Open at login: no home folder");

    // A success leaves the error as it was.
    s.rig.platform.autostart = s.rig.dir.file("autostart/tollwick.desktop");
    s.click_switch("Open Tollwick at login");
    EXPECT_TRUE(fs::exists(s.rig.dir.file("autostart/tollwick.desktop")));
    EXPECT_EQ(s.app().error, "Couldn’t change Open at login: no home folder");
}

}  // namespace
}  // namespace tollwick::views
