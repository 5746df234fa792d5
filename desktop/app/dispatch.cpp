// Applying the actions the screens hand back after drawing.
#include <algorithm>
#include <variant>

#include "desktop/app/app.h"

namespace tollwick {

void remove_from_list(std::vector<AppRef>& list, std::string_view bundle_id) {
    std::erase_if(list, [&](const AppRef& app) { return app.bundle_id == bundle_id; });
}

std::vector<AppRef> running_apps(platform::Platform& platform) {
    std::vector<AppRef> out;
    for (platform::AppInfo& app : platform.running_apps()) {
        if (app.app_id.empty() || app.name.empty() || app.app_id == platform::own_app_id) continue;
        out.push_back(AppRef{std::move(app.app_id), std::move(app.name)});
    }
    return out;
}

void App::dispatch(Action action) {
    std::visit([this](auto& a) { on(a); }, action.value);
}

void App::on(Action::ShowScreen& a) {
    if (a.screen == Screen::Settings) {
        running_apps.reset();
        login_item_on.reset();
        // Apps whose verdict was parked or given up are asked again.
        worker.forget_waiting();
    }
    focused_field.clear();
    show_screen(a.screen);
    refresh_now();
}

void App::on(Action::SetRules& a) {
    if (auto r = ledger->set_rules(a.rules)) {
        send_event(analytics::Event::FareRulesChanged{a.rules});
        rules = a.rules;
        sync_now();
    } else {
        error = r.error().message();
    }
    refresh_now();
}

void App::on(Action::AddApp& a) {
    if (auto r = ledger->set_label("app:" + a.app.bundle_id, a.app.name); !r) error = r.error().message();
    send_event(analytics::Event::AppAdded{a.waits});
    // An app is on at most one list; moving it puts it last.
    remove_from_list(config.counts, a.app.bundle_id);
    remove_from_list(config.waits, a.app.bundle_id);
    (a.waits ? config.waits : config.counts).push_back(std::move(a.app));
    running_apps.reset();
    set_error(config.save(config_path));
}

void App::on(Action::ChooseApp& a) {
    auto chosen = host_.platform->choose_app("Choose an app for Tollwick\u2019s list.", "Add");
    chooser_error.reset();
    if (!chosen) {
        // Never a silent cancel: a chooser that failed, or an answer that is no app.
        const platform::ChooserError& e = chosen.error();
        chooser_error = e.kind == platform::ChooserError::Kind::NotInstalled
                            ? "Nothing was added: " + e.detail + "."
                            : "Couldn\u2019t open the app chooser: " + e.detail;
        return;
    }
    if (!*chosen || (*chosen)->app_id.empty()) return;
    platform::AppInfo app = std::move(**chosen);
    if (is_browser(app.app_id) || config.kind(app.app_id) != AppKind::Neither) return;
    dispatch(Action{Action::AddApp{AppRef{std::move(app.app_id), std::move(app.name)}, a.waits}});
}

void App::on(Action::RemoveApp& a) {
    send_event(analytics::Event::AppRemoved{a.waits});
    remove_from_list(a.waits ? config.waits : config.counts, a.bundle_id);
    set_error(config.save(config_path));
}

void App::on(Action::OpenApp& a) {
    host_.platform->open_app(a.bundle_id);
    show_screen(Screen::Hidden);
}

void App::on(Action::Judge& a) {
    send_event(analytics::Event::ReadingJudged{a.verdict == Verdict::Learning});
    if (auto r = ledger->correct("app:" + a.bundle_id, a.verdict); !r) error = r.error().message();
    // The next tick's session carries the new verdict at once.
    verdicts[a.bundle_id] = a.verdict;
    sync_now();
}

void App::on(Action::Worker& a) { worker.send(std::move(a.command)); }

void App::on(Action::EmergencyPass&) {
    const std::int64_t now = host_.clock->now();
    const LocalDateTime local = local_time(now);
    if (auto granted = ledger->spend_pass(season_pass, now); !granted) {
        error = granted.error().message();
    } else if (!*granted) {
        error = "No emergency passes left this week.";
    } else {
        const std::uint32_t left = ledger->passes_left(season_pass, now).value_or(0);
        send_event(analytics::Event::EmergencyPassUsed{left});
        sync_now();
        // The waiting apps may be used at once.
        if (screen == Screen::Lock) show_screen(Screen::Hidden);
    }
    refresh(now, local_day_start(local));
}

// There is no update framework on this platform; the menu offers no check.
void App::on(Action::CheckForUpdates&) {}

void App::on(Action::Quit&) {
    if (season_pass && status.locked) {
        send_event(analytics::Event::StrictFareBlocked{});
        strict_blocked_sent = true;
        show_screen(Screen::Menu);
        return;
    }
    host_.window->quit();
}

}  // namespace tollwick
