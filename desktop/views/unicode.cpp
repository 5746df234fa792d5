#include "desktop/views/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <vector>

namespace tollwick::unicode {

namespace {

std::string upper_utf16(const std::u16string& in) {
    UErrorCode status = U_ZERO_ERROR;
    // Full upper-casing grows a text at most threefold.
    std::vector<UChar> up(in.size() * 3 + 1);
    const int32_t n = u_strToUpper(up.data(), static_cast<int32_t>(up.size()), in.data(),
                                   static_cast<int32_t>(in.size()), "", &status);
    if (U_FAILURE(status)) return {};
    std::string out(static_cast<std::size_t>(n) * 3, '\0');
    int32_t len = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &len, up.data(), n, &status);
    if (U_FAILURE(status)) return {};
    out.resize(static_cast<std::size_t>(len));
    return out;
}

}  // namespace

std::string upper(std::string_view text) {
    if (text.empty() || text.size() > INT_MAX / 4) return std::string(text);
    std::u16string wide(text.size(), u'\0');
    int32_t len = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(wide.data()), static_cast<int32_t>(wide.size()), &len,
                         text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return std::string(text);
    wide.resize(static_cast<std::size_t>(len));
    return upper_utf16(wide);
}

std::size_t first_length(std::string_view text) {
    if (text.empty()) return 0;
    int32_t i = 0;
    UChar32 c = 0;
    const int32_t n = static_cast<int32_t>(std::min<std::size_t>(text.size(), 4));
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, n, c);
    return c < 0 ? 1 : static_cast<std::size_t>(i);
}

std::string upper_first(std::string_view text) {
    const std::size_t len = first_length(text);
    if (len == 0) return {};
    int32_t i = 0;
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(len), c);
    if (c < 0) return std::string(text.substr(0, len));
    if (c < 0xB5) {
        std::string out(text.substr(0, len));
        if (c >= 'a' && c <= 'z') out[0] = static_cast<char>(c - 'a' + 'A');
        return out;
    }
    std::u16string one;
    if (c > 0xFFFF) {
        one = {static_cast<char16_t>(U16_LEAD(c)), static_cast<char16_t>(U16_TRAIL(c))};
    } else {
        one = {static_cast<char16_t>(c)};
    }
    std::string up = upper_utf16(one);
    return up.empty() ? std::string(text.substr(0, len)) : up;
}

}  // namespace tollwick::unicode
