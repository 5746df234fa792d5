// Opening Tollwick at login. It counts reading only while it runs, so the settings
// screen offers to start it with the session. The login item is one file the system
// reads at login: on Linux an XDG autostart entry, on a Mac a LaunchAgent property
// list. There is no other record of the setting: the switch is on exactly when the
// file is there, and switching writes or removes it at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tollwick {
class App;
namespace platform {
class Platform;
}
}  // namespace tollwick

namespace tollwick::views {

struct LoginItem {
    std::optional<std::string> path;  // none when no home folder is known
    std::optional<std::string> text;  // the file's content; none when it cannot be made
};

// The LaunchAgent that opens the app by its bundle id in the graphical session: a fixed
// text of 476 bytes.
std::string launch_agent_plist();
// Library/LaunchAgents/com.marrowdene.tollwick.mac.plist under the home folder.
LoginItem launch_agent_item(std::optional<std::string_view> home);

// The autostart entry that runs `exec` (an Exec value, quoted as desktop entries want).
std::string autostart_entry(std::string_view exec);
// The autostart entry where the platform puts it, starting this program by its path.
LoginItem autostart_item(platform::Platform& platform);

// True when the file's metadata can be read (following links); any error reads as off.
bool login_item_enabled(const LoginItem& item);
// Writes the file (making its folder) or removes it; a file already gone is no error.
// The error is the system's text.
Result<void, std::string> set_login_item(const LoginItem& item, bool on);

// The settings screen's "On this {}" section: the switch and its note. A failed change
// replaces `App.error`.
void login_item_section(App& app);

}  // namespace tollwick::views
