#include <gtest/gtest.h>

#include "app_rig.h"

namespace tollwick {
namespace {

using testing::AppRig;
using testing::day;
using testing::hour;
using testing::monday;

const Rules paid_daily{Mode::DailyGoal{0}};
const Rules bank{Mode::Bank{60, false}};

// Sessions as "started_at|active_secs|verdict", oldest first.
std::vector<std::string> sessions(AppRig& rig, const std::string& source) {
    return rig.raw.rows("SELECT started_at, active_secs, verdict FROM sessions WHERE source = '" + source +
                        "' ORDER BY started_at");
}

std::vector<std::string> spends(AppRig& rig) { return rig.raw.rows("SELECT at, secs FROM spends ORDER BY rowid"); }

std::string at(std::int64_t t, std::int64_t secs) { return std::to_string(t) + "|" + std::to_string(secs); }

AppRig::Setup bank_rules(bool season_pass = false) {
    AppRig::Setup setup;
    setup.rules = bank;
    setup.season_pass = season_pass;
    return setup;
}

// Ten minutes of reading this morning (600 fun seconds at one to one), then Discord
// in front from the first tick.
void spend_in_discord(AppRig& rig) {
    const std::int64_t t = rig.clock.time - 2 * hour;
    ASSERT_TRUE(rig.ledger->record(Session{"app:x@d@" + std::to_string(t), "app:x", "d", t, 600, Verdict::Learning}));
    rig.refresh();
    rig.front("com.discord", "Discord", 300);
    rig.frame();
    ASSERT_FALSE(rig.app->status.locked);
}

TEST(Meter, FirstTickOpensASessionWithNoTime) {
    AppRig rig;
    const std::int64_t now = rig.clock.time;
    rig.front("org.reader", "Reader", 100);
    rig.frame();
    EXPECT_EQ(rig.raw.rows("SELECT id, active_secs FROM sessions"),
              std::vector<std::string>{"app:org.reader@linux-d1@" + std::to_string(now) + "|0"});
    EXPECT_EQ(rig.events(), std::vector<std::string>{"daily:reading counted"});
    // Each reading app is asked about once, by its bare id.
    std::vector<std::string> asked;
    for (const Command& c : rig.commands())
        if (auto* k = std::get_if<Command::Classify>(&c.kind)) asked.push_back(k->key);
    EXPECT_EQ(asked, (std::vector<std::string>{"org.reader", "org.notes"}));
    // Frames within the same second run no tick.
    rig.frame();
    rig.frame_after(1);
    EXPECT_EQ(rig.count_commands<Command::Classify>(), 0u);
    EXPECT_EQ(rig.events(), std::vector<std::string>{});
}

TEST(Meter, TicksAddTheirStepCappedAtTenSeconds) {
    AppRig rig;
    const std::int64_t start = rig.clock.time;
    rig.front("org.reader", "Reader", 100);
    rig.frame();
    rig.frame_after(1);
    EXPECT_EQ(sessions(rig, "app:org.reader"), std::vector<std::string>{at(start, 1) + "|unknown"});
    rig.frame_after(1);
    EXPECT_EQ(sessions(rig, "app:org.reader"), std::vector<std::string>{at(start, 2) + "|unknown"});
    // A 25-second gap (asleep or busy) counts as 10.
    rig.frame_after(25);
    EXPECT_EQ(sessions(rig, "app:org.reader"), std::vector<std::string>{at(start, 12) + "|unknown"});
    // A clock that goes backwards adds nothing.
    rig.frame_after(-5);
    EXPECT_EQ(sessions(rig, "app:org.reader"), std::vector<std::string>{at(start, 12) + "|unknown"});
    EXPECT_EQ(rig.events(), std::vector<std::string>{"daily:reading counted"});
}

TEST(Meter, IdleInputEndsTheSessionAt180Seconds) {
    AppRig rig;
    const std::int64_t start = rig.clock.time;
    rig.front("org.reader", "Reader", 100);
    rig.frame();
    rig.platform.idle_seconds = 179.9;
    rig.frame_after(3);
    EXPECT_EQ(sessions(rig, "app:org.reader"), std::vector<std::string>{at(start, 3) + "|unknown"});
    rig.platform.idle_seconds = 180.0;
    rig.frame_after(3);
    EXPECT_FALSE(rig.app->open_session);
    EXPECT_EQ(sessions(rig, "app:org.reader"), std::vector<std::string>{at(start, 3) + "|unknown"});
    // Input again: a new session that reaches back one step.
    rig.platform.idle_seconds = 0;
    rig.frame_after(2);
    EXPECT_EQ(sessions(rig, "app:org.reader"),
              (std::vector<std::string>{at(start, 3) + "|unknown", at(start + 6, 2) + "|unknown"}));
}

TEST(Meter, SwitchingReadingAppsStartsANewSession) {
    AppRig rig;
    const std::int64_t start = rig.clock.time;
    rig.front("org.reader", "Reader", 100);
    rig.frame();
    rig.frame_after(4);
    rig.front("org.notes", "Notes", 200);
    rig.frame_after(3);
    EXPECT_EQ(sessions(rig, "app:org.reader"), std::vector<std::string>{at(start, 4) + "|unknown"});
    EXPECT_EQ(sessions(rig, "app:org.notes"), std::vector<std::string>{at(start + 4, 3) + "|unknown"});
    // An app on neither list ends the session and counts nothing.
    rig.front("org.other", "Other", 300);
    rig.frame_after(3);
    EXPECT_FALSE(rig.app->open_session);
    rig.platform.front.reset();
    rig.frame_after(3);
    EXPECT_EQ(rig.raw.one("SELECT sum(active_secs) FROM sessions"), "7");
}

// A window manager passes the focus through no window for a moment on its way from one
// window to the next, as when our own window comes to the front and goes again.
TEST(Meter, FocusPassingThroughNoWindowKeepsTheSession) {
    AppRig rig;
    const std::int64_t start = rig.clock.time;
    rig.front("org.reader", "Reader", 100);
    rig.frame();
    rig.frame_after(1);
    rig.platform.passing_none = 1;  // the reader stays in front
    rig.frame_after(1);
    rig.platform.passing_none = 1;  // on its way to our menu
    rig.front_self();
    rig.frame_after(1);
    rig.platform.passing_none = 1;  // and back
    rig.front("org.reader", "Reader", 100);
    rig.frame_after(1);
    EXPECT_EQ(sessions(rig, "app:org.reader"), std::vector<std::string>{at(start, 4) + "|unknown"});
    EXPECT_EQ(rig.platform.settled_reads, 3);

    // No window that lasts, as when the desktop itself is clicked, ends the session; it is
    // waited out once, not at every tick.
    rig.platform.front.reset();
    rig.frame_after(1);
    EXPECT_FALSE(rig.app->open_session);
    rig.frame_after(1);
    rig.frame_after(1);
    EXPECT_EQ(rig.platform.settled_reads, 4);
    EXPECT_EQ(sessions(rig, "app:org.reader"), std::vector<std::string>{at(start, 4) + "|unknown"});
}

TEST(Meter, ANewLocalDayStartsANewSessionAtMidnight) {
    AppRig::Setup setup;
    setup.start = monday + day - 5;  // Monday 23:59:55
    AppRig rig(setup);
    rig.front("org.reader", "Reader", 100);
    rig.frame();
    rig.frame_after(3);
    rig.frame_after(8);  // Tuesday 00:00:06
    EXPECT_EQ(sessions(rig, "app:org.reader"),
              (std::vector<std::string>{at(monday + day - 5, 3) + "|unknown", at(monday + day, 8) + "|unknown"}));
    EXPECT_EQ(rig.events(), (std::vector<std::string>{"daily:reading counted", "daily:reading counted"}));
}

TEST(Meter, TheSessionCarriesTheCurrentVerdict) {
    AppRig rig;
    rig.front("org.reader", "Reader", 100);
    rig.frame();
    rig.app->dispatch(Action{Action::Judge{"org.reader", Verdict::Learning}});
    EXPECT_EQ(rig.app->verdicts["org.reader"], Verdict::Learning);
    rig.frame_after(1);
    EXPECT_EQ(rig.raw.one("SELECT verdict FROM sessions"), "learning");
    EXPECT_EQ(rig.app->verdicts["org.notes"], Verdict::Unknown);
}

TEST(Meter, WaitingAppsSpendFromTheBankInFives) {
    AppRig rig(bank_rules());
    spend_in_discord(rig);
    for (std::uint32_t pending : {1u, 2u, 3u, 4u}) {
        rig.frame_after(1);
        EXPECT_EQ(rig.app->pending_spend, pending);
    }
    EXPECT_EQ(spends(rig), std::vector<std::string>{});
    rig.frame_after(1);
    EXPECT_EQ(rig.app->pending_spend, 0u);
    EXPECT_EQ(spends(rig), std::vector<std::string>{at(rig.clock.time, 5)});
    // Leaving for a reading app writes what is pending at once.
    rig.frame_after(1);
    rig.frame_after(1);
    rig.front("org.reader", "Reader", 100);
    rig.frame_after(1);
    EXPECT_EQ(spends(rig), (std::vector<std::string>{at(rig.clock.time - 3, 5), at(rig.clock.time, 2)}));
    // Idle time in a waiting app spends nothing.
    rig.front("com.discord", "Discord", 300);
    rig.platform.idle_seconds = 200;
    rig.frame_after(1);
    rig.frame_after(1);
    EXPECT_EQ(rig.app->pending_spend, 0u);
}

TEST(Meter, TheDailyGoalNeverSpendsAndFlushesWhatIsPending) {
    AppRig rig(bank_rules());
    spend_in_discord(rig);
    rig.frame_after(1);
    rig.frame_after(1);
    rig.frame_after(1);
    ASSERT_EQ(rig.app->pending_spend, 3u);
    rig.app->dispatch(Action{Action::SetRules{paid_daily}});
    rig.frame_after(1);
    EXPECT_EQ(spends(rig), std::vector<std::string>{at(rig.clock.time, 3)});
    for (int i = 0; i < 10; ++i) rig.frame_after(1);
    EXPECT_EQ(spends(rig).size(), 1u);
    EXPECT_EQ(rig.app->pending_spend, 0u);
}

TEST(Meter, AnEmergencyPassStopsSpending) {
    AppRig rig(bank_rules(true));
    spend_in_discord(rig);
    rig.frame_after(1);
    rig.frame_after(1);
    rig.app->dispatch(Action{Action::EmergencyPass{}});
    ASSERT_TRUE(rig.app->status.pass_until);
    rig.frame_after(1);
    EXPECT_EQ(spends(rig), std::vector<std::string>{at(rig.clock.time, 2)});
    rig.frame_after(1);
    EXPECT_EQ(rig.app->pending_spend, 0u);
}

TEST(Meter, ALockedWaitingAppIsStoppedOncePerProcess) {
    AppRig rig;  // a 20-minute goal with nothing read: locked
    ASSERT_TRUE(rig.app->status.locked);
    rig.front("com.steam", "Steam", 500);
    rig.frame();
    EXPECT_EQ(rig.platform.terminated, std::vector<std::int32_t>{500});
    EXPECT_EQ(rig.app->screen, Screen::Lock);
    EXPECT_EQ(rig.app->blocked_name, "Steam");
    EXPECT_EQ(rig.app->blocked_bundle, "Steam");
    EXPECT_EQ(rig.app->blocked_at.unix, rig.clock.time);
    EXPECT_EQ(rig.properties_of("fare required shown"), (json::Value{{"strict", false}, {"closed_hours", false}}));
    EXPECT_EQ(rig.events(), (std::vector<std::string>{"fare required shown", "screen viewed"}));

    // Our lock window in front: Steam is still the app in front, and is not stopped again.
    rig.front_self();
    rig.frame_after(1);
    rig.front("com.steam", "Steam", 500);
    rig.frame_after(1);
    EXPECT_EQ(rig.platform.terminated.size(), 1u);
    // Started again under a new process id: stopped again.
    rig.front("com.steam", "Steam", 501);
    rig.frame_after(1);
    EXPECT_EQ(rig.platform.terminated, (std::vector<std::int32_t>{500, 501}));
    // Another app in between clears the guard for the same process too.
    rig.front("org.other", "Other", 9);
    rig.frame_after(1);
    rig.front("com.steam", "", 501);
    rig.frame_after(1);
    EXPECT_EQ(rig.platform.terminated, (std::vector<std::int32_t>{500, 501, 501}));
    EXPECT_EQ(rig.app->blocked_name, "com.steam");  // no name: the id is shown
    EXPECT_EQ(rig.events(), (std::vector<std::string>{"fare required shown", "fare required shown"}));
}

// Windows of another machine have no local process: nothing is asked to quit, the lock
// screen shows all the same, and two such apps one after the other are two apps.
TEST(Meter, AWaitingAppWithoutALocalProcessIsLockedButNotSignalled) {
    AppRig rig;  // locked
    auto front = [&](const char* id, std::uint64_t window) {
        rig.platform.front = platform::FrontApp{id, id, 0, window};
        rig.frame_after(1);
    };
    front("com.discord", 11);
    EXPECT_EQ(rig.app->screen, Screen::Lock);
    EXPECT_EQ(rig.app->blocked_name, "com.discord");
    rig.front_self();
    rig.frame_after(1);
    front("com.discord", 11);  // the same window back in front: the guard holds
    front("com.steam", 12);
    EXPECT_EQ(rig.app->blocked_name, "com.steam");
    front("com.discord", 11);
    EXPECT_EQ(rig.app->blocked_name, "com.discord");
    EXPECT_TRUE(rig.platform.terminated.empty());
    EXPECT_EQ(rig.app->screen, Screen::Lock);
    EXPECT_EQ(rig.events(), (std::vector<std::string>{"fare required shown", "screen viewed", "fare required shown",
                                                      "fare required shown"}));
}

// The lock screen names the app as its desktop entry does; an app no entry names, known
// only by its class as the app wrote it, by the name its list holds.
TEST(Meter, TheLockScreenNamesAnAppWithoutADesktopEntryAsItsListDoes) {
    AppRig::Setup setup;
    setup.config.waits.push_back({"com.nameless", ""});
    struct Case {
        const char* id;
        const char* name;
        bool no_desktop_entry;
        const char* shown;
    };
    const Case cases[] = {
        {"com.discord", "com.discord", true, "Discord"},
        {"com.steam", "steam", true, "Steam"},
        {"com.steam", "Steam Beta", false, "Steam Beta"},  // its entry's name
        {"com.discord", "", true, "Discord"},
        {"com.nameless", "Nameless", true, "Nameless"},     // the list holds no name
        {"com.nameless", "", true, "com.nameless"},
    };
    for (const Case& c : cases) {
        AppRig rig(setup);  // locked
        rig.platform.front = platform::FrontApp{c.id, c.name, 600, 0, c.no_desktop_entry};
        rig.frame();
        EXPECT_EQ(rig.app->screen, Screen::Lock) << c.id << " " << c.name;
        EXPECT_EQ(rig.app->blocked_name, c.shown) << c.id << " " << c.name;
    }
}

TEST(Meter, TheLockTakesEffectOneTickLater) {
    AppRig::Setup setup;
    setup.rules = paid_daily;
    AppRig rig(setup);
    rig.front("com.discord", "Discord", 300);
    rig.frame();
    ASSERT_FALSE(rig.app->status.locked);
    // The fare locks (rules changed elsewhere): this tick still sees the old lock.
    ASSERT_TRUE(rig.ledger->set_rules(Rules{}));
    rig.frame_after(1);
    EXPECT_TRUE(rig.platform.terminated.empty());
    EXPECT_TRUE(rig.app->status.locked);
    rig.frame_after(1);
    EXPECT_EQ(rig.platform.terminated, std::vector<std::int32_t>{300});
}

TEST(Meter, AFailedWriteShowsItsText) {
    AppRig rig;
    rig.raw.exec("DROP TABLE sessions");
    rig.front("org.reader", "Reader", 100);
    rig.frame();
    ASSERT_TRUE(rig.app->error);
    EXPECT_EQ(rig.app->error->rfind("the reading ledger could not be read or saved: ", 0), 0u) << *rig.app->error;
}

TEST(Update, RequestedScreenReopenAndTrayClicks) {
    AppRig rig;
    rig.app->requested_screen = static_cast<std::uint8_t>(Screen::Week);
    rig.frame();
    EXPECT_EQ(rig.app->screen, Screen::Week);
    EXPECT_EQ(rig.app->requested_screen, no_screen_request);

    rig.reopen = true;
    rig.frame();
    EXPECT_EQ(rig.app->screen, Screen::Menu);
    EXPECT_FALSE(rig.reopen);

    // Two clicks in one frame toggle once; right clicks and presses do nothing.
    rig.platform.tray->click();
    rig.platform.tray->click();
    rig.frame();
    EXPECT_EQ(rig.app->screen, Screen::Hidden);
    rig.platform.tray->send({platform::MouseButton::Right, true, 0, 0});
    rig.platform.tray->send({platform::MouseButton::Left, false, 0, 0});
    rig.frame();
    EXPECT_EQ(rig.app->screen, Screen::Hidden);
    rig.platform.tray->click();
    rig.frame();
    EXPECT_EQ(rig.app->screen, Screen::Menu);
    EXPECT_EQ(rig.window.repaint, 1.0);
}

// The popover hides when the person takes the focus from it, once it has had it: a key
// (Alt+Tab, a shortcut) since it showed, then the focus elsewhere, in either order as the
// two threads see them. Where the focus follows the mouse, the pointer crossing another
// window on its way to the menu takes the focus with no key: the popover stays.
TEST(Update, ThePopoverHidesWhenThePersonTakesTheFocus) {
    enum Step { Focused, Unfocused, Unknown, Key, ShownAgain };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        Screen after;
    };
    const Case cases[] = {
        {"Alt+Tab", {Focused, Key, Unfocused}, Screen::Hidden},
        {"the key seen after the focus went, or typed elsewhere since", {Focused, Unfocused, Key}, Screen::Hidden},
        {"never focused", {Key, Unfocused}, Screen::Menu},
        {"the pointer crossing a window on its way", {Focused, Unfocused, Focused}, Screen::Menu},
        {"keys before it was shown again", {Focused, Key, ShownAgain, Focused, Unfocused}, Screen::Menu},
        {"the window manager gone", {Focused, Key, Unknown}, Screen::Menu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppRig rig;
        rig.app->show_screen(Screen::Menu);
        rig.frame();
        ASSERT_TRUE(rig.platform.tray->popover_shown);
        for (Step step : c.steps) {
            if (step == Key) {
                rig.platform.tray->key();
            } else if (step == ShownAgain) {
                rig.app->show_screen(Screen::Hidden);
                rig.frame();
                rig.app->show_screen(Screen::Menu);
            } else {
                rig.window.focus_state = step == Focused ? Focus::Yes : step == Unfocused ? Focus::No : Focus::Unknown;
            }
            rig.frame();
        }
        EXPECT_EQ(rig.app->screen, c.after);
    }
}

TEST(Update, GainingFocusLetsTheSignInScreenFocusItsFirstField) {
    AppRig rig;
    rig.app->show_screen(Screen::SignIn);
    rig.app->focused_field = "email";
    rig.window.focus_state = Focus::Yes;
    rig.window.widget_focus = true;
    rig.frame();
    EXPECT_EQ(rig.app->focused_field, "email");
    rig.window.focus_state = Focus::No;
    rig.frame();
    rig.window.focus_state = Focus::Yes;
    rig.window.widget_focus = false;
    rig.frame();
    EXPECT_EQ(rig.app->focused_field, "");
    EXPECT_TRUE(rig.app->was_focused);
}

TEST(Update, CloseRequests) {
    AppRig::Setup setup;
    setup.season_pass = true;
    AppRig rig(setup);
    ASSERT_TRUE(rig.app->status.locked);
    auto close = [&] {
        rig.window.close_request = true;
        rig.frame();
        const bool cancelled = !rig.window.close_request;
        rig.window.close_request = false;
        return cancelled;
    };
    // Season pass with the fare locked: refused and the menu shown; the event goes once.
    rig.app->show_screen(Screen::Lock);
    rig.events();
    EXPECT_TRUE(close());
    EXPECT_EQ(rig.app->screen, Screen::Menu);
    EXPECT_TRUE(close());
    EXPECT_EQ(rig.events(), (std::vector<std::string>{"strict fare blocked", "screen viewed"}));
    // Once the fare is paid the next refresh clears the mark; a screen window then hides.
    ASSERT_TRUE(rig.ledger->set_rules(paid_daily));
    rig.frame_after(1);
    EXPECT_FALSE(rig.app->strict_blocked_sent);
    rig.app->show_screen(Screen::Settings);
    EXPECT_TRUE(close());
    EXPECT_EQ(rig.app->screen, Screen::Hidden);
    // With nothing shown the close goes through.
    EXPECT_FALSE(close());
    EXPECT_FALSE(rig.window.quit_sent);
}

}  // namespace
}  // namespace tollwick
