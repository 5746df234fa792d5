// The sign-in steps: an e-mail address, a password for a new account, the e-mailed
// six-digit code, and the signed-in card. The step follows the worker's account status;
// the screen edits the App's sign-in fields and pushes the worker's commands.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/app/app.h"
#include "desktop/views/screens.h"
#include "desktop/views/theme.h"
#include "desktop/views/widgets.h"

namespace tollwick::views {

// "Step 2 of 3" and the like, by the account status; empty for the first and last steps.
std::string_view step_label(const AccountStatus& status);

struct Link {
    std::string text;
    Action action;
};
// The links under the step card, in order.
std::vector<Link> sign_in_links(const AccountStatus& status);

struct Hint {
    std::string text;
    theme::Colour colour;

    bool operator==(const Hint&) const = default;
};
// How far a new password of `n` characters is from long enough.
Hint password_hint(std::size_t n);

// Characters, not bytes, of a UTF-8 text.
std::size_t character_count(std::string_view text);
// The text without the white space at both ends.
std::string_view trimmed(std::string_view text);
// The code field's rule: at most six characters, then only the ASCII digits of those.
std::string code_digits(std::string_view typed);
// Width of one code box in a row `width` points wide: six boxes 8 points apart, at most 52.
float code_box_width(float width);

// Seconds until a focused field's caret shows or hides next, from ImGui's blink clock:
// shown while the clock is at most 0 (just typed), then 0.8 s shown and 0.4 s hidden.
// A little past the change, so the frame then drawn has made it.
double seconds_to_blink(float cursor_anim);

// True when the field of the last item lost keyboard focus this frame with Enter down.
bool enter_pressed();

void email_step(App& app, const std::string* error, bool busy, std::vector<Action>& actions);
void password_step(App& app, std::string_view email, const std::string* error, bool busy,
                   std::vector<Action>& actions);
void code_step(App& app, std::string_view email, bool sign_up, const std::string* error, bool busy, bool code_resent,
               std::vector<Action>& actions);
void done_step(std::string_view label, std::vector<Action>& actions);

}  // namespace tollwick::views
