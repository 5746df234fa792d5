#include "desktop/glfw_window.h"

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <optional>
#include <utility>
#include <memory>
#include <mutex>

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include "desktop/glfw_x11.h"
#include "desktop/views/theme.h"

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

// Wakes the loop from any thread. The worker may outlive the window, so a wake-up after
// GLFW has shut down does nothing.
struct Waker {
    void wake() {
        std::lock_guard lock(mutex);
        if (alive) glfwPostEmptyEvent();
    }
    void stop() {
        std::lock_guard lock(mutex);
        alive = false;
    }
    std::mutex mutex;
    bool alive = true;
};

// While shown the window draws at a steady rate, so widgets answer input at once.
constexpr double shown_frame = 1.0 / 60;

// How often the desktop's scale is read again: a person changing it waits no longer.
constexpr auto scale_check = std::chrono::seconds(1);

// Bakes the fonts for a new scale; an atlas already on the GPU is sent again.
void rebake_fonts(float pixels_per_point) {
    const bool uploaded = ImGui::GetIO().Fonts->TexID != nullptr;
    theme::install_fonts(pixels_per_point);
    if (uploaded) {
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
    }
}

class GlfwWindow final : public AppWindow {
public:
    explicit GlfwWindow(GLFWwindow* w) : w_(w) { scale_ = desktop_scale(); }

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
        position_ = {x, y};
        // GLFW places the inner area; the frame around it sits above and to the left.
        // GLFW's own frame query is not used: for an iconified window it waits, without
        // end, for an answer the window manager never sends.
        const glfw_x11::Frame frame =
            glfwGetWindowAttrib(w_, GLFW_DECORATED) ? glfw_x11::frame_extents(w_) : glfw_x11::Frame{};
        glfwSetWindowPos(w_, pixels(x) + frame.left, pixels(y) + frame.top);
    }
    void set_visible(bool on) override {
        if (!on) {
            glfwHideWindow(w_);
            return;
        }
        // Mapped here rather than through GLFW's restore and show, whose waits for the
        // window manager have no real bound.
        if (glfwGetWindowAttrib(w_, GLFW_ICONIFIED)) glfw_x11::map(w_);
        if (!visible()) {
            // The window manager forgets window states while a window is hidden.
            glfw_x11::set_skip_taskbar(w_, skip_taskbar_, false);
            glfw_x11::map(w_);
            if (floating_) {
                // openbox drops "above" across a hide; setting it again while shown restores it.
                glfwSetWindowAttrib(w_, GLFW_FLOATING, GLFW_FALSE);
                glfwSetWindowAttrib(w_, GLFW_FLOATING, GLFW_TRUE);
            }
        }
    }
    void set_minimised(bool on) override {
        if (on)
            glfwIconifyWindow(w_);
        else if (glfwGetWindowAttrib(w_, GLFW_ICONIFIED))
            glfw_x11::map(w_);
    }
    void take_focus() override {
        glfwFocusWindow(w_);
        // GLFW asks as an application with no timestamp, which a window manager that
        // prevents focus stealing may turn down while the person works elsewhere.
        glfw_x11::request_activation(w_);
    }
    void set_skip_taskbar(bool on) override {
        skip_taskbar_ = on;
        glfw_x11::set_skip_taskbar(w_, on, visible());
    }
    void cancel_close() override {
        glfwSetWindowShouldClose(w_, GLFW_FALSE);
        close_requested_ = false;
    }
    void quit() override { quit_ = true; }
    void repaint_after(double seconds) override { wait_ = std::min(wait_, seconds); }

    Focus focus() const override { return glfwGetWindowAttrib(w_, GLFW_FOCUSED) ? Focus::Yes : Focus::No; }
    bool close_requested() const override { return close_requested_; }
    std::optional<float> pixels_per_point() const override { return scale_; }
    std::optional<Size> monitor_size() const override {
        GLFWmonitor* monitor = glfwGetPrimaryMonitor();
        const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
        if (!mode) return std::nullopt;
        return Size{static_cast<float>(mode->width) / scale_, static_cast<float>(mode->height) / scale_};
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

    // Waits for input, a repaint request, or the time the last frame asked for; a hidden
    // window wakes no later than the next change of the wall-clock second.
    void wait_for_next_frame() {
        using namespace std::chrono;
        const auto since_epoch = system_clock::now().time_since_epoch();
        const double into_second = duration<double>(since_epoch - floor<seconds>(since_epoch)).count();
        double wait = std::min(wait_, 1.0 - into_second + 0.002);
        if (visible()) wait = std::min(wait, shown_frame);
        glfwWaitEventsTimeout(std::max(wait, 0.0));
        wait_ = 1.0;
    }

    void begin_frame() { close_requested_ = glfwWindowShouldClose(w_) == GLFW_TRUE; }

    // Follows the desktop's scale: read again at most once a second; a change resizes
    // and moves the window to the same place in points and bakes the fonts for it.
    void follow_scale() {
        const auto now = std::chrono::steady_clock::now();
        if (now - scale_read_ >= scale_check) {
            scale_read_ = now;
            const float scale = desktop_scale();
            if (scale != scale_) {
                scale_ = scale;
                set_inner_size(size_);
                if (position_) set_outer_position(position_->first, position_->second);
            }
        }
        if (theme::font_scale() != scale_) rebake_fonts(scale_);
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

    // Pixels per point: the desktop's scale (Xft.dpi / 96 on X11, 1 when unset), which
    // GLFW also reports as the window's content scale.
    float desktop_scale() const {
        if (auto scale = glfw_x11::desktop_scale()) return *scale;
        float x = 1, y = 1;
        glfwGetWindowContentScale(w_, &x, &y);
        return std::isfinite(x) && x > 0 ? x : 1.0f;
    }

    GLFWwindow* w_;
    float scale_ = 1;
    std::chrono::steady_clock::time_point scale_read_ = std::chrono::steady_clock::now();
    // The last size and position asked for, in points, for a change of scale.
    Size size_{300, 320};
    std::optional<std::pair<float, float>> position_;
    bool floating_ = true;
    bool skip_taskbar_ = false;
    bool close_requested_ = false;
    bool quit_ = false;
    double wait_ = 1.0;
};

}  // namespace

Result<void, std::string> run_window(const MakeFrameHandler& make) {
    glfwSetErrorCallback(on_glfw_error);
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

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    // Window places and sizes are the program's own; nothing is written beside it.
    ImGui::GetIO().IniFilename = nullptr;
    ImGui_ImplGlfw_InitForOpenGL(native, true);
    ImGui_ImplOpenGL3_Init("#version 150");

    auto waker = std::make_shared<Waker>();
    {
        GlfwWindow window(native);
        std::unique_ptr<FrameHandler> handler = make(window, [waker] { waker->wake(); });
        bool first = true;
        while (true) {
            if (!first) window.wait_for_next_frame();
            first = false;
            window.begin_frame();
            window.follow_scale();
            ImGui_ImplOpenGL3_NewFrame();
            ImGui_ImplGlfw_NewFrame();
            window.frame_in_points();
            ImGui::NewFrame();
            handler->update();
            handler->ui();
            ImGui::Render();
            if (window.visible()) {
                int fw = 0, fh = 0;
                glfwGetFramebufferSize(native, &fw, &fh);
                glViewport(0, 0, fw, fh);
                // Fully transparent: only what the screens paint is visible.
                glClearColor(0, 0, 0, 0);
                glClear(GL_COLOR_BUFFER_BIT);
                ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
                glfwSwapBuffers(native);
            }
            if (window.ended()) break;
            // The first frame uploaded the font atlas to the GPU; its pixels in memory
            // (several megabytes) are not read again.
            ImGui::GetIO().Fonts->ClearTexData();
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
