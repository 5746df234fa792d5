// Upper- and lower-casing for display texts, with Unicode's full mapping (ß becomes SS),
// and the form in which a text is drawn.
#pragma once

#include <string>
#include <string_view>

namespace tollwick::unicode {

// The whole text in upper case. Invalid UTF-8 becomes U+FFFD.
std::string upper(std::string_view text);
// The whole text in lower case (Unicode's full mapping). Invalid UTF-8 becomes U+FFFD.
std::string lower(std::string_view text);

// The first character in upper case, alone: a to z become A to Z, other characters
// below U+00B5 stay, from U+00B5 on Unicode's mapping applies (up to three
// characters). Empty for an empty text; an invalid first byte is kept as it is.
std::string upper_first(std::string_view text);

// Byte length of the first character (1 for an invalid byte, 0 for an empty text).
std::size_t first_length(std::string_view text);

// The text as it is drawn, the text itself unchanged where it is ASCII alone: invalid
// UTF-8, and characters beyond U+FFFF (which the fonts' tables cannot hold), become
// U+FFFD; a letter and its combining marks become one character where Unicode has one
// (NFC); each line is in display order (right-to-left runs reversed, Arabic letters in
// their joined forms); invisible format characters (bidi marks, joiners) are dropped.
std::string display_form(std::string_view text);

// The characters of UTF-8 text; an invalid byte is U+FFFD.
std::u32string code_points(std::string_view text);

}  // namespace tollwick::unicode
