// Starting an installed app and choosing one in the file chooser, through desktop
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

// zenity's file chooser on the installed desktop entries.
std::vector<std::string> chooser_argv(const std::string& message, const std::string& prompt);
// The app of the chooser's answer: an accepted .desktop file that is a usable app.
std::optional<AppInfo> chosen_app(const os::Finished& answer);
std::optional<AppInfo> choose_app(const std::string& message, const std::string& prompt);

}  // namespace tollwick::platform
