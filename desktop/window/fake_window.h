// A window for tests: answers come from public fields, every command is recorded in
// order as a short text ("size 300x320", "position 1061,30", "visible 1"), and size,
// position and visibility follow the commands as a real window's would.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/window/window.h"

namespace tollwick {

class FakeWindow final : public AppWindow {
public:
    // Scripted answers.
    Focus focus_state = Focus::No;
    bool close_request = false;
    std::optional<float> ppp = 1.0f;
    std::vector<Monitor> layout = {single(1440, 900)};
    bool widget_focus = false;
    // The window manager minimises a window, and brings it back, in its own time.
    bool minimised_state = false;
    bool knows_inner_rect = true;

    // What the commands did.
    std::vector<std::string> commands;
    Rectangle rect{0, 0, 300, 320};
    bool visible = false;
    bool quit_sent = false;
    double repaint = -1;
    float corner_radius = 0;  // asked for every frame, so kept rather than recorded
    int font_bakes = 0;       // asked for by the names, so counted apart from the commands

    void set_decorations(bool on) override { record("decorations", on); }
    void set_title(const std::string& title) override { commands.push_back("title " + title); }
    void set_level(WindowLevel level) override {
        commands.push_back(level == WindowLevel::AlwaysOnTop ? "level top" : "level normal");
    }
    void set_inner_size(Size size) override {
        commands.push_back("size " + number(size.width) + "x" + number(size.height));
        rect.width = size.width;
        rect.height = size.height;
    }
    void set_outer_position(float x, float y) override {
        commands.push_back("position " + number(x) + "," + number(y));
        rect.x = x;
        rect.y = y;
    }
    void set_visible(bool on) override {
        record("visible", on);
        visible = on;
    }
    void set_minimised(bool on) override { record("minimised", on); }
    void take_focus() override { commands.push_back("focus"); }
    void bake_fonts_again() override { ++font_bakes; }
    void set_off_taskbar_and_pagers(bool on) override { record("off-taskbar", on); }
    void cancel_close() override {
        commands.push_back("cancel-close");
        close_request = false;
    }
    void quit() override {
        commands.push_back("quit");
        quit_sent = true;
    }
    void repaint_after(double seconds) override { repaint = seconds; }
    void set_corner_radius(float points) override { corner_radius = points; }

    Focus focus() const override { return focus_state; }
    bool close_requested() const override { return close_request; }
    bool minimised() const override { return minimised_state; }
    std::optional<float> pixels_per_point() const override { return ppp; }
    std::vector<Monitor> monitors() const override { return layout; }
    std::optional<Rectangle> inner_rect() const override {
        if (!knows_inner_rect) return std::nullopt;
        return rect;
    }
    bool widget_has_focus() const override { return widget_focus; }

    // A monitor at the desktop's origin with nothing along its edges.
    static Monitor single(float width, float height) {
        return {{0, 0, width, height}, {0, 0, width, height}, true};
    }

    // The commands sent since the last call.
    std::vector<std::string> take_commands() { return std::exchange(commands, {}); }

private:
    void record(const char* what, bool on) { commands.push_back(std::string(what) + (on ? " 1" : " 0")); }
    static std::string number(float v) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
        return buf;
    }
};

}  // namespace tollwick
