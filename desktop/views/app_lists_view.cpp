/*
 * Draws the settings screen's two app lists and their add-app menu. app_list_section copies one
 * list, takes its row states from a worker snapshot, wraps each row and the add link in a Section
 * closure, and hands them to card. Rows record clicks in a RowClicks that the section turns into
 * actions only after the card is drawn. The add link fills App.running_apps through menu_apps
 * (sort, dedup, filter), and the menu shows under whichever list App.add_to_waits names.
 */
#include "desktop/views/app_lists_view.h"

#include <algorithm>

#include <imgui.h>

#include "desktop/text/shaping.h"
#include "desktop/views/controls.h"
#include "desktop/views/helpers.h"
#include "desktop/views/widgets.h"

namespace tollwick::views {

using namespace theme;

namespace {

// Also the row height that place centres every item of a row on.
constexpr float avatar_size = 24;
constexpr float padlock_size = 14;
constexpr float menu_gap = 6;

bool signed_in(const WorkerShared& shared) { return std::holds_alternative<AccountStatus::SignedIn>(shared.status.state); }

// Puts the next item at `x` on the row, centred on its `height`.
void place(ImVec2 row, float x, float row_height, float height) {
    // Centres vertically: a 14-point padlock in a 24-point row starts (24 - 14) / 2 = 5 below the
    // row's top.
    ImGui::SetCursorScreenPos(ImVec2(x, row.y + (row_height - height) * 0.5f));
}

// A rounded button of the add-app menu: white, outlined, the text at 12 points.
bool menu_button(std::string_view text, Colour text_colour, Colour stroke, float max_width) {
    // The button is the fitted text plus 2 * pad_x = 20 wide, which is the width add_app_menu's
    // button_width predicts.
    constexpr float pad_x = 10;
    constexpr float pad_y = 5;
    text::RichText t = text::regular_text(text, text_colour, 12);
    t.text = fit_width(t, std::max(0.0f, max_width - 2 * pad_x));
    const ImVec2 s = text::text_size(t);
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max(min.x + s.x + 2 * pad_x, min.y + s.y + 2 * pad_y);
    const bool clicked = ImGui::InvisibleButton("##app", ImVec2(max.x - min.x, max.y - min.y));
    // A click is still reported when the item is scrolled out of view; only the painting is
    // skipped.
    if (!ImGui::IsItemVisible()) return clicked;
    ImDrawList* p = ImGui::GetWindowDrawList();
    p->AddRectFilled(min, max, im(WHITE), ROUND);
    p->AddRect(min, max, im(stroke), ROUND, ImDrawFlags_None, 1.0f);
    text::paint_text(p, ImVec2(min.x + pad_x, min.y + pad_y), t);
    return clicked;
}

// Built in place: a braced temporary here trips a false uninitialised warning in g++ 12.
template <class T>
void push(std::vector<Action>& actions, T&& action) {
    actions.emplace_back().value = std::forward<T>(action);
}

}  // namespace

// Verdict is Unknown when app.verdicts has no entry; your_call is true for every row when signed
// out, else only for apps in shared.waiting.
std::vector<RowState> row_states(std::span<const AppRef> apps, const App& app, const WorkerShared& shared) {
    const bool in = signed_in(shared);
    std::vector<RowState> out;
    out.reserve(apps.size());
    for (const AppRef& a : apps) {
        const auto found = app.verdicts.find(a.bundle_id);
        out.push_back({found == app.verdicts.end() ? Verdict::Unknown : found->second,
                       !in || shared.waiting.contains(a.bundle_id)});
    }
    return out;
}

Chip verdict_chip(const RowState& state) {
    switch (state.verdict) {
        // A tap flips the verdict: Counts judges the app Leisure, Doesn’t judges it Learning, and
        // an unjudged chip judges it Learning.
        case Verdict::Learning: return {"Counts", rgb(0xDCFCE7), rgb(0x166534), Verdict::Leisure};
        case Verdict::Leisure: return {"Doesn’t", rgb(0xFEE2E2), rgb(0x991B1B), Verdict::Learning};
        case Verdict::Unknown: break;
    }
    return {state.your_call ? "Your call" : "Checking…", HIGHLIGHT, FIGURE, Verdict::Learning};
}

std::vector<AppRef> sort_by_name(std::vector<AppRef> apps) {
    std::vector<std::pair<std::string, AppRef>> keyed;
    keyed.reserve(apps.size());
    // Keys use the full lower-case mapping, so "Straße" and "STRASSE" both key as "strasse";
    // stable_sort keeps such ties in their incoming order.
    for (AppRef& a : apps) keyed.emplace_back(text::lower(a.name), std::move(a));
    // std::string compares bytes as unsigned, so a prefix sorts first.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    apps.clear();
    for (auto& [key, a] : keyed) apps.push_back(std::move(a));
    return apps;
}

std::vector<AppRef> dedup_apps(std::vector<AppRef> apps) {
    // std::unique drops only neighbours with the same bundle id, keeping the first, so menu_apps
    // sorts before it.
    apps.erase(std::unique(apps.begin(), apps.end(),
                           [](const AppRef& before, const AppRef& a) { return a.bundle_id == before.bundle_id; }),
               apps.end());
    return apps;
}

std::vector<AppRef> filter_picker_apps(std::vector<AppRef> apps, const Config& config) {
    std::erase_if(apps, [&](const AppRef& a) {
        // Browsers go, and so does any app whose config kind is not Neither, that is, one already
        // on a list.
        return is_browser(a.bundle_id) || config.kind(a.bundle_id) != AppKind::Neither;
    });
    return apps;
}

std::vector<AppRef> menu_apps(std::vector<AppRef> running, const Config& config) {
    return filter_picker_apps(dedup_apps(sort_by_name(std::move(running))), config);
}

std::string_view reading_hint(const App& app, const WorkerShared& shared) {
    // all_of is true for an empty list, so with no reading apps the first hint shows even when
    // signed out.
    const bool all_judged = std::all_of(app.config.counts.begin(), app.config.counts.end(), [&](const AppRef& a) {
        const auto found = app.verdicts.find(a.bundle_id);
        return found != app.verdicts.end() && found->second != Verdict::Unknown;
    });
    if (signed_in(shared) || all_judged) return "Tollwick checks each app once. Tap its verdict to make your own call.";
    return "Sign in and Tollwick checks each app for you. Until then, tap Your call.";
}

std::string lists_note(bool season_pass, std::string_view device_word) {
    if (season_pass) return "An app can’t be on both lists. On Season pass, Tollwick won’t quit while the fare is due.";
    return "An app can’t be on both lists. On a " + std::string(device_word) + ", quitting Tollwick lifts the lock.";
}

void app_row(const AppRef& ref, const RowState& state, bool waits, RowClicks& clicks) {
    const ImVec2 row = ImGui::GetCursorScreenPos();
    // Laid out right to left: left_of tracks the leftmost edge used so far, and the name gets what
    // remains.
    const float right = row.x + std::max(0.0f, ImGui::GetContentRegionAvail().x);
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    ImGui::BeginGroup();
    app_avatar(ref.name);

    // From the right edge leftwards: the "×", then the chip or the padlock.
    const text::RichText cross = text::bold_text("×", MUTED, 14);
    const ImVec2 cross_size = text::text_size(cross);
    float left_of = right - cross_size.x;
    place(row, left_of, avatar_size, cross_size.y);
    const Response remove = link(cross);
    if (remove.hovered) tooltip("Remove");
    if (remove.clicked) clicks.removed = ref.bundle_id;

    if (waits) {
        left_of -= gap + padlock_size;
        place(row, left_of, avatar_size, padlock_size);
        ImGui::Dummy(ImVec2(padlock_size, padlock_size));
        if (ImGui::IsItemVisible())
            paint_icon(ImGui::GetWindowDrawList(), ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), Icon::Locked,
                       ACCENT);
    } else {
        const Chip chip = verdict_chip(state);
        const ImVec2 chip_size = text::text_size(text::bold_text(chip.text, chip.text_colour, 10.5f));
        // The pill is 18 wider and 6 taller than its bold 10.5-point text, so the chip's left edge
        // is found before it is drawn.
        left_of -= gap + chip_size.x + 18;
        place(row, left_of, avatar_size, chip_size.y + 6);
        const Response tap = pill(chip.text, chip.fill, chip.text_colour);
        if (tap.hovered) tooltip("Your call outranks Tollwick’s guess");
        if (tap.clicked) clicks.judgement.emplace(ref.bundle_id, chip.target);
    }

    // drawn_name strips embedding and isolate controls, so an app's name cannot reorder the row;
    // the name is then cut to the width between the avatar and the chip or padlock, minus the gap.
    text::RichText name = text::regular_text(text::drawn_name(ref.name), INK, 13);
    const float name_x = row.x + avatar_size + gap;
    name.text = fit_width(name, std::max(0.0f, left_of - gap - name_x));
    place(row, name_x, avatar_size, text::text_size(name).y);
    label(name);
    ImGui::EndGroup();
}

bool add_row(std::string_view text) { return link(text::bold_text(text, ACCENT, 13)).clicked; }

void add_app_menu(std::span<const AppRef> apps, bool waits, std::vector<Action>& actions) {
    SpacingY spacing(menu_gap);
    space(menu_gap);
    const float left = ImGui::GetCursorScreenPos().x;
    const float width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
    // Each button goes right of the one before while it fits, else starts a new line.
    auto flow = [&, first = true](float button_width) mutable {
        // GetItemRectMax is the previous button's right edge; the next one joins that line only if
        // its whole width plus the gap stays within left + width.
        if (!first && ImGui::GetItemRectMax().x + menu_gap + button_width <= left + width)
            ImGui::SameLine(0, menu_gap);
        first = false;
    };
    auto button_width = [](std::string_view text) { return text::text_size(text::regular_text(text, INK, 12)).x + 20; };
    for (std::size_t i = 0; i < apps.size(); ++i) {
        const std::string name = text::drawn_name(apps[i].name);
        // Capped at width because menu_button fits its text to width, so a long name never forces
        // a wrap that still overflows.
        flow(std::min(width, button_width(name)));
        // Every button has the id "##app", so the index keeps their ids apart.
        ImGui::PushID(static_cast<int>(i));
        if (menu_button(name, INK, CARD_STROKE, width)) push(actions, Action::AddApp{apps[i], waits});
        ImGui::PopID();
    }
    const std::string_view choose = "Choose from Applications…";
    flow(button_width(choose));
    ImGui::PushID("choose");
    if (menu_button(choose, ACCENT, ACCENT, width)) push(actions, Action::ChooseApp{waits});
    ImGui::PopID();
}

void plan_note() {
    frame({rgb(0xFFF6C7), rgb(0xF5DC6B), 12, {12, 12, 10, 10}}, [] {
        SpacingY spacing(3);
        label(text::bold_text("Your fare is Single fare", INK, 13));
        label(text::regular_text("Season pass has Tollwick check each reading app and web page for you. On Single fare, "
                           "tap Your call to say whether an app counts.",
                           rgb(0x5C4A00), 12),
              true);
    });
}

void app_list_section(App& app, std::vector<Action>& actions, std::string_view title, std::string_view add_link,
                      bool waits) {
    // Both sections number their rows from 0, so this scope keeps the two lists' row ids apart.
    ImGui::PushID(waits ? "waits" : "counts");
    section_label(title, MUTED);
    // The rows draw from a copy, never from the lists they may change.
    const std::vector<AppRef> list = waits ? app.config.waits : app.config.counts;
    const std::vector<RowState> states = row_states(list, app, app.worker.snapshot());

    RowClicks clicks;
    bool add = false;
    std::vector<Section> rows;
    for (std::size_t i = 0; i < list.size(); ++i) {
        // The closure captures list, states and clicks by reference and the index by value.
        rows.emplace_back([&, i] {
            ImGui::PushID(static_cast<int>(i));
            app_row(list[i], states[i], waits, clicks);
            ImGui::PopID();
        });
    }
    rows.emplace_back([&] { add = add_row(add_link); });
    space(2);
    card(std::move(rows));

    // The judgement goes in before the removal when a frame holds both.
    if (clicks.judgement) actions.push_back({Action::Judge{clicks.judgement->first, clicks.judgement->second}});
    if (clicks.removed) actions.push_back({Action::RemoveApp{*clicks.removed, waits}});
    if (add) {
        // The running apps are read once per click on the add link; the menu keeps that list until
        // running_apps is reset, and clicking the other list's add link moves the menu there.
        app.running_apps = menu_apps(running_apps(app.platform()), app.config);
        app.add_to_waits = waits;
        app.chooser_error.reset();
    }
    if (app.running_apps && app.add_to_waits == waits) {
        space(6);
        // An empty menu still offers the Applications chooser button, hence the shorter prompt.
        note_text(app.running_apps->empty() ? "Choose an app to add." : "Pick an app that’s open now, or choose any app.");
        add_app_menu(*app.running_apps, waits, actions);
        if (app.chooser_error) error_text(*app.chooser_error);
    }
    if (!waits) {
        // A second snapshot, taken after the rows and the menu are drawn.
        const WorkerShared shared = app.worker.snapshot();
        // The plan note shows only when signed in with apps waiting; otherwise reading_hint picks
        // between its two hints.
        if (signed_in(shared) && !shared.waiting.empty()) {
            space(8);
            plan_note();
        } else {
            note_text(reading_hint(app, shared));
        }
    }
    ImGui::PopID();
}

}  // namespace tollwick::views
