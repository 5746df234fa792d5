#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "core/url.h"

namespace tollwick::url {
namespace {

// Lone UTF-16 surrogates in the shared data stand for text that is not valid Unicode. The
// JSON reader refuses them, and our parser takes bytes, so each becomes one invalid byte
// (0xFF), which decodes to one U+FFFD just as a lone surrogate does. They pass through the
// reader as U+10FFFF, which the data does not use otherwise.
constexpr std::string_view kMarker = "\xF4\x8F\xBF\xBF";

std::string mark_lone_surrogates(const std::string& text) {
    auto surrogate_at = [&](std::size_t i, unsigned lo, unsigned hi) {
        if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return false;
        const unsigned v = static_cast<unsigned>(std::stoul(text.substr(i + 2, 4), nullptr, 16));
        return v >= lo && v <= hi;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (surrogate_at(i, 0xD800, 0xDBFF) && surrogate_at(i + 6, 0xDC00, 0xDFFF)) {
            out.append(text, i, 12);
            i += 11;
        } else if (surrogate_at(i, 0xD800, 0xDFFF)) {
            out += "\\uDBFF\\uDFFF";
            i += 5;
        } else {
            out.append(text, i, 2);  // any escape, "\\" included, is copied whole
            ++i;
        }
    }
    return out;
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
        s.replace(at, from.size(), to);
    }
    return s;
}

// The input as the parser sees it after removing outer C0/space and inner tab/newline.
std::string stripped(std::string_view in) {
    while (!in.empty() && static_cast<unsigned char>(in.front()) <= 0x20) in.remove_prefix(1);
    while (!in.empty() && static_cast<unsigned char>(in.back()) <= 0x20) in.remove_suffix(1);
    std::string out;
    for (char c : in) {
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    }
    return out;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The scheme of an absolute http or https input, or "" for anything else.
std::string http_scheme(const std::string& input) {
    const std::string s = lower(stripped(input));
    if (s.rfind("http:", 0) == 0) return "http";
    if (s.rfind("https:", 0) == 0) return "https";
    return "";
}

// Whether a base changes the result. With no base, or a base of another scheme, the input is
// parsed on its own. With a base of the same scheme, only input whose scheme is followed by
// two slashes (either kind) is: anything else is resolved against the base.
bool base_irrelevant(const std::string& input, const nlohmann::json& base, const std::string& scheme) {
    if (base.is_null() || base == "about:blank") return true;
    const std::string b = lower(base.get<std::string>());
    if (b.rfind(scheme + ":", 0) != 0) return true;
    const std::string rest = stripped(input).substr(scheme.size() + 1);
    auto slash = [](char c) { return c == '/' || c == '\\'; };
    return rest.size() >= 2 && slash(rest[0]) && slash(rest[1]);
}

std::string search(const Url& u) { return u.query && !u.query->empty() ? "?" + *u.query : ""; }
std::string hash(const Url& u) { return u.fragment && !u.fragment->empty() ? "#" + *u.fragment : ""; }

TEST(UrlParse, WebPlatformTestData) {
    std::ifstream file(TOLLWICK_TEST_DATA "/urltestdata.json", std::ios::binary);
    ASSERT_TRUE(file) << "missing tests/data/urltestdata.json";
    std::stringstream raw;
    raw << file.rdbuf();
    ASSERT_EQ(raw.str().find(kMarker), std::string::npos);
    const auto data = nlohmann::json::parse(mark_lone_surrogates(raw.str()));

    int checked = 0;
    for (const auto& entry : data) {
        if (!entry.is_object()) continue;  // comments
        const std::string input = replace_all(entry.at("input").get<std::string>(), kMarker, "\xFF");
        const std::string scheme = http_scheme(input);
        if (scheme.empty() || !base_irrelevant(input, entry.value("base", nlohmann::json()), scheme)) continue;
        ++checked;

        SCOPED_TRACE("input: " + entry.at("input").dump());
        auto parsed = parse(input);
        if (entry.value("failure", false)) {
            EXPECT_FALSE(parsed) << "parsed as " << parsed->href();
            continue;
        }
        ASSERT_TRUE(parsed) << parsed.error();
        const Url& u = *parsed;
        EXPECT_EQ(u.href(), entry.at("href").get<std::string>());
        EXPECT_EQ(u.scheme + ":", entry.at("protocol").get<std::string>());
        EXPECT_EQ(u.username, entry.at("username").get<std::string>());
        EXPECT_EQ(u.password, entry.at("password").get<std::string>());
        EXPECT_EQ(u.host, entry.at("hostname").get<std::string>());
        EXPECT_EQ(u.port ? std::to_string(*u.port) : "", entry.at("port").get<std::string>());
        EXPECT_EQ(u.path, entry.at("pathname").get<std::string>());
        EXPECT_EQ(search(u), entry.at("search").get<std::string>());
        EXPECT_EQ(hash(u), entry.at("hash").get<std::string>());
    }
    std::cout << "[ url      ] checked " << checked << " http/https entries of urltestdata.json\n";
}

struct Case {
    std::string input;
    const char* href;  // nullptr: the parse must fail
};

void expect_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE("input: " + nlohmann::json(c.input).dump(-1, ' ', true,
                                                                          nlohmann::json::error_handler_t::replace));
        auto parsed = parse(c.input);
        if (!c.href) {
            EXPECT_FALSE(parsed) << "parsed as " << parsed->href();
        } else {
            ASSERT_TRUE(parsed) << parsed.error();
            EXPECT_EQ(parsed->href(), c.href);
        }
    }
}

TEST(UrlParse, InvalidUtf8BecomesReplacementCharacters) {
    expect_cases({
        {"http://example.com/\xFF", "http://example.com/%EF%BF%BD"},
        {"http://example.com/a\xC3", "http://example.com/a%EF%BF%BD"},                    // cut short at the end
        {"http://example.com/\xC3x", "http://example.com/%EF%BF%BDx"},                    // cut short before ASCII
        {"http://example.com/\xF0\x9F\x92", "http://example.com/%EF%BF%BD"},              // one per cut sequence
        {"http://example.com/\xC0\xAF", "http://example.com/%EF%BF%BD%EF%BF%BD"},         // overlong
        {"http://example.com/\xED\xA0\x80", "http://example.com/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},  // surrogate
        {"http://example.com/\xF4\x90\x80\x80", "http://example.com/%EF%BF%BD%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
        {"http://example.com/?\xFE#\x80", "http://example.com/?%EF%BF%BD#%EF%BF%BD"},
        {"http://us\xFF" "er:p\xFF@example.com/", "http://us%EF%BF%BDer:p%EF%BF%BD@example.com/"},
        {"http://example.com/%FF", "http://example.com/%FF"},  // already encoded bytes stay as they are
        {"http://ex\xFF" "ample.com/", nullptr},
        {"http://%FF/", nullptr},
        {"http://\xC3\xBC\xFF.com/", nullptr},
        {"\xFFhttp://example.com/", nullptr},
        {"http\xFF://example.com/", nullptr},
        {std::string("http://example.com/\0x\xFF", 22), "http://example.com/%00x%EF%BF%BD"},
    });
}

// Hosts go through UTS #46 as the URL Standard sets it up, which differs from plain IDNA2008
// in what it allows (symbols, hyphens anywhere, ASCII punctuation, any label length).
TEST(UrlParse, DomainsFollowTheUrlStandardsIdnaSettings) {
    const std::string digits = "x01234567890123456789012345678901234567890123456789012345678901";
    expect_cases({
        {"https://\xE2\x98\x83.net/", "https://xn--n3h.net/"},                // symbol
        {"https://\xF0\x9F\x92\xA9.la/", "https://xn--ls8h.la/"},             // emoji
        {"https://XN--N3H.net/", "https://xn--n3h.net/"},                     // its A-label, any case
        {"https://fa\xC3\x9F.de/", "https://xn--fa-hia.de/"},                 // non-transitional sharp s
        {"https://xn--zca.de/", "https://xn--zca.de/"},
        {"https://\xC3\x9F\xE2\x98\x83_443/", "https://xn--_443-una2618c/"},  // sharp s beside a symbol
        {"https://\xEF\xBC\xA5\xEF\xBC\xB8.com/", "https://ex.com/"},         // full-width letters
        {"https://<\xCC\xB8/", "https://xn--gdh/"},                           // composes to U+226E
        {"https://ab--c.-x-.com/", "https://ab--c.-x-.com/"},                 // no hyphen rules
        {"https://a\xE2\x80\xA0--/", "https://xn--a---kp0a/"},
        {"https://-\xE2\x80\xA0/", "https://xn----xhn/"},
        {"https://XN----XHN/", "https://xn----xhn/"},
        {"https://a=\xC3\xBC/", "https://xn--a=-yka/"},                       // ASCII punctuation
        {"https://xn--a=-yka/", "https://xn--a=-yka/"},
        {"https://\xD7\x90;\xD7\x91.com/", "https://xn--;-zhce.com/"},        // and in right-to-left labels
        {"https://\xD7\x90$\xD7\x91.example/\xC3\xA9", "https://xn--$-zhce.example/%C3%A9"},
        {"https://\xD7\x90;/", nullptr},                                      // which still end as the bidi rule says
        {"https://;\xD7\x91/", nullptr},
        {"HTTPS://XN--BCH'ER-KVA.EXAMPLE/", "https://xn--bch'er-kva.example/"},  // A-labels in capitals
        {"https://XN--XN-A--GUA.example/", "https://xn--xn-a--gua.example/"},
        {"https://" + digits + "x.com/", ("https://" + digits + "x.com/").c_str()},  // no length limits
        {"https://" + digits + "\xE2\x80\xA0/",
         "https://xn--x01234567890123456789012345678901234567890123456789012345678901-6963b/"},
        {"https://xn--x01234567890123456789012345678901234567890123456789012345678901-6963b/",
         "https://xn--x01234567890123456789012345678901234567890123456789012345678901-6963b/"},
        {"https://a\xE2\x80\x8C" "b.com/", nullptr},                          // joiner out of context
        {"https://\xE0\xA4\x95\xE0\xA5\x8D\xE2\x80\x8D\xE2\x98\x83.example/",  // in context, beside a symbol
         "https://xn--11b6iy14eoof.example/"},
        {"https://a\xE2\x80\x8D\xE2\x98\x83/", nullptr},
        {"https://\xD9\xA1.com/", nullptr},                                   // bidi rule
        {"https://\xD9\x8A" "a/", nullptr},                                   // only for RTL labels:
        {"https://1.\xD9\x8A/", "https://1.xn--mhb/"},
        {"https://\xE2\x98\x83.\xD9\x8A/", "https://xn--n3h.xn--mhb/"},
        {"https://\xD9\x85\xD8\xAB\xD8\xA7\xD9\x84\xD9\xA1/", "https://xn--mgbh0fb7l/"},
        {"https://\xD9\x85\xD8\xAB\xD8\xA7\xD9\x84\xD9\xA1" "077/", nullptr},  // both kinds of digits
        {"https://\xCC\x81" "a.com/", nullptr},                               // leading combining mark
        {"https://\xEF\xBF\xBD.com/", nullptr},                               // U+FFFD is disallowed
        {"https://%C2%AD/", nullptr},                                         // maps to nothing
        {"https://%C2%ADxn--0x/", nullptr},                                   // an A-label after mapping
        {"https://xn--/", nullptr},
        {"https://xn--a.com/", nullptr},
        {"https://xn--\xC3\xBC.com/", nullptr},
    });
}

TEST(UrlParse, Ipv6ZeroRunsCompressFirstLongest) {
    expect_cases({
        {"http://[0:0:1:0:0:0:0:1]/", "http://[0:0:1::1]/"},
        {"http://[1:0:0:2:0:0:3:4]/", "http://[1::2:0:0:3:4]/"},
        {"http://[1:2:3:4:5:6:0:8]/", "http://[1:2:3:4:5:6:0:8]/"},  // a single zero is not a run
        {"http://[::]/", "http://[::]/"},
        {"http://[ABCD::0DB8]:443/", "http://[abcd::db8]:443/"},
        {"https://[::ffff:192.168.0.1]:443/", "https://[::ffff:c0a8:1]/"},
    });
}

TEST(UrlParse, FieldsAndDefaults) {
    auto u = parse("HTTPS://User:Pa%20ss@WWW.Example.org:8443/a/./b/../c?q=1#top");
    ASSERT_TRUE(u) << u.error();
    EXPECT_EQ(u->scheme, "https");
    EXPECT_EQ(u->username, "User");
    EXPECT_EQ(u->password, "Pa%20ss");
    EXPECT_EQ(u->host, "www.example.org");
    EXPECT_EQ(u->port, 8443);
    EXPECT_EQ(u->path, "/a/c");
    EXPECT_EQ(u->query, "q=1");
    EXPECT_EQ(u->fragment, "top");

    auto bare = parse("http://h:80");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->port, std::nullopt);
    EXPECT_EQ(bare->path, "/");
    EXPECT_EQ(bare->query, std::nullopt);
    EXPECT_EQ(bare->fragment, std::nullopt);

    auto empty = parse("http://h/?#");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->query, "");
    EXPECT_EQ(empty->fragment, "");
    EXPECT_EQ(empty->href(), "http://h/?#");
}

TEST(UrlParse, OtherSchemesAndRelativeInputAreRejected) {
    for (const char* input : {"ftp://example.org/", "file:///etc/passwd", "javascript:alert(1)", "about:blank",
                              "example.org/a", "//example.org/", "/a", "", "  ", "ws://h/", "httpx://h/",
                              "http//h/", "1http://h/"}) {
        auto parsed = parse(input);
        EXPECT_FALSE(parsed) << input << " parsed as " << parsed->href();
    }
}

TEST(UrlParse, VeryLongInputParsesWithoutTrouble) {
    const std::size_t kSize = 400 * 1024;

    std::string path = "http://h";
    while (path.size() < kSize) path += "/a";
    auto p = parse(path);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->href().size(), path.size());

    std::string ups = "http://h/x";
    while (ups.size() < kSize) ups += "/..";
    auto up = parse(ups);
    ASSERT_TRUE(up);
    EXPECT_EQ(up->href(), "http://h/");

    auto host = parse("http://" + std::string(kSize, 'A') + "/");
    ASSERT_TRUE(host);
    EXPECT_EQ(host->host, std::string(kSize, 'a'));

    auto at = parse("http://" + std::string(kSize, '@') + "h/");
    ASSERT_TRUE(at);
    EXPECT_EQ(at->username.size(), (kSize - 1) * 3);
    EXPECT_EQ(at->host, "h");

    std::string labels = "http://";
    while (labels.size() < kSize) labels += "\xC3\xBC.\xE2\x98\x83.-\xC3\xBC.";
    auto many = parse(labels);
    ASSERT_TRUE(many);
    EXPECT_EQ(many->host.rfind("xn--tda.xn--n3h.xn----eha.xn--tda.", 0), 0u);

    // A single non-ASCII label this long is beyond libidn2's label limit; it must fail cleanly.
    std::string wide = "http://";
    while (wide.size() < kSize) wide += "\xC3\xBC";
    EXPECT_FALSE(parse(wide));

    for (const std::string& junk : {std::string(kSize, '\xFF'), "http://" + std::string(kSize, '['),
                                    "http://[" + std::string(kSize, ':') + "]", "http://" + std::string(kSize, '9'),
                                    "http://h:" + std::string(kSize, '0') + "80/",
                                    "http://h/?" + std::string(kSize, '\x80')}) {
        auto r = parse(junk);
        if (r) {
            EXPECT_GT(r->href().size(), 8u);
        }
    }
}

// Random inputs built from the pieces the parser treats specially. Any address it accepts
// must come back as ASCII and parse again to the same text, so stored keys are stable.
TEST(UrlParse, AcceptedAddressesAreStable) {
    const std::vector<std::string> pieces = {
        "http:", "https:", "//", "\\", "/", "@", ":", "[", "]", "%2e", "%2E", ".", "..", "?", "#", "%",
        "%41", "%zz", "0x", "0", "1", "255", "a", "B", "xn--", " ", "\t", "\xFF", "\xC3\xBC", "\xE2\x98\x83",
        "\xC3\x9F", "::", "'", "\"", "`", "{", "^", "|", "\x01", "\x7F", "%C2%AD", "%e2%98%83", "80", "443"};
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    auto next = [&state] {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return static_cast<std::size_t>(state >> 33);
    };
    int accepted = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string input = next() % 2 ? "http://" : "https://";
        const std::size_t count = next() % 12;
        for (std::size_t k = 0; k < count; ++k) input += pieces[next() % pieces.size()];
        auto first = parse(input);
        if (!first) continue;
        ++accepted;
        const std::string href = first->href();
        for (char c : href) ASSERT_LT(static_cast<unsigned char>(c), 0x80) << href;
        auto again = parse(href);
        ASSERT_TRUE(again) << href << " from " << nlohmann::json(input).dump(-1, ' ', true,
                                                                             nlohmann::json::error_handler_t::replace);
        ASSERT_EQ(again->href(), href);
    }
    EXPECT_GT(accepted, 1000);
}

}  // namespace
}  // namespace tollwick::url
