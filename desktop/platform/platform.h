// Everything the app asks of the operating system: the app in front, input idle time,
// quitting and starting apps, the app chooser, names and folders, and the tray icon.
// One interface with a real Linux/X11 implementation (x11/) and a scripted one for
// tests (fake/), so the meter and the App run unchanged on either.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/classify.h"
#include "core/result.h"
#include "desktop/platform/reopen.h"

namespace tollwick::platform {

// The texts and values that name the platform.
struct Values {
    std::string_view device_word;            // "On this {}", "Fares count on this {} only"
    std::string_view fallback_device_label;  // this device's label when no usable name is found
    std::string_view device_id_word;         // the word before the hyphen of a new device id
    tollwick::Platform classifier_platform;  // sent with classifier requests
    std::string_view analytics_platform;     // the analytics "platform" property
    std::string_view user_agent;             // the account client's User-Agent
};

inline constexpr Values linux_values{
    "computer", "Linux computer", "linux", tollwick::Platform::Linux, "linux",
    "Tollwick/0.1 (X11; Linux; desktop)",
};

// The app id of this program; a window with it is never listed as a running app.
inline constexpr std::string_view own_app_id = "tollwick";

// The app in front. `app_id` is the lower-cased WM_CLASS class (or the executable's
// name); `pid` is the local process that owns the window, 0 when there is none to ask
// (a window of another machine, an owner the X server cannot name); `window` is the
// window itself, which tells apart two apps that both have no process.
struct FrontApp {
    std::optional<std::string> app_id;
    std::optional<std::string> name;
    std::int32_t pid = 0;
    std::uint64_t window = 0;
    // No desktop entry names the app: its name, when it has one, is the class as the
    // app wrote it.
    bool no_desktop_entry = false;
    bool operator==(const FrontApp&) const = default;
};

// A running app, or one chosen in the app chooser.
struct AppInfo {
    std::string app_id;
    std::string name;
    bool operator==(const AppInfo&) const = default;
};

// Why the app chooser gave no app.
struct ChooserError {
    enum class Kind : std::uint8_t {
        Failed,        // it could not be shown, or it ended in an error
        NotInstalled,  // its answer is none of the installed apps
    };
    Kind kind = Kind::Failed;
    std::string detail;  // what went wrong, for the error line
};
// The app chooser's outcome: the app picked, none when the person cancelled.
using Chosen = Result<std::optional<AppInfo>, ChooserError>;

// A rectangle on screen in physical pixels, top-left origin.
struct Rect {
    double x = 0;
    double y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Rect&) const = default;
};

// RGBA, 8 bits per channel, not premultiplied, rows top to bottom.
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
    // The part to show alone, in the image's pixels, where the whole would have to
    // shrink to fit (the ticket's number); none: always the whole.
    std::optional<Rect> alone;
};

enum class MouseButton : std::uint8_t { Left, Middle, Right, Other };

struct TrayEvent {
    MouseButton button = MouseButton::Left;
    bool released = false;  // false: pressed
    double x = 0;           // pointer position on screen, physical pixels
    double y = 0;
    // A press anywhere on the screen but on the icon; the click stays with its window.
    bool elsewhere = false;
    // With `elsewhere`: a key pressed, wherever the keyboard's focus is (no position).
    bool key = false;
};

// Called for every button press and release on the icon, and, while the popover shows,
// every press and key elsewhere, on the tray's own thread: it must only queue the event
// and wake the main loop.
using TrayHandler = std::function<void(const TrayEvent&)>;
// Called on the tray's own thread when the icon docks in a tray or leaves it: it must
// only wake the main loop, which then reads `TrayIcon::docked`.
using TrayChanged = std::function<void()>;

// The icon in the system tray. It docks whenever a tray host is there: at start, when
// one starts later, and again when the host is replaced. Destroying it removes it from
// the tray.
class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    // Whether the icon sits in a tray now.
    virtual bool docked() const = 0;
    // Only the image's alpha is used: it is drawn in the tray's foreground colour (else
    // in a colour that stands out from what the tray shows behind it), scaled to the
    // height the tray gives the icon.
    virtual void set_image(const Image& image) = 0;
    virtual void set_tooltip(const std::string& text) = 0;
    // The desktop's pixels per point, at which the icon draws its tooltip.
    virtual void set_scale(float pixels_per_point) = 0;
    // None while the icon is not docked in a tray.
    virtual std::optional<Rect> rect() const = 0;
    // Whether the menu shows as the popover under the icon. Only then do presses and keys
    // elsewhere reach the handler (nothing outside the icon is listened to otherwise), and
    // the icon shows no tooltip over it.
    virtual void set_popover_shown(bool shown) = 0;
};

// Called on the main thread only (the tray icon's handler aside). Not to be confused
// with `tollwick::Platform`, the classifier's name for an operating system.
class Platform {
public:
    virtual ~Platform() = default;

    virtual const Values& values() const = 0;

    // The app whose window has the focus; none when no window has it.
    virtual std::optional<FrontApp> frontmost_app() = 0;
    // The same, once a change of focus under way has landed: a window manager may pass the
    // focus through no window for a moment on its way from one window to the next. Waits
    // a few tens of milliseconds at most; none when still no window has the focus.
    virtual std::optional<FrontApp> frontmost_app_settled() = 0;
    // Seconds since the last keyboard or pointer input anywhere on the display.
    virtual double seconds_since_input() = 0;
    // Asks the process to quit (SIGTERM); nothing is forced. Ignores pids below 2: no
    // process, or init.
    virtual void terminate(std::int32_t pid) = 0;
    virtual std::int32_t own_pid() const = 0;

    // The apps with an ordinary window, one entry per app id, in the window manager's
    // order, leaving out this program.
    virtual std::vector<AppInfo> running_apps() = 0;
    // Brings a window of the app to the front when one is open (the one last in front),
    // else starts the app without waiting for it; a failure to start is dropped.
    virtual void open_app(const std::string& app_id) = 0;
    // The modal, searchable list of the installed apps; waits until the person picks
    // one or cancels.
    virtual Chosen choose_app(const std::string& message, const std::string& prompt) = 0;

    // This device's label: the pretty host name, else the host name, when usable;
    // else `Values::fallback_device_label`.
    virtual std::string device_name() = 0;
    // The default data folder; always a path (the temporary folder when no home is known).
    virtual std::string data_dir() = 0;
    // The login item: where the autostart entry goes (none without a home folder), and
    // the absolute path of this program, which it starts (none when unknown).
    virtual std::optional<std::string> autostart_path() = 0;
    virtual std::optional<std::string> autostart_program() = 0;
    // The desktops of this session (XDG_CURRENT_DESKTOP's, most specific first), which
    // pick the autostart entries the session starts, as they pick what menus show.
    virtual std::vector<std::string> session_desktops() = 0;

    // Makes the tray icon, docked while there is a tray host; fails only when there is
    // no display to put one on.
    virtual Result<std::unique_ptr<TrayIcon>, std::string> create_tray(const std::string& tooltip,
                                                                       TrayHandler on_event,
                                                                       TrayChanged on_change) = 0;
};

}  // namespace tollwick::platform
