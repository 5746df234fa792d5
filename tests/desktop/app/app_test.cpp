#include <filesystem>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "app_rig.h"
#include "desktop/text/fonts.h"

namespace tollwick {
namespace {

using testing::AppRig;

TEST(AppCreate, TheFirstLaunchOpensTheMenu) {
    AppRig::Setup setup;
    setup.launched_before = false;
    AppRig rig(setup);
    EXPECT_TRUE(std::filesystem::exists(rig.dir.file("launched")));
    EXPECT_EQ(std::filesystem::file_size(rig.dir.file("launched")), 0u);
    EXPECT_EQ(rig.app->screen, Screen::Hidden);
    rig.frame();
    EXPECT_EQ(rig.app->screen, Screen::Menu);
    EXPECT_TRUE(rig.window.visible);

    // The next start on the same folder shows only its ticket.
    AppRig later;
    later.frame();
    EXPECT_EQ(later.app->screen, Screen::Hidden);
    EXPECT_EQ(later.app->requested_screen, no_screen_request);
}

TEST(AppCreate, ScreensAskedForAtStart) {
    AppRig::Setup week;
    week.show = static_cast<std::uint8_t>(Screen::Week);
    week.launched_before = false;
    AppRig rig(week);
    rig.frame();
    EXPECT_EQ(rig.app->screen, Screen::Week);

    AppRig::Setup lock;
    lock.show = static_cast<std::uint8_t>(Screen::Lock);
    AppRig locked(lock);
    EXPECT_EQ(locked.app->blocked_name, "Discord");
    lock.config.waits.clear();
    AppRig empty(lock);
    EXPECT_EQ(empty.app->blocked_name, std::nullopt);
}

TEST(AppCreate, WithoutATrayIconTheMenuIsAnOrdinaryWindow) {
    AppRig::Setup setup;
    setup.tray = false;
    AppRig rig(setup);
    EXPECT_FALSE(rig.app->tray);
    EXPECT_FALSE(rig.app->tray_clicks);
    // Kept on the taskbar, so the minimised menu can be found again.
    EXPECT_EQ(rig.window.commands, (std::vector<std::string>{"off-taskbar 1", "off-taskbar 0"}));
    rig.frame();
    EXPECT_EQ(rig.app->screen, Screen::Menu);
}

TEST(AppCreate, FillsTheApp) {
    AppRig rig;
    ASSERT_TRUE(rig.app->tray);
    // Icons are numbered per process: "{pid}-{n}".
    const std::string prefix = std::to_string(rig.platform.pid) + "-";
    ASSERT_EQ(rig.app->tray->id.rfind(prefix, 0), 0u);
    AppRig next;
    EXPECT_EQ(std::stoul(next.app->tray->id.substr(prefix.size())), std::stoul(rig.app->tray->id.substr(prefix.size())) + 1);
    EXPECT_EQ(rig.platform.tray->tooltips, std::vector<std::string>{"Tollwick"});
    EXPECT_EQ(rig.window.commands, std::vector<std::string>{"off-taskbar 1"});
    EXPECT_TRUE(rig.app->ticket_font);
    EXPECT_EQ(rig.platform.tray->images.size(), 1u);
    EXPECT_EQ(rig.app->device_id, "linux-d1");
    EXPECT_EQ(rig.app->config_path, rig.dir.file("apps.json"));
    EXPECT_EQ(rig.account_path, rig.dir.file("clerk.json"));
    // Labels for the listed apps and this device.
    EXPECT_EQ(rig.raw.rows("SELECT key, name FROM labels ORDER BY key"),
              (std::vector<std::string>{"app:com.discord|Discord", "app:com.steam|Steam", "app:org.notes|Notes",
                                        "app:org.reader|Reader", "device:linux-d1|Reading Room"}));
    // Nobody is signed in: analytics forgets any user.
    ASSERT_EQ(rig.messages.size(), 1u);
    const auto* identify = std::get_if<analytics::Message::Identify>(&rig.messages[0].value);
    ASSERT_TRUE(identify);
    EXPECT_EQ(identify->user, std::nullopt);
    EXPECT_EQ(rig.app->screen, Screen::Hidden);
    EXPECT_EQ(rig.app->last_second, 0);
    EXPECT_FALSE(rig.app->last_tick);
}

TEST(AppCreate, TheTrayIconGoesWithTheApp) {
    AppRig rig;
    EXPECT_TRUE(rig.platform.tray->alive);
    rig.app.reset();
    EXPECT_FALSE(rig.platform.tray->alive);
    // The worker's queue closed with the App.
    EXPECT_TRUE(std::holds_alternative<queue::Closed>(rig.commands_in->receive_for(std::chrono::nanoseconds(0))));
}

// The characters of the names the screens show that Inter lacks are baked from a
// system font: the window is asked to bake the fonts again when those characters change,
// and not for a name that changes within the characters baked already. The names stay
// as they are.
TEST(AppNames, NamesThatNeedOtherCharactersHaveTheFontsBakedAgain) {
    text::use_names({});
    AppRig rig;
    rig.frame();
    EXPECT_EQ(rig.window.font_bakes, 0) << "Latin names";
    EXPECT_TRUE(text::fallback_characters().empty());

    struct Step {
        const char* what;
        std::function<void(App&)> change;
        int bakes;
    };
    const Step steps[] = {
        {"a Hebrew app on the waits list", [](App& a) { a.config.waits.push_back({"org.hebrew", "עברית"}); }, 1},
        {"nothing new", [](App&) {}, 1},
        {"a name of the same letters", [](App& a) { a.blocked_name = "תירבע"; }, 1},
        {"a Georgian app running", [](App& a) { a.running_apps = std::vector<AppRef>{{"ge.app", "ქართ"}}; }, 2},
        {"a Latin-1 name", [](App& a) { a.config.counts.push_back({"org.cafe", "Café"}); }, 2},
        // Only the letters names use are baked, Inter's own too.
        {"a name with a letter beyond Latin-1", [](App& a) { a.config.counts.push_back({"org.latin", "Ţara"}); }, 3},
        {"the Hebrew and Georgian names gone",
         [](App& a) {
             a.config.waits.pop_back();
             a.blocked_name.reset();
             a.running_apps.reset();
         },
         4},
    };
    for (const Step& step : steps) {
        step.change(*rig.app);
        rig.frame();
        EXPECT_EQ(rig.window.font_bakes, step.bakes) << step.what;
    }
    EXPECT_TRUE(text::fallback_characters().empty());
    EXPECT_EQ(rig.app->config.counts.back().name, "Ţara");
    text::use_names({});
}

}  // namespace
}  // namespace tollwick
