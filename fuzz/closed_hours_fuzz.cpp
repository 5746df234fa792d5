// The closed-hours text synced from the account.
#include "core/records.h"
#include "core/rules.h"
#include "core/schedule.h"
#include "fuzz.h"

using namespace tollwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto windows = windows_from_text(fuzz::text(data, size));
    if (!windows) {
        (void)windows.error().text();
        return 0;
    }
    // Every minute of the week's edges, as the fare evaluates them.
    for (std::uint8_t weekday = 0; weekday < 7; ++weekday) {
        // Minutes 0 and 1, 719 in mid-day, and 1438 and 1439, the last two minutes of a
        // 1440-minute day.
        for (std::uint16_t minute : {0, 1, 719, 1438, 1439}) {
            const Today today{1'700'000'000, minute, weekday};
            auto until = schedule::closed_until(*windows, today);
            fuzz::check(!until || *until > minute, "closed hours end after the current minute");
            // With default rules and every other input empty, only the windows shape the result,
            // so its closed_until must equal schedule::closed_until's.
            auto status = rules::evaluate(Rules{}, std::vector<Session>{}, {}, {}, *windows, today, today.day_start);
            fuzz::check(status.closed_until == until, "the fare holds the same closed hours");
        }
    }
    return 0;
}
