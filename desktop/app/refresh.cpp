// Re-reading what the screens and the meter show, and the menu-bar ticket.
#include "desktop/app/app.h"

namespace tollwick {

// Whole minutes, rounded down: the bank's balance when the mode has a bank, else what was read
// today; 150 seconds shows as "2".
std::string ticket_text_for(const FareStatus& status, const Rules& rules) {
    return std::to_string((rules.mode.bank() ? status.bank : status.read_today) / 60);
}

// Rules and the plan are read first, so the status, the passes left and the ticket below all go by
// the ones in force this tick.
void App::refresh(std::int64_t now, std::int64_t day_start) {
    if (auto r = ledger->rules()) rules = *r;
    if (auto plan = worker.snapshot().plan) season_pass = *plan;

    Today today = today_of(host_.clock->local_now());
    // The tick's day start replaces the one today_of worked out from a fresh reading of the clock,
    // so status and the week look at the same day the meter recorded into.
    today.day_start = day_start;
    if (auto s = ledger->status(today, now)) {
        // Only a day with reading that no pass covers and no lock stops is reported as paid.
        if (s->read_today > 0 && !s->pass_until && !s->locked)
            send_daily(analytics::Event::FarePaid{rules.mode, s->read_today / 60}, day_start);
        status = *s;
    } else {
        error = s.error().message();
    }
    passes_left = ledger->passes_left(season_pass, now).value_or(0);
    // Re-arms the one strict-fare event, so the next blocked close after the lock ends sends it
    // again.
    if (!(season_pass && status.locked)) strict_blocked_sent = false;

    // Only the lock and week screens show more than the status, so only they pay for the extra
    // ledger reads.
    if (screen == Screen::Lock) {
        auto w = ledger->week({day_start}, now);
        devices_today = w ? w->devices : 0;
    } else if (screen == Screen::Week) {
        auto w = ledger->week(week_days(host_.clock->local_now()), now);
        week = w ? std::optional<Week>(std::move(*w)) : std::nullopt;
        auto s = ledger->season(season_days(host_.clock->local_now()), now);
        season = s ? std::optional<Season>(std::move(*s)) : std::nullopt;
    }
    update_ticket();
}

void App::update_ticket() {
    if (!tray) return;
    const std::string text = ticket_text_for(status, rules);
    const bool paid = !status.locked;
    // An unchanged number and lock redraw nothing.
    if (ticket_text && *ticket_text == text && ticket_paid == paid) return;
    // The picture does not show the lock; a change of the lock alone sets it again.
    TicketImage image = render_ticket(ticket_font, text);
    std::optional<platform::Rect> number;
    if (const std::optional<PixelBox>& t = image.text)
        number = platform::Rect{double(t->x), double(t->y), t->width, t->height};
    tray->icon->set_image(platform::Image{image.width, image.height, std::move(image.rgba), number});
    ticket_text = text;
    ticket_paid = paid;
}

}  // namespace tollwick
