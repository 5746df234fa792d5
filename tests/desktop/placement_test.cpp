/*
 * Checks where the App places its window for each screen and how it resizes it, by reading the
 * command lines the rig's window records. The menu is placed from the tray icon's rectangle, which
 * is divided by the window's pixels per point and kept 8 points inside the monitor. Other screens
 * are centred on the monitor. fit_window later changes the height to match the drawn content; the
 * menu keeps its top edge, while other screens are re-centred. The remaining tests check which
 * screen changes log an event or queue a sync, and how hiding behaves without a tray.
 */
#include <gtest/gtest.h>

#include "app_rig.h"

namespace tollwick {
namespace {

using testing::AppRig;

using Lines = std::vector<std::string>;

// The commands of one show, after any SyncNow and event bookkeeping.
Lines show(AppRig& rig, Screen s) {
    // Commands left over from setup or earlier shows are discarded first, so the result holds only
    // what this one show_screen call issued.
    rig.window.take_commands();
    rig.app->show_screen(s);
    return rig.window.take_commands();
}

TEST(Placement, TheMenuHangsUnderItsIcon) {
    struct Case {
        const char* name;
        platform::Rect icon;
        float ppp;
        Size monitor;
        const char* size;
        const char* position;
    };
    // Worked example for the first case: the icon is 1200 to 1222 points across, so its centre is
    // 1211; minus half of 300 gives x 1061. The icon's bottom is 48 / 2 = 24 points, plus 6 gives
    // y 30. On the right edge, 3440 / 2 = 1720 would overflow a 1728-point monitor, so x becomes
    // 1728 - 300 - 8 = 1420.
    const Case cases[] = {
        {"centred under the icon", {2400, 0, 44, 48}, 2.0f, {1728, 1117}, "size 300x320", "position 1061,30"},
        {"kept off the right edge", {3440, 0, 44, 48}, 2.0f, {1728, 1117}, "size 300x320", "position 1420,30"},
        {"kept off the left edge", {0, 0, 24, 22}, 1.0f, {1280, 800}, "size 300x320", "position 8,28"},
        // A tray at the bottom of the screen opens the menu above the icon's top edge.
        {"icon in the lower half", {1000, 1500, 44, 48}, 2.0f, {1728, 1117}, "size 300x320", "position 361,424"},
        {"bottom panel", {1200, 776, 24, 24}, 1.0f, {1280, 800}, "size 300x320", "position 972,450"},
        // No room for the whole menu above the icon: shorter, never over the icon.
        {"lower half, no room", {1000, 280, 44, 48}, 1.0f, {1728, 600}, "size 300x266", "position 872,8"},
    };
    // Each case gets a fresh rig, so no menu state carries over from the case before it.
    for (const Case& c : cases) {
        AppRig rig;
        rig.platform.tray->rect = c.icon;
        rig.window.ppp = c.ppp;
        rig.window.monitor = c.monitor;
        // For the bottom panel, the centred x would be 1212 - 150 = 1062, but 1062 + 300 overruns
        // the 1280-point monitor, so x is clamped to 1280 - 300 - 8 = 972. The y is 776 - 6 - 320
        // = 450. With no room above, the top stops at 8 points and the height shrinks to 280 - 6 -
        // 8 = 266.
        EXPECT_EQ(show(rig, Screen::Menu), (Lines{"decorations 0", "title Tollwick", "level top", c.size, c.position,
                                                  "visible 1", "focus"}))
            << c.name;
    }
}

// Above an icon in the lower half the menu's bottom edge stays 6 points above the
// icon's top edge whatever height its content asks for.
TEST(Fitting, AMenuAboveItsIconKeepsItsBottomEdge) {
    struct Case {
        const char* name;
        platform::Rect icon;
        float ppp;
        Size monitor;
    };
    const Case cases[] = {
        {"bottom panel", {1200, 776, 24, 24}, 1.0f, {1280, 800}},
        {"bottom panel at 2 pixels a point", {2400, 1552, 48, 48}, 2.0f, {1280, 800}},
        {"little room above", {1000, 280, 44, 48}, 1.0f, {1728, 600}},
    };
    for (const Case& c : cases) {
        AppRig rig;
        rig.platform.tray->rect = c.icon;
        rig.window.ppp = c.ppp;
        rig.window.monitor = c.monitor;
        rig.app->show_screen(Screen::Menu);
        // The icon's rectangle is in pixels, so dividing by ppp gives its top edge in points, the
        // same unit as the window's rectangle.
        const float icon_top = static_cast<float>(c.icon.y / c.ppp);
        // The heights include the 320-point default, a shorter one, and one far taller than any of
        // these monitors, so both shrinking and clamping are covered.
        for (float content : {362.0f, 200.0f, 900.0f, 320.0f}) {
            rig.app->fit_window(content);
            const Rectangle r = *rig.window.inner_rect();
            EXPECT_FLOAT_EQ(r.y + r.height, icon_top - 6) << c.name << ", content " << content;
            // Even a very tall content request can push the top no higher than the 8-point margin;
            // the height gives way instead.
            EXPECT_GE(r.y, 8) << c.name << ", content " << content;
            EXPECT_LE(r.height, content) << c.name << ", content " << content;
        }
    }
    // The 362-point menu over a 25-point panel at the bottom of an 800-point screen.
    AppRig rig;
    rig.platform.tray->rect = platform::Rect{1200, 776, 24, 24};
    rig.window.monitor = Size{1280, 800};
    rig.app->show_screen(Screen::Menu);
    rig.window.take_commands();
    rig.app->fit_window(362);
    // 776 - 6 - 362 = 408. The x stays at 972 because fitting changes only the height and the
    // vertical position.
    EXPECT_EQ(rig.window.take_commands(), (Lines{"size 300x362", "position 972,408"}));
}

TEST(Placement, WithoutAKnownIconTheMenuTakesItsFallbackPlace) {
    AppRig rig;
    // With neither the scale nor the monitor known, the placement falls back to a fixed size; the
    // existing arithmetic implies a width of 1440.
    rig.window.ppp.reset();
    rig.window.monitor.reset();
    EXPECT_EQ(show(rig, Screen::Menu)[4], "position 1128,30");  // 1440 - 300 - 12
    rig.app->show_screen(Screen::Hidden);
    // An icon with zero height counts as unknown, so the menu stays at its fallback place instead
    // of hanging under x 500.
    rig.platform.tray->rect = platform::Rect{500, 0, 24, 0};  // not laid out yet
    EXPECT_EQ(show(rig, Screen::Menu)[4], "position 1128,30");
}

TEST(Placement, OtherScreensAreCentred) {
    AppRig rig;
    // Centred on the default monitor: (1440 - 780) / 2 = 330 and (900 - 360) / 2 = 270. The same
    // sums give 520,160 for Settings.
    EXPECT_EQ(show(rig, Screen::Lock), (Lines{"decorations 0", "title Tollwick", "level top", "size 780x360",
                                              "position 330,270", "visible 1", "focus"}));
    EXPECT_EQ(show(rig, Screen::Settings), (Lines{"decorations 1", "title Tollwick Settings", "level normal",
                                                  "size 400x580", "position 520,160", "visible 1", "focus"}));
    EXPECT_EQ(show(rig, Screen::Week), (Lines{"decorations 1", "title Tollwick: This week", "level normal",
                                              "size 380x640", "position 530,130", "visible 1", "focus"}));
    EXPECT_EQ(show(rig, Screen::SignIn), (Lines{"decorations 1", "title Sign in to Tollwick", "level normal",
                                                "size 420x520", "position 510,190", "visible 1", "focus"}));
    EXPECT_EQ(show(rig, Screen::Hidden), (Lines{"visible 0"}));
    EXPECT_EQ(rig.app->screen, Screen::Hidden);
}

TEST(Placement, ScreenViewedAndSyncOnlyWhenTheScreenChanges) {
    AppRig rig;
    rig.app->show_screen(Screen::Settings);
    // Showing the same screen a second time is not a change, so it adds neither an event nor a
    // sync.
    rig.app->show_screen(Screen::Settings);
    EXPECT_EQ(rig.properties_of("screen viewed"), (json::Value{{"screen", "settings"}}));
    EXPECT_EQ(rig.events(), Lines{"screen viewed"});
    EXPECT_EQ(rig.count_commands<Command::SyncNow>(), 1u);

    rig.app->show_screen(Screen::Lock);
    EXPECT_EQ(rig.properties_of("screen viewed"), (json::Value{{"screen", "fare_required"}}));
    rig.app->show_screen(Screen::SignIn);
    // count_commands appears to drain the commands it counts, because this second count starts
    // again from zero.
    EXPECT_EQ(rig.count_commands<Command::SyncNow>(), 0u);
    rig.app->show_screen(Screen::Week);
    rig.app->show_screen(Screen::Hidden);
    EXPECT_EQ(rig.events(), (Lines{"screen viewed", "screen viewed", "screen viewed"}));
    // Only Lock, SignIn and Week produce an event; hiding does not count as a view.
    EXPECT_EQ(rig.count_commands<Command::SyncNow>(), 1u);
}

TEST(Placement, WithoutATrayIconHidingMinimisesTheMenu) {
    AppRig::Setup setup;
    setup.tray = false;
    AppRig rig(setup);
    rig.app->requested_screen = no_screen_request;
    rig.app->show_screen(Screen::Settings);
    rig.events();
    rig.commands();
    // With no icon, hiding would leave nothing to reopen from. The menu is shown as an ordinary
    // window and minimised instead, so the current screen becomes Menu.
    EXPECT_EQ(show(rig, Screen::Hidden), (Lines{"decorations 1", "title Tollwick", "level normal", "size 300x320",
                                                "position 1128,30", "visible 1", "focus", "minimised 1"}));
    EXPECT_EQ(rig.app->screen, Screen::Menu);
    EXPECT_EQ(rig.events(), Lines{"screen viewed"});
    EXPECT_EQ(rig.count_commands<Command::SyncNow>(), 1u);
    // The screen is already Menu, so a second hide is not a change and logs nothing.
    show(rig, Screen::Hidden);
    EXPECT_EQ(rig.events(), Lines{});
}

TEST(Fitting, TheHeightFollowsTheContentUpToTheMonitor) {
    AppRig rig;
    rig.window.monitor = Size{1512, 860};
    rig.app->show_screen(Screen::Settings);
    rig.window.take_commands();
    rig.app->fit_window(900);
    // The requested 900 is limited to 620, which leaves 120 points above and below on an 860-point
    // monitor. The window is centred at x (1512 - 400) / 2 = 556 and y (860 - 620) / 2 = 120.
    EXPECT_EQ(rig.window.take_commands(), (Lines{"size 400x620", "position 556,120"}));
    rig.app->fit_window(500);
    EXPECT_EQ(rig.window.take_commands(), (Lines{"size 400x500", "position 556,180"}));
    // Within a point of the wanted height: nothing to do.
    rig.app->fit_window(501);
    rig.app->fit_window(499);
    EXPECT_EQ(rig.window.take_commands(), Lines{});
    // The menu keeps its top edge and grows downwards.
    rig.app->show_screen(Screen::Menu);
    rig.window.take_commands();
    rig.app->fit_window(212.5f);
    // Only the size is sent, with no position, because the menu keeps its top edge; fractional
    // heights pass through unrounded.
    EXPECT_EQ(rig.window.take_commands(), Lines{"size 300x212.5"});
    // Hidden, or with the window's size unknown: nothing.
    rig.window.knows_inner_rect = false;
    rig.app->fit_window(400);
    EXPECT_EQ(rig.window.take_commands(), Lines{});
    rig.window.knows_inner_rect = true;
    rig.app->show_screen(Screen::Hidden);
    rig.window.take_commands();
    rig.app->fit_window(400);
    EXPECT_EQ(rig.window.take_commands(), Lines{});
}

// The drawing hook paints each screen in a headless frame and fits the window to it.
TEST(Fitting, EachScreenIsDrawnAndFitted) {
    AppRig rig;
    for (Screen s : {Screen::Menu, Screen::Lock, Screen::Settings, Screen::Week, Screen::SignIn, Screen::Hidden}) {
        rig.app->show_screen(s);
        rig.window.take_commands();
        // A headless ImGui frame is drawn around the App's ui hook, so fitting runs exactly as it
        // would during a real paint.
        ImGui::NewFrame();
        rig.app->ui();
        ImGui::Render();
        const ImDrawData* drawn = ImGui::GetDrawData();
        ASSERT_TRUE(drawn && drawn->Valid);
        // Every screen fits to its content.
        const Lines fitted = rig.window.take_commands();
        switch (s) {
            case Screen::Menu:
                ASSERT_EQ(fitted.size(), 1u);
                // Exactly one command, a size, because the menu keeps its top edge. The check
                // rejects the one named height, so the content must actually have been measured.
                EXPECT_TRUE(fitted[0].starts_with("size 300x") && fitted[0] != "size 300x20") << fitted[0];
                break;
            case Screen::Lock:
                ASSERT_EQ(fitted.size(), 2u);
                EXPECT_TRUE(fitted[0].starts_with("size 780x") && fitted[0] != "size 780x80") << fitted[0];
                break;
            case Screen::SignIn:
                ASSERT_EQ(fitted.size(), 2u);
                EXPECT_TRUE(fitted[0].starts_with("size 420x") && fitted[0] != "size 420x56") << fitted[0];
                break;
            case Screen::Settings:
            case Screen::Week: EXPECT_EQ(fitted.size(), 2u); break;
            case Screen::Hidden: EXPECT_EQ(fitted, Lines{}); break;
        }
        // Only the hidden screen draws no vertices.
        EXPECT_EQ(drawn->TotalVtxCount > 0, s != Screen::Hidden);
    }
}

}  // namespace
}  // namespace tollwick
