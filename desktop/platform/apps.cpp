/*
 * Starts installed apps and lets a person pick one from a zenity list built from the desktop-entry
 * index. launch_argv turns an app id into a command, from its entry's Exec or else the bare id,
 * and open_app spawns that command detached. choose_app gathers installed_apps, writes their names
 * and ids to zenity's standard input, sometimes under an LC_ALL chosen by chooser_locale, and
 * chosen_app maps zenity's exit status and printed id back to one of those same apps. The locale
 * helpers exist because zenity uses its locale's encoding while our text is UTF-8.
 */
#include "desktop/platform/apps.h"

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <functional>
#include <langinfo.h>
#include <tuple>

namespace tollwick::platform {

// With no matching entry, or an Exec that cannot be split (empty, or an unclosed quote), the bare
// id is used: "foo" gives {"foo"}.
std::optional<std::vector<std::string>> launch_argv(DesktopIndex& index, std::string_view app_id) {
    if (const DesktopEntry* entry = index.find(app_id)) {
        if (auto argv = exec_argv(entry->exec)) return argv;
    }
    // The id comes from the person's lists file: only ever a name looked up on PATH.
    if (app_id.empty() || app_id.find('/') != std::string_view::npos) return std::nullopt;
    return std::vector<std::string>{std::string(app_id)};
}

void open_app(DesktopIndex& index, std::string_view app_id) {
    // The result of the spawn is ignored.
    if (auto argv = launch_argv(index, app_id)) (void)os::spawn_detached(*argv);
}

namespace {

// A cell is one line of zenity's input.
std::string one_line(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return text;
}

}  // namespace

std::vector<AppInfo> installed_apps(DesktopIndex& index, const std::vector<std::string>& desktops) {
    std::vector<AppInfo> apps;
    for (const DesktopEntry& entry : index.entries()) {
        // Skips entries that are not apps, are NoDisplay, are not shown on these desktops, or
        // whose TryExec program is missing.
        if (!is_app(entry) || entry.no_display || !shown_on(entry, desktops) || !is_installed(entry)) continue;
        std::string id = app_id_of(entry);
        // An id with a line break would split its cell across two zenity input lines, so it is
        // dropped, as is this program's own id.
        if (id.empty() || id == own_app_id || id.find_first_of("\n\r") != std::string::npos) continue;
        apps.push_back({std::move(id), one_line(entry.name)});
    }
    // Case-folded name first, then exact name, then id, so duplicate rows end up adjacent for the
    // unique below.
    std::sort(apps.begin(), apps.end(), [](const AppInfo& a, const AppInfo& b) {
        auto key = [](const AppInfo& x) { return std::tuple(lower_ascii(x.name), x.name, x.app_id); };
        return key(a) < key(b);
    });
    // Several entries for one app (a viewer per file type) are one row.
    apps.erase(std::unique(apps.begin(), apps.end()), apps.end());
    return apps;
}

std::vector<std::string> chooser_argv(const std::string& message, const std::string& prompt) {
    return {"zenity", "--list", "--title=" + message, "--text=" + message, "--ok-label=" + prompt,
            "--column=Name", "--column=ID", "--print-column=2", "--mid-search", "--width=520", "--height=560"};
}

std::string chooser_input(const std::vector<AppInfo>& apps) {
    std::string text;
    // Two lines per app, name then id, to fill the two columns in order.
    for (const AppInfo& app : apps) text += app.name + "\n" + app.app_id + "\n";
    return text;
}

Chosen chosen_app(const std::optional<os::Finished>& answer, const std::vector<AppInfo>& apps) {
    using Kind = ChooserError::Kind;
    if (!answer) return err(ChooserError{Kind::Failed, "zenity could not be started"});
    // Exit status 1 is a cancel, an empty optional, not an error.
    if (answer->exit_status == 1) return std::optional<AppInfo>{};  // cancelled or closed
    if (answer->exit_status < 0) return err(ChooserError{Kind::Failed, "zenity was stopped by a signal"});
    if (answer->exit_status != 0) {
        return err(ChooserError{Kind::Failed, "zenity ended with status " + std::to_string(answer->exit_status)});
    }
    // zenity prints the id column followed by a newline; one trailing newline is removed before
    // matching.
    std::string_view id = answer->out;
    if (id.ends_with('\n')) id.remove_suffix(1);
    if (id.empty()) return std::optional<AppInfo>{};  // "Add" with no row picked
    for (const AppInfo& app : apps) {
        if (app.app_id == id) return std::optional<AppInfo>{app};
    }
    return err(ChooserError{Kind::NotInstalled, "the chosen app isn\u2019t installed"});
}

std::string utf8_locale(std::string_view locale) {
    const LocaleName n = split_locale(locale);
    if (n.language.empty() || n.language == "C" || n.language == "POSIX") return "C.UTF-8";
    // "de_DE.ISO-8859-15@euro" splits into de, _DE and @euro, giving de_DE.UTF-8@euro.
    return std::string(n.language) + std::string(n.territory) + ".UTF-8" + std::string(n.modifier);
}

bool system_has_utf8_locale(const std::string& name) {
    const locale_t locale = ::newlocale(LC_ALL_MASK, name.c_str(), locale_t{});
    if (!locale) return false;
    const bool utf8 = std::string_view(::nl_langinfo_l(CODESET, locale)) == "UTF-8";
    ::freelocale(locale);
    return utf8;
}

std::optional<std::string> chooser_locale(const std::function<bool(const std::string&)>& has_utf8_locale) {
    // "" asks about the environment's locale; when that is already UTF-8, zenity needs no
    // override.
    if (has_utf8_locale("")) return std::nullopt;
    std::string_view messages;
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && *value) {
            messages = value;
            break;
        }
    }
    std::string wanted = utf8_locale(messages);
    // With none of the variables set, messages is empty and the wanted locale is C.UTF-8;
    // LANG=fr_FR.ISO-8859-1 without fr_FR.UTF-8 installed also ends at C.UTF-8.
    return has_utf8_locale(wanted) ? wanted : "C.UTF-8";
}

Chosen choose_app(DesktopIndex& index, const std::vector<std::string>& desktops, const std::string& message,
                  const std::string& prompt) {
    const std::vector<AppInfo> apps = installed_apps(index, desktops);
    std::optional<std::vector<std::string>> environment;
    // LC_ALL, since any other category the system lacks would take zenity back to C.
    if (auto locale = chooser_locale()) environment = os::environment_with("LC_ALL", *locale);
    // chosen_app is given the same apps zenity listed, so the printed id maps back to a row.
    return chosen_app(os::run(chooser_argv(message, prompt), chooser_input(apps), environment), apps);
}

}  // namespace tollwick::platform
