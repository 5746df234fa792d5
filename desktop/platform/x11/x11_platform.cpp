/*
 * Implements the Platform interface for X11 desktops. It answers which application is in front,
 * how long the user has been idle, and which other applications have windows. It raises an app's
 * existing window or launches it, and creates the tray icon. X11Platform builds its desktop-entry
 * index and desktop list once at construction, but opens the X connection only when a query first
 * needs it. Every window is traced to its owning process, and describe turns that owner into an
 * app id and a display name.
 */
#include "desktop/platform/x11/x11_platform.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <set>
#include <thread>
#include <unistd.h>

#include "desktop/platform/apps.h"
#include "desktop/platform/desktop_entry.h"
#include "desktop/platform/device_name.h"
#include "desktop/platform/os.h"
#include "desktop/platform/paths.h"
#include "desktop/platform/x11/connection.h"
#include "desktop/platform/x11/tray.h"

namespace tollwick::platform::x11 {
namespace {

// The app chooser lists what the applications menu shows on this desktop.
std::vector<std::string> current_desktops() {
    const char* names = std::getenv("XDG_CURRENT_DESKTOP");
    // An unset variable reaches desktop_names as an empty string, never as null.
    return desktop_names(names ? names : "");
}

class X11Platform final : public Platform {
public:
    X11Platform()
        : env_(Environment::current()),
          index_(application_dirs(env_), name_locales()),
          desktops_(current_desktops()) {}

    const Values& values() const override { return linux_values; }

    std::optional<FrontApp> frontmost_app() override {
        Connection* x = connection();
        if (!x) return std::nullopt;
        // A zero window means none is active, so there is nothing to describe.
        WindowId window = x->active_window();
        if (!window) return std::nullopt;
        auto owner = x->owner(window);
        if (!owner) return std::nullopt;  // it vanished meanwhile
        FrontApp app = describe(*owner);
        // describe fills only pid, id and name, so the window is added here.
        app.window = window;
        return app;
    }

    std::optional<FrontApp> frontmost_app_settled() override {
        // openbox names no window for a millisecond or so between two; a busy machine
        // takes longer. The meter waits on the main thread, so the wait stays short.
        constexpr auto limit = std::chrono::milliseconds(50);
        // This polls every 2 ms until the 50 ms deadline, so it makes at most about 25 attempts.
        // The loop also ends early if the display cannot be opened.
        const auto give_up = std::chrono::steady_clock::now() + limit;
        while (connection()) {
            if (auto app = frontmost_app()) return app;
            if (std::chrono::steady_clock::now() >= give_up) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return std::nullopt;
    }

    double seconds_since_input() override {
        Connection* x = connection();
        // Without a display, idle time reads as 0, which is the same as just having had input.
        return x ? x->idle_seconds() : 0;
    }

    void terminate(std::int32_t pid) override {
        // Requiring pid > 1 rules out 0 and negatives, which POSIX kill treats as process groups
        // or every process. It also spares init.
        if (pid > 1) ::kill(pid, SIGTERM);
    }

    std::int32_t own_pid() const override { return static_cast<std::int32_t>(::getpid()); }

    std::vector<AppInfo> running_apps() override {
        std::vector<AppInfo> apps;
        Connection* x = connection();
        if (!x) return apps;
        std::set<std::string> seen;
        for (WindowId window : x->app_windows()) {
            auto owner = x->owner(window);
            // Windows whose owner is unknown or is this process are skipped before any name
            // lookup.
            if (!owner || owner->pid == own_pid()) continue;
            FrontApp app = describe(*owner);
            if (!app.app_id || app.app_id->empty() || !app.name || app.name->empty()) continue;
            // The set keeps the first window met for each app id, so each app appears once, in
            // app_windows order.
            if (*app.app_id == own_app_id || !seen.insert(*app.app_id).second) continue;
            apps.push_back({*app.app_id, *app.name});
        }
        return apps;
    }

    void open_app(const std::string& app_id) override {
        // Raising an existing window comes first. The app is launched from the index only when
        // there is no display or no matching window.
        if (Connection* x = connection()) {
            if (WindowId window = window_of(*x, app_id)) {
                x->activate(window);
                return;
            }
        }
        platform::open_app(index_, app_id);
    }

    Chosen choose_app(const std::string& message, const std::string& prompt) override {
        return platform::choose_app(index_, desktops_, message, prompt);
    }

    std::string device_name() override { return system_device_label(linux_values.fallback_device_label); }

    std::string data_dir() override { return platform::data_dir(env_); }

    std::optional<std::string> autostart_path() override { return platform::autostart_path(env_); }

    std::optional<std::string> autostart_program() override { return os::own_executable(); }

    std::vector<std::string> session_desktops() override { return desktops_; }

    Result<std::unique_ptr<TrayIcon>, std::string> create_tray(const std::string& tooltip, TrayHandler on_event,
                                                               TrayChanged on_change) override {
        return make_tray(tooltip, std::move(on_event), std::move(on_change));
    }

private:
    // Opened at first use, once: start-up needs the data folder before any window.
    Connection* connection() {
        if (!tried_) {
            // tried_ is set before opening, so a failed open is not retried. x_ then stays null
            // and every caller sees no display.
            tried_ = true;
            x_ = Connection::open();
        }
        return x_.get();
    }

    // The app id is the lower-cased WM_CLASS class, else the executable's name.
    static std::optional<std::string> app_id_of(const WindowOwner& owner) {
        // A WM_CLASS is lower-cased, so "Firefox" and "firefox" give the same id.
        if (owner.wm_class) return lower_ascii(*owner.wm_class);
        return os::exe_name(owner.pid);
    }

    // The name is the desktop entry's, else the class as the app wrote it.
    FrontApp describe(const WindowOwner& owner) {
        FrontApp app;
        app.pid = owner.pid;
        app.app_id = app_id_of(owner);
        if (app.app_id) {
            if (const DesktopEntry* entry = index_.find(*app.app_id)) app.name = entry->name;
        }
        if (!app.name) {
            // This can still leave name empty when the window has no WM_CLASS. no_desktop_entry is
            // set either way.
            app.name = owner.wm_class;
            app.no_desktop_entry = true;
        }
        return app;
    }

    // The app's window highest in the stack (the one last in front), 0 when it has none
    // open; never one of this program's.
    WindowId window_of(Connection& x, const std::string& app_id) {
        std::vector<WindowId> found;
        for (WindowId window : x.app_windows()) {
            auto owner = x.owner(window);
            if (owner && owner->pid != own_pid() && app_id_of(*owner) == app_id) found.push_back(window);
        }
        if (found.empty()) return 0;
        const std::vector<WindowId> stack = x.stacking();
        // The stacking list runs bottom to top, so the reverse walk finds the topmost match. For
        // example, found {A, B} and stack [B, C, A] gives A.
        for (auto it = stack.rbegin(); it != stack.rend(); ++it)
            if (std::find(found.begin(), found.end(), *it) != found.end()) return *it;
        // This is reached only when no found window is in the stacking list.
        return found.back();
    }

    Environment env_;
    DesktopIndex index_;
    std::vector<std::string> desktops_;  // XDG_CURRENT_DESKTOP's
    std::unique_ptr<Connection> x_;
    bool tried_ = false;
};

}  // namespace

std::unique_ptr<Platform> make_platform() { return std::make_unique<X11Platform>(); }

}  // namespace tollwick::platform::x11
