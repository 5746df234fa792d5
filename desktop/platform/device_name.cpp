/*
 * Works out this device's label. system_device_label reads PRETTY_HOSTNAME from /etc/machine-info,
 * taking the value as one shell word, and asks gethostname only when no pretty name was found.
 * Each candidate is trimmed of ASCII white space and must be valid UTF-8. device_label then keeps
 * the chosen name only if usable_device_name accepts it; otherwise it returns the caller's
 * fallback.
 */
#include "desktop/platform/device_name.h"

#include <algorithm>
#include <climits>
#include <unistd.h>

#include "desktop/platform/os.h"

namespace tollwick::platform {
namespace {

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the sequence length. For example, 0xC3 >> 5 is 0x6, so two bytes;
        // 0xE2 >> 4 is 0xE, so three. A continuation byte (0x80–0xBF) or 0xF8 and above as a lead
        // gets 0, and so does invalid input.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        // This keeps the payload bits of the lead byte. 0x7F >> 2 is 0x1F for two bytes, 0x0F for
        // three and 0x07 for four.
        std::uint32_t cp = len == 1 ? c : c & (0x7F >> len);
        for (std::size_t k = 1; k < len; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static constexpr std::uint32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
        // For example, C0 80 decodes to 0, which is below the two-byte minimum 0x80, so it is
        // rejected as overlong.
        if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// One shell word: quotes removed, backslash escapes resolved ("a\"b", 'c', d\ e).
std::string shell_word(std::string_view v) {
    std::string out;
    char quote = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        char c = v[i];
        // Inside single quotes every byte is literal, a backslash included, until the closing
        // quote.
        if (quote == '\'') {
            if (c == '\'') quote = 0;
            else out += c;
        } else if (c == '\\' && i + 1 < v.size()) {
            out += v[++i];
        } else if (quote == '"') {
            if (c == '"') quote = 0;
            else out += c;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '#' || is_space(c)) {
            break;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> name_text(std::string_view raw) {
    while (!raw.empty() && is_space(raw.front())) raw.remove_prefix(1);
    while (!raw.empty() && is_space(raw.back())) raw.remove_suffix(1);
    // The trimmed text is empty both for a blank value and for a value of only white space.
    if (raw.empty() || !valid_utf8(raw)) return std::nullopt;
    return std::string(raw);
}

std::optional<std::string> pretty_hostname(std::string_view machine_info) {
    constexpr std::string_view key = "PRETTY_HOSTNAME=";
    std::optional<std::string> found;
    while (!machine_info.empty()) {
        auto eol = machine_info.find('\n');
        std::string_view line = machine_info.substr(0, eol);
        // A last line with no newline is still read, and then the loop ends.
        machine_info = eol == std::string_view::npos ? std::string_view{} : machine_info.substr(eol + 1);
        while (!line.empty() && is_space(line.front())) line.remove_prefix(1);
        // The key match is case-sensitive and must start the line once leading white space is
        // skipped.
        if (line.substr(0, key.size()) == key) found = shell_word(line.substr(key.size()));  // the last one counts
    }
    // An assignment with an empty value still sets found. name_text then turns it into none, so
    // system_device_label goes on to the host name.
    if (!found) return std::nullopt;
    return name_text(*found);
}

bool usable_device_name(std::string_view name) {
    if (name.size() < 2) return false;
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    // The check ignores case: "LocalHost.localdomain" is rejected.
    if (lower.size() >= 9 && lower.starts_with("localhost")) return false;
    // This rejects names like "deadbeef", "BEEF" or "a1b2-c3d4": only hex digits in either case,
    // and hyphens.
    if (std::all_of(name.begin(), name.end(), [](char c) { return c == '-' || is_hex(c); })) return false;
    bool lower_alnum = std::all_of(name.begin(), name.end(),
                                   [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
    bool digit = std::any_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
    // "ubuntu22" is rejected, while "ubuntu", "Ubuntu22" and "my-pc1" are kept, because an
    // upper-case letter or a hyphen breaks lower_alnum.
    return !(lower_alnum && digit);
}

std::string device_label(const std::optional<std::string>& pretty, const std::optional<std::string>& host,
                         std::string_view fallback) {
    // A pretty name is used even when it is unusable, and the host name is then not tried. So
    // pretty "localhost" gives the fallback.
    const std::optional<std::string>& name = pretty ? pretty : host;
    if (name && usable_device_name(*name)) return *name;
    return std::string(fallback);
}

std::string system_device_label(std::string_view fallback) {
    std::optional<std::string> pretty;
    if (auto info = os::read_file("/etc/machine-info")) pretty = pretty_hostname(*info);
    std::optional<std::string> host;
    if (!pretty) {
        // The zeroed buffer and the size one below its length leave a terminating NUL even when a
        // long name is cut short.
        char buf[HOST_NAME_MAX + 1] = {};
        if (gethostname(buf, sizeof buf - 1) == 0) host = name_text(buf);
    }
    return device_label(pretty, host, fallback);
}

}  // namespace tollwick::platform
