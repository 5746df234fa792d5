#include "desktop/views/menu.h"

#include <ctime>
#include <variant>

#include <imgui.h>

#include "desktop/text/shaping.h"
#include "desktop/views/helpers.h"

namespace tollwick::views {

using namespace theme;

namespace {

// Linux has no update framework (see App::create), so the menu offers no update check.
constexpr bool update_framework_loaded = false;

bool is_signed_in(const WorkerShared& shared) {
    return std::holds_alternative<AccountStatus::SignedIn>(shared.status.state);
}

// "3:07 PM": the hour without padding.
std::string clock_time(const LocalDateTime& at) {
    const int hour = at.hour % 12 == 0 ? 12 : at.hour % 12;
    char text[16];
    std::snprintf(text, sizeof text, "%d:%02d %s", hour, at.minute, at.hour < 12 ? "AM" : "PM");
    return text;
}

void draw_line(const StatusLine& line) { status_row(line.dot, line.icon, line.label, line.colour, line.detail); }

// Label and detail side by side on one line, without wrapping.
bool fits_one_line(const StatusLine& line) {
    const float width = text::text_size(text::bold_text(line.label, line.colour, 12)).x +
                        text::text_size(text::regular_text(line.detail, line.colour, 12)).x;
    return width <= ImGui::GetContentRegionAvail().x - 26;
}

struct ItemSpacingY {
    explicit ItemSpacingY(float y) {
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, y));
    }
    ~ItemSpacingY() { ImGui::PopStyleVar(); }
    ItemSpacingY(const ItemSpacingY&) = delete;
    ItemSpacingY& operator=(const ItemSpacingY&) = delete;
};

}  // namespace

StatusLine counting_line(const App& app, const WorkerShared& shared, std::optional<std::string_view> short_names) {
    if (!app.open_session) {
        const std::string names = short_names ? std::string(*short_names) : name_list(app.config.counts, "or");
        return {IDLE_DOT, std::nullopt, "Not counting", MUTED, " · open " + names};
    }
    std::string_view bundle = app.open_session->session.source;
    if (bundle.starts_with("app:")) bundle.remove_prefix(4);
    const AppRef* listed = app.config.find(bundle);
    const std::string name = listed ? listed->name : std::string(bundle);
    const std::string shown = text::isolate(name);

    const auto verdict = app.verdicts.find(std::string(bundle));
    if (verdict != app.verdicts.end() && verdict->second == Verdict::Learning)
        return {SUCCESS, std::nullopt, "Counting", INK, " · " + shown};
    if (verdict != app.verdicts.end() && verdict->second == Verdict::Leisure)
        return {PUNCH_OUTLINE, std::nullopt, "Doesn’t count", MUTED, " · " + shown};

    bool your_call = !is_signed_in(shared);
    for (const std::string& key : shared.waiting) {
        const AppRef* waiting = app.config.find(key);
        your_call = your_call || (waiting && waiting->name == name);
    }
    if (your_call)
        return {HIGHLIGHT, std::nullopt, "Your call", INK, " · does " + shown + " count? Say so in Settings"};
    return {HIGHLIGHT, std::nullopt, "Checking", INK, " · " + shown + " counts once Tollwick knows it’s reading"};
}

StatusLine waits_line(const App& app) {
    if (app.blocked_bundle)
        return {std::nullopt, Icon::Locked, "", MUTED,
                "Closed " + text::isolate(*app.blocked_bundle) + " at " + clock_time(app.blocked_at)};
    const std::string names = name_list(app.config.waits, "and");
    const bool one = app.config.waits.size() == 1;
    if (app.status.locked)
        return {std::nullopt, Icon::Locked, "", MUTED, names + (one ? " waits" : " wait") + " for the fare"};
    return {std::nullopt, Icon::Unlocked, "", MUTED, names + (one ? " is" : " are") + " open"};
}

StatusLine sync_line(const WorkerShared& shared, std::string_view device_word, std::int64_t now) {
    const auto* signed_in = std::get_if<AccountStatus::SignedIn>(&shared.status.state);
    std::string detail;
    if (!signed_in) {
        detail = "Fares count on this " + std::string(device_word) + " only";
    } else if (shared.error) {
        detail = *shared.error;
    } else {
        detail = "One fare on every device · " + sync_age(signed_in->last_sync, now);
    }
    return {std::nullopt, Icon::Mark, "", MUTED, detail};
}

std::vector<MenuRow> menu_rows(const App& app, bool signed_in, bool update_check) {
    std::vector<MenuRow> rows;
    rows.push_back({"This week", Action{Action::ShowScreen{Screen::Week}}});
    if (!signed_in) rows.push_back({"Sign in…", Action{Action::ShowScreen{Screen::SignIn}}});
    rows.push_back({"Settings…", Action{Action::ShowScreen{Screen::Settings}}});
    if (app.season_pass && app.status.locked && app.passes_left > 0)
        rows.push_back({"Use an emergency pass (" + std::to_string(app.passes_left) + " left)",
                        Action{Action::EmergencyPass{}}});
    if (update_check) rows.push_back({"Check for updates…", Action{Action::CheckForUpdates{}}});
    rows.push_back({"Quit Tollwick", Action{Action::Quit{}}});
    return rows;
}

void menu_screen(App& app, std::vector<Action>& actions) {
    // One copy per frame, so the lines and the rows agree with each other.
    const WorkerShared shared = app.worker.snapshot();
    const bool signed_in = is_signed_in(shared);
    const std::string waits = name_list(app.config.waits, "and");
    ItemSpacingY no_gap(0);

    const TicketHeader header = ticket_header(app);
    card_frame(MENU_BACKDROP, [&](Colour backdrop, const Section& lower) { stat_card(header, waits, backdrop, lower); });
    space(10);
    {
        ItemSpacingY lines(8);
        StatusLine counting = counting_line(app, shared);
        if (!app.open_session && !fits_one_line(counting)) counting = counting_line(app, shared, "a reading app");
        draw_line(counting);
        draw_line(waits_line(app));
        draw_line(sync_line(shared, app.platform_values().device_word, static_cast<std::int64_t>(std::time(nullptr))));
        space(2);
        rule(1, CARD_STROKE);
    }
    for (MenuRow& row : menu_rows(app, signed_in, update_framework_loaded))
        if (menu_item(row.text)) actions.push_back(std::move(row.action));
    // The note about a notch hiding the ticket needs a camera housing, which no Linux
    // display reports, so it never shows here.
    if (app.strict_blocked_sent) {
        space(6);
        label(text::regular_text("Season pass keeps Tollwick running until today’s fare is paid. An emergency pass "
                           "opens everything for 15 minutes.",
                           MUTED, 11.5f),
              true);
    }
}

}  // namespace tollwick::views
