// The stored and synced rules text.
#include "core/records.h"
#include "core/rules.h"
#include "fuzz.h"

using namespace tollwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto rules = rules_from_text(fuzz::text(data, size));
    if (!rules) {
        (void)rules.error().text();
        return 0;
    }
    // Writing the parsed rules and parsing that text again must give equal rules.
    auto again = rules_from_text(rules_to_text(*rules));
    fuzz::check(again && *again == *rules, "written rules read back the same");

    // Any rate or goal the text can hold must evaluate without overflow.
    const Today today{1'700'000'000, 600, 2};
    // Both sessions carry the largest 32-bit unsigned value, one today and one a day earlier, so
    // sums over them pass 32 bits.
    const std::vector<Session> sessions{
        {"a", "app:a", "d", today.day_start + 60, 4'294'967'295u, Verdict::Learning},
        {"b", "app:a", "d", today.day_start - 86'400, 4'294'967'295u, Verdict::Learning},
    };
    // The spends are out of time order, and one of them is also the largest 32-bit unsigned value,
    // added to a spend of 1.
    const std::vector<Spend> spends{{today.day_start + 120, 4'294'967'295u}, {today.day_start + 30, 1}};
    (void)rules::evaluate(*rules, sessions, spends, {today.day_start}, {}, today, today.day_start + 3600);
    return 0;
}
