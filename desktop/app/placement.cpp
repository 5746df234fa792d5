// Turning the one window into a screen, placing it among the monitors, and fitting its
// height to what was drawn.
#include "desktop/app/placement.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "desktop/app/app.h"

namespace tollwick {

namespace {

struct ScreenStyle {
    Size size;
    const char* title;
    const char* viewed;  // the "screen viewed" name
};

ScreenStyle style_of(Screen s) {
    switch (s) {
        case Screen::Lock: return {{780, 360}, "Tollwick", "fare_required"};
        case Screen::Settings: return {{400, 580}, "Tollwick Settings", "settings"};
        case Screen::Week: return {{380, 640}, "Tollwick: This week", "week"};
        case Screen::SignIn: return {{420, 520}, "Sign in to Tollwick", "sign_in"};
        case Screen::Menu:
        case Screen::Hidden: break;
    }
    return {{300, 320}, "Tollwick", "menu"};
}

constexpr float edge_margin = 8;
constexpr float icon_gap = 6;
constexpr float fallback_right = 12;
constexpr float fallback_top = 30;
constexpr float default_ppp = 2.0f;
constexpr Rectangle default_monitor{0, 0, 1440, 900};
constexpr float height_reserve = 240;

float right_of(const Rectangle& r) { return r.x + r.width; }
float bottom_of(const Rectangle& r) { return r.y + r.height; }

// The work area as far as it lies on the monitor; the whole monitor when that leaves
// nothing, as a work area of no size would.
Rectangle usable(const Monitor& m) {
    const float left = std::max(m.work_area.x, m.bounds.x);
    const float top = std::max(m.work_area.y, m.bounds.y);
    const float right = std::min(right_of(m.work_area), right_of(m.bounds));
    const float bottom = std::min(bottom_of(m.work_area), bottom_of(m.bounds));
    if (!(right > left && bottom > top)) return m.bounds;
    return {left, top, right - left, bottom - top};
}

const Monitor& primary_of(const std::vector<Monitor>& monitors) {
    const auto it = std::find_if(monitors.begin(), monitors.end(), [](const Monitor& m) { return m.primary; });
    return it != monitors.end() ? *it : monitors.front();
}

// The monitor that holds the point, else the one nearest to it.
const Monitor& holding(const std::vector<Monitor>& monitors, float x, float y) {
    const Monitor* best = &monitors.front();
    float best_distance = INFINITY;
    for (const Monitor& m : monitors) {
        const float dx = std::max({m.bounds.x - x, 0.0f, x - right_of(m.bounds)});
        const float dy = std::max({m.bounds.y - y, 0.0f, y - bottom_of(m.bounds)});
        const float distance = dx * dx + dy * dy;
        if (distance < best_distance) {
            best = &m;
            best_distance = distance;
        }
    }
    return *best;
}

// v brought between low and high; where there is no room between them, low wins.
float within(float v, float low, float high) { return std::max(std::min(v, high), low); }

// Sets the anchor's greatest width, the work area less its margins, and gives the
// width the window gets.
float narrowed(Anchor& a, float width) {
    a.max_width = std::max(1.0f, a.area.width - 2 * edge_margin);
    return std::min(width, a.max_width);
}

}  // namespace

Anchor anchor_window(Spot spot, float width, const std::vector<Monitor>& monitors, float ppp,
                     std::optional<platform::Rect> icon) {
    const std::vector<Monitor> unknown{{default_monitor, default_monitor, true}};
    const std::vector<Monitor>& layout = monitors.empty() ? unknown : monitors;
    if (spot == Spot::ByIcon && !(icon && icon->height != 0)) spot = Spot::TopRight;

    Anchor a;
    float room = 0;
    const Monitor* monitor = nullptr;
    if (spot == Spot::ByIcon) {
        const auto top = static_cast<float>(icon->y / ppp);
        const auto bottom = static_cast<float>((icon->y + icon->height) / ppp);
        const auto centre = static_cast<float>((icon->x + icon->width * 0.5) / ppp);
        monitor = &holding(layout, centre, (top + bottom) * 0.5f);
        a.area = usable(*monitor);
        width = narrowed(a, width);
        a.x = within(centre - width * 0.5f, a.area.x + edge_margin, right_of(a.area) - width - edge_margin);
        if (bottom > monitor->bounds.y + monitor->bounds.height * 0.5f) {
            // An icon in the lower half of its monitor (a bottom panel) opens the menu
            // above it: its bottom edge stays clear of the icon, and it is shortened
            // rather than pushed over the icon.
            a.keep = Anchor::Keep::Bottom;
            a.edge = std::min(top - icon_gap, bottom_of(a.area) - edge_margin);
            room = a.edge - (a.area.y + edge_margin);
        } else {
            a.keep = Anchor::Keep::Top;
            a.edge = std::max(bottom + icon_gap, a.area.y + edge_margin);
            room = bottom_of(a.area) - edge_margin - a.edge;
        }
    } else {
        monitor = &primary_of(layout);
        a.area = usable(*monitor);
        width = narrowed(a, width);
        if (spot == Spot::TopRight) {
            a.keep = Anchor::Keep::Top;
            a.x = std::max(right_of(a.area) - width - fallback_right, a.area.x);
            a.edge = a.area.y + fallback_top;
            room = bottom_of(a.area) - edge_margin - a.edge;
        } else {
            a.keep = Anchor::Keep::Centre;
            a.x = a.area.x + std::max(0.0f, (a.area.width - width) * 0.5f);
            room = a.area.height - 2 * edge_margin;
        }
    }
    // The reserve is meant for a monitor of some size: on a small one (or at a large
    // scale) it would leave next to nothing, so the window may always take half of it.
    const float cap = std::max(monitor->bounds.height - height_reserve, monitor->bounds.height * 0.5f);
    a.max_height = std::max(1.0f, std::min(cap, room));
    return a;
}

float capped_height(const Anchor& anchor, float content_height) {
    return std::isnan(anchor.max_height) ? content_height : std::min(content_height, anchor.max_height);
}

Rectangle place(const Anchor& anchor, float width, float height) {
    const float w = std::min(width, anchor.max_width);
    const float h = capped_height(anchor, height);
    float y = anchor.edge;
    if (anchor.keep == Anchor::Keep::Bottom)
        y = anchor.edge - h;
    else if (anchor.keep == Anchor::Keep::Centre)
        y = anchor.area.y + std::max(0.0f, (anchor.area.height - h) * 0.5f);
    return {anchor.x, y, w, h};
}

void App::show_screen(Screen s) {
    AppWindow& window = *host_.window;
    if ((s == Screen::Menu || s == Screen::Settings || s == Screen::Week) && s != screen) sync_now();
    reshow_pending = false;
    key_since_show = false;

    if (s == Screen::Hidden) {
        if (has_icon()) {
            screen = Screen::Hidden;
            window.set_visible(false);
        } else {
            // Without a tray icon the menu is an ordinary window, and hiding minimises it.
            show_screen(Screen::Menu);
            window.set_minimised(true);
        }
        return;
    }

    const ScreenStyle style = style_of(s);
    if (s != screen) send_event(analytics::Event::ScreenViewed{style.viewed});
    screen = s;
    opening_frames = 2;
    scroll_home = 0;
    const Rectangle r = place_window(style.size.height);

    const bool popover = (s == Screen::Menu && has_icon()) || s == Screen::Lock;
    window.set_decorations(!popover);
    window.set_title(style.title);
    window.set_level(popover ? WindowLevel::AlwaysOnTop : WindowLevel::Normal);
    window.set_inner_size({r.width, r.height});
    window.set_outer_position(r.x, r.y);
    window.set_visible(true);
    window.take_focus();
}

Rectangle App::place_window(float height) {
    AppWindow& window = *host_.window;
    placed.ppp = window.pixels_per_point();
    placed.monitors = window.monitors();
    // The menu goes by its icon, on the monitor that holds it; the others go on the
    // primary monitor.
    Spot spot = Spot::Centred;
    std::optional<platform::Rect> icon;
    if (screen == Screen::Menu && has_icon()) {
        spot = Spot::ByIcon;
        icon = tray->icon->rect();
    } else if (screen == Screen::Menu) {
        spot = Spot::TopRight;
    }
    placed.icon = icon;
    placed.seen.reset();
    const float width = style_of(screen).size.width;
    placed.anchor = anchor_window(spot, width, placed.monitors, placed.ppp.value_or(default_ppp), icon);
    return place(placed.anchor, width, height);
}

// The menu under its icon goes where the icon went: a tray that moved, or a new tray
// that took the icon between two frames. A window manager that starts again (or a
// panel) may put the menu elsewhere: it went from where the last frame found it to a
// place its anchor does not give; one that keeps it away from there is not fought.
bool App::menu_left_its_icon(float content_height) {
    if (screen != Screen::Menu || !has_icon()) return false;
    const std::optional<platform::Rect> icon = tray->icon->rect();
    if (icon && icon->height != 0 && icon != placed.icon) return true;
    const std::optional<Rectangle> now = host_.window->inner_rect();
    const std::optional<Rectangle> before = std::exchange(placed.seen, now);
    if (!now || !before || (now->x == before->x && now->y == before->y)) return false;
    auto placed_at = [&](float height) {
        const Rectangle r = place(placed.anchor, style_of(screen).size.width, height);
        return std::abs(r.x - now->x) <= 1 && std::abs(r.y - now->y) <= 1;
    };
    return !placed_at(now->height) && !placed_at(capped_height(placed.anchor, content_height));
}

void App::fit_window(float content_height) {
    if (screen == Screen::Hidden) return;
    AppWindow& window = *host_.window;
    if (window.monitors() != placed.monitors || window.pixels_per_point() != placed.ppp ||
        menu_left_its_icon(content_height)) {
        // The monitors, their panels or the scale changed under the shown window: it
        // goes where its screen goes in the new layout.
        const Rectangle r = place_window(content_height);
        window.set_inner_size({r.width, r.height});
        window.set_outer_position(r.x, r.y);
    }
    const float wanted = capped_height(placed.anchor, content_height);
    const auto rect = window.inner_rect();
    if (!rect || std::abs(rect->height - wanted) <= 1) return;
    const Rectangle r = place(placed.anchor, style_of(screen).size.width, wanted);
    window.set_inner_size({r.width, r.height});
    // Centred windows stay centred; a menu under its icon keeps its top edge, one above
    // its icon keeps its bottom edge.
    if (placed.anchor.keep != Anchor::Keep::Top) window.set_outer_position(r.x, r.y);
}

}  // namespace tollwick
