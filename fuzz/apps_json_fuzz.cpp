// The app lists file apps.json.
#include <unistd.h>

#include "desktop/app/app_lists.h"
#include "desktop/services/files.h"
#include "fuzz.h"

using namespace tollwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = fuzz::scratch("apps.json");
    const std::string_view bytes = fuzz::text(data, size);
    fuzz::put(path, bytes);
    const LoadedConfig loaded = Config::load(path);
    const Config& config = loaded.config;
    for (const auto* list : {&config.counts, &config.waits}) {
        for (const AppRef& app : *list) (void)config.kind(app.bundle_id);
    }
    // Bytes that give no lists are kept whole beside the file, and the person told so.
    fuzz::check(bool(loaded.error) == bool(loaded.kept), "a copy is kept exactly when the file holds no lists");
    if (loaded.kept) fuzz::check(files::read(*loaded.kept) == std::optional<std::string>(bytes), "the copy is whole");
    // What loads must save and load back unchanged.
    fuzz::check(bool(config.save(path)), "the lists save");
    fuzz::check(Config::load(path).config == config, "saved lists load back the same");
    if (loaded.kept) ::unlink(loaded.kept->c_str());
    return 0;
}
