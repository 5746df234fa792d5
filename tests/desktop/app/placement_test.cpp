#include <gtest/gtest.h>

#include "app_rig.h"

namespace tollwick {
namespace {

using testing::AppRig;

using Lines = std::vector<std::string>;

// The commands of one show, after any SyncNow and event bookkeeping.
Lines show(AppRig& rig, Screen s) {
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
    for (const Case& c : cases) {
        AppRig rig;
        rig.platform.tray->rect = c.icon;
        rig.window.ppp = c.ppp;
        rig.window.layout = {FakeWindow::single(c.monitor.width, c.monitor.height)};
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
        rig.window.layout = {FakeWindow::single(c.monitor.width, c.monitor.height)};
        rig.app->show_screen(Screen::Menu);
        const float icon_top = static_cast<float>(c.icon.y / c.ppp);
        for (float content : {362.0f, 200.0f, 900.0f, 320.0f}) {
            rig.app->fit_window(content);
            const Rectangle r = *rig.window.inner_rect();
            EXPECT_FLOAT_EQ(r.y + r.height, icon_top - 6) << c.name << ", content " << content;
            EXPECT_GE(r.y, 8) << c.name << ", content " << content;
            EXPECT_LE(r.height, content) << c.name << ", content " << content;
        }
    }
    // The 362-point menu over a 25-point panel at the bottom of an 800-point screen.
    AppRig rig;
    rig.platform.tray->rect = platform::Rect{1200, 776, 24, 24};
    rig.window.layout = {FakeWindow::single(1280, 800)};
    rig.app->show_screen(Screen::Menu);
    rig.window.take_commands();
    rig.app->fit_window(362);
    EXPECT_EQ(rig.window.take_commands(), (Lines{"size 300x362", "position 972,408"}));
}

// Monitors as a tray host or panel may leave them. Points throughout; the icon in pixels.
Monitor monitor(Rectangle bounds, bool primary = false) { return {bounds, bounds, primary}; }
Monitor monitor(Rectangle bounds, Rectangle work_area, bool primary = false) { return {bounds, work_area, primary}; }

// A 1366 x 768 laptop as primary, 312 points down, and a 1920 x 1080 monitor on its right.
const std::vector<Monitor> laptop_and_monitor = {monitor({0, 312, 1366, 768}, true), monitor({1366, 0, 1920, 1080})};

TEST(Placement, TheMenuOpensByItsIconOnTheMonitorThatHoldsIt) {
    struct Case {
        const char* name;
        std::vector<Monitor> monitors;
        platform::Rect icon;
        float ppp;
        Rectangle menu;
    };
    const Rectangle big{0, 0, 1920, 1080};
    const Case cases[] = {
        // A tray at the bottom right of the second monitor: above the icon, kept off
        // that monitor's right edge.
        {"second monitor, bottom right", laptop_and_monitor, {3255, 1055, 24, 24}, 1, {2978, 729, 300, 320}},
        {"second monitor at 2 pixels a point",
         {monitor({0, 156, 683, 384}, true), monitor({683, 0, 960, 540})},
         {3255, 1055, 24, 24},
         2,
         {1335, 221.5f, 300, 300}},
        {"second monitor, top", laptop_and_monitor, {2000, 0, 24, 24}, 1, {1862, 30, 300, 320}},
        // The primary on the right: the menu stays on the left monitor with its icon.
        {"primary on the right",
         {monitor(big), monitor({1920, 312, 1366, 768}, true)},
         {1890, 0, 24, 24},
         1,
         {1612, 30, 300, 320}},
        {"laptop, bottom left", laptop_and_monitor, {4, 1056, 24, 24}, 1, {8, 730, 300, 320}},
        // Stacked: an icon at the top of the lower monitor hangs the menu below it.
        {"top of the lower monitor",
         {monitor(big, true), monitor({0, 1080, 1920, 1080})},
         {1800, 1080, 24, 24},
         1,
         {1612, 1110, 300, 320}},
        {"bottom of the upper monitor",
         {monitor(big, true), monitor({0, 1080, 1920, 1080})},
         {1800, 1056, 24, 24},
         1,
         {1612, 730, 300, 320}},
        // An icon outside every monitor: the nearest one.
        {"left of every monitor", laptop_and_monitor, {-500, 500, 24, 24}, 1, {8, 530, 300, 320}},
        {"below every monitor", laptop_and_monitor, {3000, 2000, 24, 24}, 1, {2862, 752, 300, 320}},
        // Panels: the menu stays inside the work area, 8 points from its edges.
        {"panel on the right", {monitor(big, {0, 0, 1880, 1080})}, {1888, 500, 24, 24}, 1, {1572, 530, 300, 320}},
        {"panel on the left", {monitor(big, {40, 0, 1880, 1080})}, {8, 500, 24, 24}, 1, {48, 530, 300, 320}},
        {"panel at the bottom", {monitor(big, {0, 0, 1920, 1040})}, {1800, 1048, 24, 24}, 1, {1612, 712, 300, 320}},
        {"panel at the top", {monitor(big, {0, 40, 1920, 1040})}, {1800, 8, 24, 24}, 1, {1612, 48, 300, 320}},
        // A panel that takes everything leaves the whole monitor.
        {"no work area", {monitor(big, {0, 0, 0, 0})}, {1800, 0, 24, 24}, 1, {1612, 30, 300, 320}},
        // Narrower than the menu: the menu narrows to fit between the margins.
        {"narrow monitor", {monitor({0, 0, 280, 600})}, {100, 0, 24, 24}, 1, {8, 30, 264, 320}},
        // A short monitor shortens the menu, to half its height where taking 240 points
        // off would leave less, and it keeps its bottom edge above the icon.
        {"short monitor", {monitor({0, 0, 800, 300})}, {400, 276, 24, 24}, 1, {262, 120, 300, 150}},
    };
    for (const Case& c : cases) {
        const Anchor anchor = anchor_window(Spot::ByIcon, 300, c.monitors, c.ppp, c.icon);
        EXPECT_EQ(place(anchor, 300, 320), c.menu) << c.name;
    }
}

TEST(Placement, TheOtherScreensAreCentredOnThePrimaryMonitor) {
    struct Case {
        const char* name;
        std::vector<Monitor> monitors;
        Rectangle lock;
    };
    const Rectangle big{0, 0, 1920, 1080};
    const Case cases[] = {
        {"laptop and monitor", laptop_and_monitor, {293, 554, 780, 284}},
        {"primary on the right", {monitor(big), monitor({1920, 312, 1366, 768}, true)}, {2213, 554, 780, 284}},
        {"no monitor marked primary", {monitor(big), monitor({1920, 312, 1366, 768})}, {570, 398, 780, 284}},
        {"panel on the left", {monitor(big, {40, 0, 1880, 1080}, true)}, {590, 398, 780, 284}},
        {"panel at the top", {monitor(big, {0, 40, 1920, 1040}, true)}, {570, 418, 780, 284}},
        {"no work area", {monitor(big, {500, 500, 0, 0}, true)}, {570, 398, 780, 284}},
        {"work area off the monitor", {monitor(big, {-2000, 0, 100, 1080}, true)}, {570, 398, 780, 284}},
        {"narrow monitor", {monitor({100, 0, 600, 900}, true)}, {108, 308, 584, 284}},
        {"unknown", {}, {330, 308, 780, 284}},
    };
    for (const Case& c : cases) {
        const Anchor anchor = anchor_window(Spot::Centred, 780, c.monitors, 1, std::nullopt);
        EXPECT_EQ(place(anchor, 780, 284), c.lock) << c.name;
    }
    // Without an icon the menu goes to the top right of the primary monitor's work area.
    const Anchor menu = anchor_window(Spot::ByIcon, 300, {monitor(big), monitor({1920, 312, 1366, 768}, true)}, 1,
                                      platform::Rect{500, 0, 24, 0});
    EXPECT_EQ(place(menu, 300, 320), (Rectangle{2974, 342, 300, 320}));
}

// Every height is capped by the monitor the window is on, and the window stays inside
// that monitor's work area.
TEST(Fitting, TheCapIsTheMonitorTheWindowIsOn) {
    AppRig rig;
    rig.window.layout = laptop_and_monitor;
    rig.platform.tray->rect = platform::Rect{3255, 1055, 24, 24};
    rig.app->show_screen(Screen::Menu);
    rig.window.take_commands();
    rig.app->fit_window(1000);
    EXPECT_EQ(rig.window.take_commands(), (Lines{"size 300x840", "position 2978,209"}));  // 1080 - 240

    Lines settings = show(rig, Screen::Settings);
    EXPECT_EQ((Lines{settings[3], settings[4]}), (Lines{"size 400x528", "position 483,432"}));  // 768 - 240
    rig.app->fit_window(1000);
    EXPECT_EQ(rig.window.take_commands(), Lines{});

    // A bottom panel 500 points high leaves 268 on the laptop, 8 of them each side.
    rig.window.layout[0].work_area = Rectangle{0, 312, 1366, 268};
    settings = show(rig, Screen::Settings);
    EXPECT_EQ((Lines{settings[3], settings[4]}), (Lines{"size 400x252", "position 483,320"}));
}

// At the largest scale a 1920 x 1080 monitor with a panel on its right is 384 x 216
// points: every screen, drawn as tall as it likes, fits its work area, and is no less
// than half the monitor high where there is room for that.
TEST(Fitting, EveryScreenFitsASmallMonitor) {
    struct Case {
        const char* name;
        Screen screen;
        std::optional<platform::Rect> icon;  // in pixels
    };
    const Case cases[] = {
        {"menu under its icon", Screen::Menu, platform::Rect{1890, 0, 24, 24}},
        {"menu over its icon", Screen::Menu, platform::Rect{1890, 1050, 24, 24}},
        {"menu with no known icon", Screen::Menu, std::nullopt},
        {"lock", Screen::Lock, std::nullopt},
        {"settings", Screen::Settings, std::nullopt},
        {"week", Screen::Week, std::nullopt},
        {"sign-in", Screen::SignIn, std::nullopt},
    };
    const Rectangle area{0, 0, 376, 216};
    for (const Case& c : cases) {
        AppRig rig;
        rig.platform.tray->rect = c.icon;
        rig.window.ppp = 5;
        rig.window.layout = {monitor({0, 0, 384, 216}, area, true)};
        rig.app->show_screen(c.screen);
        for (float content : {2000.0f, 50.0f, 2000.0f}) {
            rig.app->fit_window(content);
            const Rectangle r = *rig.window.inner_rect();
            EXPECT_TRUE(r.x >= area.x && r.y >= area.y && r.x + r.width <= area.x + area.width &&
                        r.y + r.height <= area.y + area.height)
                << c.name << ", content " << content << ": " << r.x << "," << r.y << " " << r.width << "x" << r.height;
            EXPECT_GE(r.height, std::min(content, 108.0f)) << c.name << ", content " << content;
            EXPECT_GE(r.width, 300) << c.name;
        }
    }
}

// A change of the monitors or of the scale while a screen is shown places it again by
// its own rule, without another "screen viewed" or sync.
TEST(Placement, AChangedLayoutPlacesTheShownScreenAgain) {
    struct Case {
        const char* name;
        Screen screen;
        platform::Rect icon;
        std::vector<Monitor> before;
        float ppp_before;
        std::vector<Monitor> after;
        float ppp_after;
        Lines commands;
    };
    const Case cases[] = {
        // 1920 x 1080 pixels at 1.5 pixels a point, then at 1.25: the icon is where it was.
        {"menu, the scale goes down",
         Screen::Menu,
         {1880, 1040, 24, 24},
         {FakeWindow::single(1280, 720)},
         1.5f,
         {FakeWindow::single(1536, 864)},
         1.25f,
         {"size 300x300", "position 1228,526"}},
        {"menu, the scale goes up",
         Screen::Menu,
         {1880, 1040, 24, 24},
         {FakeWindow::single(1280, 720)},
         1.5f,
         {FakeWindow::single(960, 540)},
         2.0f,
         {"size 300x300", "position 652,214"}},
        {"lock, the scale goes up",
         Screen::Lock,
         {},
         {FakeWindow::single(2560, 1440)},
         1,
         {FakeWindow::single(1280, 720)},
         2,
         {"size 780x300", "position 250,210"}},
        // The laptop is unplugged: the monitor left is the primary one.
        {"lock, the primary monitor goes",
         Screen::Lock,
         {},
         laptop_and_monitor,
         1,
         {monitor({1366, 0, 1920, 1080})},
         1,
         {"size 780x300", "position 1936,390"}},
        // A panel appears along the right edge of the monitor the menu is on.
        {"menu, a panel appears",
         Screen::Menu,
         {3255, 1055, 24, 24},
         laptop_and_monitor,
         1,
         {laptop_and_monitor[0], monitor({1366, 0, 1920, 1080}, {1366, 0, 1880, 1080})},
         1,
         {"size 300x300", "position 2938,749"}},
    };
    for (const Case& c : cases) {
        AppRig rig;
        rig.platform.tray->rect = c.icon;
        rig.window.layout = c.before;
        rig.window.ppp = c.ppp_before;
        rig.app->show_screen(c.screen);
        rig.app->fit_window(300);
        rig.events();
        rig.commands();
        rig.window.take_commands();

        rig.window.layout = c.after;
        rig.window.ppp = c.ppp_after;
        rig.app->fit_window(300);
        EXPECT_EQ(rig.window.take_commands(), c.commands) << c.name;
        rig.app->fit_window(300);
        EXPECT_EQ(rig.window.take_commands(), Lines{}) << c.name << ": placed once";
        EXPECT_EQ(rig.events(), Lines{}) << c.name;
        EXPECT_EQ(rig.count_commands<Command::SyncNow>(), 0u) << c.name;
    }
}

// The menu stays by its icon: a tray that moves the icon, or a window manager that puts
// the menu elsewhere as it starts again, has it placed again once; an ordinary window
// stays where it was moved.
TEST(Placement, TheShownMenuFollowsItsIcon) {
    struct Case {
        const char* name;
        Screen screen;
        std::optional<platform::Rect> icon;  // the icon's new place
        std::optional<Rectangle> moved_to;    // where another hand moves the window
        Lines commands;
    };
    const Case cases[] = {
        {"the icon moves", Screen::Menu, platform::Rect{1000, 0, 24, 24}, {}, {"size 300x300", "position 862,30"}},
        {"the icon is there no more for a moment", Screen::Menu, std::nullopt, {}, {}},
        {"the menu is moved", Screen::Menu, {}, Rectangle{8, 54, 300, 300}, {"size 300x300", "position 1062,30"}},
        {"the settings are moved", Screen::Settings, {}, Rectangle{8, 54, 400, 300}, {}},
    };
    for (const Case& c : cases) {
        AppRig rig;
        rig.platform.tray->rect = platform::Rect{1200, 0, 24, 24};
        rig.app->show_screen(c.screen);
        rig.app->fit_window(300);
        rig.app->fit_window(300);
        rig.window.take_commands();
        if (c.icon || !c.moved_to) rig.platform.tray->rect = c.icon;
        if (c.moved_to) rig.window.rect = *c.moved_to;
        rig.app->fit_window(300);
        EXPECT_EQ(rig.window.take_commands(), c.commands) << c.name;
        rig.app->fit_window(300);
        EXPECT_EQ(rig.window.take_commands(), Lines{}) << c.name << ": placed once";
    }

    // A window manager that keeps the menu where it put it gets no further requests.
    AppRig rig;
    rig.platform.tray->rect = platform::Rect{1200, 0, 24, 24};
    rig.app->show_screen(Screen::Menu);
    rig.app->fit_window(300);
    rig.window.take_commands();
    const Rectangle kept{8, 54, 300, 300};
    rig.window.rect = kept;
    rig.app->fit_window(300);
    EXPECT_EQ(rig.window.take_commands(), (Lines{"size 300x300", "position 1062,30"}));
    for (int frame = 0; frame < 3; ++frame) {
        rig.window.rect = kept;
        rig.app->fit_window(300);
        EXPECT_EQ(rig.window.take_commands(), Lines{}) << "frame " << frame;
    }
}

TEST(Placement, WithoutAKnownIconTheMenuTakesItsFallbackPlace) {
    AppRig rig;
    rig.window.ppp.reset();
    rig.window.layout.clear();
    EXPECT_EQ(show(rig, Screen::Menu)[4], "position 1128,30");  // 1440 - 300 - 12
    rig.app->show_screen(Screen::Hidden);
    rig.platform.tray->rect = platform::Rect{500, 0, 24, 0};  // not laid out yet
    EXPECT_EQ(show(rig, Screen::Menu)[4], "position 1128,30");
}

TEST(Placement, OtherScreensAreCentred) {
    AppRig rig;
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
    rig.app->show_screen(Screen::Settings);
    EXPECT_EQ(rig.properties_of("screen viewed"), (json::Value{{"screen", "settings"}}));
    EXPECT_EQ(rig.events(), Lines{"screen viewed"});
    EXPECT_EQ(rig.count_commands<Command::SyncNow>(), 1u);

    rig.app->show_screen(Screen::Lock);
    EXPECT_EQ(rig.properties_of("screen viewed"), (json::Value{{"screen", "fare_required"}}));
    rig.app->show_screen(Screen::SignIn);
    EXPECT_EQ(rig.count_commands<Command::SyncNow>(), 0u);
    rig.app->show_screen(Screen::Week);
    rig.app->show_screen(Screen::Hidden);
    EXPECT_EQ(rig.events(), (Lines{"screen viewed", "screen viewed", "screen viewed"}));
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
    EXPECT_EQ(show(rig, Screen::Hidden), (Lines{"decorations 1", "title Tollwick", "level normal", "size 300x320",
                                                "position 1128,30", "visible 1", "focus", "minimised 1"}));
    EXPECT_EQ(rig.app->screen, Screen::Menu);
    EXPECT_EQ(rig.events(), Lines{"screen viewed"});
    EXPECT_EQ(rig.count_commands<Command::SyncNow>(), 1u);
    show(rig, Screen::Hidden);
    EXPECT_EQ(rig.events(), Lines{});
}

TEST(Fitting, TheHeightFollowsTheContentUpToTheMonitor) {
    AppRig rig;
    rig.window.layout = {FakeWindow::single(1512, 860)};
    rig.app->show_screen(Screen::Settings);
    rig.window.take_commands();
    rig.app->fit_window(900);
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
        EXPECT_EQ(drawn->TotalVtxCount > 0, s != Screen::Hidden);
    }
}

}  // namespace
}  // namespace tollwick
