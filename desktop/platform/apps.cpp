#include "desktop/platform/apps.h"

#include <filesystem>

namespace tollwick::platform {

std::optional<std::vector<std::string>> launch_argv(DesktopIndex& index, std::string_view app_id) {
    if (const DesktopEntry* entry = index.find(app_id)) {
        if (auto argv = exec_argv(entry->exec)) return argv;
    }
    // The id comes from the person's lists file: only ever a name looked up on PATH.
    if (app_id.empty() || app_id.find('/') != std::string_view::npos) return std::nullopt;
    return std::vector<std::string>{std::string(app_id)};
}

void open_app(DesktopIndex& index, std::string_view app_id) {
    if (auto argv = launch_argv(index, app_id)) (void)os::spawn_detached(*argv);
}

std::vector<std::string> chooser_argv(const std::string& message, const std::string& prompt) {
    return {"zenity", "--file-selection", "--title=" + message, "--ok-label=" + prompt,
            "--filename=/usr/share/applications/", "--file-filter=*.desktop"};
}

std::optional<AppInfo> chosen_app(const os::Finished& answer) {
    if (answer.exit_status != 0) return std::nullopt;  // cancelled or failed
    std::string_view path = answer.out;
    if (auto eol = path.find('\n'); eol != std::string_view::npos) path = path.substr(0, eol);
    if (!path.ends_with(".desktop")) return std::nullopt;
    auto entry = read_desktop_entry(std::filesystem::path(path));
    if (!entry || !is_app(*entry)) return std::nullopt;
    return AppInfo{app_id_of(*entry), entry->name};
}

std::optional<AppInfo> choose_app(const std::string& message, const std::string& prompt) {
    auto answer = os::run(chooser_argv(message, prompt));
    if (!answer) return std::nullopt;
    return chosen_app(*answer);
}

}  // namespace tollwick::platform
