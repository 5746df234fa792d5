/*
 * Reads the X server's current time and uses it to ask the window manager to activate a window.
 * server_time makes a property change on a window of ours, which the server answers with a
 * PropertyNotify carrying its time, and waits for that event. request_activation takes the
 * screen-saver idle time off that time and sends the _NET_ACTIVE_WINDOW client message to the root
 * window.
 */
#include "desktop/platform/x11/activation.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <cstdint>

namespace tollwick::platform::x11 {

unsigned long server_time(Display* display, unsigned long clock) {
    const Atom probe = XInternAtom(display, "_TOLLWICK_TIME", False);
    // Appending zero bytes adds no data but still counts as a change, so the server sends a
    // PropertyNotify stamped with its time.
    XChangeProperty(display, clock, probe, XA_STRING, 8, PropModeAppend, nullptr, 0);
    struct Match {
        ::Window window;
        Atom atom;
    } match{clock, probe};
    auto is_probe = [](Display*, XEvent* e, XPointer arg) -> Bool {
        const auto* m = reinterpret_cast<const Match*>(arg);
        return e->type == PropertyNotify && e->xproperty.window == m->window && e->xproperty.atom == m->atom;
    };
    XEvent event;
    // XIfEvent blocks until the matching event arrives and takes only that one from the queue;
    // other events stay for the main loop.
    XIfEvent(display, &event, is_probe, reinterpret_cast<XPointer>(&match));
    return event.xproperty.time;
}

void request_activation(Display* display, unsigned long target, unsigned long clock) {
    // The person's last input: the server's time less its idle time, the idle time read
    // first so the stamp never falls before that input.
    std::uint32_t idle = 0;
    int event_base = 0, error_base = 0;
    if (XScreenSaverQueryExtension(display, &event_base, &error_base)) {
        if (XScreenSaverInfo* info = XScreenSaverAllocInfo()) {
            if (XScreenSaverQueryInfo(display, DefaultRootWindow(display), info))
                idle = static_cast<std::uint32_t>(info->idle);
            XFree(info);
        }
    }
    // Both times are 32-bit millisecond counts that wrap, so the subtraction is done in uint32_t:
    // a server time of 5000 with 1200 ms idle gives a stamp of 3800.
    const auto stamp = static_cast<Time>(static_cast<std::uint32_t>(server_time(display, clock)) - idle);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // source: a pager, on the person's behalf
    event.xclient.data.l[1] = static_cast<long>(stamp);
    event.xclient.data.l[2] = 0;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureNotifyMask | SubstructureRedirectMask, &event);
    XFlush(display);
}

}  // namespace tollwick::platform::x11
