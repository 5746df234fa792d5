// The App following its tray icon: a tray host that starts after the program, goes
// away, or comes and goes.
#include <gtest/gtest.h>

#include "app_rig.h"

namespace tollwick {
namespace {

using testing::AppRig;
using Lines = std::vector<std::string>;

AppRig::Setup waiting_for_a_tray() {
    AppRig::Setup setup;
    setup.docked = false;
    return setup;
}

// The icon sits in a tray at x 1200, y 0 (24 × 24 pixels, 1 pixel per point).
void dock(AppRig& rig) {
    rig.platform.tray->rect = platform::Rect{1200, 0, 24, 24};
    rig.platform.tray->dock(true);
}

void undock(AppRig& rig) {
    rig.platform.tray->rect.reset();
    rig.platform.tray->dock(false);
}

TEST(TrayState, WithoutATrayHostTheIconWaitsAndTheMenuIsAnOrdinaryWindow) {
    AppRig rig(waiting_for_a_tray());
    ASSERT_TRUE(rig.app->tray);
    EXPECT_TRUE(rig.app->tray_clicks);
    EXPECT_FALSE(rig.app->has_icon());
    EXPECT_EQ(rig.window.take_commands(), (Lines{"off-taskbar 1", "off-taskbar 0"}));
    rig.frame();
    EXPECT_EQ(rig.app->screen, Screen::Menu);
    EXPECT_EQ(rig.window.take_commands(), (Lines{"decorations 1", "title Tollwick", "level normal", "size 300x320",
                                                 "position 1128,30", "visible 1", "focus"}));
}

TEST(TrayState, ALateTrayTakesTheShownMenuUnderItsTicket) {
    AppRig rig(waiting_for_a_tray());
    rig.frame();
    rig.window.take_commands();
    const int repaints = rig.repaints;
    dock(rig);
    EXPECT_GT(rig.repaints, repaints) << "docking did not wake the window loop";
    rig.frame();
    EXPECT_TRUE(rig.app->has_icon());
    EXPECT_EQ(rig.app->screen, Screen::Menu);
    EXPECT_EQ(rig.window.take_commands(), (Lines{"off-taskbar 1", "decorations 0", "title Tollwick", "level top",
                                                 "size 300x320", "position 1062,30", "visible 1", "focus"}));
    EXPECT_EQ(rig.events(), Lines{"screen viewed"}) << "only the first showing counts as a view";
    // From now on the tray rules hold: the ticket toggles the menu, and hiding hides.
    rig.platform.tray->click();
    rig.frame();
    EXPECT_EQ(rig.app->screen, Screen::Hidden);
    EXPECT_EQ(rig.window.take_commands(), Lines{"visible 0"});
    rig.platform.tray->click();
    rig.frame();
    EXPECT_EQ(rig.app->screen, Screen::Menu);
}

// Whoever minimised the menu, the person closing it or the window manager on its own
// (its title-bar button, a taskbar click), what the window manager reports when the
// tray comes decides: a minimised menu is put away, one on screen moves under the ticket.
TEST(TrayState, ALateTrayPutsAMinimisedMenuAwayAndTakesOneBroughtBack) {
    // What the window manager shows in the frames after the menu was minimised.
    struct Seen {
        Focus focus;
        bool minimised;
    };
    struct Case {
        const char* name;
        std::vector<Seen> after;
        Screen docked;
        Lines commands;
    };
    const Lines put_away{"off-taskbar 1", "visible 0"};
    const Lines popover{"off-taskbar 1", "decorations 0", "title Tollwick", "level top", "size 300x320",
                        "position 1062,30", "visible 1", "focus"};
    const Case cases[] = {
        {"minimised", {{Focus::No, true}}, Screen::Hidden, put_away},
        // The window manager may take a frame to move the focus away.
        {"minimised, focus gone a frame later", {{Focus::Yes, true}, {Focus::No, true}}, Screen::Hidden, put_away},
        // The focus the shown menu was given lands before the window manager minimises it.
        {"focused before the window manager minimised it", {{Focus::Yes, false}, {Focus::No, true}}, Screen::Hidden,
         put_away},
        // A window manager that ignores minimising (none, or a tiling one), or has not
        // minimised it yet, leaves the menu on screen: it counts as shown.
        {"not minimised by the window manager", {{Focus::Yes, false}}, Screen::Menu, popover},
        {"brought back from the taskbar", {{Focus::No, true}, {Focus::Yes, false}}, Screen::Menu, popover},
        {"brought back without the focus", {{Focus::No, true}, {Focus::No, false}}, Screen::Menu, popover},
    };
    enum class Origin { Closed, HiddenBeforeTheTrayWent, MinimisedByTheWindowManager };
    const std::pair<Origin, const char*> origins[] = {
        {Origin::Closed, "closed, never docked"},
        {Origin::HiddenBeforeTheTrayWent, "hidden before the tray went"},
        {Origin::MinimisedByTheWindowManager, "minimised by the window manager, never docked"},
    };
    for (const auto& [origin, origin_name] : origins) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + origin_name);
            AppRig::Setup setup = waiting_for_a_tray();
            setup.docked = origin == Origin::HiddenBeforeTheTrayWent;
            AppRig rig(setup);
            rig.window.focus_state = setup.docked ? Focus::No : Focus::Yes;
            rig.frame();
            if (origin == Origin::HiddenBeforeTheTrayWent) {
                rig.app->show_screen(Screen::Hidden);
                undock(rig);  // the menu is shown and minimised for want of an icon
                rig.frame();
            } else if (origin == Origin::Closed) {
                rig.app->show_screen(Screen::Hidden);  // minimised for want of an icon
            }
            // Minimised by the window manager: the program asks nothing, the window
            // manager reports it below.
            for (const Seen& seen : c.after) {
                rig.window.focus_state = seen.focus;
                rig.window.minimised_state = seen.minimised;
                rig.frame();
            }
            rig.window.take_commands();
            dock(rig);
            rig.frame();
            EXPECT_EQ(rig.app->screen, c.docked);
            EXPECT_EQ(rig.window.take_commands(), c.commands);
        }
    }
}

TEST(TrayState, WhenTheTrayGoesTheMenuIsReachableAgain) {
    struct Case {
        const char* name;
        Screen before;
        Screen after;
        Lines commands;
    };
    const Case cases[] = {
        {"hidden: the menu waits minimised", Screen::Hidden, Screen::Menu,
         {"off-taskbar 0", "decorations 1", "title Tollwick", "level normal", "size 300x320", "position 1128,30",
          "visible 1", "focus", "minimised 1"}},
        {"the popover becomes an ordinary window", Screen::Menu, Screen::Menu,
         {"off-taskbar 0", "decorations 1", "title Tollwick", "level normal", "size 300x320", "position 1128,30",
          "visible 1", "focus"}},
        {"other screens stay as they are", Screen::Settings, Screen::Settings, {"off-taskbar 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppRig rig;
        dock(rig);
        rig.app->show_screen(c.before);
        rig.frame();
        rig.window.take_commands();
        undock(rig);
        rig.frame();
        EXPECT_FALSE(rig.app->has_icon());
        EXPECT_EQ(rig.app->screen, c.after);
        EXPECT_EQ(rig.window.take_commands(), c.commands);
    }
}

TEST(TrayState, ClicksWhileTheIconIsOutOfATrayAreDropped) {
    AppRig rig(waiting_for_a_tray());
    rig.frame();
    rig.window.take_commands();
    rig.platform.tray->click();  // queued just before its host went
    rig.frame();
    EXPECT_EQ(rig.window.take_commands(), Lines{}) << "a click toggled the menu without an icon";
    dock(rig);
    rig.frame();
    EXPECT_EQ(rig.app->screen, Screen::Menu);
}

// A press anywhere outside the popover puts it away, on any window manager, whether or
// not it moved the focus; a press inside it, or one while it is hidden, changes nothing,
// and of a press outside and a click on the ticket between two frames the later one holds.
TEST(TrayState, APressOutsideThePopoverPutsItAway) {
    enum Step { Outside, Inside, Ticket };
    struct Case {
        const char* name;
        bool shown;
        std::vector<Step> steps;
        Screen after;
    };
    const Case cases[] = {
        {"outside", true, {Outside}, Screen::Hidden},
        {"inside", true, {Inside}, Screen::Menu},
        {"while hidden", false, {Outside}, Screen::Hidden},
        {"outside, then the ticket", true, {Outside, Ticket}, Screen::Menu},
        {"the ticket, then outside", false, {Ticket, Outside}, Screen::Hidden},
        {"the ticket, then inside", false, {Ticket, Inside}, Screen::Menu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppRig rig;
        rig.platform.tray->rect = platform::Rect{1200, 0, 24, 24};
        rig.frame();
        if ((rig.app->screen == Screen::Menu) != c.shown) {
            rig.platform.tray->click();
            rig.frame();
        }
        ASSERT_EQ(rig.app->screen == Screen::Menu, c.shown);
        // The popover at 1062,30, 300 × 320 points, at 2 pixels per point.
        rig.window.ppp = 2.0f;
        rig.window.rect = {1062, 30, 300, 320};
        for (Step step : c.steps) {
            if (step == Outside) rig.platform.tray->press_elsewhere(2 * 1000, 2 * 100);
            if (step == Inside) rig.platform.tray->press_elsewhere(2 * 1300, 2 * 200);
            if (step == Ticket) rig.platform.tray->click();
        }
        rig.frame();
        EXPECT_EQ(rig.app->screen, c.after);
        EXPECT_EQ(rig.window.visible, c.after == Screen::Menu);
        // The tray listens for presses elsewhere, and holds its tooltip back, only then.
        EXPECT_EQ(rig.platform.tray->popover_shown, c.after == Screen::Menu);
    }
}

TEST(TrayState, ATrayComingAndGoingLeavesOneConsistentState) {
    AppRig rig(waiting_for_a_tray());
    rig.frame();
    for (int round = 0; round < 20; ++round) {
        if (round % 2) undock(rig);
        else dock(rig);
        // Several changes may fall between two frames.
        if (round % 3 == 0) continue;
        rig.frame_after(1);
        const bool docked = round % 2 == 0;
        EXPECT_EQ(rig.app->has_icon(), docked);
        if (docked) {
            EXPECT_TRUE(rig.app->screen == Screen::Hidden || rig.app->screen == Screen::Menu);
        } else {
            // Without an icon nothing is ever hidden out of reach.
            EXPECT_EQ(rig.app->screen, Screen::Menu);
        }
        if (docked && rig.app->screen == Screen::Menu) {
            EXPECT_TRUE(rig.window.visible);
        }
    }
    EXPECT_EQ(rig.app->last_second, rig.clock.time) << "the meter stopped ticking";
}

// The icon's tooltip is drawn at the window's pixels per point, which follow the
// desktop's scale from frame to frame.
TEST(TrayState, TheIconFollowsTheDesktopsScale) {
    AppRig rig;
    const std::pair<std::optional<float>, float> cases[] = {{2.0f, 2.0f}, {1.25f, 1.25f}, {std::nullopt, 1.0f}};
    for (const auto& [ppp, scale] : cases) {
        rig.window.ppp = ppp;
        rig.frame();
        EXPECT_EQ(rig.platform.tray->scale, scale);
    }
}

}  // namespace
}  // namespace tollwick
