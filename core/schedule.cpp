/*
 * Parses the stored closed-hours list into Window records, and decides which windows cover the
 * current local minute and how long they hold. windows_from_text only checks each field against
 * its storage width, so a window that makes no sense as a time range still parses. closed_until
 * applies the day and minute rules when it evaluates, and skips any window it cannot evaluate.
 */
#include "core/schedule.h"

#include <algorithm>

namespace tollwick {

Result<std::vector<Window>, json::JsonError> windows_from_text(std::string_view text) {
    auto doc = json::parse(text);
    if (!doc) return err(std::move(doc).error());
    auto items = json::Node::root(*doc).elements();
    if (!items) return err(std::move(items).error());

    std::vector<Window> out;
    out.reserve(items->size());
    for (const json::Node& item : *items) {
        auto d = item.whole_at("days", 255, "u8");
        if (!d) return err(std::move(d).error());
        auto s = item.whole_at("start", 65535, "u16");
        if (!s) return err(std::move(s).error());
        auto e = item.whole_at("end", 65535, "u16");
        if (!e) return err(std::move(e).error());
        // The bounds given to whole_at match the widths of the casts, so the narrowing keeps every
        // value that got this far.
        out.push_back(Window{static_cast<std::uint8_t>(*d), static_cast<std::uint16_t>(*s),
                             static_cast<std::uint16_t>(*e)});
    }
    return out;
}

namespace schedule {

std::optional<std::uint16_t> closed_until(const std::vector<Window>& windows, const Today& today) {
    const unsigned m = today.minute;
    // Weekday 0 is Monday; (weekday + 6) % 7 is the day before, so Monday (0) gives Sunday (6).
    const unsigned today_bit = 1u << (today.weekday % 7);
    const unsigned yesterday_bit = 1u << ((today.weekday + 6) % 7);

    std::optional<std::uint16_t> until;
    auto cover = [&](unsigned end) {
        auto e = static_cast<std::uint16_t>(end);
        // When several windows cover now, the latest end wins.
        until = until ? std::max(*until, e) : e;
    };
    for (const Window& w : windows) {
        // Windows with a start past the day's last minute, an end past midnight, or start equal to
        // end are skipped.
        if (w.start > 1439 || w.end > 1440 || w.start == w.end) continue;
        if (w.start < w.end) {
            if ((w.days & today_bit) && w.start <= m && m < w.end) cover(w.end);
        } else if ((w.days & today_bit) && m >= w.start) {
            cover(w.end + 1440u);
        } else if ((w.days & yesterday_bit) && m < w.end) {
            cover(w.end);
        }
    }
    return until;
}

}  // namespace schedule
}  // namespace tollwick
