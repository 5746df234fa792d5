// Desktop entries (*.desktop files): how an installed app is named and started, and
// how an app id (the lower-cased WM_CLASS class) finds its entry.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tollwick::platform {

struct DesktopEntry {
    std::string id;  // the file name without ".desktop"
    std::string type;
    std::string name;
    std::string exec;
    std::string wm_class;  // StartupWMClass
    std::string try_exec;  // TryExec: a program that is there when the app is installed
    bool hidden = false;
    bool no_display = false;  // NoDisplay: installed, but not shown in menus
    // X-GNOME-Autostart-enabled: GNOME's session settings turn an autostart entry off
    // with false rather than Hidden.
    bool autostart_enabled = true;
    // The desktops it is shown in only, or not shown in. An OnlyShowIn key that is
    // there, even empty, hides it from every desktop it does not name.
    std::optional<std::vector<std::string>> only_show_in;
    std::vector<std::string> not_show_in;
};

// A locale's name, language[_territory][.codeset][@modifier], split as the C library
// and GLib split it, without its codeset; the territory and modifier keep their
// separators.
struct LocaleName {
    std::string_view language;
    std::string_view territory;
    std::string_view modifier;
};
LocaleName split_locale(std::string_view locale);

// The locales whose Name[...] names an app, best first, as GLib lists them for the
// desktop's menus: for each locale of a colon-separated list, lang_COUNTRY@MODIFIER,
// lang@MODIFIER, lang_COUNTRY and lang, only the forms it has, then C. GLib's list also
// holds each form with the locale's encoding, which a key's locale never counts.
std::vector<std::string> name_locales(std::string_view languages);
// The same for the person's languages: LANGUAGE's list when it is set and not empty,
// else the locale for messages (LC_ALL, else LC_MESSAGES, else LANG, the first that is set
// and not empty); a C locale takes LANGUAGE as any other.
std::vector<std::string> name_locales();

// The [Desktop Entry] group of a key file; none when there is no such group. The name
// is the Name[...] of the best of `locales` the entry has, else its Name.
std::optional<DesktopEntry> parse_desktop_entry(std::string_view text, std::string id,
                                                const std::vector<std::string>& locales = {});
// Reads and parses a file; the id is its file name without ".desktop".
std::optional<DesktopEntry> read_desktop_entry(const std::filesystem::path& path,
                                               const std::vector<std::string>& locales = {});

// The program and arguments of an Exec value, with its field codes (%f, %U, ...)
// removed; none when it is empty or its quoting is broken.
std::optional<std::vector<std::string>> exec_argv(std::string_view exec);
// The Exec value, as written in the file, that starts `program` with no arguments.
std::string exec_value(std::string_view program);
// A plain string value (TryExec's, say) as written in the file: the key file's own
// escapes only, with no quoting and no field codes, which are Exec's alone.
std::string string_value(std::string_view text);

// ASCII lower case, as app ids are made and compared. Other letters stay as they are,
// as the ids that lists and ledgers already hold have them.
std::string lower_ascii(std::string_view text);
// The app id an entry stands for: its StartupWMClass, else its id, lower-cased.
std::string app_id_of(const DesktopEntry& entry);
// A usable app: an Application entry with a name, not hidden.
bool is_app(const DesktopEntry& entry);
// The desktops of an XDG_CURRENT_DESKTOP value, most specific first.
std::vector<std::string> desktop_names(std::string_view xdg_current_desktop);
// Whether menus show it on these desktops: the first desktop that either list names
// decides; when neither names one, it shows unless it has OnlyShowIn.
bool shown_on(const DesktopEntry& entry, const std::vector<std::string>& desktops);
// False when its TryExec names no executable file: an absolute path as it stands, any
// other name in PATH's folders. An empty TryExec names no file and counts as absent.
bool is_installed(const DesktopEntry& entry);
// Whether a session on these desktops starts this autostart entry at login: an
// application entry neither hidden nor turned off, shown on them as menus decide it,
// whose TryExec program (when it names one) and Exec program are there. A session skips
// the others, or fails to start them.
bool starts_at_login(const DesktopEntry& entry, const std::vector<std::string>& desktops);

// The installed entries of the given folders, read again when a folder changes. Where
// two folders hold the same id, the earlier folder wins.
class DesktopIndex {
public:
    // Names are chosen for `locales` (best first), as `parse_desktop_entry` does.
    explicit DesktopIndex(std::vector<std::string> dirs, std::vector<std::string> locales = {})
        : dirs_(std::move(dirs)), locales_(std::move(locales)) {}
    // The entry for an app id: first by StartupWMClass, then by file name.
    const DesktopEntry* find(std::string_view app_id);
    // Every entry, the earlier folder's where ids repeat, in folder then id order.
    const std::vector<DesktopEntry>& entries();

private:
    void refresh();

    std::vector<std::string> dirs_;
    std::vector<std::string> locales_;
    std::vector<std::filesystem::file_time_type> stamps_;
    std::vector<DesktopEntry> entries_;
    bool loaded_ = false;
};

}  // namespace tollwick::platform
