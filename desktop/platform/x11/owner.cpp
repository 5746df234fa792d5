#include "desktop/platform/x11/owner.h"

#include <limits>

namespace tollwick::platform::x11 {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::string_view short_name(std::string_view name) { return name.substr(0, name.find('.')); }

}  // namespace

bool same_host(std::string_view machine, std::string_view host) {
    if (machine.empty() || host.empty()) return false;
    if (equal_ignoring_case(machine, host)) return true;
    // "reader" and "reader.example.org" are one machine; "reader.a" and "reader.b" are not.
    const bool one_is_short = machine.find('.') == std::string_view::npos || host.find('.') == std::string_view::npos;
    return one_is_short && equal_ignoring_case(short_name(machine), short_name(host));
}

std::int32_t owner_pid(const OwnerClues& clues, std::string_view host,
                       const std::function<bool(std::int32_t)>& may_signal) {
    // A window of another machine: whatever local process the server names is a proxy
    // (ssh) carrying other windows and the person's session too.
    if (clues.machine && !same_host(*clues.machine, host)) return 0;
    std::optional<std::int64_t> pid;
    if (clues.server_pid) {
        if (clues.server_pid == clues.server_self) return 0;
        pid = clues.server_pid;
    } else if (clues.machine) {
        pid = clues.claimed_pid;
    }
    if (!pid || *pid <= 1 || *pid > std::numeric_limits<std::int32_t>::max()) return 0;
    const auto p = static_cast<std::int32_t>(*pid);
    return may_signal(p) ? p : 0;
}

}  // namespace tollwick::platform::x11
