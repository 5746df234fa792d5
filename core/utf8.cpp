/*
 * Converts between UTF-8 bytes and Unicode scalar values. decode_lossy walks the bytes one
 * sequence at a time and checks each continuation byte against a range. A failed sequence becomes
 * one U+FFFD, and the byte that broke it is read again as the start of the next sequence. encode
 * writes each value back as one to four bytes. valid runs the two in turn, so its output is always
 * well-formed UTF-8.
 */
#include "core/utf8.h"

namespace tollwick::utf8 {

// Reads UTF-8 as scalar values; each invalid sequence reads as one U+FFFD, so the
// request always holds valid text.
std::u32string decode_lossy(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        int need = 0;
        char32_t cp = 0;
        // The first continuation byte's range shuts out overlong forms (after E0 or F0),
        // surrogates (after ED) and values above U+10FFFF (after F4); later bytes must be 80..BF.
        unsigned char lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            cp = b & 0x0F;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            cp = b & 0x07;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool whole = true;
        for (int k = 0; k < need; ++k, ++j) {
            auto c = j < s.size() ? static_cast<unsigned char>(s[j]) : 0;
            // The loop stops before consuming the bad byte. For E0 80, the 80 is below A0, so the
            // E0 gives one U+FFFD and the 80 is read next as another U+FFFD; E2 82 at the end of
            // input gives a single U+FFFD.
            if (j >= s.size() || c < lo || c > hi) {
                whole = false;
                break;
            }
            lo = 0x80;
            hi = 0xBF;
            cp = (cp << 6) | (c & 0x3F);
        }
        out.push_back(whole ? cp : 0xFFFD);
        i = j;
    }
    return out;
}

std::string encode(std::u32string_view cps) {
    std::string out;
    out.reserve(cps.size());
    for (char32_t c : cps) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // For U+00E9 this gives C0|3 = C3, then 80|29 = A9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string valid(std::string_view s) {
    bool ascii = true;
    // Pure ASCII is already valid, so it is copied without decoding.
    for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) return std::string(s);
    // Valid text decodes and encodes back to the same bytes.
    return encode(decode_lossy(s));
}

}  // namespace tollwick::utf8
