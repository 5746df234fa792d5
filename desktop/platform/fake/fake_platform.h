// A scripted platform for tests: answers come from public fields, and every call
// that changes something is recorded for the test to read.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/platform/platform.h"

namespace tollwick::platform::fake {

// What happened to the tray icon; shared with the test, since the icon itself is
// owned by the code under test.
struct TrayState {
    bool alive = false;   // made and not yet destroyed
    bool docked = true;   // in a tray: a tray host is there
    std::vector<Image> images;
    std::vector<std::string> tooltips;
    std::optional<float> scale;  // the last one set
    std::optional<Rect> rect;
    bool popover_shown = false;  // as the App last said
    TrayHandler handler;
    TrayChanged changed;

    // Delivers an event as the tray would (on the caller's thread here).
    void send(const TrayEvent& event) const {
        if (handler) handler(event);
    }
    void click() const {
        send({MouseButton::Left, false, 0, 0});
        send({MouseButton::Left, true, 0, 0});
    }
    // A press anywhere but on the icon, at a point on the screen.
    void press_elsewhere(double x, double y) const {
        TrayEvent event{MouseButton::Left, false, x, y};
        event.elsewhere = true;
        send(event);
    }
    // A key pressed anywhere.
    void key() const {
        TrayEvent event;
        event.elsewhere = event.key = true;
        send(event);
    }
    // A tray host appears (true) or goes away (false), and the icon says so.
    void dock(bool in_tray) {
        docked = in_tray;
        if (changed) changed();
    }
};

class FakeTray final : public TrayIcon {
public:
    explicit FakeTray(std::shared_ptr<TrayState> state) : state_(std::move(state)) {}
    ~FakeTray() override { state_->alive = false; }
    bool docked() const override { return state_->docked; }
    void set_image(const Image& image) override { state_->images.push_back(image); }
    void set_tooltip(const std::string& text) override { state_->tooltips.push_back(text); }
    void set_scale(float pixels_per_point) override { state_->scale = pixels_per_point; }
    std::optional<Rect> rect() const override { return state_->rect; }
    void set_popover_shown(bool shown) override { state_->popover_shown = shown; }

private:
    std::shared_ptr<TrayState> state_;
};

class FakePlatform final : public Platform {
public:
    // Scripted answers.
    Values platform_values = linux_values;
    std::optional<FrontApp> front;
    // Reads of the app in front that answer none before `front` again, as while the focus
    // passes through no window; the settled read waits them out.
    int passing_none = 0;
    double idle_seconds = 0;
    std::int32_t pid = 4242;
    std::vector<AppInfo> running;
    Chosen chosen = std::optional<AppInfo>{};
    std::string device = "Reading Room";
    std::string data = "/tmp/Tollwick";
    std::optional<std::string> autostart = "/home/reader/.config/autostart/tollwick.desktop";
    std::optional<std::string> autostart_command = "/usr/bin/tollwick";
    std::vector<std::string> desktops;  // XDG_CURRENT_DESKTOP's
    bool has_tray = true;  // false: create_tray fails as with no display

    // Recorded calls.
    int settled_reads = 0;
    int autostart_asks = 0;  // calls of autostart_path(): once each time the login item is made
    std::vector<std::int32_t> terminated;
    std::vector<std::string> opened;
    std::vector<std::pair<std::string, std::string>> chooser_shown;  // message, prompt
    std::shared_ptr<TrayState> tray = std::make_shared<TrayState>();

    const Values& values() const override { return platform_values; }
    std::optional<FrontApp> frontmost_app() override {
        if (passing_none > 0) {
            --passing_none;
            return std::nullopt;
        }
        return front;
    }
    std::optional<FrontApp> frontmost_app_settled() override {
        ++settled_reads;
        passing_none = 0;
        return front;
    }
    double seconds_since_input() override { return idle_seconds; }
    void terminate(std::int32_t p) override { terminated.push_back(p); }
    std::int32_t own_pid() const override { return pid; }
    std::vector<AppInfo> running_apps() override { return running; }
    void open_app(const std::string& app_id) override { opened.push_back(app_id); }
    Chosen choose_app(const std::string& message, const std::string& prompt) override {
        chooser_shown.emplace_back(message, prompt);
        return chosen;
    }
    std::string device_name() override { return device; }
    std::string data_dir() override { return data; }
    std::optional<std::string> autostart_path() override {
        ++autostart_asks;
        return autostart;
    }
    std::optional<std::string> autostart_program() override { return autostart_command; }
    std::vector<std::string> session_desktops() override { return desktops; }

    Result<std::unique_ptr<TrayIcon>, std::string> create_tray(const std::string& tooltip, TrayHandler on_event,
                                                               TrayChanged on_change) override {
        if (!has_tray) return err(std::string("no X display"));
        tray->alive = true;
        tray->tooltips.push_back(tooltip);
        tray->handler = std::move(on_event);
        tray->changed = std::move(on_change);
        return std::unique_ptr<TrayIcon>(std::make_unique<FakeTray>(tray));
    }
};

}  // namespace tollwick::platform::fake
