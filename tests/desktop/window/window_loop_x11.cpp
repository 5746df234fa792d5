// The real window loop (GLFW, OpenGL, Dear ImGui) on an X server with a window manager:
// a still picture costs about one frame a second, a repaint storm never beats the
// display's rate, a click is answered at once and not at the next second, and the font
// atlas lies on the GPU in one channel. A key pressed and released between two frames
// is not lost. A desktop scale far out of range is held to the largest one, whose
// fonts are baked once, through the baking the window is handed. A window put away
// leaves nothing with the window manager, whatever its state, and comes back with the
// states it was shown with. A minimised window is never on screen while no window
// manager runs to keep it minimised.
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef None  // the steps' own name
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "desktop/window/glfw_window.h"
#include "tests/support/window_manager_held.h"

namespace tollwick {
namespace {

using namespace std::chrono;
using testing::WindowManagerHeld;

extern "C" char** environ;

std::int64_t wall_second() { return duration_cast<seconds>(system_clock::now().time_since_epoch()).count(); }

struct Probe final : FrameHandler {
    Probe(AppWindow& w, std::function<void()> r) : window(w), repaint(std::move(r)) {
        window.set_inner_size({200, 200});
        window.set_visible(true);
    }
    void update() override {
        ++frames;
        if (bake_again.exchange(false)) window.bake_fonts_again();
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
    std::atomic<float> ppp{0};
    std::atomic<bool> bake_again{false};
    std::atomic<bool> done{false};
};

// The fonts as the window has them baked: the scale of the last baking, the texture
// bound it was given and how many there were. ImGui's own font stands in for the screens'.
struct Baking {
    std::atomic<float> scale{0};
    std::atomic<int> max_texture{0};
    std::atomic<int> times{0};
    void operator()(float pixels_per_point, int max_texture_size) {
        ImFontAtlas* atlas = ImGui::GetIO().Fonts;
        const bool was_built = atlas->IsBuilt();
        atlas->Clear();
        ImFontConfig config;
        config.SizePixels = 13 * pixels_per_point;
        atlas->AddFontDefault(&config);
        if (was_built) atlas->Build();
        scale = pixels_per_point;
        max_texture = max_texture_size;
        ++times;
    }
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
void with_probe(const std::function<void(Probe&, Baking&)>& script) {
    std::atomic<Probe*> probe{nullptr};
    Baking baking;
    std::thread thread([&] {
        while (!probe.load() || probe.load()->frames < 1 || probe.load()->x < 0)
            std::this_thread::sleep_for(milliseconds(10));
        Probe& p = *probe.load();
        script(p, baking);
        p.done = true;
        p.repaint();
    });
    auto ran = run_window([&](AppWindow& window, std::function<void()> repaint) {
        auto p = std::make_unique<Probe>(window, std::move(repaint));
        probe = p.get();
        return p;
    }, std::ref(baking));
    thread.join();
    EXPECT_TRUE(ran) << ran.error();
}

TEST(WindowLoop, DrawsOnChangeOnly) {
    with_probe([](Probe& p, Baking& baking) {
        std::this_thread::sleep_for(milliseconds(1500));  // mapped, placed, settled
        EXPECT_EQ(baking.scale, 1) << "the fonts as baked before the first frame";
        // The GL driver's bound (Mesa's llvmpipe takes 16384 a side; GL asks at least 1024).
        EXPECT_GE(baking.max_texture, 1024) << "the atlas is baked within what the driver takes";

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
    with_probe([](Probe& p, Baking& baking) {
        EXPECT_EQ(std::system("echo 'Xft.dpi: 1e300' | xrdb -nocpp -merge"), 0);
        const auto deadline = steady_clock::now() + seconds(30);
        while (p.ppp == 1 && steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(10));
        EXPECT_EQ(p.ppp, 5);
        std::this_thread::sleep_for(milliseconds(1500));  // resized, fonts baked, settled
        EXPECT_EQ(baking.scale, 5);
        const int before = p.frames;
        const int baked = baking.times;
        std::this_thread::sleep_for(seconds(3));
        EXPECT_LE(p.frames - before, 8) << "frames of a still window in 3 s";
        EXPECT_EQ(baking.times, baked) << "the fonts were baked again with no change of scale";
    });
}

// Asked to (the names shown need other characters), the window bakes the fonts again
// before a next frame, at its scale, once.
TEST(WindowLoop, BakesTheFontsAgainWhenAsked) {
    with_probe([](Probe& p, Baking& baking) {
        const int before = baking.times;
        p.bake_again = true;
        p.repaint();
        const auto deadline = steady_clock::now() + seconds(30);
        while (baking.times == before && steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(10));
        std::this_thread::sleep_for(milliseconds(1500));
        EXPECT_EQ(baking.times, before + 1);
        EXPECT_EQ(baking.scale, 1);
    });
}

// A command's standard output, its trailing newline dropped.
std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Polls until `ready` holds, for at most 30 s.
bool eventually(const std::function<bool()>& ready) {
    const auto give_up = steady_clock::now() + seconds(30);
    while (!ready()) {
        if (steady_clock::now() >= give_up) return false;
        std::this_thread::sleep_for(milliseconds(50));
    }
    return true;
}

// The window manager holds the window: in its frame with a WM_STATE of normal or iconic
// (fluxbox leaves the state on a window it let go of, back on the root), or in the
// client list that taskbars and Alt+Tab read.
bool held(const std::string& window) {
    const std::string state = output_of("xprop -id " + window + " WM_STATE");
    const bool framed =
        output_of("xwininfo -children -id " + window + " | grep 'Parent window id:'").find("(the root window)") ==
        std::string::npos;
    if (framed && (state.find("Normal") != std::string::npos || state.find("Iconic") != std::string::npos))
        return true;
    std::istringstream list(output_of("xprop -root _NET_CLIENT_LIST | cut -d'#' -f2"));
    std::string id;
    while (std::getline(list, id, ',')) {
        const auto at = id.find("0x");
        if (at != std::string::npos && std::stoul(id.substr(at), nullptr, 16) == std::stoul(window)) return true;
    }
    return false;
}

bool iconic(const std::string& window) {
    return output_of("xprop -id " + window + " WM_STATE").find("Iconic") != std::string::npos;
}

bool viewable(const std::string& window) {
    return output_of("xwininfo -id " + window).find("IsViewable") != std::string::npos;
}

// Whatever the root says of a window manager, the window starts and shows: its check
// naming a window gone with the window manager that ended (as the server is started),
// a live window that does not name itself, no window, or with another type than a
// window's, or missing. GLFW 3.3.8 aborted in the first window after meeting the first
// three.
TEST(WindowLoop, StartsWhateverTheRootSaysOfItsWindowManager) {
    Display* d = XOpenDisplay(nullptr);
    ASSERT_TRUE(d);
    const ::Window root = DefaultRootWindow(d);
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    const ::Window live = XCreateSimpleWindow(d, root, -1, -1, 1, 1, 0, 0, 0);
    auto set_check = [&](Atom type, long value) {
        XChangeProperty(d, root, check, type, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&value), 1);
    };
    const std::string named = output_of("xprop -root _NET_SUPPORTING_WM_CHECK | awk '/window id/{print $NF}'");
    ASSERT_FALSE(named.empty()) << "no window manager ended on this server";
    ASSERT_NE(std::system(("xwininfo -id " + named + " >/dev/null 2>&1").c_str()), 0) << "its check window lives";
    struct Case {
        const char* name;
        std::function<void()> set;
    };
    const Case cases[] = {
        {"a window manager that ended", [] {}},
        {"a live window that does not name itself", [&] { set_check(XA_WINDOW, static_cast<long>(live)); }},
        {"no window", [&] { set_check(XA_WINDOW, 0); }},
        {"another type", [&] { set_check(XA_CARDINAL, static_cast<long>(live)); }},
        {"missing", [&] { XDeleteProperty(d, root, check); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.set();
        XSync(d, False);
        with_probe([](Probe&, Baking&) {
            EXPECT_TRUE(eventually([] {
                const std::string window = output_of("xdotool search --class '^tollwick$' | head -n 1");
                return !window.empty() && viewable(window);
            }));
        });
    }
    XDestroyWindow(d, live);
    XCloseDisplay(d);
}

// Runs the window commands the test asks for, one step a frame.
struct Steps final : FrameHandler {
    enum Step { None, Show, ShowPopover, Minimise, ShowAndMinimise, Hide, Look, Quit };
    Steps(AppWindow& w, std::function<void()> r) : window(w), repaint(std::move(r)) {}
    void update() override {
        const int step = asked.exchange(None);
        focus = window.focus();
        if (step == ShowPopover) {
            window.set_level(WindowLevel::AlwaysOnTop);
            window.set_off_taskbar_and_pagers(true);
        }
        if (step == Show || step == ShowPopover || step == ShowAndMinimise) {
            window.set_inner_size({200, 200});
            window.set_visible(true);
            window.take_focus();
        }
        if (step == Minimise || step == ShowAndMinimise) window.set_minimised(true);
        if (step == Hide) window.set_visible(false);
        if (step == Quit) window.quit();
        if (step != None) done = step;
        window.repaint_after(1.0);
    }
    void ui() override {}
    // Asks for a step and waits for the frame that took it.
    bool run(Step step) {
        asked = step;
        repaint();
        return eventually([&] { return done.exchange(None) == step; });
    }
    AppWindow& window;
    std::function<void()> repaint;
    std::atomic<int> asked{None}, done{None};
    std::atomic<Focus> focus{Focus::Unknown};  // as the last frame found it
};

// Shows the window, then puts it away shown, minimised, and shown and minimised in the
// frame before; each time the window manager is left holding nothing of it.
void put_away_in_every_state(Steps& s) {
    std::string window;
    ASSERT_TRUE(s.run(Steps::Show));
    ASSERT_TRUE(eventually([&] {
        window = output_of("xdotool search --class '^tollwick$' | head -n 1");
        return !window.empty() && viewable(window) && held(window);
    }));
    auto put_away = [&] {
        EXPECT_TRUE(s.run(Steps::Hide));
        EXPECT_TRUE(eventually([&] { return !held(window) && !viewable(window); }))
            << output_of("xprop -id " + window + " WM_STATE");
        // Nothing the window manager still had to do shows it again.
        std::this_thread::sleep_for(seconds(1));
        EXPECT_FALSE(held(window) || viewable(window)) << output_of("xprop -id " + window + " WM_STATE");
    };
    {
        SCOPED_TRACE("shown");
        put_away();
    }
    {
        SCOPED_TRACE("minimised");
        ASSERT_TRUE(s.run(Steps::Show));
        ASSERT_TRUE(eventually([&] { return viewable(window); }));
        ASSERT_TRUE(s.run(Steps::Minimise));
        ASSERT_TRUE(eventually([&] { return iconic(window); }));
        put_away();
    }
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("shown and minimised in the frame before, round " + std::to_string(round));
        ASSERT_TRUE(s.run(Steps::ShowAndMinimise));
        put_away();
    }
}

// Runs the window loop with the script on another thread; the loop ends after it.
void with_steps(const std::function<void(Steps&)>& script) {
    std::atomic<Steps*> steps{nullptr};
    std::thread thread([&] {
        while (!steps.load()) std::this_thread::sleep_for(milliseconds(10));
        script(*steps.load());
        // The loop frees the steps as it ends, so the quit is asked for without waiting
        // on them; the wake-up outlives the window.
        const std::function<void()> repaint = steps.load()->repaint;
        steps.load()->asked = Steps::Quit;
        repaint();
    });
    auto ran = run_window([&](AppWindow& window, std::function<void()> repaint) {
        auto s = std::make_unique<Steps>(window, std::move(repaint));
        steps = s.get();
        return s;
    }, [](float, int) {});
    thread.join();
    EXPECT_TRUE(ran) << ran.error();
}

TEST(WindowLoop, AWindowPutAwayLeavesTheWindowManagerWhateverItsState) { with_steps(put_away_in_every_state); }

// The window is managed as a normal window, above the others and out of the taskbar.
bool shown_as_popover(const std::string& window) {
    const std::string states = output_of("xprop -id " + window + " WM_STATE _NET_WM_STATE");
    return viewable(window) && states.find("window state: Normal") != std::string::npos &&
           states.find("_NET_WM_STATE_ABOVE") != std::string::npos &&
           states.find("_NET_WM_STATE_SKIP_TASKBAR") != std::string::npos;
}

// A window shown above the others and out of the taskbar, put away and shown again,
// comes back so: also where the window manager leaves a WM_STATE on the withdrawn window
// (fluxbox leaves it Iconic), and where it is held from just before the hide until after
// the show, so that it finishes the withdrawal only after the window asked to be shown
// again: for a second, and for longer than the window waits for it.
TEST(WindowLoop, AWindowPutAwayComesBackWithItsStates) {
    with_steps([](Steps& s) {
        std::string window;
        ASSERT_TRUE(s.run(Steps::ShowPopover));
        ASSERT_TRUE(eventually([&] {
            window = output_of("xdotool search --class '^tollwick$' | head -n 1");
            return !window.empty() && viewable(window) && held(window);
        }));
        auto states = [&] { return output_of("xprop -id " + window + " WM_STATE _NET_WM_STATE"); };
        ASSERT_TRUE(eventually([&] { return shown_as_popover(window); })) << states();
        struct Case {
            const char* name;
            bool minimised;  // by the window manager before it is put away
            milliseconds held;
        };
        const Case cases[] = {
            {"shown", false, {}},
            {"minimised", true, {}},
            {"shown, the window manager held for a second", false, seconds(1)},
            {"minimised, the window manager held for a second", true, seconds(1)},
            {"shown, the window manager held for four seconds", false, seconds(4)},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            if (c.minimised) {
                ASSERT_EQ(std::system(("xdotool windowminimize " + window).c_str()), 0);
                ASSERT_TRUE(eventually([&] { return iconic(window); }));
            }
            {
                std::optional<WindowManagerHeld> hold;
                if (c.held > milliseconds(0)) {
                    hold.emplace();
                    ASSERT_TRUE(hold->held()) << "no window manager to hold (X_WM_PID)";
                }
                EXPECT_TRUE(s.run(Steps::Hide));
                if (!hold) {
                    EXPECT_TRUE(eventually([&] { return !held(window) && !viewable(window); })) << states();
                } else {
                    std::this_thread::sleep_for(milliseconds(50));
                }
                EXPECT_TRUE(s.run(Steps::ShowPopover));
                std::this_thread::sleep_for(c.held);
            }
            EXPECT_TRUE(eventually([&] { return shown_as_popover(window); })) << states();
            // Nothing the window manager still had to do takes them away.
            std::this_thread::sleep_for(seconds(1));
            EXPECT_TRUE(shown_as_popover(window)) << states();
        }
    });
}


// The window manager the server started with (X_WM, X_WM_PID), killed as a crash kills
// it and started again as a process of the test's own.
class WindowManager {
public:
    WindowManager() {
        if (const char* pid = std::getenv("X_WM_PID")) pid_ = std::atoi(pid);
    }
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;
    ~WindowManager() {
        if (own_) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Killed at once, and gone: the X server has closed its connection.
    bool crash() {
        if (pid_ <= 0 || kill(pid_, SIGKILL) != 0) return false;
        if (own_) waitpid(pid_, nullptr, 0);
        own_ = false;
        const std::string stat = "/proc/" + std::to_string(pid_) + "/stat";
        return eventually([&] {
            const std::string state = output_of("cut -d' ' -f3 " + stat + " 2>/dev/null");
            return state.empty() || state == "Z";
        }) && eventually([] { return !up(); });
    }
    // Started again, and up: its check window is a live one. `replacing` takes over from
    // the one that runs (openbox --replace).
    bool start(bool replacing = false) {
        const char* wm = replacing ? "openbox" : std::getenv("X_WM") ? std::getenv("X_WM") : "openbox";
        std::vector<std::string> argv = {wm};
        if (argv[0] == "openbox") argv.push_back("--sm-disable");
        if (replacing) argv.push_back("--replace");
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const bool spawned = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        own_ = spawned;
        return spawned && eventually(up);
    }
    static bool up() {
        const std::string check = output_of("xprop -root _NET_SUPPORTING_WM_CHECK | awk '/window id/{print $NF}'");
        return !check.empty() && std::system(("xprop -id " + check + " WM_CLASS >/dev/null 2>&1").c_str()) == 0;
    }

private:
    pid_t pid_ = 0;
    bool own_ = false;
};

// A window manager that takes the root's requests and answers none, until another one
// replaces it (ICCCM's WM_S0): a map request sent to it ends with it.
class DeafWindowManager {
public:
    DeafWindowManager() : d_(XOpenDisplay(nullptr)) {
        if (!d_) return;
        const ::Window root = DefaultRootWindow(d_);
        check_ = XCreateSimpleWindow(d_, root, -1, -1, 1, 1, 0, 0, 0);
        XSelectInput(d_, root, SubstructureRedirectMask);
        const Atom check = XInternAtom(d_, "_NET_SUPPORTING_WM_CHECK", False);
        for (::Window w : {root, check_})
            XChangeProperty(d_, w, check, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&check_), 1);
        XSetSelectionOwner(d_, XInternAtom(d_, "WM_S0", False), check_, CurrentTime);
        XSync(d_, False);
        thread_ = std::thread([this] {
            for (XEvent e; !stop_;) {
                if (!XPending(d_)) {
                    std::this_thread::sleep_for(milliseconds(5));
                    continue;
                }
                XNextEvent(d_, &e);
                if (e.type == MapRequest) ++map_requests;
                if (e.type == SelectionClear) break;
            }
            XDestroyWindow(d_, check_);
            XCloseDisplay(d_);
        });
    }
    DeafWindowManager(const DeafWindowManager&) = delete;
    DeafWindowManager& operator=(const DeafWindowManager&) = delete;
    ~DeafWindowManager() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    bool up() const { return d_ != nullptr; }
    std::atomic<int> map_requests{0};

private:
    Display* d_;
    ::Window check_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Polls the window until `ready` holds, for at most 30 s; says whether it was never on
// screen meanwhile.
bool off_screen_until(const std::string& window, const std::function<bool()>& ready) {
    bool seen = false;
    const bool came = eventually([&] {
        seen = seen || viewable(window);
        return ready();
    });
    return came && !seen && !viewable(window);
}

bool off_screen_for(const std::string& window, milliseconds span) {
    const auto until = steady_clock::now() + span;
    return off_screen_until(window, [&] { return steady_clock::now() >= until; });
}

// A window minimised while no window manager runs stays off the screen until one does,
// which then keeps it minimised: minimised from put away (as the menu is when the tray
// goes with a crashing window manager), and from the screen. A minimised window that the
// X server maps when its window manager crashes leaves the screen again. A shown window
// stays shown through a crash.
TEST(WindowLoop, AMinimisedWindowWaitsForAWindowManagerToKeepIt) {
    with_steps([](Steps& s) {
        WindowManager wm;
        std::string window;
        ASSERT_TRUE(s.run(Steps::Show));
        ASSERT_TRUE(eventually([&] {
            window = output_of("xdotool search --class '^tollwick$' | head -n 1");
            return !window.empty() && viewable(window) && held(window);
        }));
        auto states = [&] { return output_of("xprop -id " + window + " WM_STATE _NET_WM_STATE"); };
        auto kept_minimised = [&] { return iconic(window) && held(window); };

        ASSERT_TRUE(s.run(Steps::Hide));
        ASSERT_TRUE(eventually([&] { return !held(window) && !viewable(window); })) << states();
        ASSERT_TRUE(wm.crash()) << "no window manager to kill (X_WM_PID)";
        EXPECT_TRUE(s.run(Steps::ShowAndMinimise));
        EXPECT_TRUE(off_screen_for(window, seconds(3))) << "minimised from put away, no window manager: " << states();
        ASSERT_TRUE(wm.start());
        EXPECT_TRUE(off_screen_until(window, kept_minimised)) << "a window manager came: " << states();

        // Minimised while on screen, then the window manager crashes.
        ASSERT_TRUE(s.run(Steps::Show));
        ASSERT_TRUE(eventually([&] { return viewable(window) && held(window); })) << states();
        ASSERT_TRUE(wm.crash());
        EXPECT_TRUE(s.run(Steps::Minimise));
        EXPECT_TRUE(off_screen_for(window, seconds(3))) << "minimised from the screen, no window manager: " << states();
        ASSERT_TRUE(wm.start());
        EXPECT_TRUE(off_screen_until(window, kept_minimised)) << "a window manager came: " << states();

        ASSERT_TRUE(wm.crash());
        EXPECT_TRUE(eventually([&] { return !viewable(window); })) << "mapped by the crash: " << states();
        EXPECT_TRUE(off_screen_for(window, seconds(1))) << states();
        ASSERT_TRUE(wm.start());
        EXPECT_TRUE(off_screen_until(window, kept_minimised)) << "a window manager came: " << states();

        // The server takes the focus back from a shown window as its window manager ends:
        // no one turned away from it, and a popover that hides on a loss of focus stays.
        ASSERT_TRUE(s.run(Steps::Show));
        EXPECT_TRUE(eventually([&] { return viewable(window) && !iconic(window); })) << states();
        // Given the focus where the window manager held it back (fluxbox may).
        EXPECT_TRUE(eventually([&] {
            if (s.run(Steps::Look) && s.focus.load() == Focus::Yes) return true;
            output_of("xdotool windowfocus " + window);
            return false;
        }));
        ASSERT_TRUE(wm.crash());
        // Two frames asked for after the crash: the second began after the first had
        // taken in what the crash sent the window, and had a frame to act on it.
        EXPECT_TRUE(s.run(Steps::Look));
        EXPECT_TRUE(s.run(Steps::Look));
        EXPECT_TRUE(viewable(window)) << "a shown window left the screen with its window manager: " << states();
        EXPECT_NE(s.focus.load(), Focus::No) << "the window manager's end read as a loss of focus";
        ASSERT_TRUE(wm.start());

        // Minimised from put away while the window manager that runs is being replaced:
        // the map that hands the window over goes to the one that ends without taking it
        // on, and the next one is handed it again.
        ASSERT_TRUE(s.run(Steps::Hide));
        ASSERT_TRUE(eventually([&] { return !held(window) && !viewable(window); })) << states();
        ASSERT_TRUE(wm.crash());
        {
            DeafWindowManager deaf;
            ASSERT_TRUE(deaf.up());
            EXPECT_TRUE(s.run(Steps::Minimise));
            ASSERT_TRUE(eventually([&] { return deaf.map_requests > 0; })) << "no map for the deaf window manager";
            ASSERT_TRUE(wm.start(true));
        }
        EXPECT_TRUE(off_screen_until(window, kept_minimised)) << "the window manager that replaced it: " << states();
    });
}

}  // namespace
}  // namespace tollwick
