// The one window property GLFW has no call for, set on its X11 window directly.
#pragma once

struct GLFWwindow;

namespace tollwick::glfw_x11 {

// Adds or removes _NET_WM_STATE_SKIP_TASKBAR: through the window manager while the
// window is mapped, on the window's own property otherwise, so it holds at the next map.
void set_skip_taskbar(GLFWwindow* window, bool on, bool mapped);

}  // namespace tollwick::glfw_x11
