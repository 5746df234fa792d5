// Kept apart from the rest of the window code: Xlib's macros (None, Status, Bool...)
// would clash with our own names.
#include "desktop/window/glfw_x11.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "desktop/platform/x11/activation.h"
#include "desktop/platform/x11/xft_dpi.h"

namespace tollwick::glfw_x11 {

namespace {

// Adds or removes one _NET_WM_STATE: through the window manager while the window is
// mapped, on the window's own property otherwise, keeping the other states.
void set_state(GLFWwindow* window, const char* name, bool on, bool mapped) {
    // Without an X display or an X window behind the GLFW window there is nothing to send or
    // write, so the call does nothing.
    Display* display = glfwGetX11Display();
    const ::Window xw = glfwGetX11Window(window);
    if (!display || !xw) return;
    // With only_if_exists False, XInternAtom creates a name the server lacks, so neither atom
    // comes back as None for a name not seen before.
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom which = XInternAtom(display, name, False);

    if (mapped) {
        // XEvent{} zero-fills the message, so data.l[2], the EWMH's second-state slot, stays 0 and
        // each message changes just this one state.
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = xw;
        event.xclient.message_type = state;
        event.xclient.format = 32;
        event.xclient.data.l[0] = on ? 1 : 0;  // _NET_WM_STATE_ADD / _REMOVE
        event.xclient.data.l[1] = static_cast<long>(which);
        event.xclient.data.l[3] = 1;  // a normal application asks
        // Sent to the root with both substructure masks, as the EWMH asks: the window manager,
        // which holds SubstructureRedirect on the root, is the client that receives it.
        XSendEvent(display, DefaultRootWindow(display), False, SubstructureNotifyMask | SubstructureRedirectMask,
                   &event);
        // No reply is awaited, so the flush is what puts the request on the wire now.
        XFlush(display);
        return;
    }

    // Before mapping the window manager reads the property itself.
    std::vector<Atom> states;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length is in 32-bit units, so at most 64 existing states are read and carried over.
    if (XGetWindowProperty(display, xw, state, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        // A property of another type or format counts as holding no states, so the write below
        // leaves just this one when adding.
        if (type == XA_ATOM && format == 32) {
            // Format-32 items arrive as C longs, the width of Atom, so the buffer is read as atoms
            // directly.
            const auto* atoms = reinterpret_cast<const Atom*>(data);
            // Any copy of the state is dropped first: adding twice leaves one entry, and removing
            // leaves none.
            for (unsigned long i = 0; i < count; ++i)
                if (atoms[i] != which) states.push_back(atoms[i]);
        }
        XFree(data);
    }
    if (on) states.push_back(which);
    // PropModeReplace writes the whole rebuilt list; removing the only state writes an empty
    // property rather than deleting it.
    XChangeProperty(display, xw, state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(states.data()), static_cast<int>(states.size()));
    XFlush(display);
}

// The values of a property in format 32; empty when the window has none (or is gone).
std::vector<long> longs(Display* display, ::Window window, Atom property, Atom type) {
    std::vector<long> values;
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Reads up to 4096 items; anything past that (reported in after) is left out.
    if (XGetWindowProperty(display, window, property, 0, 4096, False, type, &actual, &format, &count, &after,
                           &data) == Success &&
        data) {
        // A property of another type or format gives an empty result, the same as a missing one.
        if (actual == type && format == 32) {
            const auto* v = reinterpret_cast<const long*>(data);
            values.assign(v, v + count);
        }
        XFree(data);
    }
    return values;
}

// The state in the window's WM_STATE; none when it has none.
std::optional<long> wm_state(Display* display, ::Window xw) {
    // Under the ICCCM, WM_STATE's type is the WM_STATE atom itself, hence the same atom passed as
    // property and type.
    const Atom property = XInternAtom(display, "WM_STATE", False);
    const std::vector<long> values = longs(display, xw, property, property);
    if (values.empty()) return std::nullopt;
    // The first field is the state (Withdrawn, Normal or Iconic); the second, the icon window, is
    // not used.
    return values.front();
}

bool contains(const std::vector<long>& values, unsigned long value) {
    // The Atom or Window value is cast to long to compare with the items longs() returns, which
    // hold the same bits.
    return std::find(values.begin(), values.end(), static_cast<long>(value)) != values.end();
}

// Returning 0 swallows the error (a BadWindow from a window that is gone) instead of the default
// handler's exit.
int ignore_error(Display*, XErrorEvent*) { return 0; }

// What the root's _NET_SUPPORTING_WM_CHECK says: whether it has one, and whether it names
// a live window that names itself, as a running window manager's does.
struct Check {
    // The root has the property with at least one value.
    bool present = false;
    // The named window carries the same property, naming itself.
    bool live = false;
};

Check read_check(Display* display) {
    const ::Window root = DefaultRootWindow(display);
    const Atom check_atom = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    // The window named may be gone.
    XErrorHandler previous = XSetErrorHandler(ignore_error);
    const std::vector<long> check = longs(display, root, check_atom, XA_WINDOW);
    std::vector<long> self;
    // Only a non-zero window is asked; a gone one raises an error that is swallowed and yields an
    // empty list, so live stays false.
    if (!check.empty() && check[0] != 0) self = longs(display, static_cast<::Window>(check[0]), check_atom, XA_WINDOW);
    XSync(display, False);
    XSetErrorHandler(previous);
    // Example: the root names window 5 and window 5 names 5, giving present and live; if window 5
    // is gone or names 7, present but not live.
    return {!check.empty(), !self.empty() && self[0] == check[0]};
}

// What the running window manager says it supports (_NET_SUPPORTED); none while the root
// names no live check window: a window manager that ended leaves its list behind, and
// one that starts writes its own only after it took over.
std::optional<std::vector<long>> supported_now(Display* display) {
    if (!read_check(display).live) return std::nullopt;
    // A live manager that lists nothing gives an empty vector, which differs from nullopt: it
    // counts as running but supporting nothing.
    return longs(display, DefaultRootWindow(display), XInternAtom(display, "_NET_SUPPORTED", False), XA_ATOM);
}

}  // namespace

// Pagers draw every window they are not told to skip: they are window lists too.
void set_off_taskbar_and_pagers(GLFWwindow* window, bool on, bool mapped) {
    // Two messages, one per state: set_state carries one state per message.
    set_state(window, "_NET_WM_STATE_SKIP_TASKBAR", on, mapped);
    set_state(window, "_NET_WM_STATE_SKIP_PAGER", on, mapped);
}

void set_above(GLFWwindow* window, bool on, bool mapped) { set_state(window, "_NET_WM_STATE_ABOVE", on, mapped); }

bool minimised(GLFWwindow* window) {
    Display* display = glfwGetX11Display();
    const ::Window xw = glfwGetX11Window(window);
    if (!display || !xw) return false;
    // Either report counts: the ICCCM Iconic state, or the EWMH hidden state; a missing WM_STATE
    // does not match Iconic.
    if (wm_state(display, xw) == IconicState) return true;
    const std::vector<long> states = longs(display, xw, XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM);
    return contains(states, XInternAtom(display, "_NET_WM_STATE_HIDDEN", False));
}

bool let_go(GLFWwindow* window) {
    Display* display = glfwGetX11Display();
    const ::Window xw = glfwGetX11Window(window);
    // Without a display or window there is nothing to wait on, so it is reported as let go.
    if (!display || !xw) return true;
    const std::optional<long> state = wm_state(display, xw);
    // The ICCCM's plain case: the window manager removed WM_STATE or set it to Withdrawn.
    if (!state || *state == WithdrawnState) return true;
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    // A failed tree query (the window is gone) also counts as let go.
    if (!XQueryTree(display, xw, &root, &parent, &children, &count)) return true;
    // Only the parent is needed; the child list is freed at once.
    if (children) XFree(children);
    if (parent != root) return false;  // still in the window manager's frame
    const std::vector<long> clients =
        longs(display, root, XInternAtom(display, "_NET_CLIENT_LIST", False), XA_WINDOW);
    // Back on the root but still listed means the window manager has not finished with it yet.
    return !contains(clients, xw);
}

namespace {

using std::chrono::steady_clock;
using namespace std::chrono_literals;

// The most the window manager is waited for; GLFW's own bounds are of this size.
constexpr auto wm_wait = 100ms;
// With the 100 ms bound, this allows about 20 checks at most.
constexpr auto wm_poll = 5ms;

std::optional<Frame> published_frame(Display* display, ::Window xw, Atom extents) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<Frame> frame;
    if (XGetWindowProperty(display, xw, extents, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        // Exactly four CARDINALs are needed; a missing or shorter property means the frame is not
        // published yet.
        if (type == XA_CARDINAL && format == 32 && count == 4) {
            const auto* values = reinterpret_cast<const long*>(data);  // left, right, top, bottom
            // Only left and top are kept. Example: extents 2, 2, 24, 2 give Frame{2, 24}.
            frame = Frame{static_cast<int>(values[0]), static_cast<int>(values[2])};
        }
        XFree(data);
    }
    return frame;
}

// Whether the window manager says it answers a request for the frame's extents.
bool answers_frame_requests(Display* display, Atom request) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    // Reads the root's list as it stands, without the check-window test supported_now applies.
    if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_SUPPORTED", False), 0,
                           4096, False, XA_ATOM, &type, &format, &count, &after, &data) == Success &&
        data) {
        if (type == XA_ATOM && format == 32) {
            const auto* atoms = reinterpret_cast<const Atom*>(data);
            found = std::find(atoms, atoms + count, request) != atoms + count;
        }
        XFree(data);
    }
    return found;
}

// Asks the window manager to publish the frame it would give the window.
void ask_for_frame(Display* display, ::Window xw, Atom request) {
    // The EWMH frame-extents request carries no data, so the zero-filled fields are sent as they
    // are.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = xw;
    event.xclient.message_type = request;
    event.xclient.format = 32;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureNotifyMask | SubstructureRedirectMask, &event);
    XFlush(display);
}

bool is_viewable(Display* display, ::Window xw) {
    XWindowAttributes attributes{};
    // IsViewable needs the window and all its ancestors mapped; a failed attribute query counts as
    // not viewable.
    return XGetWindowAttributes(display, xw, &attributes) && attributes.map_state == IsViewable;
}

}  // namespace

Frame frame_extents(GLFWwindow* window) {
    Display* display = glfwGetX11Display();
    const ::Window xw = glfwGetX11Window(window);
    if (!display || !xw) return {};
    const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    // An already published frame is returned without a request or a wait.
    if (auto frame = published_frame(display, xw, extents)) return *frame;

    const Atom request = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
    // A window manager that does not list the request would never answer it, so the frame counts
    // as none at once.
    if (!answers_frame_requests(display, request)) return {};
    // Polled rather than waited for as an event: the events stay in the queue for GLFW.
    ask_for_frame(display, xw, request);
    const auto give_up = steady_clock::now() + wm_wait;
    // Each pass sleeps before reading, so the first check comes after 5 ms and about 20 come in
    // all; a timeout falls through to a zero frame.
    while (steady_clock::now() < give_up) {
        std::this_thread::sleep_for(wm_poll);
        if (auto frame = published_frame(display, xw, extents)) return *frame;
    }
    return {};
}

namespace {

// Maps the window; from withdrawn, the window manager takes it on in this state (ICCCM's
// initial state), while an iconified one is brought back whatever it says.
bool map_as(GLFWwindow* window, int state) {
    Display* display = glfwGetX11Display();
    const ::Window xw = glfwGetX11Window(window);
    if (!display || !xw) return false;
    // Existing hints are edited rather than replaced, keeping fields such as the input hint
    // already set on the window.
    XWMHints* hints = XGetWMHints(display, xw);
    XWMHints fresh{};
    // With no hints on the window, a zero-filled set is written with only the state flag on.
    XWMHints& h = hints ? *hints : fresh;
    // Without StateHint in flags, a window manager ignores initial_state.
    h.flags |= StateHint;
    h.initial_state = state;
    XSetWMHints(display, xw, &h);
    // Only Xlib's copy is freed; the stack fallback needs nothing.
    if (hints) XFree(hints);
    XMapWindow(display, xw);
    XFlush(display);
    // True means the map request went out, not that the window shows.
    return true;
}

}  // namespace

void map(GLFWwindow* window, bool wait) {
    // Nothing was mapped (no display or window), or the caller asked not to wait.
    if (!map_as(window, NormalState) || !wait) return;
    Display* display = glfwGetX11Display();
    const ::Window xw = glfwGetX11Window(window);
    const auto give_up = steady_clock::now() + wm_wait;
    while (!is_viewable(display, xw) && steady_clock::now() < give_up) std::this_thread::sleep_for(wm_poll);
}

// Not waited on: an iconic window never becomes viewable, so a wait would always run the full
// bound.
void map_minimised(GLFWwindow* window) { map_as(window, IconicState); }

bool window_manager_listens(GLFWwindow* window) {
    Display* display = glfwGetX11Display();
    const ::Window xw = glfwGetX11Window(window);
    // Without a display or window nothing is waited for, so it counts as listening.
    if (!display || !xw) return true;
    const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    // A published frame shows an answer to an earlier request.
    if (published_frame(display, xw, extents)) return true;
    const std::optional<std::vector<long>> supported = supported_now(display);
    // No live check window: no window manager has taken over yet.
    if (!supported) return false;
    const Atom request = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
    // A manager that cannot answer this request cannot show it is reading, so it is taken as
    // reading.
    if (!contains(*supported, request)) return true;
    // Asks again and reports not yet; a later call finds the answer through the published frame
    // above.
    ask_for_frame(display, xw, request);
    return false;
}

bool window_manager_minimises() {
    Display* display = glfwGetX11Display();
    if (!display) return false;
    const std::optional<std::vector<long>> supported = supported_now(display);
    // Needs both a live check window and the minimise action among the listed atoms.
    return supported && contains(*supported, XInternAtom(display, "_NET_WM_ACTION_MINIMIZE", False));
}

bool window_manager_running() {
    Display* display = glfwGetX11Display();
    if (!display) return false;
    XWindowAttributes root{};
    // all_event_masks joins every client's selection on the root; X lets only one client at a time
    // select SubstructureRedirect there.
    return XGetWindowAttributes(display, DefaultRootWindow(display), &root) &&
           (root.all_event_masks & SubstructureRedirectMask) != 0;
}

void drop_stale_window_manager_check() {
    // A connection of its own, opened from DISPLAY, as GLFW is not running yet.
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    // Held still while it is looked at: a window manager that starts meanwhile sets its
    // own, which stays.
    XGrabServer(display);
    // read_check swallows the error a gone window raises and syncs before handing the handler
    // back.
    const Check check = read_check(display);
    // Only a present, dead check is removed; an absent one or a live one is left as it is.
    if (check.present && !check.live)
        XDeleteProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False));
    XUngrabServer(display);
    XCloseDisplay(display);
}

unsigned long window_manager_check() {
    Display* display = glfwGetX11Display();
    if (!display) return 0;
    // The raw id, not checked for liveness; callers compare it between calls to notice a change of
    // window manager.
    const std::vector<long> check = longs(display, DefaultRootWindow(display),
                                          XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False), XA_WINDOW);
    return check.empty() ? 0 : static_cast<unsigned long>(check[0]);
}

void drop_left_state(GLFWwindow* window) {
    Display* display = glfwGetX11Display();
    const ::Window xw = glfwGetX11Window(window);
    // While a window manager runs, these properties are its own current ones and stay.
    if (!display || !xw || window_manager_running()) return;
    XDeleteProperty(display, xw, XInternAtom(display, "WM_STATE", False));
    XDeleteProperty(display, xw, XInternAtom(display, "_NET_FRAME_EXTENTS", False));
    XFlush(display);
}

bool viewable(GLFWwindow* window) {
    Display* display = glfwGetX11Display();
    const ::Window xw = glfwGetX11Window(window);
    return display && xw && is_viewable(display, xw);
}

void withdraw(GLFWwindow* window) {
    Display* display = glfwGetX11Display();
    const ::Window xw = glfwGetX11Window(window);
    if (!display || !xw) return;
    // The screen picks the root that receives the synthetic UnmapNotify.
    XWithdrawWindow(display, xw, DefaultScreen(display));
    XFlush(display);
}

void request_activation(GLFWwindow* window) {
    Display* display = glfwGetX11Display();
    const ::Window xw = glfwGetX11Window(window);
    if (!display || !xw) return;
    // The window selects property changes (GLFW asks for them), so it serves as the clock.
    platform::x11::request_activation(display, xw, xw);
}

std::optional<float> desktop_scale() {
    Display* display = glfwGetX11Display();
    if (!display) return std::nullopt;
    std::string resources;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Up to 1L << 20 longs are read; the resources are a STRING in format 8, so count is a byte
    // count.
    if (XGetWindowProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, 0, 1L << 20, False, XA_STRING,
                           &type, &format, &count, &after, &data) == Success &&
        data) {
        // A property of another type, or none, leaves resources empty.
        if (type == XA_STRING && format == 8) resources.assign(reinterpret_cast<const char*>(data), count);
        XFree(data);
    }
    return platform::x11::scale_from_resources(resources);
}

std::vector<Reserved> reserved_by(const std::vector<long>& strut, int root_width, int root_height) {
    // Only a 4-value strut or one of 12 or more values is used; anything else, including the empty
    // list for a window without one, reserves nothing.
    if (strut.size() != 4 && strut.size() < 12) return {};
    // The start and end of each edge's part, both included; the whole edge without them.
    auto span = [&](std::size_t i, int length) -> std::pair<long, long> {
        if (strut.size() < 12) return {0, length};
        // Indices 4–5, 6–7, 8–9 and 10–11 hold the left, right, top and bottom start and end; the
        // end is inclusive, so one is added to make it exclusive.
        return {strut[i], strut[i + 1] + 1};
    };
    std::vector<Reserved> kept;
    auto keep = [&](Reserved::Edge edge, long x, long y, long width, long height) {
        // An edge with zero width or height reserves nothing and is dropped.
        if (width > 0 && height > 0)
            kept.push_back({edge, {static_cast<int>(x), static_cast<int>(y), static_cast<int>(width),
                                   static_cast<int>(height)}});
    };
    const auto [left_from, left_to] = span(4, root_height);
    const auto [right_from, right_to] = span(6, root_height);
    const auto [top_from, top_to] = span(8, root_width);
    const auto [bottom_from, bottom_to] = span(10, root_width);
    keep(Reserved::Edge::Left, 0, left_from, strut[0], left_to - left_from);
    keep(Reserved::Edge::Right, root_width - strut[1], right_from, strut[1], right_to - right_from);
    // Example: on a 1920 x 1080 root, top 32 from x 0 to 1919 keeps {0, 0, 1920, 32}.
    keep(Reserved::Edge::Top, top_from, 0, top_to - top_from, strut[2]);
    keep(Reserved::Edge::Bottom, bottom_from, root_height - strut[3], bottom_to - bottom_from, strut[3]);
    return kept;
}

Box work_area(const Box& monitor, const std::vector<Reserved>& reserved) {
    int left = monitor.x, top = monitor.y;
    int right = monitor.x + monitor.width, bottom = monitor.y + monitor.height;
    for (const Reserved& r : reserved) {
        const Box& b = r.box;
        const int b_right = b.x + b.width, b_bottom = b.y + b.height;
        // Strict comparisons, so a part that only touches the monitor's border does not count.
        const bool overlaps = b.x < monitor.x + monitor.width && monitor.x < b_right &&
                              b.y < monitor.y + monitor.height && monitor.y < b_bottom;
        if (!overlaps) continue;
        switch (r.edge) {
            case Reserved::Edge::Left:
                // Example: monitors at x 0–1920 and 1920–3840, left strut 1968. On the first,
                // b_right 1968 is not below 1920, so it is skipped; on the second, left becomes
                // 1968.
                if (b_right < monitor.x + monitor.width) left = std::max(left, b_right);
                break;
            case Reserved::Edge::Right:
                if (b.x > monitor.x) right = std::min(right, b.x);
                break;
            case Reserved::Edge::Top:
                if (b_bottom < monitor.y + monitor.height) top = std::max(top, b_bottom);
                break;
            case Reserved::Edge::Bottom:
                if (b.y > monitor.y) bottom = std::min(bottom, b.y);
                break;
        }
    }
    // Parts that cross each other could put right before left; the sizes are held at 0 then.
    return {left, top, std::max(0, right - left), std::max(0, bottom - top)};
}

std::vector<MonitorBoxes> monitors() {
    Display* display = glfwGetX11Display();
    if (!display) return {};
    const ::Window root = DefaultRootWindow(display);
    // Listed windows may be gone by the time they are asked about.
    XErrorHandler previous = XSetErrorHandler(ignore_error);

    ::Window unused = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    // The root's size converts struts into boxes and is the fallback monitor.
    XGetGeometry(display, root, &unused, &x, &y, &width, &height, &border, &depth);
    const auto root_width = static_cast<int>(width), root_height = static_cast<int>(height);

    std::vector<MonitorBoxes> list;
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    // Monitors came with RandR 1.5.
    if (XRRQueryExtension(display, &event_base, &error_base) && XRRQueryVersion(display, &major, &minor) &&
        (major > 1 || (major == 1 && minor >= 5))) {
        int count = 0;
        // True asks for active monitors only; a null result leaves the list empty.
        if (XRRMonitorInfo* info = XRRGetMonitors(display, root, True, &count)) {
            for (int i = 0; i < count; ++i)
                if (info[i].width > 0 && info[i].height > 0)
                    list.push_back({{info[i].x, info[i].y, info[i].width, info[i].height}, {}, info[i].primary != 0});
            XRRFreeMonitors(info);
        }
    }
    // Without usable RandR monitors the whole root is one primary monitor.
    if (list.empty()) list.push_back({{0, 0, root_width, root_height}, {}, true});

    std::vector<Reserved> reserved;
    const Atom partial = XInternAtom(display, "_NET_WM_STRUT_PARTIAL", False);
    const Atom whole = XInternAtom(display, "_NET_WM_STRUT", False);
    for (long window : longs(display, root, XInternAtom(display, "_NET_CLIENT_LIST", False), XA_WINDOW)) {
        const auto w = static_cast<::Window>(window);
        std::vector<long> strut = longs(display, w, partial, XA_CARDINAL);
        // The partial strut is preferred; when it has fewer than 12 values the plain strut is
        // read, and a window with neither gives an empty list.
        if (strut.size() < 12) strut = longs(display, w, whole, XA_CARDINAL);
        for (const Reserved& r : reserved_by(strut, root_width, root_height)) reserved.push_back(r);
    }
    // Syncing before restoring the handler makes errors from gone windows land in ignore_error.
    XSync(display, False);
    XSetErrorHandler(previous);

    // Every monitor is measured against every panel's parts; work_area picks the ones that reach
    // into it.
    for (MonitorBoxes& m : list) m.work_area = work_area(m.bounds, reserved);
    return list;
}

}  // namespace tollwick::glfw_x11
