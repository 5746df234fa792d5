// The real window loop (GLFW, OpenGL, Dear ImGui) on an X server with a window manager:
// a still picture costs about one frame a second, a repaint storm never beats the
// display's rate, a click is answered at once and not at the next second, and the font
// atlas lies on the GPU in one channel. A key pressed and released between two frames
// is not lost. A desktop scale far out of range is held to the largest one, whose
// fonts are baked once.
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "desktop/views/theme.h"
#include "desktop/window/glfw_window.h"

namespace tollwick {
namespace {

using namespace std::chrono;

std::int64_t wall_second() { return duration_cast<seconds>(system_clock::now().time_since_epoch()).count(); }

struct Probe final : FrameHandler {
    Probe(AppWindow& w, std::function<void()> r) : window(w), repaint(std::move(r)) {
        window.set_inner_size({200, 200});
        window.set_visible(true);
    }
    void update() override {
        ++frames;
        if (done) window.quit();
        window.repaint_after(1.0);
    }
    void ui() override {
        const ImGuiIO& io = ImGui::GetIO();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("probe", nullptr, ImGuiWindowFlags_NoDecoration);
        if (ImGui::IsKeyPressed(io.KeyMap[ImGuiKey_Enter], false)) ++enters;
        if (ImGui::Button("press", ImVec2(-1, -1))) {
            clicked_second = wall_second();
            ++clicks;
        }
        ImGui::End();
        ppp = window.pixels_per_point().value_or(0);
        font_scale = theme::font_scale();
        if (auto r = window.inner_rect()) {
            x = static_cast<int>(r->x);
            y = static_cast<int>(r->y);
        }
        if (font_format == 0) {
            GLint previous = 0, format = 0;
            glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
            glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(io.Fonts->TexID)));
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
            glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
            font_format = format;
        }
    }

    AppWindow& window;
    std::function<void()> repaint;
    std::atomic<int> frames{0};
    std::atomic<int> clicks{0};
    std::atomic<int> enters{0};
    std::atomic<std::int64_t> clicked_second{0};
    std::atomic<int> x{-1}, y{-1};
    std::atomic<int> font_format{0};
    std::atomic<float> ppp{0}, font_scale{0};
    std::atomic<bool> done{false};
};

// Waits until the wall clock is between 0.05 and 0.25 s into a second.
void early_in_a_second() {
    while (true) {
        const auto into = system_clock::now().time_since_epoch() % seconds(1);
        if (into > milliseconds(50) && into < milliseconds(250)) return;
        std::this_thread::sleep_for(milliseconds(10));
    }
}

// Runs the window loop with a probe, and the script on another thread once the probe
// has drawn and knows where its window is; the loop ends after the script.
void with_probe(const std::function<void(Probe&)>& script) {
    std::atomic<Probe*> probe{nullptr};
    std::thread thread([&] {
        while (!probe.load() || probe.load()->frames < 1 || probe.load()->x < 0)
            std::this_thread::sleep_for(milliseconds(10));
        Probe& p = *probe.load();
        script(p);
        p.done = true;
        p.repaint();
    });
    auto ran = run_window([&](AppWindow& window, std::function<void()> repaint) {
        auto p = std::make_unique<Probe>(window, std::move(repaint));
        probe = p.get();
        return p;
    });
    thread.join();
    EXPECT_TRUE(ran) << ran.error();
}

TEST(WindowLoop, DrawsOnChangeOnly) {
    with_probe([](Probe& p) {
        std::this_thread::sleep_for(milliseconds(1500));  // mapped, placed, settled

        const int before = p.frames;
        std::this_thread::sleep_for(seconds(3));
        // One frame a second, give or take one; a steady 60 frames a second drew 180.
        EXPECT_LE(p.frames - before, 8) << "frames of a still window in 3 s";

        // Repaint requests from another thread, as fast as it can for a second.
        const int storm_start = p.frames;
        const auto storm_end = steady_clock::now() + seconds(1);
        int requests = 0;
        while (steady_clock::now() < storm_end) {
            p.repaint();
            ++requests;
        }
        const int storm_frames = p.frames - storm_start;
        EXPECT_GT(requests, 1000);
        EXPECT_LE(storm_frames, 65) << "frames during a repaint storm of 1 s";
        EXPECT_GE(storm_frames, 2);

        // A click early in a second is answered within that second, not at the next tick.
        std::this_thread::sleep_for(milliseconds(200));
        early_in_a_second();
        const std::int64_t second = wall_second();
        const std::string click = "xdotool mousemove " + std::to_string(p.x + 100) + " " + std::to_string(p.y + 100) +
                                  " click 1";
        EXPECT_EQ(std::system(click.c_str()), 0);
        const auto deadline = steady_clock::now() + seconds(5);
        while (p.clicks == 0 && steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(5));
        EXPECT_EQ(p.clicks, 1);
        EXPECT_EQ(p.clicked_second, second);

        // A key pressed and released between two frames (here sooner after the pointer's
        // frame than the display's rate allows the next) is still seen pressed, once.
        const std::string enter = "xdotool mousemove " + std::to_string(p.x + 50) + " " + std::to_string(p.y + 50) +
                                  " key Return";
        EXPECT_EQ(std::system(enter.c_str()), 0);
        const auto enter_deadline = steady_clock::now() + seconds(5);
        while (p.enters == 0 && steady_clock::now() < enter_deadline) std::this_thread::sleep_for(milliseconds(5));
        std::this_thread::sleep_for(milliseconds(300));
        EXPECT_EQ(p.enters, 1);

        EXPECT_EQ(p.font_format, GL_R8) << "the font atlas's texture format";
    });
}

// Xft.dpi 1e300 reads as a finite number but is infinite as a float; it once left the
// fonts baked again on every frame.
TEST(WindowLoop, AnImplausibleScaleIsHeldToTheLargest) {
    with_probe([](Probe& p) {
        EXPECT_EQ(std::system("echo 'Xft.dpi: 1e300' | xrdb -nocpp -merge"), 0);
        const auto deadline = steady_clock::now() + seconds(30);
        while (p.ppp == 1 && steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(10));
        EXPECT_EQ(p.ppp, 5);
        std::this_thread::sleep_for(milliseconds(1500));  // resized, fonts baked, settled
        EXPECT_EQ(p.font_scale, 5);
        const int before = p.frames;
        std::this_thread::sleep_for(seconds(3));
        EXPECT_LE(p.frames - before, 8) << "frames of a still window in 3 s";
    });
}

}  // namespace
}  // namespace tollwick
