/*
 * Draws the sign-in flow as one card per step, chosen each frame from the account state in a
 * snapshot of the worker's shared data. SignedOut asks for an e-mail, NoAccount for a new password
 * and CodeSent for the emailed code; the remaining state confirms the sign-in. Steps never change
 * the account themselves: they append worker commands and read the resulting state on a later
 * frame. Typed text lives in App fields so it lasts across frames. focus_once, adopt_app_text,
 * keep_field_in_sight and enter_pressed act on the next or last ImGui item, so each must run right
 * around its field.
 */
#include "desktop/views/sign_in.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <variant>

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "desktop/text/shaping.h"
#include "desktop/views/controls.h"
#include "desktop/views/helpers.h"

namespace tollwick::views {

using namespace theme;

namespace {

// The fields' fill and hint colours, then the error box's fill and text colours.
constexpr Colour field_fill = SCREEN_BACKDROP;
constexpr Colour field_hint = rgb(0x9A90C8);
constexpr Colour error_fill = rgb(0xFEE2E2);
constexpr Colour error_text = rgb(0x991B1B);
constexpr float field_text_size = 15;
// The code row has six boxes 58 points high with 8 points between them, so the five gaps take 40
// points.
constexpr float code_height = 58;
constexpr float code_gap = 8;
constexpr std::size_t code_length = 6;

// Keys stored in App::focused_field, one per step, so reaching another step focuses its field
// once.
constexpr std::string_view email_field = "email";
constexpr std::string_view password_field = "password";
constexpr std::string_view code_field = "code";

// A step's field takes keyboard focus once when the step first shows, and again after
// the App forgets which field had it, never every frame.
void focus_once(App& app, std::string_view name) {
    // SetKeyboardFocusHere acts on the next item, so this must be called just before the field is
    // drawn.
    if (app.focused_field == name) return;
    app.focused_field = std::string(name);
    ImGui::SetKeyboardFocusHere();
}

// A screen shown anew opens at its top; this one scrolls down from there only as far
// as the step's field (the item just drawn) shows whole inside the margins.
void keep_field_in_sight(App& app) {
    // This acts only while opening_frames is nonzero, and the field must be the last item drawn.
    if (app.opening_frames == 0) return;
    const ImGuiWindow* area = ImGui::GetCurrentWindow();
    // The field's bottom in the area's content coordinates. Example: a bottom of 500 in an area
    // 420 high with 18 padding gives scroll_home 500 − 402 = 98; a field that already fits gives
    // 0.
    const float bottom = ImGui::GetItemRectMax().y - area->Pos.y + area->Scroll.y;
    app.scroll_home = std::max(0.0f, bottom - (area->Size.y - area->WindowPadding.y));
}

// ImGui draws its text cursor one pixel wide in the text's colour; the fields want a
// 2-point cursor in ACCENT, drawn over it with the same blink.
void paint_cursor(ImGuiID id, ImVec2 text_origin, bool masked) {
    ImGuiInputTextState* state = ImGui::GetInputTextState(id);
    if (!state || ImGui::GetActiveID() != id) return;
    const bool blinks = ImGui::GetIO().ConfigInputTextCursorBlink;
    // While blinking is on, a redraw is asked for at the cursor's next switch, so an idle window
    // still blinks.
    if (blinks) redraw_within(seconds_to_blink(state->CursorAnim));
    // The cursor is on whenever the timer is not positive, and after that for the first 0.8 s of
    // every 1.2 s.
    const bool blink_on = !blinks || state->CursorAnim <= 0.0f || ImFmod(state->CursorAnim, 1.20f) <= 0.80f;
    if (!blink_on) return;
    ImFont* f = ImGui::GetFont();
    const float size = ImGui::GetFontSize();
    // The cursor position counts wide characters and is clamped into the buffer.
    const int cursor = std::clamp(state->GetCursorPos(), 0, state->CurLenW);
    float x = 0;
    if (masked) {
        // A masked field shows one '*' per character.
        x = static_cast<float>(cursor) * f->GetCharAdvance('*') * size / f->FontSize;
    } else {
        // Up to 4 UTF-8 bytes per wide character plus one for the terminator; only the n bytes
        // written are measured.
        std::string before(static_cast<std::size_t>(cursor) * 4 + 1, '\0');
        const int n = ImTextStrToUtf8(before.data(), static_cast<int>(before.size()), state->TextW.Data,
                                      state->TextW.Data + cursor);
        x = f->CalcTextSizeA(size, FLT_MAX, 0, before.data(), before.data() + n).x;
    }
    // ScrollX moves the cursor left as the field scrolls sideways.
    x += text_origin.x - state->ScrollX;
    // A bar 2 points wide, from x − 0.5 to x + 1.5, inset from the text's top and bottom.
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(x - 0.5f, text_origin.y + 0.5f),
                                              ImVec2(x + 1.5f, text_origin.y + size - 1.5f), im(ACCENT));
}

// While a field is edited ImGui keeps its own copy of the text and writes it back every
// frame, so a change the App made meanwhile would be lost. The field then lets go and
// takes focus again, which reads the App's text afresh.
void adopt_app_text(const char* id, const std::string& text) {
    // Must be called just before the widget with the same id, so SetKeyboardFocusHere reaches that
    // field.
    const ImGuiID item = ImGui::GetID(id);
    ImGuiInputTextState* state = ImGui::GetInputTextState(item);
    if (!state || ImGui::GetActiveID() != item) return;
    // ImGui's wide buffer is turned back into UTF-8 so it can be compared with the App's text.
    std::string live(static_cast<std::size_t>(state->CurLenW) * 4 + 1, '\0');
    live.resize(static_cast<std::size_t>(ImTextStrToUtf8(live.data(), static_cast<int>(live.size()), state->TextW.Data,
                                                         state->TextW.Data + state->CurLenW)));
    // While the texts match, nothing is done, so ordinary typing keeps focus and the cursor.
    if (live == text) return;
    ImGui::ClearActiveID();
    ImGui::SetKeyboardFocusHere();
}

// A single-line field across the available width on the field fill, with its outline
// by state: CARD_STROKE, PUNCH_OUTLINE while hovered, 1.5 points ACCENT while focused.
bool text_field(const char* id, std::string& text, bool masked, const char* hint) {
    // Each push below is paired with a pop further down: 6 colours, 3 style vars and the font. A
    // colour added here must also raise the PopStyleColor count.
    const ImVec2 padding(14, 12);
    adopt_app_text(id, text);
    ImGui::PushFont(text::font(text::Family::Proportional, field_text_size));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, padding);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 12.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, im(field_fill));
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, im(field_fill));
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, im(field_fill));
    ImGui::PushStyleColor(ImGuiCol_Text, im(INK));
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, im(field_hint));
    ImGui::PushStyleColor(ImGuiCol_TextSelectedBg, im(ON_ACCENT));
    // -FLT_MIN stretches the field to the right edge of the available width.
    ImGui::SetNextItemWidth(-FLT_MIN);
    const bool changed =
        ImGui::InputTextWithHint(id, hint, &text, masked ? ImGuiInputTextFlags_Password : ImGuiInputTextFlags_None);
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    const bool focused = ImGui::IsItemActive();
    const bool hovered = ImGui::IsItemHovered();
    ImDrawList* p = ImGui::GetWindowDrawList();
    if (focused) {
        // The outline is drawn after the field, over ImGui's frame, whose own border size is 0.
        p->AddRect(min, max, im(ACCENT), 12, ImDrawFlags_None, 1.5f);
    } else {
        p->AddRect(min, max, im(hovered ? PUNCH_OUTLINE : CARD_STROKE), 12, ImDrawFlags_None, 1.0f);
    }
    // The frame's corner plus the padding is where ImGui starts the text.
    paint_cursor(ImGui::GetItemID(), ImVec2(min.x + padding.x, min.y + padding.y), masked);
    ImGui::PopStyleColor(6);
    ImGui::PopStyleVar(3);
    ImGui::PopFont();
    return changed;
}

// Keeps the field's own buffer and the App's code in step: the rule is applied inside
// the edit, so a letter typed never comes back with the next keystroke.
int keep_code_digits(ImGuiInputTextCallbackData* data) {
    // This runs on every edit and rewrites the buffer only when code_digits removed something.
    // Example: "12" then "a" gives "12a", which is kept as "12", so the letter never reaches
    // app.code.
    const std::string kept = code_digits(std::string_view(data->Buf, static_cast<std::size_t>(data->BufTextLen)));
    if (kept != std::string_view(data->Buf, static_cast<std::size_t>(data->BufTextLen))) {
        data->DeleteChars(0, data->BufTextLen);
        data->InsertChars(0, kept.data(), kept.data() + kept.size());
    }
    return 0;
}

// A field over the whole box row that takes the keystrokes while only the boxes show:
// no frame, and its text, cursor and selection all transparent.
bool hidden_code_field(std::string& code, ImVec2 size) {
    adopt_app_text("##code", code);
    ImGui::PushFont(text::font(text::Family::Proportional, field_text_size));
    // The vertical padding is half of what the row's height leaves over the font, clamped at 0, so
    // the hidden text sits mid-row.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, std::max(0.0f, (size.y - ImGui::GetFontSize()) / 2)));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    // A transparent text colour also hides ImGui's own cursor, which is drawn in that colour; only
    // code_step's boxes show.
    for (ImGuiCol c : {ImGuiCol_FrameBg, ImGuiCol_FrameBgHovered, ImGuiCol_FrameBgActive, ImGuiCol_Text,
                       ImGuiCol_TextSelectedBg})
        ImGui::PushStyleColor(c, IM_COL32(0, 0, 0, 0));
    ImGui::SetNextItemWidth(size.x);
    ImGui::InputText("##code", &code, ImGuiInputTextFlags_CallbackEdit, keep_code_digits);
    ImGui::PopStyleColor(5);
    ImGui::PopStyleVar(2);
    ImGui::PopFont();
    // A code set some other way obeys the same rule.
    code = code_digits(code);
    // enter_pressed reads the last item, which at this point is still this field.
    return enter_pressed();
}

void error_box(const std::string* error) {
    if (!error) return;
    space(10);
    frame({error_fill, std::nullopt, 10, {12, 12, 8, 8}}, [&] { label(text::regular_text(*error, error_text, 12.5f), true); });
}

void step_header(std::string_view kicker, std::string_view headline, std::string_view body) {
    caps_label(kicker, ACCENT);
    space(6);
    label(text::bold_text(headline, INK, 24), true);
    space(6);
    label(text::regular_text(body, MUTED, 13), true);
    space(16);
}

void sign_in_header(std::string_view step) {
    const ImVec2 row = ImGui::GetCursorScreenPos();
    const float right = row.x + std::max(0.0f, ImGui::GetContentRegionAvail().x);
    constexpr float mark = 26;
    ImGui::BeginGroup();
    ImGui::Dummy(ImVec2(mark, mark));
    if (ImGui::IsItemVisible())
        paint_icon(ImGui::GetWindowDrawList(), ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), Icon::Mark, WHITE);
    const text::RichText name = text::bold_text("Tollwick", WHITE, 14);
    // The name is centred on the mark's 26-point height, one item spacing to its right.
    ImGui::SetCursorScreenPos(ImVec2(row.x + mark + ImGui::GetStyle().ItemSpacing.x, row.y + (mark - text::text_size(name).y) / 2));
    label(name);
    // An empty step label, as while signed out or signed in, leaves the right side blank.
    if (!step.empty()) {
        const text::RichText t = text::regular_text(step, ON_ACCENT, 12);
        const ImVec2 s = text::text_size(t);
        ImGui::SetCursorScreenPos(ImVec2(right - s.x, row.y + (mark - s.y) / 2));
        label(t);
    }
    ImGui::EndGroup();
}

void show_hide_link(App& app) {
    if (link(text::bold_text(app.show_password ? "Hide" : "Show", ACCENT, 12)).clicked) app.show_password = !app.show_password;
}

void links_row(const std::vector<Link>& links, bool busy, App& app, std::vector<Action>& actions) {
    bool first = true;
    for (const Link& l : links) {
        if (!first) ImGui::SameLine();
        first = false;
        // The button is drawn and its click read even while busy, but a busy click pushes nothing.
        if (!plain_button(l.text, std::nullopt, ON_ACCENT).clicked || busy) continue;
        if (const auto* w = std::get_if<Action::Worker>(&l.action.value);
            w && std::holds_alternative<Command::SignOut>(w->command.kind)) {
            app.code.clear();
            app.password.clear();
        }
        actions.push_back(l.action);
    }
}

void route_tiles(std::string_view device_word) {
    const StatTile tiles[] = {{"This " + std::string(device_word), "From", {}}, {"All your devices", "To", {}}};
    stat_tiles(tiles);
}

// The step's card: its content, and for the e-mail step the route as a tear-off stub.
void step_card(const Section& content, const Section& stub = {}) {
    // card_frame hands the lambda its backdrop and lower section; the stub stays empty unless one
    // is given.
    card_frame(
        ACCENT, [&](Colour backdrop, const Section& lower) { ticket_sections(backdrop, content, lower); }, stub);
}

}  // namespace

std::string_view step_label(const AccountStatus& status) {
    // Steps count from the e-mail step: a new account then has a password and a code, an existing
    // one only a code. Any other state gives an empty label.
    if (std::holds_alternative<AccountStatus::NoAccount>(status.state)) return "Step 2 of 3";
    if (const auto* sent = std::get_if<AccountStatus::CodeSent>(&status.state))
        return sent->sign_up ? "Step 3 of 3" : "Step 2 of 2";
    return {};
}

std::vector<Link> sign_in_links(const AccountStatus& status) {
    std::vector<Link> links;
    auto add = [&links](const char* text, Action action) { links.push_back(Link{text, std::move(action)}); };
    // A signed-in status adds no links, and sign_in_screen then skips the row.
    if (std::holds_alternative<AccountStatus::SignedOut>(status.state)) {
        add("Not now", Action{Action::ShowScreen{Screen::Hidden}});
    } else if (std::holds_alternative<AccountStatus::NoAccount>(status.state)) {
        add("Use another email", Action{Action::Worker{Command{Command::SignOut{}}}});
    } else if (std::holds_alternative<AccountStatus::CodeSent>(status.state)) {
        add("Send a new code", Action{Action::Worker{Command{Command::ResendCode{}}}});
        add("Use another email", Action{Action::Worker{Command{Command::SignOut{}}}});
    }
    return links;
}

Hint password_hint(std::size_t n) {
    // For example, 0 gives "At least 15 characters", 3 gives "12 more characters", 14 gives "1
    // more character", and 15 or more gives "Long enough" in SUCCESS.
    constexpr std::size_t enough = 15;
    if (n == 0) return {"At least " + std::to_string(enough) + " characters", MUTED};
    if (n < enough - 1) return {std::to_string(enough - n) + " more characters", MUTED};
    if (n == enough - 1) return {"1 more character", MUTED};
    return {"Long enough", SUCCESS};
}

std::size_t character_count(std::string_view text) {
    // Counts each byte that is not a UTF-8 continuation byte (10xxxxxx), so a two-byte "é" counts
    // once.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string_view trimmed(std::string_view text) {
    // Only ASCII whitespace is trimmed, and all-white text gives an empty view.
    constexpr std::string_view white = " \t\n\v\f\r";
    const std::size_t begin = text.find_first_not_of(white);
    if (begin == std::string_view::npos) return {};
    return text.substr(begin, text.find_last_not_of(white) - begin + 1);
}

std::string code_digits(std::string_view typed) {
    std::string out;
    std::size_t characters = 0;
    for (char c : typed) {
        // The count covers lead bytes, and the seventh character stops the loop, so only the first
        // six characters, letters included, can give digits. Example: "12a4567" keeps "12456".
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++characters > code_length) break;
        if (c >= '0' && c <= '9') out += c;
    }
    return out;
}

double seconds_to_blink(float cursor_anim) {
    // Seconds until the blink next switches, plus 0.01 so the redraw lands just after. For
    // example, −0.1 gives 0.91, 0.5 gives 0.8 − 0.5 + 0.01 = 0.31, and 1.0 is past 0.8, giving 1.2
    // − 1.0 + 0.01 = 0.21.
    constexpr double shown = 0.8, period = 1.2, past = 0.01;
    if (cursor_anim <= 0) return shown - cursor_anim + past;
    const double into = std::fmod(static_cast<double>(cursor_anim), period);
    return (into <= shown ? shown : period) - into + past;
}

// Six boxes and five 8-point gaps fill the width, each box at most 52 wide. For example, 340 gives
// 50, and 400 gives 60, which is capped to 52.
float code_box_width(float width) { return std::min((width - 40) / 6, 52.0f); }

bool enter_pressed() {
    const ImGuiIO& io = ImGui::GetIO();
    // Enter on the main keys or the keypad, with key repeat not counted.
    const bool enter = ImGui::IsKeyPressed(io.KeyMap[ImGuiKey_Enter], false) ||
                       ImGui::IsKeyPressed(io.KeyMap[ImGuiKey_KeyPadEnter], false);
    // True only on the frame the last item stopped being active while Enter was pressed, so this
    // must run right after the field.
    return ImGui::IsItemDeactivated() && enter;
}

void email_step(App& app, const std::string* error, bool busy, std::vector<Action>& actions) {
    const std::string device(app.platform_values().device_word);
    step_header("ADMIT ONE", "One fare, every device",
                "Sign in or make an account with your email. Reading on this " + device +
                    " then pays your fare on your iPhone and in Chrome too.");
    focus_once(app, email_field);
    text_field("##email", app.email, false, "you@example.com");
    keep_field_in_sight(app);
    const bool entered = enter_pressed();
    error_box(error);
    space(14);
    const std::string_view address = trimmed(app.email);
    // Both the button and Enter need an '@' in the trimmed address and an idle worker; the trimmed
    // address is what gets sent.
    const bool enabled = address.find('@') != std::string_view::npos && !busy;
    const bool clicked = primary_button(busy ? "Checking…" : "Continue", enabled).clicked;
    if (clicked || (enabled && entered))
        actions.push_back({Action::Worker{Command{Command::SignIn{std::string(address)}}}});
}

void password_step(App& app, std::string_view email, const std::string* error, bool busy,
                   std::vector<Action>& actions) {
    step_header("NEW FARE CARD", "Make your account",
                "No account uses " + text::isolate(email) + " yet. Choose a password to make one.");
    focus_once(app, password_field);
    text_field("##password", app.password, !app.show_password, "Password");
    keep_field_in_sight(app);
    const bool entered = enter_pressed();
    space(6);
    const std::size_t n = character_count(app.password);
    {
        const ImVec2 row = ImGui::GetCursorScreenPos();
        const float right = row.x + std::max(0.0f, ImGui::GetContentRegionAvail().x);
        ImGui::BeginGroup();
        const Hint hint = password_hint(n);
        label(text::regular_text(hint.text, hint.colour, 12));
        const text::RichText toggle = text::bold_text(app.show_password ? "Hide" : "Show", ACCENT, 12);
        // The link is right-aligned by measuring the same text that show_hide_link draws.
        ImGui::SetCursorScreenPos(ImVec2(right - text::text_size(toggle).x, row.y));
        show_hide_link(app);
        ImGui::EndGroup();
    }
    error_box(error);
    space(14);
    // 15 is the same length password_hint counts toward.
    const bool enabled = n >= 15 && !busy;
    const bool clicked = primary_button(busy ? "Making your account…" : "Create account", enabled).clicked;
    if (clicked || (enabled && entered))
        actions.push_back({Action::Worker{Command{Command::SignUp{std::string(email), app.password}}}});
}

void code_step(App& app, std::string_view email, bool sign_up, const std::string* error, bool busy, bool code_resent,
               std::vector<Action>& actions) {
    step_header("CHECK YOUR EMAIL", "Enter your code",
                "We emailed a 6-digit code to " + text::isolate(email) + ". It can take a minute to arrive.");
    const float w = code_box_width(ImGui::GetContentRegionAvail().x);
    const ImVec2 area = ImGui::GetCursorScreenPos();
    const ImVec2 size(6 * w + 40, code_height);
    // A copy taken before the field, to tell whether this frame's typing changed the code.
    const std::string before = app.code;
    focus_once(app, code_field);
    const bool entered = hidden_code_field(app.code, size);
    const bool focused = ImGui::IsItemActive();
    keep_field_in_sight(app);
    const bool changed = app.code != before;

    ImDrawList* p = ImGui::GetWindowDrawList();
    // The box awaiting the next digit; once all six are typed, the last box stays highlighted.
    const std::size_t current = std::min<std::size_t>(5, app.code.size());
    // The boxes are painted after the hidden field, over it, on the window's draw list.
    for (std::size_t i = 0; i < code_length; ++i) {
        const ImVec2 min(area.x + static_cast<float>(i) * (w + code_gap), area.y);
        const ImVec2 max(min.x + w, min.y + code_height);
        p->AddRectFilled(min, max, im(field_fill), 12);
        if (focused && i == current) {
            p->AddRect(min, max, im(ACCENT), 12, ImDrawFlags_None, 2.0f);
        } else {
            p->AddRect(min, max, im(CARD_STROKE), 12, ImDrawFlags_None, 1.0f);
        }
        const ImVec2 centre((min.x + max.x) / 2, (min.y + max.y) / 2);
        if (i < app.code.size()) {
            const text::RichText digit = text::bold_text(app.code.substr(i, 1), INK, 24);
            const ImVec2 s = text::text_size(digit);
            text::paint_text(p, ImVec2(centre.x - s.x / 2, centre.y - s.y / 2), digit);
        } else if (focused && i == current) {
            // An empty focused box shows a 22-point caret line in place of the hidden field's
            // cursor.
            p->AddLine(ImVec2(centre.x, centre.y - 11), ImVec2(centre.x, centre.y + 11), im(ACCENT), 2.0f);
        }
    }

    // The resend note gives way to any error.
    if (code_resent && !error) {
        space(8);
        label(text::regular_text("We sent a new code.", SUCCESS, 12));
    }
    error_box(error);
    space(14);
    const bool enabled = app.code.size() == code_length && !busy;
    const char* button = busy ? "Checking…" : sign_up ? "Confirm email" : "Sign in";
    const bool clicked = primary_button(button, enabled).clicked;
    // Typing or pasting the sixth digit sends the code at once.
    if (clicked || (enabled && (changed || entered)))
        actions.push_back({Action::Worker{Command{Command::VerifyCode{app.code}}}});
}

void done_step(std::string_view label_text, std::vector<Action>& actions) {
    step_header("ALL ABOARD", "You’re signed in",
                text::isolate(label_text) +
                    " now has one fare on every device. Reading here tops it up on your iPhone and in Chrome too.");
    if (primary_button("Done", true).clicked) actions.push_back({Action::ShowScreen{Screen::Hidden}});
}

void sign_in_screen(App& app, std::vector<Action>& actions) {
    SpacingY no_gap(0);
    // One snapshot serves the whole frame, so every step sees the same state. error points into
    // this copy and stays valid until the function returns.
    const WorkerShared shared = app.worker.snapshot();
    const std::string* error = shared.error ? &*shared.error : nullptr;
    const AccountStatus& status = shared.status;

    sign_in_header(step_label(status));
    space(18);
    // Once signed in, the typed code and password are cleared from the App.
    if (std::holds_alternative<AccountStatus::SignedIn>(status.state)) {
        app.code.clear();
        app.password.clear();
    }
    std::visit(
        [&](const auto& s) {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, AccountStatus::SignedOut>) {
                // Only the e-mail step has a stub, which holds the route tiles.
                step_card([&] { email_step(app, error, shared.busy, actions); },
                          [&] { route_tiles(app.platform_values().device_word); });
            } else if constexpr (std::is_same_v<S, AccountStatus::NoAccount>) {
                step_card([&] { password_step(app, s.email, error, shared.busy, actions); });
            } else if constexpr (std::is_same_v<S, AccountStatus::CodeSent>) {
                step_card([&] { code_step(app, s.email, s.sign_up, error, shared.busy, shared.code_resent, actions); });
            } else {
                // Any remaining state shows the done step with that state's label.
                step_card([&] { done_step(s.label, actions); });
            }
        },
        status.state);

    const std::vector<Link> links = sign_in_links(status);
    if (!links.empty()) {
        space(12);
        links_row(links, shared.busy, app, actions);
    }
}

}  // namespace tollwick::views
