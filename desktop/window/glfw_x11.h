// What GLFW has no call for, done on its X11 window and display directly, and what it
// does only by waiting for the window manager without a real bound (GLFW 3.3 can spin
// for ever on a reply that never comes).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

struct GLFWwindow;

namespace tollwick::glfw_x11 {

// Adds or removes _NET_WM_STATE_SKIP_TASKBAR and _NET_WM_STATE_SKIP_PAGER: through the
// window manager while the window is mapped, on the window's own property otherwise, so
// they hold at the next map.
void set_off_taskbar_and_pagers(GLFWwindow* window, bool on, bool mapped);
// The same for _NET_WM_STATE_ABOVE.
void set_above(GLFWwindow* window, bool on, bool mapped);

// The window manager keeps the window minimised, as it reports it: WM_STATE Iconic or
// _NET_WM_STATE_HIDDEN. What it left on a window it let go of says nothing.
bool minimised(GLFWwindow* window);

// The window manager is done with a withdrawn window (ICCCM 4.1.4): its WM_STATE is
// gone or Withdrawn; or, where a window manager leaves one behind (fluxbox leaves it
// Iconic), the window is back on the root and out of the client list.
bool let_go(GLFWwindow* window);

// Whether the window is on screen: mapped, and so are its parents.
bool viewable(GLFWwindow* window);

// The widths of the window manager's frame around the window, in pixels.
struct Frame {
    int left = 0;
    int top = 0;
};

// The frame as the window manager has published it (_NET_FRAME_EXTENTS). A window it
// has not framed yet is asked about, waiting no longer than a tenth of a second;
// without an answer the frame counts as none.
Frame frame_extents(GLFWwindow* window);

// Maps the window, which also brings an iconified one back, and waits no longer than
// a tenth of a second for it to become viewable (none when `wait` is false).
void map(GLFWwindow* window, bool wait = true);

// Maps a withdrawn window to start minimised (ICCCM's initial state, Iconic): a window
// manager takes it on without ever showing it.
void map_minimised(GLFWwindow* window);

// Whether the window manager that runs reads what it is sent by now: it answered a
// request for the window's frame (_NET_REQUEST_FRAME_EXTENTS), sent again at each call
// until it does. openbox drops the map requests that come while it starts. One that
// takes no such request counts as reading; one that names nothing it supports yet
// (starting, or none with a check window) does not.
bool window_manager_listens(GLFWwindow* window);

// Removes the root's _NET_SUPPORTING_WM_CHECK when it names a window that is gone or
// that does not name itself, as a window manager that ended leaves it: GLFW 3.3.8 aborts
// in its first window after meeting one (its check keeps an X error handler it never
// hands back). Such a property names no window manager; a live one's is left alone.
// Called before GLFW starts, on a connection of its own.
void drop_stale_window_manager_check();

// Whether the running window manager keeps windows minimised: it names minimising
// (_NET_WM_ACTION_MINIMIZE) among what it supports. Tiling ones (i3) have no minimised
// state: they show a window asked to start minimised and ignore a request to minimise.
// None that names nothing it supports (one without a check window) counts.
bool window_manager_minimises();

// Whether a window manager runs: some client redirects the root's mapping requests
// (SubstructureRedirect), so a window asked to start minimised is not simply shown.
bool window_manager_running();

// The window the running window manager names itself by (the root's
// _NET_SUPPORTING_WM_CHECK), 0 for none: another one means another window manager.
unsigned long window_manager_check();

// Drops the WM_STATE an ended window manager left on the window, while none runs: the
// next one would take the window on by it as it starts, racing the map that hands the
// window over minimised, and show it on that map. Its answer about the window's frame
// goes too: the next one has not answered yet.
void drop_left_state(GLFWwindow* window);

// Takes the window from the window manager, whatever its state: it is unmapped, and
// the root is told with the synthetic UnmapNotify the ICCCM asks for, without which an
// iconified window (already unmapped) would stay managed and listed.
void withdraw(GLFWwindow* window);

// Asks the window manager to activate the window the way a pager or a person would
// (_NET_ACTIVE_WINDOW, source 2, stamped with the time of the person's last input), so
// focus-stealing prevention does not turn it down.
void request_activation(GLFWwindow* window);

// The desktop's scale as it stands now: Xft.dpi / 96 from the root window's resources,
// held to the plausible scales, 1 when they name none; none when GLFW does not run on X11.
std::optional<float> desktop_scale();

// A rectangle in pixels on the root window.
struct Box {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Box&) const = default;
};

// A part of the screen a panel keeps for itself along one edge of the root window.
struct Reserved {
    enum class Edge : std::uint8_t { Left, Right, Top, Bottom };
    Edge edge = Edge::Top;
    Box box;
    bool operator==(const Reserved&) const = default;
};

// What a panel keeps, from its _NET_WM_STRUT_PARTIAL (12 values) or _NET_WM_STRUT (4
// values, each edge's whole length), on a root window of this size.
std::vector<Reserved> reserved_by(const std::vector<long>& strut, int root_width, int root_height);

// The part of the monitor that what the panels keep leaves free. A kept part counts
// for the monitors it reaches into from their own edge; one that covers a monitor
// from edge to edge belongs to a panel further in, on another monitor.
Box work_area(const Box& monitor, const std::vector<Reserved>& reserved);

struct MonitorBoxes {
    Box bounds;
    Box work_area;
    bool primary = false;
};

// RandR's active monitors (the whole root window when RandR names none), each with
// the work area the panels the window manager lists leave free; none when GLFW does
// not run on X11.
std::vector<MonitorBoxes> monitors();

}  // namespace tollwick::glfw_x11
