/*
 * Tests for classify::request, which builds the JSON body sent to ask about an app or a page,
 * written with json::write in key order. Apps send id, name, optional window title and platform.
 * Pages send the url from their PageKeys, the title and the text. Each field is trimmed of Unicode
 * white space and cut to a maximum number of characters, not bytes, and invalid UTF-8 becomes
 * replacement characters.
 */
#include <gtest/gtest.h>

#include "core/classify.h"

namespace tollwick {
namespace {

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

// The platform defaults to macOS so most cases need not name it.
Subject app(std::string id, std::string name, std::optional<std::string> title,
            Platform platform = Platform::Macos) {
    return Subject{Subject::App{std::move(id), std::move(name), std::move(title), platform}};
}

TEST(ClassifyRequest, AppBodyIsWrittenInKeyOrder) {
    // A missing title is written as null, and keys come out in alphabetical order.
    EXPECT_EQ(json::write(classify::request(app("com.example.reader", "Reader", std::nullopt), std::nullopt)),
              R"({"app_id":"com.example.reader","app_name":"Reader","kind":"app","platform":"macos","window_title":null})");
    // A title of white space only is an empty title, not none.
    EXPECT_EQ(json::write(classify::request(app(" a\t", "\"Quote\" \\ \x01", " \n ", Platform::Android), std::nullopt)),
              R"({"app_id":"a","app_name":"\"Quote\" \\ \u0001","kind":"app","platform":"android","window_title":""})");
    EXPECT_EQ(platform_text(Platform::Windows), "windows");
    EXPECT_EQ(platform_text(Platform::Linux), "linux");
}

TEST(ClassifyRequest, PageBodySendsTheNormalisedAddress) {
    Subject page{Subject::Page{"https://www.Example.org/a/b/?q=1#top", "  Title  ", "Text"}};
    // The keys are built by hand: the body takes its url from them rather than from the raw
    // address, and the title is trimmed.
    PageKeys keys{"https://www.example.org/a/b/", "page:https://example.org/a/b", "site:example.org", "example.org"};
    EXPECT_EQ(json::write(classify::request(page, keys)),
              R"({"kind":"page","text":"Text","title":"Title","url":"https://www.example.org/a/b/"})");
}

TEST(ClassifyRequest, TrimsUnicodeWhiteSpaceThenCutsByCharacters) {
    // ASCII and multibyte white space characters are joined so trimming is checked beyond ASCII.
    const std::string ws = " \t\n\v\f\r\xc2\x85\xc2\xa0\xe1\x9a\x80\xe2\x80\x80\xe2\x80\x8a\xe2\x80\xa8\xe2\x80\xa9"
                           "\xe2\x80\xaf\xe2\x81\x9f\xe3\x80\x80";
    const std::string zwsp = "\xe2\x80\x8b";  // zero-width space is not white space
    struct Case {
        std::string title;
        std::string want;
    };
    // The title limit is 300 characters: 301 two-byte "é" and 305 four-byte emoji both cut to 300
    // characters, and 301 letters wrapped in white space lose the white space first, then one
    // letter.
    const Case cases[] = {
        {ws + "Title" + ws, "Title"},
        {zwsp + "T" + zwsp, zwsp + "T" + zwsp},
        {ws + repeat("a", 301) + ws, repeat("a", 300)},
        {repeat("a", 300), repeat("a", 300)},
        {repeat("é", 301), repeat("é", 300)},
        {repeat("😀", 305), repeat("😀", 300)},
        // Trimming comes first, so the cut text may end in white space.
        {repeat("a", 299) + " b", repeat("a", 299) + " "},
        // Bytes that are not UTF-8 are sent as replacement characters.
        {"a\xff" "b\xe2\x82" "c\xed\xa0\x80", "a\xef\xbf\xbd" "b\xef\xbf\xbd" "c\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
    };
    PageKeys keys{"https://example.org/", "page:https://example.org/", "site:example.org", "example.org"};
    for (const Case& c : cases) {
        json::Value body = classify::request(Subject{Subject::Page{"https://example.org/", c.title, ""}}, keys);
        EXPECT_EQ(body["title"], c.want) << c.title;
        // Each body must also serialise without throwing.
        EXPECT_NO_THROW(json::write(body));
    }

    // Page text is limited to 4000 characters: exactly 4000 are kept, and 4001 two-byte "ß" cut to
    // 4000 characters, 8000 bytes.
    json::Value page = classify::request(Subject{Subject::Page{"", "", repeat("x", 4000)}}, keys);
    EXPECT_EQ(page["text"].get<std::string>().size(), 4000u);
    page = classify::request(Subject{Subject::Page{"", "", repeat("ß", 4001)}}, keys);
    EXPECT_EQ(page["text"], repeat("ß", 4000));

    // The app id is limited to 256 characters, and the name and window title to 300 each.
    json::Value body = classify::request(app(repeat("i", 257), repeat("n", 301), repeat("t", 301)), std::nullopt);
    EXPECT_EQ(body["app_id"], repeat("i", 256));
    EXPECT_EQ(body["app_name"], repeat("n", 300));
    EXPECT_EQ(body["window_title"], repeat("t", 300));
}

}  // namespace
}  // namespace tollwick
