// The account session file.
#include "desktop/services/account.h"
#include "fuzz.h"

using namespace tollwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto saved = account::read_saved(fuzz::text(data, size));
    if (!saved) return 0;
    // The parsed session is written and read again; client, session, account and user must each
    // come back equal.
    auto again = account::read_saved(account::write_saved(*saved));
    fuzz::check(again.has_value(), "a written session file reads");
    fuzz::check(again->client == saved->client && again->session == saved->session &&
                    again->account == saved->account && again->user == saved->user,
                "a session file reads back the same");
    return 0;
}
