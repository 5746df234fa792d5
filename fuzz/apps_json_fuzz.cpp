// The app lists file apps.json.
#include "desktop/app/app_lists.h"
#include "fuzz.h"

using namespace tollwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = fuzz::scratch("apps.json");
    fuzz::put(path, fuzz::text(data, size));
    const Config config = Config::load(path);
    for (const auto* list : {&config.counts, &config.waits}) {
        for (const AppRef& app : *list) (void)config.kind(app.bundle_id);
    }
    // What loads must save and load back unchanged.
    fuzz::check(bool(config.save(path)), "the lists save");
    fuzz::check(Config::load(path) == config, "saved lists load back the same");
    return 0;
}
