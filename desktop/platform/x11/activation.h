// Bringing a window to the front through the window manager, shared by the program's
// own window and the apps it opens.
#pragma once

struct _XDisplay;

namespace tollwick::platform::x11 {

// The server's time now: a change of a property on `clock` comes back stamped with it.
// `clock` is a window of this connection that selects property changes.
unsigned long server_time(_XDisplay* display, unsigned long clock);

// Asks the window manager to activate `target` the way a pager or a person would
// (_NET_ACTIVE_WINDOW, source 2, stamped with the time of the person's last input), so
// focus-stealing prevention does not turn it down.
void request_activation(_XDisplay* display, unsigned long target, unsigned long clock);

}  // namespace tollwick::platform::x11
