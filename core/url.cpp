// The WHATWG basic URL parser, cut down to absolute http and https addresses. Two devices
// must write the same address the same way, so every step follows the standard's order and
// quirks; the comments say where a quirk comes from when it is not obvious.
#include "core/url.h"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstdlib>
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

// ---- Domains ------------------------------------------------------------------------------

bool is_forbidden_domain_byte(unsigned char c) {
    return c <= 0x20 || c == 0x7F || std::strchr("#%/:<>?@[\\]^|", c) != nullptr;
}

bool has_forbidden_domain_byte(std::string_view s) {
    for (char c : s) {
        if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) return true;
    }
    return false;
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

// Code points of right-to-left scripts (Hebrew, Arabic, Syriac, Thaana, N'Ko and the like, their
// presentation forms, and the RTL ranges of the supplementary planes). Only used to decide
// conservatively when the check of bidirectional text could matter.
bool has_rtl(std::string_view utf8) {
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        char32_t cp = b;
        std::size_t len = 1;
        if (b >= 0xF0 && i + 3 < utf8.size()) {
            cp = ((b & 0x07u) << 18) | ((utf8[i + 1] & 0x3Fu) << 12) | ((utf8[i + 2] & 0x3Fu) << 6) |
                 (utf8[i + 3] & 0x3Fu);
            len = 4;
        } else if (b >= 0xE0 && i + 2 < utf8.size()) {
            cp = ((b & 0x0Fu) << 12) | ((utf8[i + 1] & 0x3Fu) << 6) | (utf8[i + 2] & 0x3Fu);
            len = 3;
        } else if (b >= 0xC0 && i + 1 < utf8.size()) {
            cp = ((b & 0x1Fu) << 6) | (utf8[i + 1] & 0x3Fu);
            len = 2;
        }
        if ((cp >= 0x0590 && cp <= 0x08FF) || (cp >= 0xFB1D && cp <= 0xFDFF) ||
            (cp >= 0xFE70 && cp <= 0xFEFF) || (cp >= 0x10800 && cp <= 0x10FFF) ||
            (cp >= 0x1E800 && cp <= 0x1EFFF)) {
            return true;
        }
        i += len;
    }
    return false;
}

// The four characters that non-transitional and transitional processing treat differently:
// sharp s, final sigma, zero width non-joiner and zero width joiner.
bool has_deviation(std::string_view utf8) {
    for (std::string_view d : {"\xC3\x9F", "\xCF\x82", "\xE2\x80\x8C", "\xE2\x80\x8D"}) {
        if (utf8.find(d) != std::string_view::npos) return true;
    }
    return false;
}

// A label as libidn2 reads it: ASCII labels other than A-labels pass through its mapping
// with only their case changed, so they are handled here.
bool is_plain_ascii(std::string_view label) { return is_ascii(label) && !starts_with_ci(label, "xn--"); }

// The label with its A-label form decoded (no mapping), or none when it is no valid one.
std::optional<std::string> idn2_decoded(const std::string& label) {
    char* out = nullptr;
    const int rc = idn2_to_unicode_8z8z(label.c_str(), &out, 0);
    IdnText owned(out);
    if (rc != IDN2_OK || !owned) return std::nullopt;
    return std::string(owned.get());
}

// Whether the domain is a "Bidi domain name" in the sense of RFC 5893: then every label must
// keep the bidi rule, not only the right-to-left ones. Undecodable labels count as
// right-to-left, which only ever makes the checks below stricter.
bool is_bidi_domain(const std::vector<std::string_view>& labels) {
    for (std::string_view label : labels) {
        if (is_plain_ascii(label)) continue;
        auto decoded = idn2_decoded(std::string(label));
        if (!decoded || has_rtl(*decoded)) return true;
    }
    return false;
}

// The bidi rule for an ASCII label: left-to-right, so it starts with a letter and ends with
// a letter or digit (every other ASCII class is allowed between). libidn2 checks only the
// labels that hold right-to-left text themselves.
bool keeps_bidi_rule(std::string_view label) {
    if (label.empty()) return true;  // empty labels are not checked
    return is_ascii_alpha(label.front()) && (is_ascii_alpha(label.back()) || is_ascii_digit(label.back()));
}

// libidn2 checks labels against IDNA2008 as well as UTS #46, so it refuses symbols and
// emoji ("☃", "💩") and the IDNA2008 context rules that the URL Standard does not apply.
// Its transitional mode skips those IDNA2008 checks but still applies the UTS #46 mapping
// and validity table, the leading-mark rule and the A-label checks. For a label free of the
// four deviation characters the two modes map alike, and in a domain with no right-to-left
// text there is no bidi check to lose, so there the transitional answer is the right one.
bool idna2008_only(int rc) { return rc == IDN2_DISALLOWED || rc == IDN2_CONTEXTO || rc == IDN2_CONTEXTO_NO_RULE; }

// Domain to ASCII with UTS #46 configured as the URL Standard does (no hyphen checks, no
// STD3 rules, no DNS length limits, bidi and joiner checks on, non-transitional).
HostResult domain_to_ascii(const std::string& domain) {
    // The mapping leaves ASCII other than A-Z unchanged, so a forbidden ASCII character here
    // is one in the result; checking first also keeps NUL away from libidn2's C strings.
    if (has_forbidden_domain_byte(domain)) return err(std::string("forbidden character in host"));

    // Labels go to libidn2 one at a time, so that plain ASCII ones never meet its hyphen and
    // 63-byte rules, which the standard turns off. A non-ASCII label may still hold more than
    // one label after mapping (an ideographic full stop, say); libidn2 splits those itself.
    const std::vector<std::string_view> labels = split_dots(domain);
    const bool bidi = !std::all_of(labels.begin(), labels.end(), is_plain_ascii) && is_bidi_domain(labels);
    std::string out;
    out.reserve(domain.size());
    for (std::size_t k = 0; k < labels.size(); ++k) {
        if (k > 0) out += '.';
        const std::string_view label = labels[k];
        if (is_plain_ascii(label)) {
            if (bidi && !keeps_bidi_rule(label)) return err(std::string("invalid domain name: bidi rule"));
            for (char c : label) out += ascii_lower(c);
            continue;
        }
        const std::string piece(label);
        int rc = IDN2_OK;
        auto ascii = idn2_ascii(piece, IDN2_NONTRANSITIONAL, &rc);
        if (!ascii && idna2008_only(rc) && !bidi) {
            auto decoded = idn2_decoded(piece);
            if (decoded && !has_deviation(*decoded)) ascii = idn2_ascii(piece, IDN2_TRANSITIONAL, &rc);
        }
        if (!ascii) return err("invalid domain name: " + std::string(idn2_strerror_name(rc)));
        out += *ascii;
    }
    if (out.empty()) return err(std::string("empty host"));
    if (has_forbidden_domain_byte(out)) return err(std::string("forbidden character in host"));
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

bool ends_authority(char c) { return c == '/' || c == '\\' || c == '?' || c == '#'; }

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
    while (end < n && !ends_authority(s[end])) ++end;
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
        while (stop < n && !ends_authority(s[stop])) ++stop;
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
