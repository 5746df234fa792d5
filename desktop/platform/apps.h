// Starting an installed app and choosing one in the app chooser, through desktop
// entries; shared by the real platform and its tests.
#pragma once

#include <functional>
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
// The UTF-8 form of a locale's name (de_DE.UTF-8@euro for de_DE.ISO-8859-15@euro);
// C.UTF-8 for C, POSIX or none.
std::string utf8_locale(std::string_view locale);
// Whether the system has the locale of that name in UTF-8; "" asks about the one the
// environment names.
bool system_has_utf8_locale(const std::string& name);
// The locale zenity is given, which reads its arguments and writes its answer in the
// locale's encoding while ours are UTF-8: none when the environment's locale is a UTF-8
// one the system has; else the UTF-8 form of the person's (LC_ALL, else LC_MESSAGES, else
// LANG), so zenity keeps their language, where the system has it; else C.UTF-8.
std::optional<std::string> chooser_locale(
    const std::function<bool(const std::string&)>& has_utf8_locale = system_has_utf8_locale);
// Runs zenity in that locale; its failure to start or to open is an error, never a cancel.
Chosen choose_app(DesktopIndex& index, const std::vector<std::string>& desktops, const std::string& message,
                  const std::string& prompt);

}  // namespace tollwick::platform
