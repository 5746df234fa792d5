// Where things live on a Linux desktop: the home folder, the data folder, the
// autostart entry and the folders of desktop entries, from the XDG base directories.
#pragma once

#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace tollwick::platform {

// The environment the paths are computed from.
struct Environment {
    std::optional<std::string> home;  // HOME, else the password database
    std::optional<std::string> xdg_data_home;
    std::optional<std::string> xdg_config_home;
    std::optional<std::string> xdg_data_dirs;
    std::string temp_dir;

    static Environment current();
};

// $XDG_DATA_HOME/Tollwick, else ~/.local/share/Tollwick, else the temporary folder's Tollwick.
std::string data_dir(const Environment& env);
// Makes the data folder and every missing parent with mode 0700: it holds the person's
// reading history. A data folder of this user's that already exists loses any group and
// other access; folders above it that already existed keep their modes.
std::error_code make_data_dir(const std::string& dir);
// $XDG_CONFIG_HOME/autostart/tollwick.desktop, else under ~/.config; none without a home.
std::optional<std::string> autostart_path(const Environment& env);
// The folders holding desktop entries, the person's own first.
std::vector<std::string> application_dirs(const Environment& env);

}  // namespace tollwick::platform
