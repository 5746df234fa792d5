// What GLFW has no call for, done on its X11 window and display directly.
#pragma once

#include <optional>
#include <string>

struct GLFWwindow;

namespace tollwick::glfw_x11 {

// Adds or removes _NET_WM_STATE_SKIP_TASKBAR: through the window manager while the
// window is mapped, on the window's own property otherwise, so it holds at the next map.
void set_skip_taskbar(GLFWwindow* window, bool on, bool mapped);

// Asks the window manager to activate the window the way a pager or a person would
// (_NET_ACTIVE_WINDOW, source 2, stamped with the time of the person's last input), so
// focus-stealing prevention does not turn it down.
void request_activation(GLFWwindow* window);

// The desktop's scale as it stands now: Xft.dpi / 96 from the root window's resources,
// 1 when they name none; none when GLFW does not run on X11.
std::optional<float> desktop_scale();
// The scale that resources in X's text form name (1 when they name no valid Xft.dpi).
float scale_from_resources(const std::string& resources);

}  // namespace tollwick::glfw_x11
