// The one window, as the App sees it: commands it sends and questions it asks about
// the current frame. The real window is GLFW's (glfw_window.h); tests use FakeWindow.
// Sizes and positions are in points; positions are on the whole desktop (every monitor),
// from its top-left corner.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tollwick {

enum class WindowLevel { Normal, AlwaysOnTop };

enum class Focus { Yes, No, Unknown };

struct Size {
    float width = 0;
    float height = 0;
    bool operator==(const Size&) const = default;
};

struct Rectangle {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
    bool operator==(const Rectangle&) const = default;
};

// One monitor of the desktop.
struct Monitor {
    Rectangle bounds;
    // What the panels along its edges leave free.
    Rectangle work_area;
    bool primary = false;
    bool operator==(const Monitor&) const = default;
};

class AppWindow {
public:
    virtual ~AppWindow() = default;

    // Commands, applied in the order sent.
    virtual void set_decorations(bool on) = 0;
    virtual void set_title(const std::string& title) = 0;
    virtual void set_level(WindowLevel level) = 0;
    virtual void set_inner_size(Size size) = 0;
    virtual void set_outer_position(float x, float y) = 0;
    virtual void set_visible(bool on) = 0;
    // Where the window manager keeps no window minimised (i3), the window is withdrawn
    // instead, and counts as minimised until shown.
    virtual void set_minimised(bool on) = 0;
    virtual void take_focus() = 0;
    // Keeps the window off the taskbar and the pagers (window lists both).
    virtual void set_off_taskbar_and_pagers(bool on) = 0;
    // Turns down the close the window system asked for in this frame.
    virtual void cancel_close() = 0;
    // Ends the run after this frame, whatever the close handling decided.
    virtual void quit() = 0;
    // The next frame comes within this many seconds, even with no input.
    virtual void repaint_after(double seconds) = 0;
    // The radius of the rounded corners the screen paints (0: square). Where nothing shows
    // the window's transparent corners, an undecorated window is given that shape.
    virtual void set_corner_radius(float points) = 0;
    // The fonts are baked again before the next frame, which comes at once: the names
    // shown need other characters.
    virtual void bake_fonts_again() = 0;

    // Questions about the current frame.
    // Unknown while no window manager runs: nobody moves the focus then, and a focus the
    // server took back is the end of the one that did, not a person turning away.
    virtual Focus focus() const = 0;
    virtual bool close_requested() const = 0;
    // The window manager keeps the window minimised, as it reports it, whoever asked.
    virtual bool minimised() const = 0;
    virtual std::optional<float> pixels_per_point() const = 0;
    // The monitors as last read; none when unknown.
    virtual std::vector<Monitor> monitors() const = 0;
    virtual std::optional<Rectangle> inner_rect() const = 0;
    // A text field or other widget holds keyboard focus.
    virtual bool widget_has_focus() const = 0;
};

// What the window loop drives every frame: the logic, then the drawing.
class FrameHandler {
public:
    virtual ~FrameHandler() = default;
    virtual void update() = 0;
    virtual void ui() = 0;
};

}  // namespace tollwick
