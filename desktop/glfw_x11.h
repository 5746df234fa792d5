// What GLFW does not do for its X11 window, or does only by waiting for the window
// manager without a real bound (GLFW 3.3 can spin for ever on a reply that never comes).
#pragma once

struct GLFWwindow;

namespace tollwick::glfw_x11 {

// Adds or removes _NET_WM_STATE_SKIP_TASKBAR: through the window manager while the
// window is mapped, on the window's own property otherwise, so it holds at the next map.
void set_skip_taskbar(GLFWwindow* window, bool on, bool mapped);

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
// a tenth of a second for it to become viewable.
void map(GLFWwindow* window);

}  // namespace tollwick::glfw_x11
