// Upper-casing for display texts, with Unicode's full mapping (ß becomes SS).
#pragma once

#include <string>
#include <string_view>

namespace tollwick::unicode {

// The whole text in upper case. Invalid UTF-8 becomes U+FFFD.
std::string upper(std::string_view text);

// The first character in upper case, alone: a to z become A to Z, other characters
// below U+00B5 stay, from U+00B5 on Unicode's mapping applies (up to three
// characters). Empty for an empty text; an invalid first byte is kept as it is.
std::string upper_first(std::string_view text);

// Byte length of the first character (1 for an invalid byte, 0 for an empty text).
std::size_t first_length(std::string_view text);

}  // namespace tollwick::unicode
