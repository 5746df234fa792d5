/*
 * Wraps one Xlib display and answers the platform's questions about windows: which has the focus,
 * which belong to ordinary apps, how they are stacked, who owns each, and how long input has been
 * idle. Each query runs inside a Trap, which points Xlib's error handler at a counter and, after
 * an XSync, compares the count, so a window that vanished yields an empty answer. Most queries
 * call ewmh_trusted first and read the manager's root properties when it is alive, or walk the
 * window tree when it is not. The constructor decides once whether the server's client pids can be
 * believed, and owner() passes them with the window's own claims to owner_pid.
 */
#include "desktop/platform/x11/connection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/scrnsaver.h>
#include <algorithm>
#include <atomic>
#include <unistd.h>

#include "core/utf8.h"
#include "desktop/platform/os.h"
#include "desktop/platform/x11/activation.h"
#include "desktop/platform/x11/owner.h"

namespace tollwick::platform::x11 {
namespace {

// Shared by every Trap. Each Trap remembers the count at its start instead of resetting it, so
// nested Traps, such as ewmh_trusted inside activate, each see only the errors raised since they
// began.
std::atomic<unsigned long> x_errors{0};

// Replaces Xlib's default handler, which would end the program; the error is only counted.
int record_error(Display*, XErrorEvent*) {
    x_errors.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

// While it lives, X errors are counted instead of ending the program. The handler is
// set again each time because other code on this thread (the window framework) may
// have put its own in place meanwhile.
class Trap {
public:
    explicit Trap(Display* d) : display_(d) {
        XSetErrorHandler(record_error);
        start_ = x_errors.load(std::memory_order_relaxed);
    }
    bool failed() {
        // XSync waits until the server has answered every request sent so far, so all their errors
        // have reached record_error before the count is compared.
        XSync(display_, False);
        return x_errors.load(std::memory_order_relaxed) != start_;
    }

private:
    Display* display_;
    unsigned long start_;
};

// WM_CLASS is of type STRING, which the X conventions define as Latin-1; many apps write
// UTF-8 there all the same, so text that is valid UTF-8 is taken as such.
std::string class_text(std::string_view bytes) {
    if (utf8::valid(bytes) == bytes) return std::string(bytes);
    std::u32string letters;
    // Each byte becomes the code point of the same number, which is how Latin-1 maps to Unicode;
    // byte 0xE9 becomes U+00E9.
    for (unsigned char c : bytes) letters.push_back(c);
    return utf8::encode(letters);
}

}  // namespace

std::unique_ptr<Connection> Connection::open(const char* display_name) {
    // Set before the constructor's extension queries, which run outside any Trap.
    XSetErrorHandler(record_error);
    Display* d = XOpenDisplay(display_name);
    if (!d) return nullptr;
    return std::unique_ptr<Connection>(new Connection(d));
}

Connection::Connection(Display* d) : display_(d) {
    int event_base = 0;
    int error_base = 0;
    screensaver_ = XScreenSaverQueryExtension(d, &event_base, &error_base) != 0;
    int major = 0;
    int minor = 0;
    // Client ids (and so process ids) came with version 1.2.
    xres_ = XResQueryExtension(d, &event_base, &error_base) != 0 && XResQueryVersion(d, &major, &minor) != 0 &&
            (major > 1 || (major == 1 && minor >= 2));
    // The server's pids are of its own pid namespace: they name our processes only when it
    // names this very process by our own id (not so for a server in another namespace, or
    // one we reach over the network).
    if (xres_) xres_ = client_pid(XAllocID(d)) == static_cast<std::int64_t>(::getpid());
    // The root window is the server's own; so is any window it names the same process for.
    if (xres_) server_self_ = client_pid(DefaultRootWindow(d));
}

Connection::~Connection() {
    if (clock_) XDestroyWindow(display_, clock_);
    XCloseDisplay(display_);
}

std::optional<std::vector<unsigned long>> Connection::longs(WindowId window, const char* property,
                                                            unsigned long type) {
    Atom prop = XInternAtom(display_, property, False);
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // Reads up to 4096 32-bit units without deleting the property; a property of another type
    // returns no items, which the check below turns into an empty answer.
    if (XGetWindowProperty(display_, window, prop, 0, 4096, False, type, &actual, &format, &count, &after,
                           &data) != Success) {
        return std::nullopt;
    }
    std::optional<std::vector<unsigned long>> out;
    // Format 32 arrives as an array of long, whatever the size of long.
    if (data && actual == type && format == 32) {
        auto* values = reinterpret_cast<unsigned long*>(data);
        out.emplace(values, values + count);
    }
    if (data) XFree(data);
    return out;
}

bool Connection::ewmh_trusted() {
    Trap trap(display_);
    Window root = DefaultRootWindow(display_);
    auto check = longs(root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    // A missing or zero check window means no manager has announced itself.
    if (!check || check->empty() || (*check)[0] == 0) return false;
    auto self = longs((*check)[0], "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    // If the named window is gone, reading its property raises BadWindow, which the Trap counts. A
    // window that names some other window is refused as well.
    return !trap.failed() && self && !self->empty() && (*self)[0] == (*check)[0];
}

bool Connection::has_wm_class(WindowId window) {
    XClassHint hint{};
    if (!XGetClassHint(display_, window, &hint)) return false;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return true;
}

WindowId Connection::active_window() {
    Window root = DefaultRootWindow(display_);
    if (ewmh_trusted()) {
        Trap trap(display_);
        auto active = longs(root, "_NET_ACTIVE_WINDOW", XA_WINDOW);
        if (trap.failed() || !active || active->empty()) return 0;
        return (*active)[0];
    }
    // No window manager: the focus window, walked up to the window that names its app.
    Trap trap(display_);
    Window w = 0;
    int revert = 0;
    XGetInputFocus(display_, &w, &revert);
    // None and PointerRoot mean no focus or focus following the pointer; neither names an app
    // window.
    while (w != None && w != PointerRoot && w != root) {
        if (has_wm_class(w)) return w;
        Window r = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(display_, w, &r, &parent, &children, &n)) return 0;
        if (children) XFree(children);
        // A top-level window without WM_CLASS is returned all the same, as the nearest window to
        // the app's.
        if (parent == root || parent == None) return w;
        w = parent;
    }
    return 0;
}

std::vector<WindowId> Connection::app_windows() {
    Window root = DefaultRootWindow(display_);
    std::vector<WindowId> candidates;
    if (ewmh_trusted()) {
        Trap trap(display_);
        if (auto list = longs(root, "_NET_CLIENT_LIST", XA_WINDOW)) candidates = *list;
    } else {
        Trap trap(display_);
        Window r = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int n = 0;
        // Without a manager there is no client list, so the root's children that are viewable, not
        // override-redirect and carrying WM_CLASS stand in for it, in XQueryTree's bottom-to-top
        // order.
        if (XQueryTree(display_, root, &r, &parent, &children, &n)) {
            for (unsigned int i = 0; i < n; ++i) {
                XWindowAttributes attrs{};
                if (XGetWindowAttributes(display_, children[i], &attrs) && attrs.map_state == IsViewable &&
                    !attrs.override_redirect && has_wm_class(children[i])) {
                    candidates.push_back(children[i]);
                }
            }
            if (children) XFree(children);
        }
    }
    Atom dock = XInternAtom(display_, "_NET_WM_WINDOW_TYPE_DOCK", False);
    Atom desktop = XInternAtom(display_, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    Atom skip_taskbar = XInternAtom(display_, "_NET_WM_STATE_SKIP_TASKBAR", False);
    std::vector<WindowId> apps;
    for (WindowId w : candidates) {
        Trap trap(display_);
        // A window without these properties counts as an ordinary app.
        auto types = longs(w, "_NET_WM_WINDOW_TYPE", XA_ATOM).value_or(std::vector<unsigned long>{});
        auto states = longs(w, "_NET_WM_STATE", XA_ATOM).value_or(std::vector<unsigned long>{});
        // A window that vanished between the list and these reads is dropped.
        if (trap.failed()) continue;
        auto has = [](const std::vector<unsigned long>& v, Atom a) { return std::find(v.begin(), v.end(), a) != v.end(); };
        if (has(types, dock) || has(types, desktop) || has(states, skip_taskbar)) continue;
        apps.push_back(w);
    }
    return apps;
}

std::optional<std::int64_t> Connection::client_pid(unsigned long resource) {
    XResClientIdSpec spec{resource, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* ids = nullptr;
    if (XResQueryClientIds(display_, 1, &spec, &count, &ids) != Success) return std::nullopt;
    std::optional<std::int64_t> pid;
    for (long i = 0; i < count; ++i) {
        if (XResGetClientIdType(&ids[i]) != XRES_CLIENT_ID_PID) continue;
        pid_t p = XResGetClientPid(&ids[i]);
        if (p > 0) pid = p;  // -1: a client not on a local socket
    }
    XResClientIdsDestroy(count, ids);
    return pid;
}

std::optional<std::string> Connection::client_machine(WindowId window) {
    XTextProperty text{};
    if (!XGetWMClientMachine(display_, window, &text)) return std::nullopt;
    std::optional<std::string> machine;
    // Only 8-bit text is kept; nitems is then its length in bytes.
    if (text.value && text.format == 8) machine.emplace(reinterpret_cast<const char*>(text.value), text.nitems);
    if (text.value) XFree(text.value);
    return machine;
}

std::optional<WindowOwner> Connection::owner(WindowId window) {
    Trap trap(display_);
    WindowOwner owner;
    XClassHint hint{};
    if (XGetClassHint(display_, window, &hint)) {
        if (hint.res_class && *hint.res_class) owner.wm_class = class_text(hint.res_class);
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
    }
    OwnerClues clues;
    if (xres_) {
        clues.server_pid = client_pid(window);
        clues.server_self = server_self_;
    }
    if (auto pid = longs(window, "_NET_WM_PID", XA_CARDINAL); pid && !pid->empty())
        clues.claimed_pid = static_cast<std::int64_t>((*pid)[0] & 0xffffffffUL);
    clues.machine = client_machine(window);
    // Any error, such as the window having vanished, discards every clue gathered so far.
    if (trap.failed()) return std::nullopt;
    owner.pid = owner_pid(clues, os::host_name(), os::is_own_users_process);
    return owner;
}

std::vector<WindowId> Connection::stacking() {
    if (!ewmh_trusted()) return {};
    Trap trap(display_);
    auto list = longs(DefaultRootWindow(display_), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    if (trap.failed() || !list) return {};
    return *list;
}

void Connection::activate(WindowId window) {
    Trap trap(display_);
    if (ewmh_trusted()) {
        // Made once, on first use: an off-screen, input-only window selecting property changes, so
        // server_time gets its PropertyNotify. The destructor removes it.
        if (!clock_) {
            XSetWindowAttributes attributes{};
            attributes.event_mask = PropertyChangeMask;
            clock_ = XCreateWindow(display_, DefaultRootWindow(display_), -1, -1, 1, 1, 0, 0, InputOnly,
                                   CopyFromParent, CWEventMask, &attributes);
        }
        request_activation(display_, window, clock_);
    } else {
        XMapRaised(display_, window);
        // CurrentTime is used here because no manager is running to weigh the timestamp.
        XSetInputFocus(display_, window, RevertToPointerRoot, CurrentTime);
    }
    (void)trap.failed();  // a window gone meanwhile is no error
}

double Connection::idle_seconds() {
    if (!screensaver_) return 0;
    Trap trap(display_);
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info) return 0;
    double secs = 0;
    // idle is in milliseconds: 90500 gives 90.5 seconds.
    if (XScreenSaverQueryInfo(display_, DefaultRootWindow(display_), info)) secs = static_cast<double>(info->idle) / 1000.0;
    XFree(info);
    return secs;
}

}  // namespace tollwick::platform::x11
