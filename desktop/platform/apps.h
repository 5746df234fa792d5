// Starting an installed app and choosing one in the app chooser, through desktop
// entries; shared by the real platform and its tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/platform/desktop_entry.h"
#include "desktop/platform/os.h"
#include "desktop/platform/platform.h"

namespace tollwick::platform {

// The command that starts an app: its desktop entry's Exec without field codes, else
// the app id as a program on PATH (a bare name only, never a path).
std::optional<std::vector<std::string>> launch_argv(DesktopIndex& index, std::string_view app_id);
void open_app(DesktopIndex& index, std::string_view app_id);

// The apps a person can pick: the usable entries that menus show on these desktops
// (XDG_CURRENT_DESKTOP's, most specific first) whose TryExec program is there, one row
// per id and name, sorted by name, never this program.
std::vector<AppInfo> installed_apps(DesktopIndex& index, const std::vector<std::string>& desktops);
// zenity's searchable list of names and ids; it prints the picked row's id.
std::vector<std::string> chooser_argv(const std::string& message, const std::string& prompt);
// The list's cells on zenity's standard input, one a line: never read as options.
std::string chooser_input(const std::vector<AppInfo>& apps);
// What the chooser's end means: its exit status and answer, or none when it could not
// be started.
Chosen chosen_app(const std::optional<os::Finished>& answer, const std::vector<AppInfo>& apps);
Chosen choose_app(DesktopIndex& index, const std::vector<std::string>& desktops, const std::string& message,
                  const std::string& prompt);

}  // namespace tollwick::platform
