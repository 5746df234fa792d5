// A window for tests: answers come from public fields, every command is recorded in
// order, and size, position and visibility follow the commands as a real window's would.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "desktop/window.h"

namespace tollwick {

// Commands that change state also update the answering fields (rect, visible, close_request,
// quitted), so a later query sees their effect just as code under test would on a real window.
class FakeWindow final : public AppWindow {
public:
    struct Decorations {
        bool on;
        bool operator==(const Decorations&) const = default;
    };
    struct Title {
        std::string text;
        bool operator==(const Title&) const = default;
    };
    struct Level {
        WindowLevel level;
        bool operator==(const Level&) const = default;
    };
    struct InnerSize {
        Size size;
        bool operator==(const InnerSize&) const = default;
    };
    struct Position {
        float x;
        float y;
        bool operator==(const Position&) const = default;
    };
    struct Visible {
        bool on;
        bool operator==(const Visible&) const = default;
    };
    struct Minimised {
        bool on;
        bool operator==(const Minimised&) const = default;
    };
    struct TakeFocus {
        bool operator==(const TakeFocus&) const = default;
    };
    struct SkipTaskbar {
        bool on;
        bool operator==(const SkipTaskbar&) const = default;
    };
    struct CancelClose {
        bool operator==(const CancelClose&) const = default;
    };
    struct Quit {
        bool operator==(const Quit&) const = default;
    };
    using Command =
        std::variant<Decorations, Title, Level, InnerSize, Position, Visible, Minimised, TakeFocus, SkipTaskbar,
                     CancelClose, Quit>;

    // Scripted answers.
    Focus focus_state = Focus::No;
    bool close_request = false;
    // With no value, or a value of zero or less, outside_window counts every press as inside; at
    // 1, click coordinates compare with rect directly.
    std::optional<float> ppp = 1.0f;
    std::optional<Size> monitor = Size{1440, 900};
    bool widget_focus = false;
    // When false, inner_rect answers none, which makes outside_window treat each press as inside
    // the popover.
    bool knows_inner_rect = true;

    // What the commands did.
    std::vector<Command> commands;
    // Starts at the same 300 by 320 size that GlfwWindow assumes before any set_inner_size.
    Rectangle rect{0, 0, 300, 320};
    bool visible = false;
    bool quitted = false;
    // Stays at -1 until repaint_after is called; each call overwrites it, whereas GlfwWindow keeps
    // the smallest delay asked for in a frame. Repaint requests are not added to commands.
    double repaint = -1;

    void set_decorations(bool on) override { commands.push_back(Decorations{on}); }
    void set_title(const std::string& title) override { commands.push_back(Title{title}); }
    void set_level(WindowLevel level) override { commands.push_back(Level{level}); }
    // Only width and height change; the position set by set_outer_position stays.
    void set_inner_size(Size size) override {
        commands.push_back(InnerSize{size});
        rect.width = size.width;
        rect.height = size.height;
    }
    // The point is stored as the inner rectangle's corner directly, with no frame offset added as
    // GlfwWindow does for a decorated window.
    void set_outer_position(float x, float y) override {
        commands.push_back(Position{x, y});
        rect.x = x;
        rect.y = y;
    }
    void set_visible(bool on) override {
        commands.push_back(Visible{on});
        visible = on;
    }
    void set_minimised(bool on) override { commands.push_back(Minimised{on}); }
    void take_focus() override { commands.push_back(TakeFocus{}); }
    void set_skip_taskbar(bool on) override { commands.push_back(SkipTaskbar{on}); }
    // Clearing close_request means close_requested answers false afterwards, until a test sets it
    // again.
    void cancel_close() override {
        commands.push_back(CancelClose{});
        close_request = false;
    }
    void quit() override {
        commands.push_back(Quit{});
        quitted = true;
    }
    void repaint_after(double seconds) override { repaint = seconds; }

    Focus focus() const override { return focus_state; }
    bool close_requested() const override { return close_request; }
    std::optional<float> pixels_per_point() const override { return ppp; }
    std::optional<Size> monitor_size() const override { return monitor; }
    std::optional<Rectangle> inner_rect() const override {
        if (!knows_inner_rect) return std::nullopt;
        return rect;
    }
    bool widget_has_focus() const override { return widget_focus; }

    // Keeps order within one kind: after set_visible(true), set_title("a"), set_visible(false),
    // sent<Visible>() gives {true} then {false}.
    template <class T>
    std::vector<T> sent() const {
        std::vector<T> out;
        for (const Command& c : commands)
            if (auto* v = std::get_if<T>(&c)) out.push_back(*v);
        return out;
    }
};

}  // namespace tollwick
