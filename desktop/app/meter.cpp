// The per-frame logic and the meter: once a second it attributes the elapsed time to
// the app in front, records reading, spends fun time from the bank and enforces the fare.
#include <algorithm>

#include "desktop/app/app.h"

namespace tollwick {

namespace {

constexpr std::int64_t step_cap = 10;
constexpr double idle_after = 180.0;  // seconds without input
constexpr std::uint32_t spend_flush = 5;

}  // namespace

void App::update() {
    follow_tray();
    // The tooltip follows the desktop's scale as the window does.
    if (tray) tray->icon->set_scale(host_.window->pixels_per_point().value_or(1.0f));
    if (requested_screen != no_screen_request) {
        const auto s = static_cast<Screen>(requested_screen);
        requested_screen = no_screen_request;
        show_screen(s);
    }
    if (host_.take_reopen()) show_screen(Screen::Menu);
    if (tray_clicks) take_tray_clicks();

    const std::int64_t now = host_.clock->now();
    if (now != last_second) {
        last_second = now;
        // A change of time zone counts from the next tick on, without a restart.
        follow_time_zone();
        tick(now, local_day_start(local_time(now)));
    }
    focus_and_close();
    // Names the last frame's actions or this tick brought in.
    follow_names();
    watch_presses();
    host_.window->repaint_after(1.0);
}

void App::tick(std::int64_t now, std::int64_t day_start) {
    for (TickEffect& effect : decide_tick(now, day_start)) apply(std::move(effect), now, day_start);
    refresh(now, day_start);
}

std::vector<TickEffect> App::decide_tick(std::int64_t now, std::int64_t day_start) {
    platform::Platform& os = *host_.platform;
    std::vector<TickEffect> effects;

    // Focus passing through no window on its way to the next is no change of app: only a
    // "none" that lasts ends what the app in front was doing.
    auto seen = os.frontmost_app();
    if (!seen && frontmost) seen = os.frontmost_app_settled();
    // While our own window is in front, the app that was in front before it stays.
    std::optional<FrontApp> front;
    if (!seen) {
        frontmost.reset();
    } else if (seen->pid == os.own_pid()) {
        front = frontmost;
    } else {
        std::string id = seen->app_id.value_or("");
        std::string name = seen->name.value_or("");
        // No desktop entry names it: the name its list holds is the one the lists show.
        if (const AppRef* listed = seen->no_desktop_entry ? config.find(id) : nullptr; listed && !listed->name.empty())
            name = listed->name;
        frontmost = FrontApp{std::move(id), std::move(name), seen->pid, seen->window};
        front = frontmost;
    }

    for (const AppRef& app : config.counts) {
        if (is_browser(app.bundle_id)) continue;
        const Subject subject{Subject::App{app.bundle_id, app.name, std::nullopt, os.values().classifier_platform}};
        Verdict verdict = Verdict::Unknown;
        if (auto found = ledger->lookup(subject)) {
            if (auto* known = std::get_if<Lookup::Known>(&found->result)) {
                verdict = known->verdict;
            } else if (auto* ask = std::get_if<Lookup::Ask>(&found->result)) {
                worker.classify_once(app.bundle_id, subject, ask->request);
            }
        }
        verdicts[app.bundle_id] = verdict;
    }
    Verdict front_verdict = Verdict::Unknown;
    if (front)
        if (auto it = verdicts.find(front->bundle_id); it != verdicts.end()) front_verdict = it->second;

    const bool active = os.seconds_since_input() < idle_after;

    std::int64_t step = 0;
    if (last_tick) step = std::clamp<std::int64_t>(now - *last_tick, 0, step_cap);
    last_tick = now;

    // The lock of the previous refresh: a fare that locks now takes effect next tick.
    const bool locked = status.locked;
    const bool metering_spend = rules.mode.bank() != nullptr && !status.pass_until;

    AppKind kind = AppKind::Neither;
    if (!front) {
        blocked_pid.reset();
    } else {
        kind = config.kind(front->bundle_id);
        if (blocked_pid && *blocked_pid != front->instance()) blocked_pid.reset();
    }

    auto flush = [&] {
        if (pending_spend > 0) effects.push_back({TickEffect::Spend{now, pending_spend}});
        pending_spend = 0;
    };
    if (!(metering_spend && kind == AppKind::Waits)) flush();

    switch (kind) {
        case AppKind::Neither: open_session.reset(); break;
        case AppKind::Waits:
            open_session.reset();
            if (locked) {
                flush();
                if (blocked_pid != front->instance()) {
                    blocked_pid = front->instance();
                    effects.push_back({StopRequest{front->bundle_id, front->name, front->pid}});
                }
            } else if (active && metering_spend) {
                pending_spend += static_cast<std::uint32_t>(step);
                if (pending_spend >= spend_flush) flush();
            }
            break;
        case AppKind::Counts: {
            if (!active) {
                open_session.reset();
                break;
            }
            const std::string source = "app:" + front->bundle_id;
            bool is_new = false;
            if (!open_session || open_session->session.source != source || open_session->day_start != day_start) {
                // A session never spans local midnight: it starts no earlier than the day.
                const std::int64_t started_at = std::max(now - step, day_start);
                Session s;
                s.id = session_id(source, device_id, started_at);
                s.source = source;
                s.device = device_id;
                s.started_at = started_at;
                open_session = OpenSession{std::move(s), day_start};
                is_new = true;
            }
            open_session->session.active_secs += static_cast<std::uint32_t>(step);
            open_session->session.verdict = front_verdict;
            effects.push_back({TickEffect::Record{open_session->session, is_new}});
            break;
        }
    }
    return effects;
}

void App::apply(TickEffect effect, std::int64_t now, std::int64_t day_start) {
    if (auto* spend = std::get_if<TickEffect::Spend>(&effect.value)) {
        if (auto r = ledger->record_spend(spend->at, spend->secs); !r) error = r.error().message();
    } else if (auto* stop = std::get_if<StopRequest>(&effect.value)) {
        // Without a local process (another machine's window) nothing is asked to quit; the
        // lock screen shows all the same.
        if (stop->pid > 0) host_.platform->terminate(stop->pid);
        send_event(analytics::Event::FareRequiredShown{season_pass, status.closed_until.has_value()});
        const std::string shown = stop->name.empty() ? stop->bundle_id : stop->name;
        blocked_name = shown;
        blocked_bundle = shown;
        blocked_at = local_time(now);
        show_screen(Screen::Lock);
    } else if (auto* record = std::get_if<TickEffect::Record>(&effect.value)) {
        if (record->is_new) send_daily(analytics::Event::ReadingCounted{rules.mode}, day_start);
        if (auto r = ledger->record(record->session); !r) error = r.error().message();
    }
}

void App::focus_and_close() {
    AppWindow& window = *host_.window;
    const Focus focus = window.focus();
    const bool focused = focus == Focus::Yes;
    if (screen == Screen::Menu && has_icon()) {
        // The popover hides on losing the focus only after it has had it, and only when the
        // person moved the focus: with a key since it showed (Alt+Tab, a shortcut), or a key
        // pressed elsewhere once the focus went. A click elsewhere puts it away by itself.
        // Where the focus follows the mouse, the pointer crossing a window on its way to the
        // menu moves the focus with no key.
        if (focus == Focus::Yes)
            reshow_pending = true;
        else if (focus == Focus::No && reshow_pending && key_since_show)
            show_screen(Screen::Hidden);
    }
    // Gaining focus with no field focused lets the sign-in screen focus its first field again.
    if (focused && !was_focused && !window.widget_has_focus()) focused_field.clear();
    was_focused = focused;

    if (!window.close_requested()) return;
    if (season_pass && status.locked) {
        window.cancel_close();
        if (!strict_blocked_sent) send_event(analytics::Event::StrictFareBlocked{});
        strict_blocked_sent = true;
        show_screen(Screen::Menu);
    } else if (screen != Screen::Hidden) {
        window.cancel_close();
        show_screen(Screen::Hidden);
    }
    // With nothing shown the close goes ahead and the run ends.
}

}  // namespace tollwick
