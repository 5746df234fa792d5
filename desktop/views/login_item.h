// Opening Tollwick at login. It counts reading only while it runs, so the settings
// screen offers to start it with the session. The login item is one file the system
// reads at login: on Linux an XDG autostart entry, on a Mac a LaunchAgent property
// list. There is no other record of the setting: the switch is on exactly when the
// file is there (for an autostart entry, one the session will run), and switching
// writes or removes it at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tollwick {
class App;
namespace platform {
class Platform;
}
}  // namespace tollwick

namespace tollwick::views {

struct LoginItem {
    enum class Kind : std::uint8_t {
        LaunchAgent,  // loaded whenever its file is there
        Autostart,    // run only when the session can: not turned off, its program there
    };
    std::optional<std::string> path;  // none when no home folder is known
    std::optional<std::string> text;  // the file's content; none when it cannot be made
    Kind kind = Kind::LaunchAgent;
    // An autostart entry's session desktops, which its OnlyShowIn and NotShowIn name.
    std::vector<std::string> desktops = {};
};

// The LaunchAgent that opens the app by its bundle id in the graphical session: a fixed
// text of 476 bytes.
std::string launch_agent_plist();
// Library/LaunchAgents/com.marrowdene.tollwick.mac.plist under the home folder.
LoginItem launch_agent_item(std::optional<std::string_view> home);

// The autostart entry that runs `program` (an absolute path). Its TryExec has the
// session skip it once the program is gone, rather than fail to start it.
std::string autostart_entry(std::string_view program);
// The autostart entry where the platform puts it, starting this program by its path.
LoginItem autostart_item(platform::Platform& platform);

// A LaunchAgent: true when the file's metadata can be read (following links). An
// autostart entry: true when the file reads as an entry the session starts at login.
// Any error reads as off.
bool login_item_enabled(const LoginItem& item);
// Writes the file (making its folder) or removes it; a file already gone is no error.
// The error is the system's text.
Result<void, std::string> set_login_item(const LoginItem& item, bool on);

// The settings screen's "On this {}" section: the switch and its note. The entry is read
// when Settings opens and after each change (`App.login_item_on`), not at every frame.
// A failed change replaces `App.error`.
void login_item_section(App& app);

}  // namespace tollwick::views
