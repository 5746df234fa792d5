// Absolute http and https addresses, parsed and written as the WHATWG URL Standard
// does for its special schemes. Other schemes are recognised and rejected.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tollwick::url {

struct Url {
    std::string scheme;    // "http" or "https"
    std::string username;  // percent-encoded, may be empty
    std::string password;  // percent-encoded, may be empty
    std::string host;      // serialised: an ASCII domain, dotted IPv4, or "[...]" IPv6
    std::optional<std::uint16_t> port;   // none when absent or the scheme's default
    std::string path;                    // serialised, always begins with "/"
    std::optional<std::string> query;    // without the "?"
    std::optional<std::string> fragment; // without the "#"

    // The serialised address, as the standard's href.
    std::string href() const;
};

// Parses an absolute address (no base). Bytes that are not UTF-8 read as U+FFFD, as they do
// when a browser decodes the text. The error is a short description of the failure.
Result<Url, std::string> parse(std::string_view input);

}  // namespace tollwick::url
