#include <random>

#include <gtest/gtest.h>

#include "core/classify.h"

namespace tollwick {
namespace {

// Title and text are left empty because only the address feeds the keys.
Subject page(std::string url) { return Subject{Subject::Page{std::move(url), "", ""}}; }

TEST(PageKeys, NormalisesAddresses) {
    struct Case {
        const char* input;
        const char* url;
        const char* page;
        const char* host;
    };
    const Case cases[] = {
        {"https://www.Example.org/a/b/?q=1#top", "https://www.example.org/a/b/", "page:https://example.org/a/b",
         "example.org"},
        {"HTTPS://WWW.WWW.example.org", "https://www.www.example.org/", "page:https://www.example.org/",
         "www.example.org"},
        {"https://example.org//", "https://example.org//", "page:https://example.org", "example.org"},
        {"https://example.org/a//", "https://example.org/a//", "page:https://example.org/a", "example.org"},
        {"https://example.org:8443/a/", "https://example.org:8443/a/", "page:https://example.org/a", "example.org"},
        {"http://user:pw@www.example.org:80/x?y", "http://user:pw@www.example.org/x", "page:http://example.org/x",
         "example.org"},
        {"  http://example.org/a b#c d\t", "http://example.org/a%20b", "page:http://example.org/a%20b", "example.org"},
        {"https://Bücher.example/Ä", "https://xn--bcher-kva.example/%C3%84",
         "page:https://xn--bcher-kva.example/%C3%84", "xn--bcher-kva.example"},
        {"http://[0:0::1]:8080/", "http://[::1]:8080/", "page:http://[::1]/", "[::1]"},
        {"http://0x7f.1/", "http://127.0.0.1/", "page:http://127.0.0.1/", "127.0.0.1"},
        {"https://wwwexample.org/", "https://wwwexample.org/", "page:https://wwwexample.org/", "wwwexample.org"},
    };
    // The site key is always "site:" plus the host, so the table does not list it.
    for (const Case& c : cases) {
        auto keys = PageKeys::parse(c.input);
        ASSERT_TRUE(keys) << c.input;
        EXPECT_EQ(keys->url, c.url) << c.input;
        EXPECT_EQ(keys->page, c.page) << c.input;
        EXPECT_EQ(keys->host, c.host) << c.input;
        EXPECT_EQ(keys->site, std::string("site:") + c.host) << c.input;
    }
}

TEST(PageKeys, RejectsWhatIsNotAnHttpPage) {
    // These cover other schemes, a missing scheme, empty input, an empty host, a space in the host
    // and too many colons.
    for (const char* input : {"ftp://example.org/", "example.org/a", "about:blank", "", "https://", "file:///etc/hosts",
                              "javascript:alert(1)", "mailto:a@example.org", "https://exa mple.org/", "http://a:b:c/",
                              "data:text/html,hi", "ws://example.org/"}) {
        EXPECT_FALSE(PageKeys::parse(input)) << input;
    }
}

TEST(PageKeys, LengthLimitCountsTheAddressWithoutQueryAndFragment) {
    const std::string prefix = "https://example.org/";
    // The prefix is 20 characters, so 2028 letters bring the address to exactly 2048.
    const std::string at_limit = prefix + std::string(2048 - prefix.size(), 'a');
    ASSERT_EQ(at_limit.size(), 2048u);
    EXPECT_TRUE(PageKeys::parse(at_limit));
    EXPECT_FALSE(PageKeys::parse(at_limit + "a"));
    // The 5000-character query and fragment are both outside the limit.
    EXPECT_TRUE(PageKeys::parse(at_limit + "?" + std::string(5000, 'q') + "#" + std::string(5000, 'f')));
    // The limit applies to the parsed text: a space inside becomes three characters.
    EXPECT_FALSE(PageKeys::parse(prefix + std::string(2048 - prefix.size() - 2, 'a') + " b"));
}

TEST(PageKeys, AnyBytesGiveKeysOrNone) {
    // The fixed seed 7 makes every run feed the same bytes.
    std::mt19937 rng(7);
    const std::string starts[] = {"", "http://", "https://example.org/", "https://[", "http://1.2.3.4"};
    for (int i = 0; i < 3000; ++i) {
        std::string s = starts[i % 5];
        // Every hundredth round adds up to 4999 bytes so the length limit is reached; the other
        // rounds add up to 39.
        std::size_t len = rng() % (i % 100 == 0 ? 5000 : 40);
        for (std::size_t j = 0; j < len; ++j) s += static_cast<char>(rng() % 256);
        auto keys = PageKeys::parse(s);
        // A refusal is acceptable; a success must respect the 2048 limit and give a page key
        // starting "page:http".
        if (keys) {
            EXPECT_LE(keys->url.size(), 2048u);
            EXPECT_EQ(keys->page.rfind("page:http", 0), 0u);
        }
    }
}

TEST(ClassifyKeys, AppKeyIsTheIdAsGivenAndPagesHaveTwoKeys) {
    // The app key is "app:" followed by the id unchanged, spaces and case included, and an app has
    // no page keys.
    auto app = classify::keys(Subject{Subject::App{" Com.Example ", "", std::nullopt, Platform::Macos}});
    ASSERT_TRUE(app);
    EXPECT_EQ(app->keys, std::vector<std::string>{"app: Com.Example "});
    EXPECT_FALSE(app->page);

    // A page gives its page key first and its site key second, and carries the normalised url.
    auto p = classify::keys(page("https://www.example.org/a/?x"));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->keys, (std::vector<std::string>{"page:https://example.org/a", "site:example.org"}));
    ASSERT_TRUE(p->page);
    EXPECT_EQ(p->page->url, "https://www.example.org/a/");

    EXPECT_FALSE(classify::keys(page("ftp://example.org/")));
}

TEST(ClassifyKnown, LeisureHostsAndTheirSubdomains) {
    struct Case {
        const char* url;
        bool leisure;
    };
    // A listed host matches itself and its subdomains whatever the case, port or userinfo. A name
    // that only shares a suffix (notyoutube.com, box.com against x.com), comes before another
    // domain, sits in the path or ends in a dot does not match.
    const Case cases[] = {
        {"https://youtube.com/watch?v=1", true},   {"https://www.youtube.com/", true},
        {"https://m.youtube.com/", true},          {"https://WWW.WWW.youtube.com/", true},
        {"https://notyoutube.com/", false},        {"https://youtube.com.example.org/", false},
        {"https://x.com/", true},                  {"https://box.com/", false},
        {"https://www.twitch.tv/", true},          {"https://example.org/youtube.com", false},
        {"https://youtube.com.:443/", false},      {"http://user@reddit.com:8080/r", true},
    };
    for (const Case& c : cases) {
        auto keys = PageKeys::parse(c.url);
        ASSERT_TRUE(keys) << c.url;
        EXPECT_EQ(classify::known(keys) == Verdict::Leisure, c.leisure) << c.url;
    }
    // Without keys there is no verdict at all.
    EXPECT_FALSE(classify::known(std::nullopt));
    // Each built-in entry must parse as an https host and be classified as leisure.
    for (std::string_view host : classify::leisure_hosts) {
        EXPECT_EQ(classify::known(PageKeys::parse("https://" + std::string(host) + "/")), Verdict::Leisure) << host;
    }
}

}  // namespace
}  // namespace tollwick
