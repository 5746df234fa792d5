#include "desktop/platform/x11/connection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/scrnsaver.h>
#include <algorithm>
#include <atomic>

#include "core/utf8.h"

namespace tollwick::platform::x11 {
namespace {

std::atomic<unsigned long> x_errors{0};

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
    for (unsigned char c : bytes) letters.push_back(c);
    return utf8::encode(letters);
}

}  // namespace

std::unique_ptr<Connection> Connection::open(const char* display_name) {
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
}

Connection::~Connection() { XCloseDisplay(display_); }

std::optional<std::vector<unsigned long>> Connection::longs(WindowId window, const char* property,
                                                            unsigned long type) {
    Atom prop = XInternAtom(display_, property, False);
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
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
    if (!check || check->empty() || (*check)[0] == 0) return false;
    auto self = longs((*check)[0], "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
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
    while (w != None && w != PointerRoot && w != root) {
        if (has_wm_class(w)) return w;
        Window r = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(display_, w, &r, &parent, &children, &n)) return 0;
        if (children) XFree(children);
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
        auto types = longs(w, "_NET_WM_WINDOW_TYPE", XA_ATOM).value_or(std::vector<unsigned long>{});
        auto states = longs(w, "_NET_WM_STATE", XA_ATOM).value_or(std::vector<unsigned long>{});
        if (trap.failed()) continue;
        auto has = [](const std::vector<unsigned long>& v, Atom a) { return std::find(v.begin(), v.end(), a) != v.end(); };
        if (has(types, dock) || has(types, desktop) || has(states, skip_taskbar)) continue;
        apps.push_back(w);
    }
    return apps;
}

std::optional<std::int32_t> Connection::xres_pid(WindowId window) {
    if (!xres_) return std::nullopt;
    XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* ids = nullptr;
    if (XResQueryClientIds(display_, 1, &spec, &count, &ids) != Success) return std::nullopt;
    std::optional<std::int32_t> pid;
    for (long i = 0; i < count; ++i) {
        if (XResGetClientIdType(&ids[i]) != XRES_CLIENT_ID_PID) continue;
        pid_t p = XResGetClientPid(&ids[i]);
        if (p > 0) pid = static_cast<std::int32_t>(p);
    }
    XResClientIdsDestroy(count, ids);
    return pid;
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
    auto pid = longs(window, "_NET_WM_PID", XA_CARDINAL);
    if (pid && !pid->empty() && (*pid)[0] > 0 && (*pid)[0] <= 0x7fffffff) {
        owner.pid = static_cast<std::int32_t>((*pid)[0]);
    } else if (auto p = xres_pid(window)) {
        // Apps that do not set _NET_WM_PID (xlogo, xeyes): the server knows the client.
        owner.pid = *p;
    }
    if (trap.failed()) return std::nullopt;
    return owner;
}

double Connection::idle_seconds() {
    if (!screensaver_) return 0;
    Trap trap(display_);
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info) return 0;
    double secs = 0;
    if (XScreenSaverQueryInfo(display_, DefaultRootWindow(display_), info)) secs = static_cast<double>(info->idle) / 1000.0;
    XFree(info);
    return secs;
}

}  // namespace tollwick::platform::x11
