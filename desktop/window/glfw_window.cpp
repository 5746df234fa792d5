#include "desktop/window/glfw_window.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <optional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#define GLFW_INCLUDE_GLEXT
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include "desktop/platform/x11/xft_dpi.h"
#include "desktop/window/frame_pacer.h"
#include "desktop/window/glfw_x11.h"
#include "desktop/window/window_shape.h"

namespace tollwick {

namespace {

// GLFW reports errors from whichever thread made the call.
std::mutex error_mutex;
std::string last_glfw_error;

void on_glfw_error(int code, const char* description) {
    std::lock_guard lock(error_mutex);
    last_glfw_error = std::string(description ? description : "unknown error") + " (GLFW error " +
                      std::to_string(code) + ")";
}

std::string last_error() {
    std::lock_guard lock(error_mutex);
    return last_glfw_error;
}

// Wakes the loop from any thread for a repaint. The worker may outlive the window, so a
// wake-up after GLFW has shut down does nothing. Requests made before the loop takes
// them make one frame, however many there were.
struct Waker {
    void wake() {
        if (requested.exchange(true)) return;
        std::lock_guard lock(mutex);
        if (alive) glfwPostEmptyEvent();
    }
    bool take() { return requested.exchange(false); }
    void stop() {
        std::lock_guard lock(mutex);
        alive = false;
    }
    std::atomic<bool> requested{false};
    std::mutex mutex;
    bool alive = true;
};

// What the window's events tell the loop: every input asks for frames, and an expose
// also for the picture to be drawn again even when it did not change.
struct FrameEvents {
    FramePacer pacer;
    bool exposed = true;
    // Dear ImGui only sees whether a key is down when a frame starts, so a key pressed
    // and released between two frames would never be seen pressed. Its release waits
    // until a frame has seen the press.
    struct Release {
        int key, scancode, mods;
    };
    std::vector<int> pressed;
    std::vector<Release> held;

    void key(GLFWwindow* w, int key, int scancode, int action, int mods) {
        pacer.input();
        if (action == GLFW_PRESS) {
            // Pressed again before its release was passed on: it stays down.
            std::erase_if(held, [key](const Release& r) { return r.key == key; });
            pressed.push_back(key);
        } else if (action == GLFW_RELEASE && std::find(pressed.begin(), pressed.end(), key) != pressed.end()) {
            held.push_back({key, scancode, mods});
            return;
        }
        ImGui_ImplGlfw_KeyCallback(w, key, scancode, action, mods);
    }
    // A frame has started: what was pressed is seen.
    void frame_started() { pressed.clear(); }
    // After a frame: the releases held back go on to Dear ImGui.
    void pass_releases(GLFWwindow* w) {
        if (!held.empty()) pacer.input();
        for (const Release& r : std::exchange(held, {})) ImGui_ImplGlfw_KeyCallback(w, r.key, r.scancode, GLFW_RELEASE, r.mods);
    }
};

FrameEvents& events_of(GLFWwindow* w) { return *static_cast<FrameEvents*>(glfwGetWindowUserPointer(w)); }

void on_input(GLFWwindow* w) { events_of(w).pacer.input(); }

// Installed before Dear ImGui's own callbacks, which pass every event on to these.
void watch_input(GLFWwindow* w, FrameEvents& events) {
    glfwSetWindowUserPointer(w, &events);
    glfwSetWindowFocusCallback(w, [](GLFWwindow* w, int) { on_input(w); });
    glfwSetCursorEnterCallback(w, [](GLFWwindow* w, int) { on_input(w); });
    glfwSetMouseButtonCallback(w, [](GLFWwindow* w, int, int, int) { on_input(w); });
    glfwSetScrollCallback(w, [](GLFWwindow* w, double, double) { on_input(w); });
    glfwSetCharCallback(w, [](GLFWwindow* w, unsigned) { on_input(w); });
    glfwSetCursorPosCallback(w, [](GLFWwindow* w, double, double) { on_input(w); });
    glfwSetWindowSizeCallback(w, [](GLFWwindow* w, int, int) { on_input(w); });
    glfwSetFramebufferSizeCallback(w, [](GLFWwindow* w, int, int) { on_input(w); });
    glfwSetWindowIconifyCallback(w, [](GLFWwindow* w, int) { on_input(w); });
    // A close asked for by the window manager is answered at once, as input is.
    glfwSetWindowCloseCallback(w, [](GLFWwindow* w) { on_input(w); });
    glfwSetWindowRefreshCallback(w, [](GLFWwindow* w) {
        events_of(w).exposed = true;
        on_input(w);
    });
}

// Keys go through the loop first (see FrameEvents::key), so this one replaces Dear
// ImGui's own and passes them on to it.
void watch_keys(GLFWwindow* w) {
    glfwSetKeyCallback(w, [](GLFWwindow* w, int key, int scancode, int action, int mods) {
        events_of(w).key(w, key, scancode, action, mods);
    });
}

// Seconds from now to just past the wall clock's next whole second.
double to_next_second() {
    using namespace std::chrono;
    const auto since_epoch = system_clock::now().time_since_epoch();
    const double into_second = duration<double>(since_epoch - floor<seconds>(since_epoch)).count();
    return 1.0 - into_second + 0.002;
}

// How long a showing waits for the window manager to finish withdrawing the window, and
// then for the window to come on screen; how often it looks meanwhile, and maps again.
constexpr auto let_go_wait = std::chrono::seconds(2);
constexpr auto shown_wait = std::chrono::seconds(5);
constexpr double poll_interval = 0.02;
constexpr auto remap_interval = std::chrono::milliseconds(250);
// How long a minimise waits for a window manager that started to read its requests.
constexpr auto listen_wait = std::chrono::seconds(5);
// How often a minimise with no window manager to keep it looks for one to start.
constexpr double window_manager_poll = 0.25;

// A showing of the window on its way: it waits for the window manager to let go of the
// window, then for the window to come on screen (GlfwWindow::keep_showing).
struct Showing {
    std::chrono::steady_clock::time_point give_up;  // mapped then, whatever the window manager does
    bool mapped = false;
    std::chrono::steady_clock::time_point mapped_at, last_map;
};

// A fingerprint of what a frame draws: the same for the same picture.
class PictureHash {
public:
    void add(const void* data, std::size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        std::size_t i = 0;
        for (; i + 8 <= size; i += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, bytes + i, 8);
            mix(word);
        }
        std::uint64_t tail = size;
        for (; i < size; ++i) tail = (tail << 8) | bytes[i];
        mix(tail);
    }
    template <typename T>
    void add(const T& value) {
        add(&value, sizeof value);
    }
    std::uint64_t value() const { return h_; }

private:
    void mix(std::uint64_t word) {
        h_ = (h_ ^ word) * 0x9E3779B97F4A7C15ull;
        h_ ^= h_ >> 29;
    }
    std::uint64_t h_ = 0xCBF29CE484222325ull;
};

std::uint64_t picture_of(const ImDrawData& data, int fb_width, int fb_height) {
    PictureHash h;
    h.add(fb_width);
    h.add(fb_height);
    h.add(data.DisplayPos);
    h.add(data.DisplaySize);
    h.add(data.FramebufferScale);
    for (int n = 0; n < data.CmdListsCount; ++n) {
        const ImDrawList& list = *data.CmdLists[n];
        h.add(list.VtxBuffer.Data, static_cast<std::size_t>(list.VtxBuffer.Size) * sizeof(ImDrawVert));
        h.add(list.IdxBuffer.Data, static_cast<std::size_t>(list.IdxBuffer.Size) * sizeof(ImDrawIdx));
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            h.add(cmd.ClipRect);
            h.add(cmd.TextureId);
            h.add(cmd.VtxOffset);
            h.add(cmd.IdxOffset);
            h.add(cmd.ElemCount);
            h.add(cmd.UserCallback);
        }
    }
    return h.value();
}

// How often the desktop's scale is read again: a person changing it waits no longer.
constexpr auto scale_check = std::chrono::seconds(1);
// How often the window asks whether a compositor runs.
constexpr auto compositor_check = std::chrono::seconds(1);

class GlfwWindow final : public AppWindow {
public:
    GlfwWindow(GLFWwindow* w, FrameEvents& events, const BakeFonts& bake_fonts)
        : w_(w), events_(events), bake_fonts_(bake_fonts) {
        // Asked once: the context is current and stays so.
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_texture_);
        scale_ = desktop_scale();
        monitors_ = glfw_x11::monitors();
    }

    void set_decorations(bool on) override { glfwSetWindowAttrib(w_, GLFW_DECORATED, on ? GLFW_TRUE : GLFW_FALSE); }
    void set_title(const std::string& title) override { glfwSetWindowTitle(w_, title.c_str()); }
    void set_level(WindowLevel level) override {
        floating_ = level == WindowLevel::AlwaysOnTop;
        glfwSetWindowAttrib(w_, GLFW_FLOATING, floating_ ? GLFW_TRUE : GLFW_FALSE);
    }
    void set_inner_size(Size size) override {
        size_ = size;
        // X refuses a window with no width or height.
        glfwSetWindowSize(w_, std::max(1, pixels(size.width)), std::max(1, pixels(size.height)));
    }
    void set_outer_position(float x, float y) override {
        // GLFW places the inner area; the frame around it sits above and to the left.
        // GLFW's own frame query is not used: for an iconified window it waits, without
        // end, for an answer the window manager never sends.
        const glfw_x11::Frame frame =
            glfwGetWindowAttrib(w_, GLFW_DECORATED) ? glfw_x11::frame_extents(w_) : glfw_x11::Frame{};
        glfwSetWindowPos(w_, pixels(x) + frame.left, pixels(y) + frame.top);
    }
    void set_visible(bool on) override {
        minimise_waits_.reset();
        minimise_asked_ = false;
        if (!on) {
            focus_wanted_ = false;
            showing_.reset();
            withdrawn_ = true;
            glfw_x11::withdraw(w_);
            return;
        }
        if (showing_) return;
        // Mapped here rather than through GLFW's restore and show, whose waits for the
        // window manager have no real bound. A minimised window comes back by mapping it.
        if (!withdrawn_ && visible()) return;
        if (!withdrawn_ && glfw_x11::minimised(w_)) {
            glfw_x11::map(w_);
            if (visible()) return;
        }
        // Mapped once the frame's commands are all sent (settle): one minimised later in
        // the same frame is then mapped minimised instead, never shown.
        showing_.emplace();
        showing_->give_up = std::chrono::steady_clock::now() + let_go_wait;
    }
    void set_minimised(bool on) override {
        if (!on) {
            if (minimise_waits_ || minimised()) set_visible(true);
            return;
        }
        focus_wanted_ = false;
        minimise_asked_ = true;
        seen_minimised_ = false;
        if (minimise_waits_) return;
        const bool mapped = showing_ ? showing_->mapped : !withdrawn_;
        showing_.reset();
        if (mapped && glfw_x11::window_manager_running() && !glfw_x11::window_manager_minimises()) {
            // Nothing would keep it minimised: it is withdrawn, and comes back only when shown.
            withdrawn_ = true;
            glfw_x11::withdraw(w_);
            return;
        }
        if (mapped && glfw_x11::window_manager_running()) {
            // Its state is now the window manager's to report again.
            withdrawn_ = false;
            glfwIconifyWindow(w_);
            return;
        }
        // Not mapped yet, or nobody to keep it minimised: with no window manager a mapped
        // window is simply shown. It stays withdrawn until one runs (settle).
        wait_for_window_manager();
    }
    // Asked for once the frame's commands are all sent: a window hidden or minimised
    // later in the same frame leaves no request behind that would show it again.
    void take_focus() override { focus_wanted_ = true; }
    void set_off_taskbar_and_pagers(bool on) override {
        off_taskbar_ = on;
        glfw_x11::set_off_taskbar_and_pagers(w_, on, visible());
    }
    void cancel_close() override {
        glfwSetWindowShouldClose(w_, GLFW_FALSE);
        close_requested_ = false;
    }
    void quit() override { quit_ = true; }
    void repaint_after(double seconds) override { events_.pacer.ask_within(seconds); }
    void set_corner_radius(float points) override { corner_radius_ = points; }
    void bake_fonts_again() override {
        baked_scale_.reset();
        events_.pacer.repaint();
    }

    // A WM_STATE left on the window after it was withdrawn is not the window's state. One
    // asked to minimise is so while it is off the screen, also before the window manager
    // says.
    bool minimised() const override {
        if (minimise_waits_ || (minimise_asked_ && !glfw_x11::viewable(w_))) return true;
        return !withdrawn_ && glfw_x11::minimised(w_);
    }
    Focus focus() const override {
        if (glfwGetWindowAttrib(w_, GLFW_FOCUSED)) return Focus::Yes;
        return glfw_x11::window_manager_running() ? Focus::No : Focus::Unknown;
    }
    bool close_requested() const override { return close_requested_; }
    std::optional<float> pixels_per_point() const override { return scale_; }
    std::vector<Monitor> monitors() const override {
        std::vector<Monitor> list;
        for (const glfw_x11::MonitorBoxes& m : monitors_)
            list.push_back({points(m.bounds), points(m.work_area), m.primary});
        return list;
    }
    std::optional<Rectangle> inner_rect() const override {
        int x = 0, y = 0, w = 0, h = 0;
        glfwGetWindowPos(w_, &x, &y);
        glfwGetWindowSize(w_, &w, &h);
        return Rectangle{static_cast<float>(x) / scale_, static_cast<float>(y) / scale_, static_cast<float>(w) / scale_,
                         static_cast<float>(h) / scale_};
    }
    bool widget_has_focus() const override { return ImGui::GetIO().WantTextInput; }

    bool visible() const { return glfwGetWindowAttrib(w_, GLFW_VISIBLE) == GLFW_TRUE; }

    // Waits until a frame is due: for input, a repaint request, the time the last frame
    // asked for, and no later than the next change of the wall-clock second. Input that
    // comes sooner than the display's rate waits, and what came meanwhile makes one frame.
    void wait_for_next_frame(Waker& waker) {
        events_.pass_releases(w_);
        while (true) {
            if (waker.take()) events_.pacer.repaint();
            const double now = glfwGetTime();
            const double due = events_.pacer.due(now + to_next_second());
            if (due <= now) return;
            glfwWaitEventsTimeout(due - now);
        }
    }

    // The focus the frame asked for, unless it hid or minimised the window after; a
    // window still waiting to be mapped gets it once it is.
    void apply_focus() {
        if (showing_ && !showing_->mapped) return;
        if (!std::exchange(focus_wanted_, false)) return;
        glfwFocusWindow(w_);
        // GLFW asks as an application with no timestamp, which a window manager that
        // prevents focus stealing may turn down while the person works elsewhere.
        glfw_x11::request_activation(w_);
    }

    void begin_frame() {
        events_.pacer.frame_started(glfwGetTime());
        events_.frame_started();
        close_requested_ = glfwWindowShouldClose(w_) == GLFW_TRUE;
        settle();
    }

    // Takes a showing or a minimise on as far as the window manager lets it; at the start
    // of a frame and once its commands are all sent.
    void settle() {
        keep_showing();
        keep_minimised();
    }

    // Draws the frame when it shows something new: a picture that differs from the one
    // on screen, a window just shown, or an expose. Says whether it drew.
    bool present(ImDrawData* data) {
        const bool shown = visible();
        const bool was_shown = std::exchange(shown_, shown);
        if (!shown) return false;
        int fw = 0, fh = 0;
        glfwGetFramebufferSize(w_, &fw, &fh);
        keep_shape(fw, fh);
        const std::uint64_t picture = picture_of(*data, fw, fh);
        if (was_shown && !events_.exposed && picture == picture_) return false;
        picture_ = picture;
        events_.exposed = false;
        glViewport(0, 0, fw, fh);
        // Fully transparent: only what the screens paint is visible.
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(data);
        glfwSwapBuffers(w_);
        return true;
    }

    void end_frame(bool drew) { events_.pacer.frame_ended(drew); }

    // Follows the desktop's scale and its monitors: read again at most once a second. A
    // change of scale keeps the window's size in points and has the fonts baked for it
    // (the loop sends the new atlas to the GPU before the frame); where the window then
    // goes is for the handler to say.
    void follow_scale() {
        const auto now = std::chrono::steady_clock::now();
        if (now - scale_read_ >= scale_check) {
            scale_read_ = now;
            monitors_ = glfw_x11::monitors();
            const float scale = desktop_scale();
            if (scale != scale_) {
                scale_ = scale;
                set_inner_size(size_);
            }
        }
        if (baked_scale_ != scale_) {
            baked_scale_ = scale_;
            if (bake_fonts_) bake_fonts_(scale_, max_texture_);
        }
    }

    // The screens draw in points: ImGui gets the window's size and the pointer in
    // points, and the renderer scales its output up to the framebuffer's pixels.
    void frame_in_points() const {
        ImGuiIO& io = ImGui::GetIO();
        int w = 0, h = 0, fw = 0, fh = 0;
        glfwGetWindowSize(w_, &w, &h);
        glfwGetFramebufferSize(w_, &fw, &fh);
        if (w <= 0 || h <= 0) return;
        io.DisplaySize = ImVec2(static_cast<float>(w) / scale_, static_cast<float>(h) / scale_);
        io.DisplayFramebufferScale =
            ImVec2(static_cast<float>(fw) / io.DisplaySize.x, static_cast<float>(fh) / io.DisplaySize.y);
        if (io.MousePos.x != -FLT_MAX && io.MousePos.y != -FLT_MAX)
            io.MousePos = ImVec2(io.MousePos.x / scale_, io.MousePos.y / scale_);
    }

    // The run ends on quit, or on a close request nobody turned down.
    bool ended() const { return quit_ || glfwWindowShouldClose(w_) == GLFW_TRUE; }

private:
    int pixels(float points) const { return static_cast<int>(std::lround(points * scale_)); }
    Rectangle points(const glfw_x11::Box& b) const {
        return {static_cast<float>(b.x) / scale_, static_cast<float>(b.y) / scale_,
                static_cast<float>(b.width) / scale_, static_cast<float>(b.height) / scale_};
    }

    // Without a compositor the X server shows the transparent corners black, so an
    // undecorated window with rounded corners takes their shape itself (its size in
    // pixels given). Whether one runs is asked again once a second: it may start or stop.
    void keep_shape(int width, int height) {
        const auto now = std::chrono::steady_clock::now();
        if (!composited_ || now - composited_read_ >= compositor_check) {
            composited_read_ = now;
            composited_ = glfwGetWindowAttrib(w_, GLFW_TRANSPARENT_FRAMEBUFFER) == GLFW_TRUE;
        }
        const bool decorated = glfwGetWindowAttrib(w_, GLFW_DECORATED) == GLFW_TRUE;
        const int radius = *composited_ || decorated ? 0 : pixels(corner_radius_);
        const Shape shape = radius > 0 ? Shape{width, height, radius} : Shape{};
        if (shape == shape_) return;
        shape_ = shape;
        window_shape::apply(w_, width, height, radius);
    }

    // Pixels per point: the desktop's scale (Xft.dpi / 96 on X11, 1 when unset), which
    // GLFW also reports as the window's content scale, though without holding it to
    // the plausible scales.
    float desktop_scale() const {
        if (auto scale = glfw_x11::desktop_scale()) return *scale;
        float x = 1, y = 1;
        glfwGetWindowContentScale(w_, &x, &y);
        return platform::x11::plausible_scale(x);
    }

    // Takes a showing on as far as the window manager lets it: the window is mapped
    // once the window manager is done with its last withdrawal (a window mapped sooner
    // is managed with the states the withdrawal erases, or not at all), or when waiting
    // has gone on too long; once the window is on screen its states are sent again
    // through the window manager, which may have dropped them meanwhile. Frames come
    // often while it waits.
    void keep_showing() {
        if (!showing_) return;
        const auto now = std::chrono::steady_clock::now();
        if (!showing_->mapped) {
            if (withdrawn_ && now < showing_->give_up && !glfw_x11::let_go(w_)) {
                events_.pacer.ask_within(poll_interval);
                return;
            }
            // The window manager reads them as it takes the window on.
            glfw_x11::set_off_taskbar_and_pagers(w_, off_taskbar_, false);
            glfw_x11::set_above(w_, floating_, false);
            glfw_x11::map(w_);
            showing_->mapped = true;
            showing_->mapped_at = showing_->last_map = now;
        }
        if (glfw_x11::viewable(w_)) {
            glfw_x11::set_off_taskbar_and_pagers(w_, off_taskbar_, true);
            if (floating_) {
                // openbox drops "above" across a hide; setting it again while shown restores it.
                glfwSetWindowAttrib(w_, GLFW_FLOATING, GLFW_FALSE);
                glfwSetWindowAttrib(w_, GLFW_FLOATING, GLFW_TRUE);
            }
            showing_.reset();
            withdrawn_ = false;
            return;
        }
        if (now - showing_->mapped_at >= shown_wait) {
            showing_.reset();
            withdrawn_ = false;
            return;
        }
        // A window manager that let go of the window only after it was mapped again may
        // have dropped that map with the window.
        if (now - showing_->last_map >= remap_interval && glfw_x11::let_go(w_)) {
            glfw_x11::map(w_, false);
            showing_->last_map = now;
        }
        events_.pacer.ask_within(poll_interval);
    }

    // The window is withdrawn until a window manager runs that keeps it minimised.
    void wait_for_window_manager() {
        if (!withdrawn_) glfw_x11::withdraw(w_);
        withdrawn_ = true;
        glfw_x11::drop_left_state(w_);
        minimise_waits_ = std::chrono::steady_clock::now();
        events_.pacer.ask_within(window_manager_poll);
    }

    // Takes a minimise on: one waiting is mapped to start minimised once a window manager
    // runs and is done with the window's last withdrawal. One the window manager keeps
    // waits again when it ends (a crash), as the X server then maps what it kept.
    void keep_minimised() {
        const auto now = std::chrono::steady_clock::now();
        if (minimise_waits_) {
            if (!glfw_x11::window_manager_running()) {
                glfw_x11::drop_left_state(w_);
                // The waits for the window manager count from when one is there.
                minimise_waits_ = now;
                events_.pacer.ask_within(window_manager_poll);
                return;
            }
            const bool let_go = glfw_x11::let_go(w_);
            // A starting window manager may take the window on minimised by itself, from
            // the WM_STATE its predecessor left: it keeps it so, and a map would show it.
            if (!let_go && glfw_x11::minimised(w_)) {
                minimise_waits_.reset();
                withdrawn_ = false;
                return;
            }
            // Handed over only to a window manager that reads its requests by now: one that
            // drops the map (openbox, starting) would leave the window withdrawn for good.
            if ((!let_go && now < *minimise_waits_ + let_go_wait) ||
                (!glfw_x11::window_manager_listens(w_) && now < *minimise_waits_ + listen_wait)) {
                events_.pacer.ask_within(poll_interval);
                return;
            }
            minimise_waits_.reset();
            // One that cannot keep it minimised would show it: it stays withdrawn.
            if (!glfw_x11::window_manager_minimises()) return;
            glfw_x11::set_off_taskbar_and_pagers(w_, off_taskbar_, false);
            glfw_x11::set_above(w_, floating_, false);
            glfw_x11::map_minimised(w_);
            handed_over_ = HandedOver{glfw_x11::window_manager_check(), now};
            withdrawn_ = false;
            return;
        }
        if (!minimise_asked_ || withdrawn_ || showing_) return;
        if (!glfw_x11::window_manager_running()) {
            wait_for_window_manager();
            return;
        }
        // A window manager that ended before it took the window on (replaced by another,
        // as `openbox --replace` does) took the map that handed it over along: the window
        // stays withdrawn, and the one that runs now is handed it again. One that is only
        // slow is not sent a second map, which would show the window.
        if (handed_over_ && !glfw_x11::viewable(w_) && glfw_x11::let_go(w_)) {
            if (handed_over_->to != glfw_x11::window_manager_check() && now - handed_over_->at >= let_go_wait) {
                wait_for_window_manager();
                return;
            }
            if (now - handed_over_->at < let_go_wait) events_.pacer.ask_within(window_manager_poll);
        }
        // Shown again by the window manager once it kept it minimised (a person, from the
        // taskbar): no longer asked.
        if (glfw_x11::minimised(w_))
            seen_minimised_ = true;
        else if (seen_minimised_ && glfw_x11::viewable(w_))
            minimise_asked_ = false;
    }

    GLFWwindow* w_;
    FrameEvents& events_;
    const BakeFonts& bake_fonts_;
    GLint max_texture_ = 0;
    float scale_ = 1;
    // The scale the fonts were last baked for; none before the first frame.
    std::optional<float> baked_scale_;
    std::chrono::steady_clock::time_point scale_read_ = std::chrono::steady_clock::now();
    // The last size asked for, in points, for a change of scale.
    Size size_{300, 320};
    std::vector<glfw_x11::MonitorBoxes> monitors_;
    bool floating_ = true;
    bool off_taskbar_ = false;
    // The window was withdrawn and not on screen since: what the window manager left on
    // it is not its state.
    bool withdrawn_ = false;
    // A showing on its way (see keep_showing).
    std::optional<Showing> showing_;
    // A minimise waiting for a window manager (see keep_minimised), since this time: when
    // it was asked, or when a window manager came.
    std::optional<std::chrono::steady_clock::time_point> minimise_waits_;
    // The last map that handed the window over minimised: the window manager it went to
    // (its check window), and when.
    struct HandedOver {
        unsigned long to = 0;
        std::chrono::steady_clock::time_point at;
    };
    std::optional<HandedOver> handed_over_;
    // The last command minimised the window, and the window manager has not shown it
    // since; it had it minimised since (seen so).
    bool minimise_asked_ = false;
    bool seen_minimised_ = false;
    bool close_requested_ = false;
    bool focus_wanted_ = false;
    bool quit_ = false;
    bool shown_ = false;
    std::uint64_t picture_ = 0;
    // The window's shape: its size and corner radius in pixels, all 0 for none.
    struct Shape {
        int width = 0, height = 0, radius = 0;
        bool operator==(const Shape&) const = default;
    };
    float corner_radius_ = 0;
    Shape shape_;
    std::optional<bool> composited_;
    std::chrono::steady_clock::time_point composited_read_;
};

// The renderer's shaders and buffers, without the RGBA copy of the font atlas that
// Dear ImGui's OpenGL backend makes along with them: it builds that texture from
// whatever atlas is current, so it gets a small empty one and its texture is dropped.
void create_renderer_objects() {
    ImGuiIO& io = ImGui::GetIO();
    ImFontAtlas spare;
    ImFontAtlas* fonts = std::exchange(io.Fonts, &spare);
    ImGui_ImplOpenGL3_CreateDeviceObjects();
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    io.Fonts = fonts;
}

// Whether textures can show their red channel as alpha (OpenGL 3.3, or the swizzle
// extension).
bool can_swizzle() {
    int major = 0, minor = 0;
    const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    if (version && std::sscanf(version, "%d.%d", &major, &minor) == 2 && (major > 3 || (major == 3 && minor >= 3)))
        return true;
    return glfwExtensionSupported("GL_ARB_texture_swizzle") == GLFW_TRUE;
}

// The font atlas on the GPU. Glyphs are coverage only, so the texture keeps one byte a
// pixel, read as white with that coverage as alpha: a quarter of an RGBA copy, and the
// same picture. The atlas's pixels in memory are freed once uploaded; an atlas built
// again (new fonts) is uploaded again before the next frame.
class FontTexture {
public:
    ~FontTexture() {
        if (texture_) glDeleteTextures(1, &texture_);
    }

    void refresh() {
        ImFontAtlas* atlas = ImGui::GetIO().Fonts;
        if (texture_ && atlas->IsBuilt() && !atlas->TexPixelsAlpha8 && !atlas->TexPixelsRGBA32) return;
        GLint previous = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
        if (texture_) glDeleteTextures(1, &texture_);
        glGenTextures(1, &texture_);
        glBindTexture(GL_TEXTURE_2D, texture_);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        if (can_swizzle()) {
            atlas->GetTexDataAsAlpha8(&pixels, &w, &h);
            const GLint white_with_alpha[] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
            glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, white_with_alpha);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, w, h, 0, GL_RED, GL_UNSIGNED_BYTE, pixels);
        } else {
            atlas->GetTexDataAsRGBA32(&pixels, &w, &h);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        }
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
        atlas->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture_)));
        atlas->ClearTexData();
        release_font_files(*atlas);
        // What was freed lies among what stays; hand its pages back.
        malloc_trim(0);
    }

private:
    // The atlas keeps the font data it owns (a copy for each size it baked) to bake
    // again; a new atlas is made from the fonts anew, so the copies can go. The
    // configurations stay: the screens find their fonts by them.
    static void release_font_files(ImFontAtlas& atlas) {
        for (ImFontConfig& config : atlas.ConfigData) {
            if (config.FontDataOwnedByAtlas && config.FontData) IM_FREE(config.FontData);
            config.FontData = nullptr;
            config.FontDataSize = 0;
        }
    }

    GLuint texture_ = 0;
};

}  // namespace

Result<void, std::string> run_window(const MakeFrameHandler& make, const BakeFonts& bake_fonts) {
    glfwSetErrorCallback(on_glfw_error);
    glfw_x11::drop_stale_window_manager_check();
    if (!glfwInit()) return err(last_error());

    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, GLFW_TRUE);
    glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_FLOATING, GLFW_TRUE);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, "tollwick");
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "tollwick");
    GLFWwindow* native = glfwCreateWindow(300, 320, "Tollwick", nullptr, nullptr);
    if (!native) {
        std::string error = last_error();
        glfwTerminate();
        return err(error);
    }
    glfwMakeContextCurrent(native);
    glfwSwapInterval(1);

    FrameEvents events;
    watch_input(native, events);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    // Window places and sizes are the program's own; nothing is written beside it.
    ImGui::GetIO().IniFilename = nullptr;
    ImGui_ImplGlfw_InitForOpenGL(native, true);
    watch_keys(native);
    ImGui_ImplOpenGL3_Init("#version 150");
    create_renderer_objects();

    auto waker = std::make_shared<Waker>();
    {
        GlfwWindow window(native, events, bake_fonts);
        FontTexture font_texture;
        std::unique_ptr<FrameHandler> handler = make(window, [waker] { waker->wake(); });
        bool first = true;
        while (true) {
            if (!first) window.wait_for_next_frame(*waker);
            first = false;
            window.begin_frame();
            window.follow_scale();
            font_texture.refresh();
            ImGui_ImplOpenGL3_NewFrame();
            ImGui_ImplGlfw_NewFrame();
            window.frame_in_points();
            ImGui::NewFrame();
            handler->update();
            handler->ui();
            window.settle();
            window.apply_focus();
            ImGui::Render();
            window.end_frame(window.present(ImGui::GetDrawData()));
            if (window.ended()) break;
        }
        // Dropping the App removes the tray icon and closes the worker's queue.
        handler.reset();
    }
    waker->stop();

    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(native);
    glfwTerminate();
    return {};
}

}  // namespace tollwick
