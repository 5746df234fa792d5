// The application object: built once when the window exists, then driven frame after
// frame by the window loop (`update`, then `ui`), also while the window is hidden. It
// owns the meter's state, today's fare, the app lists, the worker handle, the tray
// icon and the screen shown; the screens read it and hand back `Action`s.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/ledger.h"
#include "core/records.h"
#include "core/rules.h"
#include "core/stats.h"
#include "core/verdict.h"
#include "desktop/app/app_lists.h"
#include "desktop/app/local_clock.h"
#include "desktop/app/placement.h"
#include "desktop/app/ticket.h"
#include "desktop/platform/platform.h"
#include "desktop/services/account.h"
#include "desktop/services/analytics.h"
#include "desktop/services/worker.h"
#include "desktop/window/window.h"

namespace tollwick {

enum class Screen : std::uint8_t { Hidden = 0, Menu = 1, Lock = 2, Settings = 3, Week = 4, SignIn = 5 };

// A requested-screen byte: a `Screen` value, or this for no request.
inline constexpr std::uint8_t no_screen_request = 255;

// A request a screen hands back; applied after the frame's drawing, in order.
struct Action {
    struct ShowScreen {
        Screen screen;
    };
    struct SetRules {
        Rules rules;
    };
    struct AddApp {
        AppRef app;
        bool waits = false;  // the waits list, else the counts list
    };
    struct ChooseApp {
        bool waits = false;
    };
    struct RemoveApp {
        std::string bundle_id;
        bool waits = false;
    };
    struct OpenApp {
        std::string bundle_id;
    };
    struct Judge {
        std::string bundle_id;
        Verdict verdict = Verdict::Unknown;
    };
    struct Worker {
        Command command;
    };
    struct EmergencyPass {};
    struct CheckForUpdates {};
    struct Quit {};

    std::variant<ShowScreen, SetRules, AddApp, ChooseApp, RemoveApp, OpenApp, Judge, Worker, EmergencyPass,
                 CheckForUpdates, Quit>
        value;
};

// What start-up gathered for the App.
struct AppStart {
    FareStatus status;
    std::string data_dir;
    Config config;
    std::string device_id;
    std::string config_path;  // the data folder's apps.json
    Rules rules;
    std::shared_ptr<Ledger> ledger;
    bool season_pass = false;
    std::uint8_t show = 0;  // a `Screen` asked for with --show, 0 for none
    std::optional<std::string> error;  // shown from the start: what became of unreadable app lists
};

// What the App works through: the operating system, the window, the clock, and the
// ways out to the worker and analytics. Tests hand in fakes.
struct AppHost {
    platform::Platform* platform = nullptr;
    AppWindow* window = nullptr;
    Clock* clock = nullptr;
    // Wakes the window loop for a new frame; safe from any thread.
    Repaint repaint = [] {};
    std::function<void(analytics::Message)> analytics = [](analytics::Message m) { analytics::send(std::move(m)); };
    std::function<Worker(std::shared_ptr<Ledger>, Account, Repaint)> spawn_worker =
        [](std::shared_ptr<Ledger> ledger, Account account, Repaint repaint) {
            return Worker::spawn(std::move(ledger), std::move(account), std::move(repaint));
        };
    // Takes and clears the flag the reopen signal sets.
    std::function<bool()> take_reopen = [] { return platform::take_reopen(); };
};

// What the tray's handler queues for the frame loop, in the order it came: left-button
// releases on the icon, and, while the popover shows or a click may show it, presses
// anywhere else (where, in physical pixels) and keys: a press outside it and a click on
// the ticket between two frames leave the menu as the later of the two left it.
struct TrayClicks {
    struct Click {
        bool on_icon = true;
        double x = 0;
        double y = 0;
        bool key = false;  // a key pressed, wherever the focus is
    };
    std::mutex mutex;
    std::vector<Click> waiting;
    // The popover shows: presses and keys elsewhere matter, and the tray listens for them.
    // Only then do they wake the loop.
    std::atomic<bool> watching{false};
    std::vector<Click> take() {
        std::lock_guard lock(mutex);
        return std::exchange(waiting, {});
    }
};

// The tray icon's handler: queues the clicks that matter and wakes the frame loop.
platform::TrayHandler queue_tray_clicks(std::shared_ptr<TrayClicks> clicks, Repaint repaint);

struct TrayItem {
    std::string id;  // "{pid}-{n}"
    std::unique_ptr<platform::TrayIcon> icon;
};

// One running app as the termination guard tells them apart: by its process, or, when
// no local process is known for it (another machine's window), by its window.
struct AppInstance {
    std::int32_t pid = 0;
    std::uint64_t window = 0;
    bool operator==(const AppInstance& o) const { return pid != 0 || o.pid != 0 ? pid == o.pid : window == o.window; }
};

struct FrontApp {
    std::string bundle_id;
    std::string name;
    std::int32_t pid = 0;  // 0: no local process to ask to quit
    std::uint64_t window = 0;
    AppInstance instance() const { return {pid, window}; }
    bool operator==(const FrontApp&) const = default;
};

struct OpenSession {
    Session session;
    std::int64_t day_start = 0;  // the local day the session belongs to
};

// A waits app to terminate while the fare is locked.
struct StopRequest {
    std::string bundle_id;
    std::string name;
    std::int32_t pid = 0;
    bool operator==(const StopRequest&) const = default;
};

// What a meter tick decided, applied in order once every decision is taken.
struct TickEffect {
    struct Spend {
        std::int64_t at = 0;
        std::uint32_t secs = 0;
        bool operator==(const Spend&) const = default;
    };
    struct Record {
        Session session;
        bool is_new = false;
        bool operator==(const Record&) const = default;
    };

    std::variant<Spend, StopRequest, Record> value;
    bool operator==(const TickEffect&) const = default;
};

class App final : public FrameHandler {
public:
    // Builds the App once the window exists. Never fails: what cannot be made (the tray
    // icon, the ticket font, labels) is done without.
    static std::unique_ptr<App> create(AppStart start, AppHost host);

    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Per-frame logic: requested screens, reopen, tray clicks, the meter once a second,
    // focus and close handling.
    void update() override;
    // Per-frame drawing inside the current ImGui frame: the screen's panel and content,
    // the window fitted to it, then the frame's actions applied in order.
    void ui() override;

    // The meter's once-a-second step.
    void tick(std::int64_t now, std::int64_t day_start);
    // Re-reads rules, fare, passes and the shown screen's statistics; redraws the ticket.
    void refresh(std::int64_t now, std::int64_t day_start);
    void update_ticket();
    // Whether the ticket is in a tray (the icon exists and is docked).
    bool has_icon() const { return icon_docked; }
    void show_screen(Screen s);
    // Sizes the window to `content_height` points of drawn content.
    void fit_window(float content_height);
    void dispatch(Action action);
    void set_error(const Result<void, std::string>& result);

    // --- State, in the order the screens and the meter know it ---
    std::optional<std::int64_t> last_tick;
    std::string device_id;
    std::optional<OpenSession> open_session;
    std::optional<AppInstance> blocked_pid;  // the waiting app stopped while it stays in front
    std::uint32_t pending_spend = 0;
    FareStatus status;
    Worker worker;
    std::shared_ptr<TrayClicks> tray_clicks;  // none without a tray icon
    std::optional<TrayItem> tray;
    // The icon sat in a tray at the start of this frame: the menu is then the popover
    // under it, and hiding hides; otherwise the menu is an ordinary window.
    bool icon_docked = false;
    Config config;
    std::string config_path;
    std::string email;
    std::string code;
    std::string password;
    std::optional<Week> week;
    std::optional<Season> season;
    std::optional<std::string> blocked_name;
    std::optional<std::string> blocked_bundle;
    LocalDateTime blocked_at;
    std::optional<std::string> error;
    std::optional<FrontApp> frontmost;
    std::optional<FontFace> ticket_font;
    std::optional<std::string> ticket_text;
    bool ticket_paid = false;
    std::optional<std::vector<AppRef>> running_apps;
    // Why "Choose from Applications…" in the open add-app menu added nothing.
    std::optional<std::string> chooser_error;
    // Whether the login switch reads on; none: the entry is read at the next frame that
    // shows the switch.
    std::optional<bool> login_item_on;
    Rules rules;
    std::shared_ptr<Ledger> ledger;
    std::map<std::string, Verdict> verdicts;
    std::string focused_field;  // "email", "password", "code" or ""
    bool show_password = false;
    std::int64_t last_second = 0;
    std::uint32_t passes_left = 0;
    std::uint32_t devices_today = 0;
    bool season_pass = false;
    bool strict_blocked_sent = false;
    bool add_to_waits = false;
    bool reshow_pending = false;
    // A key was pressed since the popover showed: a loss of the focus that follows, or
    // went before it, is the person's doing (Alt+Tab, a shortcut).
    bool key_since_show = false;
    bool was_focused = false;
    Screen screen = Screen::Hidden;
    // A screen shown anew opens at the top of its content, not where it was last left;
    // the sign-in screen sets `scroll_home` to scroll down only as far as its field
    // shows whole. The scroll area holds it there for the frames `show_screen` sets,
    // which also undoes the scroll that focusing the field brings a frame later.
    int opening_frames = 0;
    float scroll_home = 0;
    // Where the shown window stands and the layout it was placed in: fitting keeps it
    // there, and a change of the monitors or of the scale places it again; so does, for
    // the menu under its icon, a move of the icon or of the menu by another hand.
    struct Placed {
        Anchor anchor;
        std::vector<Monitor> monitors;
        std::optional<float> ppp;
        std::optional<platform::Rect> icon;
        std::optional<Rectangle> seen;  // the window as the last fitting found it
    } placed;
    std::uint8_t requested_screen = no_screen_request;
    // The names the screens show, as last handed to the theme, the most important first.
    std::vector<std::string> names_in_use;

    // The operating system's values that name the platform ("computer", "linux", ...).
    const platform::Values& platform_values() const { return host_.platform->values(); }
    platform::Platform& platform() { return *host_.platform; }

private:
    App(AppStart start, AppHost host, Worker worker);

    std::vector<TickEffect> decide_tick(std::int64_t now, std::int64_t day_start);
    void apply(TickEffect effect, std::int64_t now, std::int64_t day_start);
    float draw_screen(std::vector<Action>& actions);
    // Reads the layout, anchors the shown screen in it, and gives its rectangle at this
    // height.
    Rectangle place_window(float height);
    // The shown menu is no longer by its icon: the icon moved, or another hand moved the menu.
    bool menu_left_its_icon(float content_height);
    // One case each of `dispatch`.
    void on(Action::ShowScreen& a);
    void on(Action::SetRules& a);
    void on(Action::AddApp& a);
    void on(Action::ChooseApp& a);
    void on(Action::RemoveApp& a);
    void on(Action::OpenApp& a);
    void on(Action::Judge& a);
    void on(Action::Worker& a);
    void on(Action::EmergencyPass& a);
    void on(Action::CheckForUpdates& a);
    void on(Action::Quit& a);
    void send_event(const analytics::Event& event);
    void send_daily(const analytics::Event& event, std::int64_t day);
    void sync_now();
    void focus_and_close();
    void take_tray_clicks();
    void watch_presses();
    // Whether a point on the screen (physical pixels) lies outside the window.
    bool outside_window(double x, double y) const;
    void refresh_now();
    // Turns the window to the tray's state when a tray host has come or gone.
    void follow_tray();
    // Hands the theme the names the screens show when they change; the window bakes the
    // fonts again when those need other characters.
    void follow_names();

    AppHost host_;
};

// The running apps with an ordinary window, for the add-app menu.
std::vector<AppRef> running_apps(platform::Platform& platform);

// Removes every entry with exactly this id, keeping the order of the rest.
void remove_from_list(std::vector<AppRef>& list, std::string_view bundle_id);

// The menu-bar ticket's number: whole minutes read today under a daily goal, whole
// minutes in the bank under the minute bank.
std::string ticket_text_for(const FareStatus& status, const Rules& rules);

// The session id the meter gives a session: "{source}@{device}@{started_at}".
std::string session_id(std::string_view source, std::string_view device, std::int64_t started_at);

}  // namespace tollwick
