// Screens whose window height is capped to the monitor scroll, so nothing they hold is
// out of reach; screens that fit show as they are.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app_rig.h"
#include "desktop/text/layout.h"

namespace tollwick {
namespace {

using testing::AppRig;

struct Painted {
    std::string text;
    ImVec2 min, max;
};

// Frames of the App's drawing hook on the fake window, drawn at the window's size as
// the real window loop does, with every painted text kept.
class Frames {
public:
    explicit Frames(AppRig& rig) : rig_(rig) {}
    ~Frames() { text::set_text_probe({}); }

    void run(int count = 1, float wheel = 0) {
        for (int i = 0; i < count; ++i) {
            ImGuiIO& io = ImGui::GetIO();
            io.DisplaySize = ImVec2(rig_.window.rect.width, rig_.window.rect.height);
            io.MouseWheel = wheel;
            texts_.clear();
            text::set_text_probe([this](std::string_view text, ImVec2 min, ImVec2 max) {
                texts_.push_back({std::string(text), min, max});
            });
            ImGui::NewFrame();
            rig_.frame();
            rig_.app->ui();
            ImGui::Render();
        }
    }

    const Painted* find(const std::string& text) const {
        for (const Painted& t : texts_)
            if (t.text == text) return &t;
        return nullptr;
    }

    // Presses and releases the first button at `at`.
    void click(ImVec2 at) {
        ImGui::GetIO().MousePos = at;
        for (bool down : {false, true, false}) {
            ImGui::GetIO().MouseDown[0] = down;
            run();
        }
    }

    // Whether the scroll area of the screen shows a scrollbar.
    static bool scrollbar(const char* area) {
        for (ImGuiWindow* w : GImGui->Windows)
            if (w->Active && std::string(w->Name).find(area) != std::string::npos) return w->ScrollbarY;
        ADD_FAILURE() << "no scroll area " << area;
        return false;
    }

private:
    AppRig& rig_;
    std::vector<Painted> texts_;
};

// 1366 x 768 pixels at 150 %: 512 points high, so every window is capped at 272.
const Monitor small_monitor = FakeWindow::single(1366 / 1.5f, 768 / 1.5f);
constexpr float cap = 512 - 240;
// Tall enough for every screen to fit.
const Monitor tall_monitor = FakeWindow::single(1440, 2000);

// An App on the small monitor, its frames run as the window loop would.
struct OnSmallMonitor {
    OnSmallMonitor() {
        rig.window.ppp = 1.5f;
        rig.window.layout = {small_monitor};
    }
    AppRig rig;
    Frames frames{rig};
};

struct Case {
    Screen screen;
    const char* area;
    float margin;
    const char* first;  // a text at the top of the screen's content
    const char* last;   // a text near the end of the screen's content
};
const Case capped_screens[] = {
    {Screen::Menu, "##menu", 10, "of 20 min", "Quit Tollwick"},
    {Screen::Lock, "##lock", 40, "Fare required.", "Devices"},
    {Screen::SignIn, "##sign-in", 28, "One fare, every device", "Not now"},
    {Screen::Settings, "##settings", 0, "Settings",
     "Tollwick only counts while it’s running, so most people leave this on."},
};

// How far above the window's bottom edge the text ends once the screen is shown whole.
float gap_below(const Case& c) {
    AppRig rig;
    rig.window.layout = {tall_monitor};
    Frames frames(rig);
    rig.app->show_screen(c.screen);
    frames.run(4);
    const Painted* last = frames.find(c.last);
    if (!last) ADD_FAILURE() << "no " << c.last;
    return last ? rig.window.rect.height - last->max.y : 0;
}

// Scrolled to its end with the wheel, a capped screen shows the end of its content as
// the whole screen would.
TEST(CappedScreens, ScrollWithTheWheelToTheirEnd) {
    for (const Case& c : capped_screens) {
        SCOPED_TRACE(c.area);
        const float gap = gap_below(c);
        OnSmallMonitor small;
        AppRig& rig = small.rig;
        Frames& frames = small.frames;
        rig.app->show_screen(c.screen);
        frames.run(4);
        ASSERT_EQ(rig.window.rect.height, cap) << "the height is not capped";
        EXPECT_TRUE(Frames::scrollbar(c.area));
        const Painted* last = frames.find(c.last);
        EXPECT_TRUE(!last || cap - last->max.y < gap - 1) << "the end of the content shows without scrolling";

        ImGui::GetIO().MousePos = ImVec2(rig.window.rect.width / 2, cap / 2);
        frames.run(20, -1);
        frames.run();
        last = frames.find(c.last);
        ASSERT_TRUE(last) << c.last << " was not scrolled into view";
        EXPECT_NEAR(cap - last->max.y, gap, 1);
        EXPECT_GE(last->min.y, c.margin / 2);
    }
}

TEST(CappedScreens, TheMenusLastRowCanBeClicked) {
    OnSmallMonitor small;
    AppRig& rig = small.rig;
    Frames& frames = small.frames;
    rig.app->show_screen(Screen::Menu);
    frames.run(4);
    ImGui::GetIO().MousePos = ImVec2(150, 100);
    frames.run(20, -1);
    const Painted* quit = frames.find("Quit Tollwick");
    ASSERT_TRUE(quit);
    frames.click(ImVec2(quit->min.x + 4, (quit->min.y + quit->max.y) / 2));
    EXPECT_TRUE(rig.window.quit_sent);
}

// Scrolled to its end and put away (or left for another screen), a capped screen shown
// again opens as it first did: at its top, and the sign-in screen only as far down as
// its field shows whole.
TEST(CappedScreens, ShownAgainOpenAtTheirTop) {
    for (const Case& c : capped_screens) {
        for (const Screen away : {Screen::Hidden, Screen::Week}) {
            for (const bool by_action : {false, true}) {
                SCOPED_TRACE(std::string(c.area) + (away == Screen::Hidden ? " hidden" : " left") +
                             (by_action ? ", shown by an action" : ", shown"));
                OnSmallMonitor small;
                AppRig& rig = small.rig;
                Frames& frames = small.frames;
                rig.app->show_screen(c.screen);
                frames.run(4);
                ASSERT_TRUE(frames.find(c.first)) << c.first << " is not in sight at first";
                const float top = frames.find(c.first)->min.y;

                ImGui::GetIO().MousePos = ImVec2(rig.window.rect.width / 2, cap / 2);
                frames.run(20, -1);
                ImGui::GetIO().MousePos = ImVec2(-1, -1);
                ASSERT_FALSE(frames.find(c.first) && frames.find(c.first)->min.y == top) << "the wheel did not scroll";

                rig.app->show_screen(away);
                frames.run(2);
                if (by_action)
                    rig.app->dispatch(Action{Action::ShowScreen{c.screen}});
                else
                    rig.app->show_screen(c.screen);
                frames.run(4);
                const Painted* again = frames.find(c.first);
                if (!again) {
                    ADD_FAILURE() << c.first << " is out of sight";
                    continue;
                }
                EXPECT_NEAR(again->min.y, top, 0.5);
            }
        }
    }
}

// The sign-in screen opens scrolled down only as far as its focused field shows whole
// inside the margins, so as much of its top as can be is in sight; shown again, after
// being scrolled to its end, it opens the same way whether or not the field takes focus
// again.
TEST(CappedScreens, SignInOpensAsFarDownAsItsFieldShowsWhole) {
    OnSmallMonitor small;
    AppRig& rig = small.rig;
    Frames& frames = small.frames;
    auto area = [] {
        for (ImGuiWindow* w : GImGui->Windows)
            if (w->Active && std::string(w->Name).find("##sign-in") != std::string::npos) return w;
        return static_cast<ImGuiWindow*>(nullptr);
    };
    constexpr float margin = 28;
    rig.app->dispatch(Action{Action::ShowScreen{Screen::SignIn}});
    frames.run(4);
    ASSERT_TRUE(area());
    ASSERT_NE(GImGui->NavId, 0u) << "the field did not take focus";
    const ImRect field = area()->NavRectRel[0];  // the focused field, as the window shows it
    const float scroll = area()->Scroll.y;
    EXPECT_LE(field.Max.y, cap - margin + 0.5f) << "the field is cut";
    EXPECT_TRUE(scroll == 0 || field.Max.y >= cap - margin - 0.5f)
        << "scrolled " << scroll << " points, further than the field needs";
    EXPECT_LT(scroll, area()->ScrollMax.y);

    for (const bool by_action : {false, true}) {
        SCOPED_TRACE(by_action ? "shown by an action" : "shown");
        ImGui::GetIO().MousePos = ImVec2(rig.window.rect.width / 2, cap / 2);
        frames.run(20, -1);
        ImGui::GetIO().MousePos = ImVec2(-1, -1);
        ASSERT_GT(area()->Scroll.y, scroll);
        rig.app->show_screen(Screen::Hidden);
        frames.run(2);
        if (by_action)
            rig.app->dispatch(Action{Action::ShowScreen{Screen::SignIn}});
        else
            rig.app->show_screen(Screen::SignIn);
        frames.run(4);
        ASSERT_TRUE(area());
        EXPECT_EQ(area()->Scroll.y, scroll);
    }
}

// On a monitor tall enough nothing scrolls: no scrollbar, and the wheel moves nothing,
// also when the window is up to a point shorter than its content (the fitting leaves
// that as it is).
TEST(ScreensThatFit, NeitherScrollNorShowAScrollbar) {
    for (const Case& c : capped_screens) {
        SCOPED_TRACE(c.area);
        AppRig rig;
        rig.window.layout = {tall_monitor};
        Frames frames(rig);
        rig.app->show_screen(c.screen);
        frames.run(4);
        rig.window.rect.height -= 0.9f;
        frames.run(3);
        EXPECT_FALSE(Frames::scrollbar(c.area));
        const Painted* last = frames.find(c.last);
        ASSERT_TRUE(last);
        const float before = last->min.y;
        ImGui::GetIO().MousePos = ImVec2(rig.window.rect.width / 2, 100);
        frames.run(5, -1);
        ASSERT_TRUE(frames.find(c.last));
        EXPECT_EQ(frames.find(c.last)->min.y, before);
    }
}

// The window is told the corner radius of the panel each screen paints.
TEST(Panels, TellTheWindowTheirCorners) {
    const std::pair<Screen, float> cases[] = {
        {Screen::Menu, 12}, {Screen::Lock, 14}, {Screen::Settings, 0}, {Screen::Week, 0}, {Screen::SignIn, 0}};
    AppRig rig;
    Frames frames(rig);
    for (const auto& [screen, radius] : cases) {
        rig.app->show_screen(screen);
        frames.run();
        EXPECT_EQ(rig.window.corner_radius, radius) << static_cast<int>(screen);
    }
}

}  // namespace
}  // namespace tollwick
