// The main thread's Xlib connection and the queries the platform makes through it.
// Windows vanish between two requests, so every request's X error is recorded and
// turned into "no answer", never into the end of the program.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

namespace tollwick::platform::x11 {

using WindowId = unsigned long;

// Who a window belongs to.
struct WindowOwner {
    std::optional<std::string> wm_class;  // the class part of WM_CLASS as written, in UTF-8
    // The local process that owns it, 0 for none: the X server's answer, not the app's
    // own claim, and never a process of another user or another machine's window.
    std::int32_t pid = 0;
};

class Connection {
public:
    // None when the display cannot be opened (nullptr: $DISPLAY).
    static std::unique_ptr<Connection> open(const char* display_name = nullptr);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // A window manager is running: the root's _NET_SUPPORTING_WM_CHECK names a live
    // window whose own check property points to itself. A manager that exited leaves
    // the property behind, naming a window that is gone.
    bool ewmh_trusted();
    // The window with the focus (the client window, not its frame); 0 for none.
    WindowId active_window();
    // The managed top-level windows of ordinary apps (no panels, desktops or windows
    // kept off the taskbar), in the window manager's order.
    std::vector<WindowId> app_windows();
    // The managed windows from the bottom of the stack to its top; empty when the window
    // manager does not say.
    std::vector<WindowId> stacking();
    // None when the window is gone.
    std::optional<WindowOwner> owner(WindowId window);
    // Brings the window to the front: through the window manager as a pager would,
    // without one by raising it and giving it the focus.
    void activate(WindowId window);
    // Seconds since the last input, from the screen-saver extension; 0 without it.
    double idle_seconds();

    _XDisplay* display() const { return display_; }

private:
    explicit Connection(_XDisplay* display);
    std::optional<std::vector<unsigned long>> longs(WindowId window, const char* property, unsigned long type);
    // The process of the client that owns a resource, as the server gives it.
    std::optional<std::int64_t> client_pid(unsigned long resource);
    std::optional<std::string> client_machine(WindowId window);
    bool has_wm_class(WindowId window);

    _XDisplay* display_;
    bool screensaver_ = false;
    bool xres_ = false;  // the server gives the pids of its clients, and they are ours
    std::optional<std::int64_t> server_self_;
    unsigned long clock_ = 0;  // a window of ours that reads the server's time
};

}  // namespace tollwick::platform::x11
