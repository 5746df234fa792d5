// The WHATWG basic URL parser, cut down to absolute http and https addresses. Two devices
// must write the same address the same way, so every step follows the standard's order and
// quirks; the comments say where a quirk comes from when it is not obvious.
#include "core/url.h"
#include "core/utf8.h"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace tollwick::url {
namespace {

using HostResult = Result<std::string, std::string>;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hex_value(char c) {
    if (is_ascii_digit(c)) return c - '0';
    return (c | 0x20) - 'a' + 10;
}
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool starts_with_ci(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (ascii_lower(s[i]) != prefix[i]) return false;
    }
    return true;
}

bool is_ascii(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// The standard parses a string of scalar values. Our input is bytes, so decode them the way
// the Encoding Standard's UTF-8 decoder does: each maximal invalid subsequence becomes one
// U+FFFD. Everything after this works on valid UTF-8, where percent-encoding byte by byte
// equals the standard's "UTF-8 encode, then percent-encode".
std::string to_scalar_text(std::string_view in) {
    if (is_ascii(in)) return std::string(in);
    std::string out;
    out.reserve(in.size() + 8);
    std::size_t i = 0;
    while (i < in.size()) {
        const auto b = static_cast<unsigned char>(in[i]);
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        int need = 0;
        unsigned char lo = 0x80;
        unsigned char hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            if (b == 0xE0) lo = 0xA0;  // overlong
            if (b == 0xED) hi = 0x9F;  // surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            if (b == 0xF0) lo = 0x90;  // overlong
            if (b == 0xF4) hi = 0x8F;  // above U+10FFFF
        } else {
            out += kReplacement;
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool ok = true;
        for (int k = 0; k < need; ++k, ++j) {
            if (j >= in.size()) {
                ok = false;
                break;
            }
            const auto c = static_cast<unsigned char>(in[j]);
            if (c < lo || c > hi) {
                ok = false;
                break;
            }
            lo = 0x80;
            hi = 0xBF;
        }
        if (ok) {
            out.append(in.substr(i, j - i));
        } else {
            out += kReplacement;  // the offending byte, if any, is read again as a new start
        }
        i = j;
    }
    return out;
}

// ---- Percent-encoding -------------------------------------------------------------------

// The sets as the web-platform test data pins them; the path set leaves "^" as it is.
enum class EncodeSet { Fragment, SpecialQuery, Path, Userinfo };

bool must_encode(unsigned char c, EncodeSet set) {
    if (c < 0x20 || c > 0x7E) return true;  // the C0 control percent-encode set
    const char* extra = "";
    switch (set) {
        case EncodeSet::Fragment: extra = " \"<>`"; break;
        case EncodeSet::SpecialQuery: extra = " \"#<>'"; break;
        case EncodeSet::Path: extra = " \"#<>?`{}"; break;
        case EncodeSet::Userinfo: extra = " \"#<>?`{}/:;=@[\\]^|"; break;
    }
    return std::strchr(extra, c) != nullptr;
}

void percent_encode(std::string& out, std::string_view text, EncodeSet set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (must_encode(c, set)) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += ch;
        }
    }
}

std::string encoded(std::string_view text, EncodeSet set) {
    std::string out;
    out.reserve(text.size());
    percent_encode(out, text, set);
    return out;
}

std::string percent_decode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size() && is_ascii_hex(in[i + 1]) && is_ascii_hex(in[i + 2])) {
            out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
            i += 2;
        } else {
            out += in[i];
        }
    }
    return out;
}

// ---- IPv4 ---------------------------------------------------------------------------------

// Values saturate here: anything this large already fails every range check below.
constexpr std::uint64_t kTooBig = std::uint64_t{1} << 40;

// One part of an IPv4 address in decimal, octal ("0" prefix) or hex ("0x" prefix).
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    unsigned radix = 10;
    if (starts_with_ci(s, "0x")) {
        radix = 16;
        s.remove_prefix(2);
    } else if (s.size() >= 2 && s[0] == '0') {
        radix = 8;
        s.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char c : s) {
        unsigned digit = 0;
        if (radix == 16 && is_ascii_hex(c)) {
            digit = static_cast<unsigned>(hex_value(c));
        } else if (is_ascii_digit(c) && static_cast<unsigned>(c - '0') < radix) {
            digit = static_cast<unsigned>(c - '0');
        } else {
            return std::nullopt;
        }
        value = value >= kTooBig ? kTooBig : value * radix + digit;
    }
    return value;  // "0x" alone is 0, as the standard has it
}

std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

// A domain whose last label (ignoring one trailing dot) is a number must be an IPv4
// address, so "foo.09" and "1.2.3.256" fail instead of becoming names.
bool ends_in_number(std::string_view domain) {
    std::vector<std::string_view> parts = split_dots(domain);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
    return ipv4_number(last).has_value();
}

HostResult parse_ipv4(std::string_view domain) {
    std::vector<std::string_view> parts = split_dots(domain);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return err(std::string("invalid IPv4 address"));
    std::vector<std::uint64_t> numbers;
    for (std::string_view part : parts) {
        auto n = ipv4_number(part);
        if (!n) return err(std::string("invalid IPv4 address"));
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return err(std::string("invalid IPv4 address"));
    }
    // The last number fills all the bytes the earlier parts left: "192.168.257" is 192.168.1.1.
    const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return err(std::string("invalid IPv4 address"));
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));

    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift > 0) out += '.';
    }
    return out;
}

// ---- IPv6 ---------------------------------------------------------------------------------

std::optional<std::array<std::uint16_t, 8>> ipv6_pieces(std::string_view in) {
    std::array<std::uint16_t, 8> address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    auto at = [&](std::size_t i) { return i < in.size() ? in[i] : '\0'; };
    const auto end = in.size();

    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        compress = ++piece;
    }
    while (p < end) {
        if (piece == 8) return std::nullopt;
        if (in[p] == ':') {
            if (compress) return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && p < end && is_ascii_hex(in[p])) {
            value = value * 16 + static_cast<unsigned>(hex_value(in[p]));
            ++p;
            ++length;
        }
        if (p < end && in[p] == '.') {
            // An embedded IPv4 address fills the last two pieces.
            if (length == 0) return std::nullopt;
            p -= length;
            if (piece > 6) return std::nullopt;
            int numbers_seen = 0;
            while (p < end) {
                if (numbers_seen > 0) {
                    if (in[p] != '.' || numbers_seen >= 4) return std::nullopt;
                    ++p;
                }
                if (!is_ascii_digit(at(p))) return std::nullopt;
                std::optional<unsigned> v4;
                while (p < end && is_ascii_digit(in[p])) {
                    const auto digit = static_cast<unsigned>(in[p] - '0');
                    if (!v4) {
                        v4 = digit;
                    } else if (*v4 == 0) {
                        return std::nullopt;  // no leading zeros
                    } else {
                        v4 = *v4 * 10 + digit;
                    }
                    if (*v4 > 255) return std::nullopt;
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        if (p < end && in[p] == ':') {
            ++p;
            if (p == end) return std::nullopt;
        } else if (p < end) {
            return std::nullopt;
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress) {
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

// Lower-case hex, and the first longest run of two or more zero pieces written as "::".
std::string serialise_ipv6(const std::array<std::uint16_t, 8>& address) {
    std::size_t best = 8;
    std::size_t best_len = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "[";
    for (std::size_t i = 0; i < 8; ++i) {
        if (i == best) {
            out += i == 0 ? "::" : ":";
            i += best_len - 1;
            continue;
        }
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned nibble = (address[i] >> shift) & 0xF;
            if (nibble != 0 || started || shift == 0) {
                out += kHex[nibble];
                started = true;
            }
        }
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

// ---- Code points and Punycode (RFC 3492) ----------------------------------------------------

// Text here is always valid UTF-8 (decoded with replacement, or written by libidn2).
std::u32string code_points(std::string_view text) { return utf8::decode_lossy(text); }

std::string to_utf8(const std::u32string& text) { return utf8::encode(text); }

bool is_ascii(const std::u32string& text) {
    return std::all_of(text.begin(), text.end(), [](char32_t c) { return c < 0x80; });
}

namespace puny {
constexpr std::uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
constexpr std::uint32_t kInitialBias = 72, kInitialN = 128;
constexpr std::uint64_t kLimit = 0xFFFFFFFF;  // every value stays a 32-bit one, or the label is refused

std::uint32_t adapt(std::uint64_t delta, std::uint64_t points, bool first) {
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((kBase - kTMin) * kTMax) / 2) {
        delta /= kBase - kTMin;
        k += kBase;
    }
    return static_cast<std::uint32_t>(k + (kBase - kTMin + 1) * delta / (delta + kSkew));
}

std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
    return k <= bias ? kTMin : k >= bias + kTMax ? kTMax : k - bias;
}

char digit(std::uint64_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

std::optional<std::string> encode(const std::u32string& in) {
    std::string out;
    for (char32_t c : in) {
        if (c < 0x80) out += static_cast<char>(c);
    }
    const std::size_t basic = out.size();
    if (basic > 0) out += '-';
    std::size_t handled = basic;
    std::uint32_t n = kInitialN;
    std::uint32_t bias = kInitialBias;
    std::uint64_t delta = 0;
    while (handled < in.size()) {
        char32_t m = 0x10FFFF;
        for (char32_t c : in) {
            if (c >= n && c < m) m = c;
        }
        delta += std::uint64_t{m - n} * (handled + 1);
        if (delta > kLimit) return std::nullopt;
        n = m;
        for (char32_t c : in) {
            if (c < n && ++delta > kLimit) return std::nullopt;
            if (c != n) continue;
            std::uint64_t q = delta;
            for (std::uint32_t k = kBase;; k += kBase) {
                const std::uint32_t t = threshold(k, bias);
                if (q < t) break;
                out += digit(t + (q - t) % (kBase - t));
                q = (q - t) / (kBase - t);
            }
            out += digit(q);
            bias = adapt(delta, handled + 1, handled == basic);
            delta = 0;
            ++handled;
        }
        ++delta;
        ++n;
    }
    return out;
}

std::optional<std::u32string> decode(std::string_view in) {
    std::u32string out;
    std::size_t p = 0;
    if (const std::size_t dash = in.rfind('-'); dash != std::string_view::npos) {
        for (char c : in.substr(0, dash)) out += static_cast<unsigned char>(c);
        p = dash + 1;
    }
    std::uint64_t n = kInitialN;
    std::uint32_t bias = kInitialBias;
    std::uint64_t i = 0;
    while (p < in.size()) {
        const std::uint64_t old = i;
        std::uint64_t w = 1;
        for (std::uint32_t k = kBase;; k += kBase) {
            if (p >= in.size()) return std::nullopt;
            const char c = ascii_lower(in[p++]);
            const int d = c >= 'a' && c <= 'z' ? c - 'a' : is_ascii_digit(c) ? c - '0' + 26 : -1;
            if (d < 0) return std::nullopt;
            i += static_cast<std::uint64_t>(d) * w;
            if (i > kLimit) return std::nullopt;
            const std::uint32_t t = threshold(k, bias);
            if (static_cast<std::uint32_t>(d) < t) break;
            w *= kBase - t;
            if (w > kLimit) return std::nullopt;
        }
        bias = adapt(i - old, out.size() + 1, old == 0);
        n += i / (out.size() + 1);
        i %= out.size() + 1;
        if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(i), static_cast<char32_t>(n));
        ++i;
    }
    return out;
}
}  // namespace puny

// ---- Domains ------------------------------------------------------------------------------

// Code points of right-to-left scripts (Hebrew, Arabic, Syriac, Thaana, N'Ko and the like, their
// presentation forms, and the RTL ranges of the supplementary planes). Used to stay with
// libidn2's verdict wherever a bidi check could matter.
bool has_rtl(const std::u32string& text) {
    return std::any_of(text.begin(), text.end(), [](char32_t c) {
        return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFC) ||
               (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF);
    });
}

// The four characters that non-transitional and transitional processing treat differently:
// sharp s, final sigma, zero width non-joiner and zero width joiner.
bool has_deviation(const std::u32string& text) {
    return text.find_first_of(U"\u00DF\u03C2\u200C\u200D") != std::u32string::npos;
}

struct IdnFree {
    void operator()(char* p) const { idn2_free(p); }
};
using IdnText = std::unique_ptr<char, IdnFree>;

std::optional<std::string> idn2_ascii(const std::string& label, int flags, int* rc) {
    char* out = nullptr;
    *rc = idn2_to_ascii_8z(label.c_str(), &out, flags);
    IdnText owned(out);
    if (*rc != IDN2_OK || !owned) return std::nullopt;
    return std::string(owned.get());
}

// The label with an A-label decoded (no mapping, no checks); none when it cannot be decoded.
std::optional<std::u32string> decoded_label(const std::string& label) {
    if (!starts_with_ci(label, "xn--") || !is_ascii(label)) return code_points(label);
    auto text = puny::decode(std::string_view(label).substr(4));
    if (!text || text->empty()) return std::nullopt;
    return text;
}

// libidn2 checks labels against IDNA2008 as well as UTS #46, so it refuses symbols and
// emoji ("☃", "💩") and the IDNA2008 context rules that the URL Standard does not apply.
// Its transitional mode skips those IDNA2008 checks but still applies the UTS #46 mapping
// and validity table, the leading-mark rule and the A-label checks. For a label free of the
// four deviation characters the two modes map alike, and with no right-to-left text in the
// label there is no bidi rule to lose, so there the transitional answer is the right one.
// (Like libidn2, the URL Standard applies the bidi rule to right-to-left labels only:
// "1.\u064A" is a valid host.)
std::optional<std::string> idn2_label(const std::string& label, int* rc) {
    auto ascii = idn2_ascii(label, IDN2_NONTRANSITIONAL, rc);
    if (ascii || (*rc != IDN2_DISALLOWED && *rc != IDN2_CONTEXTO && *rc != IDN2_CONTEXTO_NO_RULE)) return ascii;
    auto text = decoded_label(label);
    if (!text || has_deviation(*text) || has_rtl(*text)) return std::nullopt;
    return idn2_ascii(label, IDN2_TRANSITIONAL, rc);
}

// Maps libidn2's answer (one label, or several where the mapping made a dot) back to code
// points, and the other way round.
std::optional<std::u32string> mapped_text(const std::string& ascii) {
    std::u32string out;
    for (std::string_view part : split_dots(ascii)) {
        if (part.data() != ascii.data()) out += U'.';
        auto text = decoded_label(std::string(part));
        if (!text) return std::nullopt;
        out += *text;
    }
    return out;
}

std::optional<std::string> ascii_text(const std::u32string& text) {
    std::string out;
    for (std::size_t start = 0;;) {
        const std::size_t dot = text.find(U'.', start);
        const std::u32string part = text.substr(start, dot == std::u32string::npos ? dot : dot - start);
        if (is_ascii(part)) {
            out += to_utf8(part);
        } else if (part.size() >= 4 && part.compare(0, 4, U"xn--") == 0) {
            return std::nullopt;  // looks like an A-label but is not ASCII
        } else {
            auto encoded = puny::encode(part);
            if (!encoded) return std::nullopt;
            out += "xn--" + *encoded;
        }
        if (dot == std::u32string::npos) return out;
        out += '.';
        start = dot + 1;
    }
}

// Stands in for ASCII punctuation and hyphens while libidn2 checks a label: a CJK ideograph
// valid under both IDNA2008 and UTS #46, left-to-right, non-joining, never composed and no
// other character's mapping, so it changes no outcome that the URL Standard cares about.
constexpr char32_t kStandIn = 0x4E02;
// The same for right-to-left labels, where the bidi rule decides: U+02B9 MODIFIER LETTER
// PRIME, valid under both and, like the ASCII punctuation it stands for, a neutral that the
// rule allows inside such a label but not at either end.
constexpr char32_t kRtlStandIn = 0x02B9;
constexpr std::size_t kPieceLength = 16;  // code points per libidn2 call for long labels
constexpr std::size_t kLongestBridged = 4096;

// A character that IDNA2008 refuses and UTS #46 keeps as it is (a symbol, say): libidn2
// refuses it alone, and its transitional mode passes it unchanged.
// Conjoining Hangul jamo are left out: they compose with their neighbours.
bool only_idna2008_refuses(char32_t c) {
    const bool jamo = (c >= 0x1100 && c <= 0x11FF) || (c >= 0xA960 && c <= 0xA97F) || (c >= 0xD7B0 && c <= 0xD7FF);
    if (c < 0x80 || jamo || has_deviation(std::u32string(1, c))) return false;
    const std::string text = to_utf8(std::u32string(1, c));
    int rc = IDN2_OK;
    if (idn2_ascii(text, IDN2_NONTRANSITIONAL, &rc) ||
        (rc != IDN2_DISALLOWED && rc != IDN2_CONTEXTO && rc != IDN2_CONTEXTO_NO_RULE)) {
        return false;
    }
    auto ascii = idn2_ascii(text, IDN2_TRANSITIONAL, &rc);
    if (!ascii) return false;
    auto mapped = mapped_text(*ascii);
    return mapped && *mapped == std::u32string(1, c);
}

bool is_ascii_alnum(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// libidn2 adds three IDNA2008 rules that the standard turns off: the hyphen rules ("-x",
// "ab--c"), the ban on ASCII punctuation in internationalised labels (UseSTD3ASCIIRules), and
// the 63-byte label limit (VerifyDnsLength). Such a label still goes through libidn2 for its
// mapping and checks, but with hyphens and punctuation swapped for the stand-in, and a long
// label in pieces cut before ASCII characters (nothing composes across such a cut). The
// mapped text, with the characters put back, is then encoded here. An A-label is decoded
// first and must come out unchanged, since a valid one is mapped already. Right-to-left
// labels and labels with joiners are not cut: their checks depend on neighbours.
// Right-to-left ones swap only ASCII punctuation and hyphens, for the neutral stand-in.
// Joiner labels, which the transitional retry cannot take, also swap what only IDNA2008
// refuses: the joiner rules ask for a virama before, or for joining letters around, and the
// stand-in is neither, so a swap can turn a joiner's context invalid but never valid.
std::optional<std::string> bridged_label(const std::string& label) {
    if (label.size() > kLongestBridged) return std::nullopt;
    const bool a_label = is_ascii(label);
    if (!a_label && starts_with_ci(label, "xn--")) return std::nullopt;  // an A-label is ASCII
    auto original = decoded_label(label);
    if (!original) return std::nullopt;
    const bool rtl = has_rtl(*original);
    const char32_t stand_in = rtl ? kRtlStandIn : kStandIn;
    if (original->find(stand_in) != std::u32string::npos) return std::nullopt;

    std::u32string text = *original;
    const bool joiners = text.find_first_of(U"\u200C\u200D") != std::u32string::npos;
    std::u32string swapped;
    for (std::size_t k = 0; k < text.size(); ++k) {
        // "<", "=" and ">" compose with a following U+0338 (into "≮", "≠", "≯"), so stay.
        const bool composes = k + 1 < text.size() && text[k + 1] == 0x0338;
        // Sharp s and final sigma are swapped too, so that the label can take the transitional
        // retry above when it also holds a symbol.
        const bool deviation = !rtl && (text[k] == 0x00DF || text[k] == 0x03C2);
        const bool symbol = joiners && !rtl && !composes && only_idna2008_refuses(text[k]);
        if ((text[k] < 0x80 && !is_ascii_alnum(text[k]) && !composes) || deviation || symbol) {
            swapped += text[k];
            text[k] = stand_in;
        }
    }
    const bool whole = rtl || joiners;
    if (swapped.empty() && (whole || text.size() <= kPieceLength)) return std::nullopt;  // nothing to change

    auto cut_before = [&](std::size_t k) { return text[k] < 0x80 || text[k] == kStandIn; };
    std::u32string mapped;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.size();
        if (!whole && end - start > kPieceLength) {
            end = start + kPieceLength;
            while (end > start && !cut_before(end)) --end;
            if (end == start) {
                end = start + kPieceLength;
                while (end < text.size() && !cut_before(end)) ++end;
            }
        }
        int rc = IDN2_OK;
        auto ascii = idn2_label(to_utf8(text.substr(start, end - start)), &rc);
        if (!ascii) return std::nullopt;
        auto piece = mapped_text(*ascii);
        if (!piece) return std::nullopt;
        mapped += *piece;
        start = end;
    }
    std::size_t next = 0;
    for (char32_t& c : mapped) {
        if (c != stand_in) continue;
        if (next == swapped.size()) return std::nullopt;
        c = swapped[next++];
    }
    if (next != swapped.size()) return std::nullopt;
    if (!a_label) return ascii_text(mapped);
    if (mapped != *original) return std::nullopt;
    std::string lower;
    for (char c : label) lower += ascii_lower(c);
    return lower;
}

std::optional<std::string> label_to_ascii(const std::string& label, int* rc) {
    auto ascii = idn2_label(label, rc);
    return ascii ? ascii : bridged_label(label);
}

// Digits of both kinds in one right-to-left label break the bidi rule (European digits
// with Arabic-Indic ones), which libidn2 does not check. European digits here are the ASCII
// and extended Arabic-Indic ones, all that remain after mapping.
bool mixes_digits(const std::u32string& text) {
    const bool arabic = std::any_of(text.begin(), text.end(), [](char32_t c) {
        return (c >= 0x0600 && c <= 0x0605) || (c >= 0x0660 && c <= 0x0669) || c == 0x066B || c == 0x066C ||
               c == 0x06DD || c == 0x0890 || c == 0x0891 || c == 0x08E2 || (c >= 0x10D30 && c <= 0x10D39) ||
               (c >= 0x10E60 && c <= 0x10E7E);
    });
    return arabic && std::any_of(text.begin(), text.end(), [](char32_t c) {
        return (c >= '0' && c <= '9') || (c >= 0x06F0 && c <= 0x06F9);
    });
}

// Checks on each A-label of a result that libidn2 leaves out. Besides the digits above:
// libidn2 lets through an ASCII "xn--" label that only its mapping made ("\u00ADxn--0x")
// without decoding it, while the standard checks every A-label after mapping; so for input
// that was not ASCII, each A-label must come back unchanged from the same steps.
bool a_labels_hold(const std::string& ascii, bool from_unicode) {
    for (std::string_view part : split_dots(ascii)) {
        if (!starts_with_ci(part, "xn--")) continue;
        const std::string label(part);
        auto text = decoded_label(label);
        if (!text || mixes_digits(*text)) return false;
        if (!from_unicode) continue;
        int rc = IDN2_OK;
        auto again = label_to_ascii(label, &rc);
        if (!again || *again != label) return false;
    }
    return true;
}

// A label as libidn2 reads it: ASCII labels other than A-labels pass through its mapping
// with only their case changed, so they are handled here.
bool is_plain_ascii(std::string_view label) { return is_ascii(label) && !starts_with_ci(label, "xn--"); }

bool is_forbidden_domain_byte(unsigned char c) {
    return c <= 0x20 || c == 0x7F || std::strchr("#%/:<>?@[\\]^|", c) != nullptr;
}

// Domain to ASCII with UTS #46 configured as the URL Standard does (no hyphen checks, no
// STD3 rules, no DNS length limits, bidi and joiner checks on, non-transitional), then the
// forbidden domain code points.
HostResult domain_to_ascii(const std::string& domain) {
    // NUL would end libidn2's C strings early; it is forbidden in the result anyway.
    if (domain.find('\0') != std::string::npos) return err(std::string("forbidden character in host"));

    // Labels go to libidn2 one at a time, so that plain ASCII ones never meet its hyphen and
    // 63-byte rules, which the standard turns off. A non-ASCII label may still hold more than
    // one label after mapping (an ideographic full stop, say); libidn2 splits those itself.
    std::string out;
    out.reserve(domain.size());
    bool first = true;
    for (std::string_view label : split_dots(domain)) {
        if (!first) out += '.';
        first = false;
        if (is_plain_ascii(label)) {
            for (char c : label) out += ascii_lower(c);
            continue;
        }
        // Mapping lowers ASCII capitals before an A-label is decoded.
        std::string piece(label);
        if (is_ascii(piece)) {
            for (char& c : piece) c = ascii_lower(c);
        }
        int rc = IDN2_OK;
        auto ascii = label_to_ascii(piece, &rc);
        if (!ascii) return err("invalid domain name: " + std::string(idn2_strerror_name(rc)));
        if (!a_labels_hold(*ascii, !is_ascii(piece))) return err(std::string("invalid domain name"));
        out += *ascii;
    }
    if (out.empty()) return err(std::string("empty host"));
    for (char c : out) {
        if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) {
            return err(std::string("forbidden character in host"));
        }
    }
    return out;
}

HostResult parse_host(std::string_view input) {
    if (input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return err(std::string("invalid IPv6 address"));
        auto pieces = ipv6_pieces(input.substr(1, input.size() - 2));
        if (!pieces) return err(std::string("invalid IPv6 address"));
        return serialise_ipv6(*pieces);
    }
    // Percent-decoded bytes are read as UTF-8 again, invalid sequences becoming U+FFFD,
    // which the domain mapping then refuses.
    auto ascii = domain_to_ascii(to_scalar_text(percent_decode(input)));
    if (!ascii) return ascii;
    if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

// ---- Path ---------------------------------------------------------------------------------

bool is_single_dot(std::string_view s) { return s == "." || (s.size() == 3 && starts_with_ci(s, "%2e")); }

bool is_double_dot(std::string_view s) {
    if (s == "..") return true;
    if (s.size() == 4) return starts_with_ci(s, ".%2e") || starts_with_ci(s, "%2e.");
    return s.size() == 6 && starts_with_ci(s, "%2e%2e");
}

// What ends the authority and each path segment in a special URL.
bool is_delimiter(char c) { return c == '/' || c == '\\' || c == '?' || c == '#'; }

}  // namespace

Result<Url, std::string> parse(std::string_view input) {
    std::string text = to_scalar_text(input);

    // Leading and trailing C0 controls and spaces go, then every tab and newline anywhere.
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && static_cast<unsigned char>(text[first]) <= 0x20) ++first;
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= 0x20) --last;
    std::string s;
    s.reserve(last - first);
    for (std::size_t i = first; i < last; ++i) {
        if (text[i] != '\t' && text[i] != '\n' && text[i] != '\r') s += text[i];
    }
    const std::size_t n = s.size();

    // Scheme. With no base, input without one cannot be resolved.
    std::size_t i = 0;
    if (n == 0 || !is_ascii_alpha(s[0])) return err(std::string("missing scheme"));
    while (i < n && (is_ascii_alpha(s[i]) || is_ascii_digit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.')) ++i;
    if (i == n || s[i] != ':') return err(std::string("missing scheme"));
    Url url;
    for (std::size_t k = 0; k < i; ++k) url.scheme += ascii_lower(s[k]);
    if (url.scheme != "http" && url.scheme != "https") return err("unsupported scheme: " + url.scheme);
    ++i;

    // Special schemes take any run of slashes and backslashes before the authority.
    while (i < n && (s[i] == '/' || s[i] == '\\')) ++i;
    std::size_t end = i;
    while (end < n && !is_delimiter(s[end])) ++end;
    std::string_view authority(s.data() + i, end - i);

    // The last "@" ends the credentials, so earlier ones belong to them; the first ":" splits
    // the user name from the password.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view userinfo = authority.substr(0, at);
        const std::size_t colon = userinfo.find(':');
        url.username = encoded(userinfo.substr(0, colon), EncodeSet::Userinfo);
        if (colon != std::string_view::npos) url.password = encoded(userinfo.substr(colon + 1), EncodeSet::Userinfo);
        authority.remove_prefix(at + 1);
    }

    // Host and port: the first ":" outside brackets starts the port.
    std::size_t colon = std::string_view::npos;
    bool in_brackets = false;
    for (std::size_t k = 0; k < authority.size() && colon == std::string_view::npos; ++k) {
        if (authority[k] == '[') in_brackets = true;
        if (authority[k] == ']') in_brackets = false;
        if (authority[k] == ':' && !in_brackets) colon = k;
    }
    const std::string_view host_text = authority.substr(0, colon);
    if (host_text.empty()) return err(std::string("missing host"));
    auto host = parse_host(host_text);
    if (!host) return err(std::move(host).error());
    url.host = std::move(*host);

    if (colon != std::string_view::npos) {
        const std::string_view digits = authority.substr(colon + 1);
        std::uint32_t port = 0;
        for (char c : digits) {
            if (!is_ascii_digit(c)) return err(std::string("invalid port"));
            port = port * 10 + static_cast<std::uint32_t>(c - '0');
            if (port > 65535) return err(std::string("port out of range"));
        }
        const std::uint32_t default_port = url.scheme == "https" ? 443 : 80;
        if (!digits.empty() && port != default_port) url.port = static_cast<std::uint16_t>(port);
    }

    // Path: segments end at "/" or "\"; "." segments vanish and ".." removes the one before,
    // in their percent-encoded forms too. A dot segment at the very end leaves an empty
    // segment behind, so "/a/.." is "/" and "/a/b/." is "/a/b/".
    i = end;
    if (i < n && (s[i] == '/' || s[i] == '\\')) ++i;
    std::vector<std::string> segments;
    for (;;) {
        std::size_t stop = i;
        while (stop < n && !is_delimiter(s[stop])) ++stop;
        const std::string segment = encoded(std::string_view(s).substr(i, stop - i), EncodeSet::Path);
        const bool slash = stop < n && (s[stop] == '/' || s[stop] == '\\');
        if (is_double_dot(segment)) {
            if (!segments.empty()) segments.pop_back();
            if (!slash) segments.emplace_back();
        } else if (is_single_dot(segment)) {
            if (!slash) segments.emplace_back();
        } else {
            segments.push_back(segment);
        }
        i = stop;
        if (!slash) break;
        ++i;
    }
    for (const std::string& segment : segments) {
        url.path += '/';
        url.path += segment;
    }

    if (i < n && s[i] == '?') {
        const std::size_t hash = s.find('#', i + 1);
        const std::size_t stop = hash == std::string::npos ? n : hash;
        url.query = encoded(std::string_view(s).substr(i + 1, stop - i - 1), EncodeSet::SpecialQuery);
        i = stop;
    }
    if (i < n && s[i] == '#') url.fragment = encoded(std::string_view(s).substr(i + 1), EncodeSet::Fragment);
    return url;
}

std::string Url::href() const {
    std::string out = scheme + "://";
    if (!username.empty() || !password.empty()) {
        out += username;
        if (!password.empty()) out += ':' + password;
        out += '@';
    }
    out += host;
    if (port) out += ':' + std::to_string(*port);
    out += path;
    if (query) out += '?' + *query;
    if (fragment) out += '#' + *fragment;
    return out;
}

}  // namespace tollwick::url
