// UTF-8 to scalar values and back, for the readers that must cut or inspect text by
// character. Invalid input never fails: each invalid sequence reads as one U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace tollwick::utf8 {

// Each invalid sequence (its maximal valid prefix) reads as one U+FFFD, as browsers decode.
std::u32string decode_lossy(std::string_view s);
// Scalar values to UTF-8.
std::string encode(std::u32string_view cps);
// The text with each invalid sequence replaced by U+FFFD, as `decode_lossy` reads it;
// valid text comes back unchanged. For text from outside that the program keeps or shows.
std::string valid(std::string_view s);

}  // namespace tollwick::utf8
