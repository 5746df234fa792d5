// The tray's clicks: a click on the ticket toggles the menu, and a press anywhere outside
// the popover puts it away.
#include "desktop/app/app.h"

namespace tollwick {

platform::TrayHandler queue_tray_clicks(std::shared_ptr<TrayClicks> clicks, Repaint repaint) {
    return [clicks = std::move(clicks), repaint = std::move(repaint)](const platform::TrayEvent& e) {
        if (!e.elsewhere && (e.button != platform::MouseButton::Left || !e.released)) return;
        {
            std::lock_guard lock(clicks->mutex);
            // A press elsewhere matters while the popover shows, or may show by a
            // click on the ticket that has not been taken yet.
            if (e.elsewhere && !clicks->watching.load() && clicks->waiting.empty()) return;
            clicks->waiting.push_back({!e.elsewhere, e.x, e.y, e.key});
        }
        repaint();
    };
}

// A click on the ticket toggles the menu; a press anywhere outside the popover puts it
// away, also where the window manager moves no focus then. Keys are noted for the loss
// of focus that may follow them.
void App::take_tray_clicks() {
    const bool was_shown = screen == Screen::Menu;
    bool shown = was_shown;
    bool last_on_icon = false;  // clicks on the ticket in a row between two frames toggle once
    for (const TrayClicks::Click& click : tray_clicks->take()) {
        if (!has_icon()) continue;
        if (click.key) {
            key_since_show = true;
            continue;
        }
        if (click.on_icon && !last_on_icon) shown = !shown;
        else if (!click.on_icon && shown && outside_window(click.x, click.y)) shown = false;
        last_on_icon = click.on_icon;
    }
    if (shown != was_shown) show_screen(shown ? Screen::Menu : Screen::Hidden);
    watch_presses();
}

// Presses and keys elsewhere matter only while the popover shows: only then does the
// tray listen for them, and it shows no tooltip over the popover.
void App::watch_presses() {
    if (!tray_clicks || !tray) return;
    const bool watching = screen == Screen::Menu && has_icon();
    if (tray_clicks->watching.exchange(watching) != watching) tray->icon->set_popover_shown(watching);
}

bool App::outside_window(double x, double y) const {
    const AppWindow& window = *host_.window;
    const std::optional<Rectangle> r = window.inner_rect();
    const float ppp = window.pixels_per_point().value_or(1.0f);
    if (!r || ppp <= 0) return false;
    const double px = x / ppp, py = y / ppp;
    return px < r->x || py < r->y || px >= r->x + r->width || py >= r->y + r->height;
}

}  // namespace tollwick
