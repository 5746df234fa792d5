/*
 * Draws the settings screen from a copy of the App's rules and a snapshot of the worker's account
 * state. A control that changes something appends an action instead of writing the rules, so the
 * change shows from the next frame on. The account card takes a signed-in or signed-out layout,
 * both built on badge_row. The fare rules show either the daily-goal stepper or the bank's rate
 * and rollover controls, chosen by the stored mode. The goal and rate helpers are free functions
 * that the sections call.
 */
#include "desktop/views/settings.h"

#include <algorithm>
#include <variant>

#include <imgui.h>
#include <imgui_internal.h>

#include "desktop/app/app.h"
#include "desktop/views/app_lists_view.h"
#include "desktop/views/controls.h"
#include "desktop/views/helpers.h"
#include "desktop/views/lock.h"
#include "desktop/views/login_item.h"
#include "desktop/views/widgets.h"

namespace tollwick::views {

using namespace theme;

namespace {

// Layout sizes in points: the account badge, the stepper's round buttons and the switch's box.
constexpr float badge_size = 34;
constexpr float stepper_size = 30;
constexpr float toggle_width = 32;
constexpr float toggle_height = 19;

// Every rules change goes out as a whole Rules built from the new mode.
void push_rules(std::vector<Action>& actions, Mode mode) { actions.push_back({Action::SetRules{Rules{mode}}}); }

// The account card's row: the badge, a column of lines 1 point apart, and `right` at the
// row's right end, each centred on the row's height. The first line stays on one line.
template <class Right>
void badge_row(Colour fill, Colour mark, std::vector<text::RichText> lines, float column_width, ImVec2 right_size,
               Right&& right) {
    const ImVec2 row = ImGui::GetCursorScreenPos();
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    const float row_right = row.x + std::max(0.0f, ImGui::GetContentRegionAvail().x);
    float column_height = 0;
    for (text::RichText& line : lines) {
        // Each line's text is replaced by fit_width's result for the column width, clamped at 0,
        // before it is measured.
        line.text = fit_width(line, std::max(0.0f, column_width));
        column_height += text::text_size(line).y;
    }
    // One point between each pair of lines, the same as the SpacingY(1) the column is drawn with.
    column_height += static_cast<float>(lines.size() - 1);
    const float height = std::max({badge_size, column_height, right_size.y});

    ImGui::BeginGroup();
    ImGui::SetCursorScreenPos(ImVec2(row.x, row.y + (height - badge_size) * 0.5f));
    round_badge(fill, mark);
    ImGui::SetCursorScreenPos(ImVec2(row.x + badge_size + gap, row.y + (height - column_height) * 0.5f));
    {
        SpacingY spacing(1);
        ImGui::BeginGroup();
        for (const text::RichText& line : lines) label(line);
        ImGui::EndGroup();
    }
    // right is called with the cursor at its top-left corner and is given only right_size to fit
    // in.
    ImGui::SetCursorScreenPos(ImVec2(row_right - right_size.x, row.y + (height - right_size.y) * 0.5f));
    right();
    ImGui::EndGroup();
}

void signed_in_card(const AccountStatus::SignedIn& account, const std::optional<std::string>& error,
                    std::vector<Action>& actions) {
    frame({ACCENT, std::nullopt, 16, {14, 14, 12, 12}}, [&] {
        const float gap = ImGui::GetStyle().ItemSpacing.x;
        // 96 points are held back on the right for the sign-out button.
        const float column = ImGui::GetContentRegionAvail().x - badge_size - gap - 96;
        const ImVec2 button = text::text_size(text::bold_text("Sign out", ON_ACCENT, 13));
        // The button's right_size is its label's size plus 36 by 24 points, used to place and
        // centre it.
        badge_row(HIGHLIGHT, FIGURE,
                  {text::bold_text(account.label, WHITE, 14), text::regular_text("One fare on every device", ON_ACCENT, 11.5f),
                   text::regular_text(capitalize(sync_age(account.last_sync)), ON_ACCENT, 11.5f)},
                  column, ImVec2(button.x + 36, button.y + 24), [&] {
                      if (plain_button("Sign out", std::nullopt, ON_ACCENT).clicked)
                          actions.push_back({Action::Worker{Command{Command::SignOut{}}}});
                  });
        // The worker's error shows under the row only on this card; the signed-out card shows
        // none.
        if (error) {
            space(4);
            label(text::regular_text(*error, HIGHLIGHT, 11.5f), true);
        }
    });
}

void signed_out_card(bool started, std::string_view device_word, std::vector<Action>& actions) {
    // started is true when the status is neither SignedOut nor SignedIn, as after a code was sent.
    const text::RichText action = text::bold_text(started ? "Finish signing in ›" : "Sign in ›", ACCENT, 13);
    frame({WHITE, CARD_STROKE, 16, {14, 14, 12, 12}}, [&] {
        const float gap = ImGui::GetStyle().ItemSpacing.x;
        const ImVec2 right = text::text_size(action);
        // The column gets what is left after the badge, the link and a gap beside each.
        const float column = ImGui::GetContentRegionAvail().x - badge_size - right.x - 2 * gap;
        badge_row(TRACK, ACCENT,
                  {text::bold_text("Not signed in", INK, 14),
                   text::regular_text("Fares count on this " + std::string(device_word) + " only", MUTED, 11.5f)},
                  column, right, [&] { label(action); });
    });
    // The whole card answers a click.
    const ImRect bb(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    // The item rect read above is the frame just drawn; the hit item is added after the contents,
    // over the whole card.
    const ImGuiID id = ImGui::GetID("##account");
    // ItemAdd is false for a clipped card, and then no click is read.
    if (!ImGui::ItemAdd(bb, id)) return;
    bool hovered = false;
    bool held = false;
    if (ImGui::ButtonBehavior(bb, id, &hovered, &held)) actions.push_back({Action::ShowScreen{Screen::SignIn}});
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
}

void goal_section(std::uint32_t minutes, std::vector<Action>& actions) {
    space(6);
    std::optional<std::uint32_t> picked;
    // picked is only set inside the lambda, which frame runs while drawing the card.
    frame({WHITE, CARD_STROKE, 12, {6, 6, 6, 6}}, [&] { picked = goal_stepper(minutes); });
    if (picked) push_rules(actions, Mode::DailyGoal{*picked});
    // The sentence uses the stored minutes, so a click changes it on the next frame along with the
    // stepper.
    note_text("Read " + std::to_string(minutes) + " minutes a day, then everything opens until tomorrow.");
}

void bank_section(const Mode::Bank& bank, std::vector<Action>& actions) {
    section_label("Exchange rate", MUTED);
    const std::string options[] = {std::string(rate_options[0]), std::string(rate_options[1]),
                                   std::string(rate_options[2])};
    // A stored rate whose label matches no option gives 3, one past the last option.
    const std::size_t selected = rate_option(bank.scroll_secs_per_read_minute);
    // The selected option too pushes its own rate, which replaces a stored odd one.
    if (auto picked = segmented(options, selected)) push_rules(actions, Mode::Bank{rate_values[*picked], bank.rollover});
    note_text(rate_sentence(selected));
    space(6);
    bool clicked = false;
    card({[&] { clicked = switch_row("Carry over to tomorrow", bank.rollover); }});
    // Toggling keeps the current rate and flips only rollover.
    if (clicked) push_rules(actions, Mode::Bank{bank.scroll_secs_per_read_minute, !bank.rollover});
}

}  // namespace

// Testing minutes < 5 before subtracting keeps the unsigned value from wrapping, and then the
// floor of 5 applies. For example, 20 gives 15, 7 gives 5 and 3 gives 5.
std::uint32_t goal_down(std::uint32_t minutes) { return std::max<std::uint32_t>(minutes < 5 ? 0 : minutes - 5, 5); }

std::uint32_t goal_up(std::uint32_t minutes) {
    // The sum is taken in 64 bits so UINT32_MAX cannot wrap. The cap also pulls a larger stored
    // value down: 178 gives 180, and 200 gives 180.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{minutes} + 5, 180));
}

std::size_t rate_option(std::uint32_t scroll_secs_per_read_minute) {
    // Matching goes through rate_label's text, not the numbers. When nothing matches, std::find
    // returns the end and the index is rate_options.size(), 3.
    const std::string shown = rate_label(scroll_secs_per_read_minute);
    return static_cast<std::size_t>(std::find(rate_options.begin(), rate_options.end(), shown) - rate_options.begin());
}

std::string_view rate_sentence(std::size_t option) {
    // The default covers option 2 and any index past it.
    switch (option) {
        case 0: return "3 minutes of reading earn 1 minute of fun.";
        case 1: return "1 minute of reading earns 1 minute of fun.";
        default: return "1 minute of reading earns 3 minutes of fun.";
    }
}

bool stepper_button(std::string_view glyph) {
    const std::string id(glyph);
    // The glyph is the button's ImGui id, so the two glyphs must differ within one ID scope.
    const bool clicked = ImGui::InvisibleButton(id.c_str(), ImVec2(stepper_size, stepper_size));
    const bool hovered = ImGui::IsItemHovered();
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    // A clipped button is not painted, but its click is still read.
    if (ImGui::IsItemVisible()) {
        const ImVec2 min = ImGui::GetItemRectMin();
        const ImVec2 max = ImGui::GetItemRectMax();
        ImDrawList* p = ImGui::GetWindowDrawList();
        p->AddCircleFilled(ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f), stepper_size / 2,
                           im(hovered ? ON_ACCENT : TRACK));
        const text::RichText t = text::bold_text(glyph, ACCENT, 16);
        const ImVec2 s = text::text_size(t);
        text::paint_text(p, ImVec2((min.x + max.x - s.x) * 0.5f, (min.y + max.y - s.y) * 0.5f), t);
    }
    return clicked;
}

std::optional<std::uint32_t> goal_stepper(std::uint32_t minutes) {
    const ImVec2 row = ImGui::GetCursorScreenPos();
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    const float right = row.x + std::max(0.0f, ImGui::GetContentRegionAvail().x);
    ImGui::BeginGroup();
    const bool down = stepper_button("−");
    ImGui::SameLine(0, gap);
    const ImVec2 middle = ImGui::GetCursorScreenPos();
    // The middle takes what lies between the two buttons, keeping room for "+" and its gap, and is
    // at least 1 point wide.
    const float middle_width = std::max(1.0f, right - stepper_size - gap - middle.x);
    // The Dummy reserves the middle so SameLine puts "+" at the right end. The figure is painted
    // straight onto the draw list, centred in it, and is no item.
    ImGui::Dummy(ImVec2(middle_width, stepper_size));
    const text::RichText figure = text::bold_text(std::to_string(minutes) + " min", INK, 18);
    const ImVec2 s = text::text_size(figure);
    text::paint_text(ImGui::GetWindowDrawList(),
               ImVec2(middle.x + (middle_width - s.x) * 0.5f, middle.y + (stepper_size - s.y) * 0.5f), figure);
    ImGui::SameLine(0, gap);
    const bool up = stepper_button("+");
    ImGui::EndGroup();
    // Both come from the value stored at the start of the frame; "+" wins a tie.
    if (up) return goal_up(minutes);
    if (down) return goal_down(minutes);
    return std::nullopt;
}

// The label is fitted to the row less the switch and a gap, and both are centred on the taller of
// the two.
bool switch_row(std::string_view text, bool on) {
    const ImVec2 row = ImGui::GetCursorScreenPos();
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    const float right = row.x + std::max(0.0f, ImGui::GetContentRegionAvail().x);
    text::RichText t = text::regular_text(text, INK, 13);
    t.text = fit_width(t, std::max(0.0f, right - row.x - toggle_width - gap));
    const float height = std::max(toggle_height, text::text_size(t).y);
    ImGui::BeginGroup();
    ImGui::SetCursorScreenPos(ImVec2(row.x, row.y + (height - text::text_size(t).y) * 0.5f));
    label(t);
    ImGui::SetCursorScreenPos(ImVec2(right - toggle_width, row.y + (height - toggle_height) * 0.5f));
    const bool clicked = toggle_switch(on).clicked;
    ImGui::EndGroup();
    return clicked;
}

void account_card(const WorkerShared& shared, std::string_view device_word, std::vector<Action>& actions) {
    // Every state but SignedIn gets the signed-out card.
    if (const auto* in = std::get_if<AccountStatus::SignedIn>(&shared.status.state)) {
        signed_in_card(*in, shared.error, actions);
    } else {
        signed_out_card(!std::holds_alternative<AccountStatus::SignedOut>(shared.status.state), device_word, actions);
    }
}

void settings_screen(App& app, std::vector<Action>& actions) {
    SpacingY no_gap(0);
    // The device word is copied once for the card, the list titles and the note.
    const std::string device(app.platform_values().device_word);
    // A rules change pushed below shows from the next frame on.
    const Rules rules = app.rules;

    label(text::bold_text("Settings", INK, 22));
    space(10);
    account_card(app.worker.snapshot(), device, actions);

    section_label("Fare rules", MUTED);
    static const std::string modes[] = {"Daily goal", "Minute bank"};
    // goal is null in bank mode, and the else branch below then dereferences the bank mode; this
    // relies on the mode being one of these two.
    const Mode::DailyGoal* goal = rules.mode.daily_goal();
    // Picking the mode already shown pushes nothing. Switching pushes that mode's defaults, a
    // 20-minute goal or a rate of 60 with rollover on, and the other mode's values are dropped.
    if (auto picked = segmented(modes, goal ? 0 : 1)) {
        if (*picked == 0 && !goal) push_rules(actions, Mode::DailyGoal{20});
        if (*picked == 1 && goal) push_rules(actions, Mode::Bank{60, true});
    }
    if (goal) {
        goal_section(goal->minutes, actions);
    } else {
        bank_section(*rules.mode.bank(), actions);
    }

    // The two list sections differ in title, add-button text and the final flag.
    app_list_section(app, actions, "What counts on this " + device, "Add a reading app…", false);
    app_list_section(app, actions, "What waits until you’ve read", "Add an app…", true);
    note_text(lists_note(app.season_pass, device));

    login_item_section(app);

    if (app.error) error_text(*app.error);
}

void settings_scroll_body(App& app, std::vector<Action>& actions) {
    SpacingY no_gap(0);
    // The screen sits inside 18-point margins, with 14 points of empty space added below it.
    frame({std::nullopt, std::nullopt, 0, {18, 18, 18, 18}}, [&] { settings_screen(app, actions); });
    ImGui::Dummy(ImVec2(0, 14));
}

}  // namespace tollwick::views
