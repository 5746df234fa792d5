#include "desktop/platform/desktop_entry.h"

#include <algorithm>
#include <cstdlib>
#include <set>

#include "core/utf8.h"
#include "desktop/platform/os.h"

namespace tollwick::platform {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// The character a key file's escape stands for: \s, \n, \t, \r and \\.
std::optional<char> escaped(char c) {
    switch (c) {
        case 's': return ' ';
        case 'n': return '\n';
        case 't': return '\t';
        case 'r': return '\r';
        case '\\': return '\\';
        default: return std::nullopt;
    }
}

// The key file's own escapes. Other backslash pairs stay as they are, for the Exec
// quoting that reads them next.
std::string unescape(std::string_view v) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] != '\\' || i + 1 == v.size()) {
            out += v[i];
            continue;
        }
        if (auto c = escaped(v[i + 1])) {
            out += *c;
        } else {
            out += v[i];
            out += v[i + 1];
        }
        ++i;
    }
    return out;
}

// A list value: items end with ';' (the last one may not), "\;" is a semicolon inside
// an item, and empty items count for nothing.
std::vector<std::string> unescape_list(std::string_view v) {
    std::vector<std::string> items;
    std::string item;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] == ';') {
            if (!item.empty()) items.push_back(std::move(item));
            item.clear();
        } else if (v[i] == '\\' && i + 1 < v.size() && (v[i + 1] == ';' || escaped(v[i + 1]))) {
            item += v[i + 1] == ';' ? ';' : *escaped(v[i + 1]);
            ++i;
        } else {
            item += v[i];
        }
    }
    if (!item.empty()) items.push_back(std::move(item));
    return items;
}

// The locale of a localized key such as "Name[de_DE@euro]", without any encoding;
// none for another key.
std::optional<std::string> key_locale(std::string_view key, std::string_view base) {
    if (key.size() < base.size() + 2 || !key.starts_with(base) || key[base.size()] != '[' || key.back() != ']') {
        return std::nullopt;
    }
    const LocaleName n = split_locale(key.substr(base.size() + 1, key.size() - base.size() - 2));
    return std::string(n.language) + std::string(n.territory) + std::string(n.modifier);
}

// The items of a colon-separated list, empty ones left out.
std::vector<std::string> colon_list(std::string_view text) {
    std::vector<std::string> items;
    while (!text.empty()) {
        const auto colon = text.find(':');
        const std::string_view item = text.substr(0, colon);
        if (!item.empty()) items.emplace_back(item);
        if (colon == std::string_view::npos) break;
        text.remove_prefix(colon + 1);
    }
    return items;
}

}  // namespace

LocaleName split_locale(std::string_view locale) {
    constexpr auto none = std::string_view::npos;
    const auto underscore = locale.find('_');
    const auto dot = locale.find('.', underscore == none ? 0 : underscore);
    const auto at = locale.find('@', dot != none ? dot : underscore != none ? underscore : 0);
    LocaleName n;
    n.modifier = at == none ? "" : locale.substr(at);
    const std::string_view name = locale.substr(0, std::min(dot, at));
    n.territory = underscore == none ? "" : name.substr(underscore);
    n.language = name.substr(0, underscore);
    return n;
}

std::vector<std::string> name_locales(std::string_view languages) {
    std::vector<std::string> locales;
    auto add = [&](std::string l) {
        // An empty name names no language.
        if (!l.empty() && std::find(locales.begin(), locales.end(), l) == locales.end()) locales.push_back(std::move(l));
    };
    for (const std::string& locale : colon_list(languages)) {
        const LocaleName n = split_locale(locale);
        const std::string language(n.language);
        const std::string territory(n.territory);
        const std::string modifier(n.modifier);
        // GLib's order, where the modifier weighs more than the territory; a key's
        // locale holds no encoding.
        add(language + territory + modifier);
        add(language + modifier);
        add(language + territory);
        add(language);
    }
    add("C");
    return locales;
}

std::vector<std::string> name_locales() {
    // GLib's: LANGUAGE alone when it is set, whatever the locale; then the locale for
    // messages. Gettext's exception for the C locale is not the menus'.
    for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && *value) return name_locales(value);
    }
    return name_locales("C");
}

std::optional<DesktopEntry> parse_desktop_entry(std::string_view text, std::string id,
                                                const std::vector<std::string>& locales) {
    DesktopEntry entry;
    entry.id = std::move(id);
    std::set<std::string, std::less<>> seen;
    // The localized name found so far and its place in `locales`; the end is none.
    std::string localized_name;
    std::size_t name_rank = locales.size();
    bool found = false;
    bool inside = false;
    while (!text.empty()) {
        auto eol = text.find('\n');
        std::string_view line = trim(text.substr(0, eol));
        text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            if (found && inside) break;  // the group ended
            inside = line == "[Desktop Entry]";
            found = found || inside;
            continue;
        }
        auto eq = line.find('=');
        if (!inside || eq == std::string_view::npos) continue;
        std::string_view key = trim(line.substr(0, eq));
        if (!seen.insert(std::string(key)).second) continue;  // the first value counts
        std::string_view raw = trim(line.substr(eq + 1));
        // A list's "\;" is no separator, so lists are unescaped as they are split.
        if (key == "OnlyShowIn") {
            entry.only_show_in = unescape_list(raw);
            continue;
        }
        if (key == "NotShowIn") {
            entry.not_show_in = unescape_list(raw);
            continue;
        }
        std::string value = unescape(raw);
        if (auto locale = key_locale(key, "Name")) {
            const auto rank = static_cast<std::size_t>(std::find(locales.begin(), locales.end(), *locale) - locales.begin());
            // An empty translation names nothing: a better one, or Name, does.
            if (rank < name_rank && !value.empty()) {
                localized_name = std::move(value);
                name_rank = rank;
            }
            continue;
        }
        if (key == "Type") entry.type = value;
        else if (key == "Name") entry.name = value;
        else if (key == "Exec") entry.exec = value;
        else if (key == "StartupWMClass") entry.wm_class = value;
        else if (key == "TryExec") entry.try_exec = value;
        else if (key == "Hidden") entry.hidden = value == "true";
        else if (key == "NoDisplay") entry.no_display = value == "true";
        else if (key == "X-GNOME-Autostart-enabled") entry.autostart_enabled = value != "false";
    }
    if (!found) return std::nullopt;
    if (name_rank < locales.size()) entry.name = std::move(localized_name);
    // The id, names and class become app ids and labels, which are text; Exec and TryExec
    // stay as written, since file names may be any bytes.
    entry.id = utf8::valid(entry.id);
    entry.name = utf8::valid(entry.name);
    entry.wm_class = utf8::valid(entry.wm_class);
    return entry;
}

std::optional<DesktopEntry> read_desktop_entry(const std::filesystem::path& path,
                                               const std::vector<std::string>& locales) {
    auto text = os::read_file(path.string());
    if (!text) return std::nullopt;
    return parse_desktop_entry(*text, path.stem().string(), locales);
}

std::optional<std::vector<std::string>> exec_argv(std::string_view exec) {
    std::vector<std::string> args;
    std::string word;
    bool in_word = false;   // something, even "", was written for this word
    bool had_code = false;  // a field code was removed from it
    auto end_word = [&] {
        // A word made only of field codes goes with them.
        if (in_word && !(word.empty() && had_code)) args.push_back(word);
        word.clear();
        in_word = had_code = false;
    };
    // "%%" is a percent sign; any other "%x" is a field code, removed.
    auto percent = [&](std::size_t& i) {
        if (i + 1 < exec.size() && exec[i + 1] == '%') {
            word += '%';
            in_word = true;
        } else {
            had_code = true;
        }
        ++i;
    };
    for (std::size_t i = 0; i < exec.size(); ++i) {
        char c = exec[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            end_word();
        } else if (c == '"') {
            in_word = true;
            for (++i;; ++i) {
                if (i >= exec.size()) return std::nullopt;  // no closing quote
                char q = exec[i];
                if (q == '"') break;
                if (q == '\\' && i + 1 < exec.size() && std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos) {
                    word += exec[++i];
                } else if (q == '%') {
                    percent(i);
                } else {
                    word += q;
                }
            }
        } else if (c == '\\' && i + 1 < exec.size()) {
            word += exec[++i];
            in_word = true;
        } else if (c == '%') {
            percent(i);
        } else {
            word += c;
            in_word = true;
        }
    }
    end_word();
    if (args.empty() || args.front().empty()) return std::nullopt;
    return args;
}

std::string exec_value(std::string_view program) {
    constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string quoted;
    if (program.empty() || program.find_first_of(reserved) != std::string_view::npos) {
        quoted += '"';
        for (char c : program) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
            quoted += c;
        }
        quoted += '"';
    } else {
        quoted = program;
    }
    std::string out;
    for (char c : quoted) {
        switch (c) {
            case '%': out += "%%"; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c; break;
        }
    }
    return out;
}

std::string string_value(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            // Readers trim the spaces around a value: those at its ends are escaped.
            case ' ': out += i == 0 || i + 1 == text.size() ? "\\s" : " "; break;
            default: out += c; break;
        }
    }
    return out;
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string app_id_of(const DesktopEntry& entry) {
    return lower_ascii(entry.wm_class.empty() ? entry.id : entry.wm_class);
}

bool is_app(const DesktopEntry& entry) {
    return entry.type == "Application" && !entry.name.empty() && !entry.hidden;
}

std::vector<std::string> desktop_names(std::string_view xdg_current_desktop) {
    return colon_list(xdg_current_desktop);
}

bool shown_on(const DesktopEntry& entry, const std::vector<std::string>& desktops) {
    auto names = [](const std::vector<std::string>& list, const std::string& desktop) {
        return std::find(list.begin(), list.end(), desktop) != list.end();
    };
    for (const std::string& desktop : desktops) {
        if (entry.only_show_in && names(*entry.only_show_in, desktop)) return true;
        if (names(entry.not_show_in, desktop)) return false;
    }
    return !entry.only_show_in;
}

namespace {

// An absolute path as it stands, any other name in PATH's folders.
bool program_there(const std::string& program) {
    return (program.front() == '/' ? os::find_program(program) : os::find_on_path(program)).has_value();
}

}  // namespace

bool is_installed(const DesktopEntry& entry) {
    return entry.try_exec.empty() || program_there(entry.try_exec);
}

bool starts_at_login(const DesktopEntry& entry, const std::vector<std::string>& desktops) {
    if (entry.type != "Application" || entry.hidden || !entry.autostart_enabled || !shown_on(entry, desktops) ||
        !is_installed(entry))
        return false;
    const auto argv = exec_argv(entry.exec);
    return argv && program_there(argv->front());
}

void DesktopIndex::refresh() {
    namespace fs = std::filesystem;
    std::vector<fs::file_time_type> stamps;
    for (const auto& dir : dirs_) {
        std::error_code ec;
        auto t = fs::last_write_time(dir, ec);
        stamps.push_back(ec ? fs::file_time_type::min() : t);
    }
    if (loaded_ && stamps == stamps_) return;
    stamps_ = std::move(stamps);
    loaded_ = true;
    entries_.clear();
    std::set<std::string> seen;
    for (const auto& dir : dirs_) {
        std::vector<std::pair<std::string, fs::path>> files;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end; it.increment(ec)) {
            const fs::path& p = it->path();
            if (p.extension() != ".desktop" || !it->is_regular_file(ec)) continue;
            // Entries in subfolders have ids joined with '-' (kde4/foo.desktop is kde4-foo).
            std::string id = p.lexically_relative(dir).replace_extension().string();
            std::replace(id.begin(), id.end(), '/', '-');
            files.emplace_back(std::move(id), p);
        }
        std::sort(files.begin(), files.end());
        for (auto& [id, path] : files) {
            if (!seen.insert(id).second) continue;  // an earlier folder overrides it
            if (auto entry = read_desktop_entry(path, locales_)) {
                entry->id = id;
                entries_.push_back(std::move(*entry));
            }
        }
    }
}

const std::vector<DesktopEntry>& DesktopIndex::entries() {
    refresh();
    return entries_;
}

const DesktopEntry* DesktopIndex::find(std::string_view app_id) {
    refresh();
    for (const auto& e : entries_) {
        if (is_app(e) && !e.wm_class.empty() && lower_ascii(e.wm_class) == app_id) return &e;
    }
    for (const auto& e : entries_) {
        if (is_app(e) && lower_ascii(e.id) == app_id) return &e;
    }
    return nullptr;
}

}  // namespace tollwick::platform
