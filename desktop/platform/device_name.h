// This device's label in the ledger: the pretty host name, else the host name, when
// it reads like a name a person gave; else the platform's fallback word.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tollwick::platform {

// Trimmed of white space at both ends; none when empty or not valid UTF-8.
std::optional<std::string> name_text(std::string_view raw);
// PRETTY_HOSTNAME of an /etc/machine-info text (shell-style assignments).
std::optional<std::string> pretty_hostname(std::string_view machine_info);
// False for names a machine made up: under 2 bytes, "localhost...", only hex digits
// and hyphens, or lower-case letters and digits with a digit among them.
bool usable_device_name(std::string_view name);
// The pretty name when there is one (the host name is then not consulted), else the
// host name; the fallback when the result is missing or unusable.
std::string device_label(const std::optional<std::string>& pretty, const std::optional<std::string>& host,
                         std::string_view fallback);

// The same, read from /etc/machine-info and the system's host name.
std::string system_device_label(std::string_view fallback);

}  // namespace tollwick::platform
