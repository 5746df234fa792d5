// Small pieces more than one screen uses: sentences of app names, capitalising, the
// ticket card's figures, the note paragraph, the round badge, the sync age, the menu
// row and the menu's status line. None keeps state.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/rules.h"
#include "desktop/app/app_lists.h"
#include "desktop/views/theme.h"
#include "desktop/views/widgets.h"

namespace tollwick {
class App;
}

namespace tollwick::views {

using theme::TicketHeader;

// The ticket card's figures: whole fun minutes in the bank, or whole minutes read of
// the daily goal with its punch (one hole a minute, scaled onto 30 holes above that).
TicketHeader ticket_header(const Rules& rules, const FareStatus& status);
TicketHeader ticket_header(const App& app);

// "nothing yet"; one name; or "A, B and C" with the conjunction before the last name;
// each name isolated (text::isolate), to go into a sentence.
std::string name_list(std::span<const AppRef> apps, std::string_view conjunction);

// The first character in upper case, the rest unchanged.
std::string capitalize(std::string_view text);

// "syncing…" before the first finished sync, then its age at `now` (Unix seconds).
std::string sync_age(std::optional<std::int64_t> last_sync, std::int64_t now);
// The same at the current time.
std::string sync_age(std::optional<std::int64_t> last_sync);

void note_text(std::string_view text);
// What went wrong, in red at the size of a note.
void error_text(std::string_view text);
void round_badge(theme::Colour fill, theme::Colour mark);
// A full-width menu row; whether it was clicked.
bool menu_item(std::string_view text);
// An 18-point dot or icon, then the label in bold and the detail in regular at 12
// points, wrapping to the remaining width.
void status_row(std::optional<theme::Colour> dot, std::optional<theme::Icon> icon, std::string_view label,
                theme::Colour label_colour, std::string_view detail);

}  // namespace tollwick::views
