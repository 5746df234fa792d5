// The analytics state file analytics.json.
#include "desktop/services/analytics.h"
#include "fuzz.h"

using namespace tollwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = fuzz::scratch("analytics.json");
    fuzz::put(path, fuzz::text(data, size));
    // load always yields a state, whatever the bytes hold; saving it and loading again must give
    // that same state back.
    const analytics::Saved state = analytics::load(path);
    analytics::save(path, state);
    fuzz::check(analytics::load(path) == state, "a saved state loads back the same");
    return 0;
}
