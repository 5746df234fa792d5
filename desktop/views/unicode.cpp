/*
 * Converts UTF-8 display text through ICU and FriBidi. Case mapping goes UTF-8 to UTF-16, through
 * an ICU mapping, and back to UTF-8. On failure map_utf8 returns its input unchanged and map_utf16
 * returns an empty string. display_form decodes code points and narrows them to the Basic
 * Multilingual Plane. It then composes them to NFC, splits on newlines, puts each line in visual
 * order with FriBidi, and drops format characters. code_points, first_length and upper_first all
 * decode with ICU's U8_NEXT, where a negative result marks an invalid sequence.
 */
#include "desktop/views/unicode.h"

#include <fribidi.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <vector>

namespace tollwick::unicode {

namespace {

using CaseMap = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

// Returns an empty string if either ICU step fails, and for empty input, since n is then 0.
std::string map_utf16(const std::u16string& in, CaseMap map) {
    UErrorCode status = U_ZERO_ERROR;
    // Full case mapping grows a text at most threefold.
    std::vector<UChar> up(in.size() * 3 + 1);
    const int32_t n = map(up.data(), static_cast<int32_t>(up.size()), in.data(), static_cast<int32_t>(in.size()), "",
                          &status);
    if (U_FAILURE(status)) return {};
    // Each UTF-16 unit takes at most three UTF-8 bytes, and a surrogate pair's two units take only
    // four, so n * 3 bytes always hold the result.
    std::string out(static_cast<std::size_t>(n) * 3, '\0');
    int32_t len = 0;
    // ICU calls do nothing when handed a failing status, so the status starts fresh for the second
    // call.
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &len, up.data(), n, &status);
    if (U_FAILURE(status)) return {};
    out.resize(static_cast<std::size_t>(len));
    return out;
}

std::string upper_utf16(const std::u16string& in) { return map_utf16(in, u_strToUpper); }

std::string map_utf8(std::string_view text, CaseMap map) {
    // The INT_MAX / 4 bound keeps the int32 lengths here and the tripled buffer in map_utf16 from
    // overflowing. Text beyond it, like empty text, is returned untouched.
    if (text.empty() || text.size() > INT_MAX / 4) return std::string(text);
    // One UTF-16 unit per UTF-8 byte is always enough, because no character needs more UTF-16
    // units than UTF-8 bytes.
    std::u16string wide(text.size(), u'\0');
    int32_t len = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(wide.data()), static_cast<int32_t>(wide.size()), &len,
                         text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return std::string(text);
    wide.resize(static_cast<std::size_t>(len));
    return map_utf16(wide, map);
}

// U8_APPEND writes one to four bytes. A value that is not a valid code point sets error, and then
// nothing is appended.
void append_utf8(std::string& out, char32_t c) {
    char buf[4];
    int32_t n = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<uint8_t*>(buf), n, 4, static_cast<UChar32>(c), error);
    if (!error) out.append(buf, static_cast<std::size_t>(n));
}

// One line in display order, Arabic letters joined.
std::u32string visual_line(const std::u32string& line) {
    // Every right-to-left script starts at or after U+0590, the Hebrew block. A line without such
    // code points is returned without calling FriBidi.
    const bool rtl_possible = std::any_of(line.begin(), line.end(), [](char32_t c) { return c >= 0x0590; });
    if (!rtl_possible || line.size() > INT_MAX / 4) return line;
    std::vector<FriBidiChar> logical(line.begin(), line.end());
    std::vector<FriBidiChar> visual(logical.size() + 1);
    // FRIBIDI_PAR_ON lets FriBidi take the paragraph direction from the line's first strong
    // character.
    FriBidiParType direction = FRIBIDI_PAR_ON;
    if (!fribidi_log2vis(logical.data(), static_cast<FriBidiStrIndex>(logical.size()), &direction, visual.data(),
                         nullptr, nullptr, nullptr))
        return line;
    // visual has one spare slot; only the first logical.size() code points belong to the line.
    return std::u32string(visual.begin(), visual.begin() + static_cast<std::ptrdiff_t>(logical.size()));
}

}  // namespace

// Example: "a\xFFb" yields a, U+FFFD, b, because U8_NEXT skips the bad byte and reports a negative
// value. Text longer than INT_MAX bytes is decoded only up to there.
std::u32string code_points(std::string_view text) {
    std::u32string out;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t n = static_cast<int32_t>(std::min<std::size_t>(text.size(), INT_MAX));
    for (int32_t i = 0; i < n;) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, n, c);
        out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    }
    return out;
}

std::string display_form(std::string_view text) {
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::string(text);
    // Composed in UTF-16, which ICU's normaliser takes.
    std::u16string wide;
    for (char32_t c : code_points(text)) {
        // After this step every code point fits one UTF-16 unit, so the loop below never sees a
        // surrogate pair.
        if (c > 0xFFFF) c = U'\uFFFD';
        wide.push_back(static_cast<char16_t>(c));
    }
    if (wide.size() < INT_MAX / 4) {
        UErrorCode status = U_ZERO_ERROR;
        const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
        std::u16string composed(wide.size() * 3 + 1, u'\0');
        int32_t len = 0;
        if (U_SUCCESS(status))
            len = unorm2_normalize(nfc, reinterpret_cast<const UChar*>(wide.data()), static_cast<int32_t>(wide.size()),
                                   reinterpret_cast<UChar*>(composed.data()), static_cast<int32_t>(composed.size()),
                                   &status);
        // If normalisation fails, wide keeps the uncomposed characters.
        if (U_SUCCESS(status)) wide.assign(composed, 0, static_cast<std::size_t>(len));
    }
    std::string out;
    std::u32string line;
    // Reorders one collected line, drops characters whose general category is Cf, and appends the
    // rest as UTF-8. It runs at each newline and at the end, so bidi reordering never crosses a
    // line break.
    auto flush = [&] {
        for (char32_t c : visual_line(line))
            if (u_charType(static_cast<UChar32>(c)) != U_FORMAT_CHAR) append_utf8(out, c);
        line.clear();
    };
    for (char16_t c : wide) {
        // Composition never leaves the Basic Multilingual Plane from within it.
        if (c == u'\n') {
            flush();
            out.push_back('\n');
        } else {
            line.push_back(U16_IS_SURROGATE(c) ? U'\uFFFD' : static_cast<char32_t>(c));
        }
    }
    flush();
    return out;
}

std::string upper(std::string_view text) { return map_utf8(text, u_strToUpper); }

std::string lower(std::string_view text) { return map_utf8(text, u_strToLower); }

// Decodes at most four bytes, the longest UTF-8 sequence. An invalid lead gives 1, so a loop that
// steps by this length always advances. Example: "é" as C3 A9 gives 2.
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
    // Below U+00B5 only a to z change, by the fixed ASCII offset, so ICU is not called. Example:
    // 'q' (0x71) becomes 0x71 - 0x61 + 0x41 = 0x51, 'Q'.
    if (c < 0xB5) {
        std::string out(text.substr(0, len));
        if (c >= 'a' && c <= 'z') out[0] = static_cast<char>(c - 'a' + 'A');
        return out;
    }
    std::u16string one;
    // ICU takes UTF-16, so a code point above U+FFFF is split into its surrogate pair.
    if (c > 0xFFFF) {
        one = {static_cast<char16_t>(U16_LEAD(c)), static_cast<char16_t>(U16_TRAIL(c))};
    } else {
        one = {static_cast<char16_t>(c)};
    }
    std::string up = upper_utf16(one);
    // If ICU fails, the first character is returned as it was.
    return up.empty() ? std::string(text.substr(0, len)) : up;
}

}  // namespace tollwick::unicode
