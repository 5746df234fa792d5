/*
 * Tests how verdicts turn into text and back. Each verdict's text reads back as itself, and only
 * Learning counts as reading. Stored text must match exactly, and anything else reads as Unknown.
 * JSON decoding refuses any value outside the three strings, with an error that names them.
 */
#include <gtest/gtest.h>

#include "core/verdict.h"

namespace tollwick {
namespace {

TEST(Verdict, TextsRoundTrip) {
    for (Verdict v : {Verdict::Learning, Verdict::Leisure, Verdict::Unknown}) {
        EXPECT_EQ(verdict_from_text(verdict_text(v)), v);
    }
    EXPECT_EQ(verdict_text(Verdict::Learning), "learning");
    EXPECT_EQ(verdict_text(Verdict::Leisure), "leisure");
    EXPECT_EQ(verdict_text(Verdict::Unknown), "unknown");
    EXPECT_TRUE(counts_as_reading(Verdict::Learning));
    EXPECT_FALSE(counts_as_reading(Verdict::Leisure));
    EXPECT_FALSE(counts_as_reading(Verdict::Unknown));
}

TEST(Verdict, StoredTextIsReadLeniently) {
    struct Case {
        const char* text;
        Verdict want;
    };
    // Wrong case, a trailing space and the empty string are not errors here: each falls back to
    // Unknown.
    for (Case c : {Case{"learning", Verdict::Learning}, Case{"leisure", Verdict::Leisure},
                   Case{"unknown", Verdict::Unknown}, Case{"", Verdict::Unknown}, Case{"Learning", Verdict::Unknown},
                   Case{"learning ", Verdict::Unknown}, Case{"LEISURE", Verdict::Unknown}}) {
        EXPECT_EQ(verdict_from_text(c.text), c.want) << '"' << c.text << '"';
    }
}

TEST(Verdict, JsonIsDecodedStrictly) {
    // Parses the text as one JSON document and decodes its root node.
    auto decode = [](const char* text) {
        auto doc = json::parse(text);
        EXPECT_TRUE(doc) << text;
        return verdict_from_json(json::Node::root(*doc));
    };
    EXPECT_EQ(*decode(R"("learning")"), Verdict::Learning);
    EXPECT_EQ(*decode(R"("leisure")"), Verdict::Leisure);
    EXPECT_EQ(*decode(R"("unknown")"), Verdict::Unknown);
    auto capital = decode(R"("Learning")");
    ASSERT_FALSE(capital);
    EXPECT_EQ(capital.error().message, "unknown variant `Learning`, expected one of `learning`, `leisure`, `unknown`");
    // Unlike stored text, an empty string is refused rather than read as Unknown, and so are a
    // number and null.
    EXPECT_FALSE(decode(R"("")"));
    EXPECT_FALSE(decode("1"));
    EXPECT_FALSE(decode("null"));
}

}  // namespace
}  // namespace tollwick
