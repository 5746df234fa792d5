#include "desktop/app/app_lists.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "core/json.h"
#include "desktop/services/files.h"

namespace tollwick {

namespace {

// Outside parties' identifiers, compared exactly.
constexpr std::array<std::string_view, 25> browsers = {
    // macOS bundle ids
    "com.apple.Safari",
    "com.apple.SafariTechnologyPreview",
    "com.google.Chrome",
    "com.google.Chrome.beta",
    "com.google.Chrome.dev",
    "com.google.Chrome.canary",
    "org.mozilla.firefox",
    "com.microsoft.edgemac",
    "com.brave.Browser",
    "company.thebrowser.Browser",
    "com.operasoftware.Opera",
    "com.vivaldi.Vivaldi",
    // Linux: lower-cased WM_CLASS names, which are the executables' names
    "google-chrome",
    "google-chrome-beta",
    "google-chrome-unstable",
    "google-chrome-for-testing",
    "chromium",
    "chromium-browser",
    "firefox",
    "firefox-esr",
    "librewolf",
    "brave-browser",
    "microsoft-edge",
    "opera",
    "vivaldi-stable",
};

Result<std::vector<AppRef>, json::JsonError> read_list(const json::Node& root, std::string_view key) {
    auto list = root.field(key);
    if (!list) return err(std::move(list).error());
    auto items = list->elements();
    if (!items) return err(std::move(items).error());
    std::vector<AppRef> apps;
    apps.reserve(items->size());
    for (const json::Node& item : *items) {
        auto id = item.field("bundle_id");
        if (!id) return err(std::move(id).error());
        auto id_text = id->string();
        if (!id_text) return err(std::move(id_text).error());
        auto name = item.field("name");
        if (!name) return err(std::move(name).error());
        auto name_text = name->string();
        if (!name_text) return err(std::move(name_text).error());
        apps.push_back(AppRef{std::move(*id_text), std::move(*name_text)});
    }
    return apps;
}

Result<Config, json::JsonError> parse_config(std::string_view text) {
    auto doc = json::parse(text);
    if (!doc) return err(std::move(doc).error());
    const json::Node root = json::Node::root(*doc);
    auto counts = read_list(root, "counts");
    if (!counts) return err(std::move(counts).error());
    auto waits = read_list(root, "waits");
    if (!waits) return err(std::move(waits).error());
    return Config{std::move(*counts), std::move(*waits)};
}

nlohmann::ordered_json list_json(const std::vector<AppRef>& apps) {
    auto out = nlohmann::ordered_json::array();
    for (const AppRef& app : apps) {
        nlohmann::ordered_json entry;
        entry["bundle_id"] = app.bundle_id;
        entry["name"] = app.name;
        out.push_back(std::move(entry));
    }
    return out;
}

// Two-space indent, "counts" before "waits", "bundle_id" before "name", no final newline.
std::string apps_json(const Config& config) {
    nlohmann::ordered_json root;
    root["counts"] = list_json(config.counts);
    root["waits"] = list_json(config.waits);
    // Names come from desktop entries, which may not be UTF-8: write replacement
    // characters instead of failing.
    return root.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string system_error(int code) { return std::strerror(code); }

// A copy of the bytes beside `path` under the first name that is free or already holds
// these same bytes; an earlier copy of other bytes is never replaced.
Result<std::string, std::string> keep_copy(const std::string& path, std::string_view bytes) {
    constexpr int names = 100;
    for (int n = 1; n <= names; ++n) {
        const std::string name = path + ".unreadable" + (n == 1 ? "" : "-" + std::to_string(n));
        struct stat st {};
        if (::lstat(name.c_str(), &st) != 0) {
            if (errno != ENOENT) return err("cannot look at " + name + ": " + system_error(errno));
            if (auto written = files::write_atomic(name, bytes, 0644); !written) return err(written.error());
            return name;
        }
        if (S_ISREG(st.st_mode) && files::read(name) == std::optional<std::string>(bytes)) return name;
    }
    return err("no free name for a copy beside " + path);
}

// The bytes of the file at `path`; none when nothing is there or a folder is, which
// hold nothing a save could lose (a save cannot replace a folder: it fails and says so).
Result<std::optional<std::string>, std::string> file_in_place(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::optional<std::string>();
        return err("cannot look at " + path + ": " + system_error(errno));
    }
    if (S_ISDIR(st.st_mode)) return std::optional<std::string>();
    auto bytes = files::read(path);
    if (!bytes) return err("cannot read " + path);
    return bytes;
}

}  // namespace

// The ids are the lower-cased window classes these apps' windows carry on Linux.
Config Config::defaults() {
    return Config{
        {{"com.github.johnfactotum.foliate", "Foliate"}, {"okular", "Okular"}},
        {{"discord", "Discord"}, {"steam", "Steam"}},
    };
}

LoadedConfig Config::load(const std::string& path) {
    auto found = file_in_place(path);
    if (found && !*found) return {defaults(), {}, {}};
    if (found)
        if (auto parsed = parse_config(**found)) return {std::move(*parsed), {}, {}};
    // Kept now, before any save can replace it.
    auto kept = found ? keep_copy(path, **found) : Result<std::string, std::string>(err(found.error()));
    if (!kept) {
        return {defaults(),
                "Your app lists could not be read, and no copy of the file could be kept: " + kept.error() + ".", {}};
    }
    return {defaults(), "Your app lists could not be read; the file is kept as " + *kept + ".", *kept};
}

Result<void, std::string> Config::save(const std::string& path) const {
    // A file that holds no lists is replaced only once its bytes are kept; it may have
    // gone bad since the start, or its copy could not be made then.
    auto found = file_in_place(path);
    if (found && *found && !parse_config(**found)) {
        if (auto kept = keep_copy(path, **found); !kept) found = err(std::move(kept).error());
    }
    if (!found)
        return err("Your app lists were not saved, so as not to replace the file that could not be read: " +
                   found.error() + ".");
    return files::write_atomic(path, apps_json(*this), 0644);
}

AppKind Config::kind(std::string_view bundle_id) const {
    if (is_browser(bundle_id)) return AppKind::Neither;
    auto listed = [&](const std::vector<AppRef>& list) {
        return std::any_of(list.begin(), list.end(), [&](const AppRef& a) { return a.bundle_id == bundle_id; });
    };
    if (listed(counts)) return AppKind::Counts;
    if (listed(waits)) return AppKind::Waits;
    return AppKind::Neither;
}

const AppRef* Config::find(std::string_view bundle_id) const {
    for (const auto* list : {&counts, &waits})
        for (const AppRef& app : *list)
            if (app.bundle_id == bundle_id) return &app;
    return nullptr;
}

bool is_browser(std::string_view id) {
    return std::find(browsers.begin(), browsers.end(), id) != browsers.end();
}

}  // namespace tollwick
