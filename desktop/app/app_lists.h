// The person's two app lists: reading apps ("counts") and apps that wait until the
// day's fare is paid ("waits"), kept in `apps.json` in the data folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tollwick {

// One listed app. The id is compared byte for byte: a macOS bundle id, or on Linux the
// lower-cased WM_CLASS name.
struct AppRef {
    std::string bundle_id;
    std::string name;

    bool operator==(const AppRef&) const = default;
};

enum class AppKind : std::uint8_t { Counts = 0, Waits = 1, Neither = 2 };

struct LoadedConfig;

struct Config {
    std::vector<AppRef> counts;
    std::vector<AppRef> waits;

    bool operator==(const Config&) const = default;

    // The lists used when there is no usable file.
    static Config defaults();

    // Never fails: a missing, unreadable or invalid file gives the defaults, and the file
    // is left as it is. A file that is there but holds no lists (cut short, say) is the
    // person's to mend, so its bytes are first kept beside it (see LoadedConfig).
    static LoadedConfig load(const std::string& path);

    // Writes the lists in their pretty-printed form, replacing the file whole so a crash
    // mid-write cannot leave a truncated file that would load as the defaults. A file
    // there that holds no lists is replaced only once its bytes are kept beside it.
    Result<void, std::string> save(const std::string& path) const;

    // Browsers are never Counts or Waits; an id on both lists is Counts.
    AppKind kind(std::string_view bundle_id) const;
    // The listed app with this id, the reading list's first; none when on neither list.
    const AppRef* find(std::string_view bundle_id) const;
};

struct LoadedConfig {
    Config config;
    // When the file was there and held no lists: the text the App shows about it.
    std::optional<std::string> error;
    // Where its bytes are kept: "apps.json.unreadable", or "apps.json.unreadable-2" and
    // on when an earlier copy of other bytes holds that name.
    std::optional<std::string> kept;
};

// Browsers are metered by page, never as apps, and are never put on a list.
bool is_browser(std::string_view id);

}  // namespace tollwick
