// Turning the one window into a screen, and fitting its height to what was drawn.
#include <algorithm>
#include <cmath>

#include "desktop/app.h"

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
constexpr Size default_monitor{1440, 900};
constexpr float height_reserve = 240;

}  // namespace

void App::show_screen(Screen s) {
    AppWindow& window = *host_.window;
    if ((s == Screen::Menu || s == Screen::Settings || s == Screen::Week) && s != screen) sync_now();
    reshow_pending = false;

    if (s == Screen::Hidden) {
        if (has_icon()) {
            screen = Screen::Hidden;
            window.set_visible(false);
        } else {
            // Without a tray icon the menu is an ordinary window, and hiding minimises it.
            show_screen(Screen::Menu);
            window.set_minimised(true);
            menu_minimised = true;
        }
        return;
    }
    menu_minimised = false;

    const ScreenStyle style = style_of(s);
    if (s != screen) send_event(analytics::Event::ScreenViewed{style.viewed});
    screen = s;

    const float ppp = window.pixels_per_point().value_or(default_ppp);
    const Size monitor = window.monitor_size().value_or(default_monitor);
    const float w = style.size.width;
    float h = style.size.height;

    float x = (monitor.width - w) * 0.5f;
    float y = (monitor.height - h) * 0.5f;
    std::optional<platform::Rect> icon;
    if (s == Screen::Menu && has_icon()) icon = tray->icon->rect();
    menu_bottom.reset();
    if (icon && icon->height != 0) {
        const auto top = static_cast<float>(icon->y / ppp);
        const auto bottom = static_cast<float>((icon->y + icon->height) / ppp);
        const auto centre = static_cast<float>((icon->x + icon->width * 0.5) / ppp);
        x = std::min(std::max(centre - w * 0.5f, edge_margin), monitor.width - w - edge_margin);
        if (bottom > monitor.height * 0.5f) {
            // An icon in the lower half (a bottom panel) opens the menu above it: its
            // bottom edge stays clear of the icon, and it is shortened rather than
            // pushed over the icon.
            menu_bottom = top - icon_gap;
            h = std::max(1.0f, std::min(h, *menu_bottom - edge_margin));
            y = *menu_bottom - h;
            menu_left = x;
        } else {
            y = bottom + icon_gap;
        }
    } else if (s == Screen::Menu) {
        x = monitor.width - w - fallback_right;
        y = fallback_top;
    }

    const bool popover = (s == Screen::Menu && has_icon()) || s == Screen::Lock;
    window.set_decorations(!popover);
    window.set_title(style.title);
    window.set_level(popover ? WindowLevel::AlwaysOnTop : WindowLevel::Normal);
    window.set_inner_size({w, h});
    window.set_outer_position(x, y);
    window.set_visible(true);
    window.take_focus();
}

void App::fit_window(float content_height) {
    if (screen == Screen::Hidden) return;
    AppWindow& window = *host_.window;
    const Size monitor = window.monitor_size().value_or(default_monitor);
    const float cap = monitor.height - height_reserve;
    float wanted = std::isnan(cap) ? content_height : std::min(content_height, cap);
    const bool above_icon = screen == Screen::Menu && menu_bottom;
    if (above_icon) wanted = std::max(1.0f, std::min(wanted, *menu_bottom - edge_margin));
    const auto rect = window.inner_rect();
    if (!rect || std::abs(rect->height - wanted) <= 1) return;
    const float width = style_of(screen).size.width;
    window.set_inner_size({width, wanted});
    // Ordinary windows stay centred; a menu under its icon keeps its top edge, one above
    // its icon keeps its bottom edge.
    if (above_icon)
        window.set_outer_position(menu_left, *menu_bottom - wanted);
    else if (screen != Screen::Menu)
        window.set_outer_position((monitor.width - width) * 0.5f, (monitor.height - wanted) * 0.5f);
}

}  // namespace tollwick
