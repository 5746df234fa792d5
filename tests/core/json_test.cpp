#include <gtest/gtest.h>

#include "core/json.h"

namespace tollwick::json {
namespace {

TEST(JsonParse, DuplicateKeysAreRejectedAtAnyDepth) {
    for (const char* text : {R"({"a":1,"a":2})", R"({"x":[{"k":1,"k":2}]})", R"([{"o":{"p":true,"p":true}}])"}) {
        auto doc = parse(text);
        ASSERT_FALSE(doc) << text;
        EXPECT_EQ(doc.error().message.rfind("duplicate field", 0), 0u) << doc.error().message;
        EXPECT_TRUE(doc.error().position.has_value());
    }
    EXPECT_TRUE(parse(R"({"a":{"a":1},"b":[{"a":1},{"a":2}]})"));
}

TEST(JsonParse, SyntaxErrorsNameTheLineAndColumn) {
    auto doc = parse("[1,\n  2,\n  x]");
    ASSERT_FALSE(doc);
    ASSERT_TRUE(doc.error().position.has_value());
    EXPECT_EQ(doc.error().position->line, 3u);
    EXPECT_EQ(doc.error().position->column, 3u);
    EXPECT_NE(doc.error().text().find(" at line 3 column 3"), std::string::npos) << doc.error().text();
    EXPECT_EQ(doc.error().message.find("[json.exception"), std::string::npos);

    for (const char* bad : {"", "   ", "{", "[1,]", "{\"a\" 1}", "\"\xff\"", "1e999999", "[1] [2]", "nul"}) {
        auto r = parse(bad);
        EXPECT_FALSE(r) << bad;
        if (!r) {
            EXPECT_TRUE(r.error().position.has_value()) << bad;
        }
    }
}

TEST(JsonDecode, WholeNumbersAndTypes) {
    auto doc = parse(R"({"n":4294967295,"big":4294967296,"neg":-1,"f":2.0,"s":"7","huge":1e300,"b":true})");
    ASSERT_TRUE(doc);
    Node root = Node::root(*doc);
    struct Case {
        const char* key;
        bool ok;
    };
    for (Case c : {Case{"n", true}, Case{"big", false}, Case{"neg", false}, Case{"f", false}, Case{"s", false},
                   Case{"huge", false}, Case{"b", false}}) {
        auto v = root.whole_at(c.key, 4294967295u, "u32");
        EXPECT_EQ(v.ok(), c.ok) << c.key;
        if (!v) {
            EXPECT_TRUE(v.error().position.has_value()) << c.key;
        }
    }
    auto missing = root.field("nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "missing field `nope`");

    // A value that was not read from text here gives errors without a position.
    Value loose = Value::parse(R"({"n":"x"})");
    auto bare = Node(loose).whole_at("n", 10, "u8");
    ASSERT_FALSE(bare);
    EXPECT_FALSE(bare.error().position.has_value());
    EXPECT_EQ(bare.error().text(), R"(invalid type: string "x", expected u8)");
}

TEST(JsonParse, NestingIsBounded) {
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(parse(nested(128)));
    auto deep = parse(nested(129));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().message, "recursion limit exceeded");
    EXPECT_TRUE(deep.error().position.has_value());
    // A text far beyond the limit is refused without first building it up.
    EXPECT_FALSE(parse(nested(5000000)));
}

TEST(JsonParse, LargeTextsCostInProportionToTheirSize) {
    // 200,000 values, one per line. Counting every position from the start of the text
    // again took a minute for this, and hours for the 10 MiB a reply may have.
    std::string lines = "[\n";
    for (int i = 0; i < 200000; ++i) lines += "  \"v\",\n";
    lines += "  7\n]";
    auto doc = parse(lines);
    ASSERT_TRUE(doc);
    auto items = Node::root(*doc).elements();
    ASSERT_TRUE(items);
    auto last = items->back().string();
    ASSERT_FALSE(last);
    ASSERT_TRUE(last.error().position.has_value());
    // A value ends where the reader stopped after it: past the line break that follows.
    EXPECT_EQ(last.error().position->line, 200003u);
    EXPECT_EQ(last.error().position->column, 0u);
    auto broken = parse(lines + "\n x");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().position->line, 200004u);

    // Many values under one long key: keeping every value's full path needed memory in
    // proportion to the key's length times the values' number (here some 40 GB).
    std::string wide = "{\"" + std::string(200'000, 'k') + "\":[";
    for (int i = 0; i < 200'000; ++i) wide += i ? ",1" : "1";
    wide += "],\"n\":\"x\"}";
    auto big = parse(wide);
    ASSERT_TRUE(big);
    auto n = Node::root(*big).whole_at("n", 10, "u8");
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().message, R"(invalid type: string "x", expected u8)");
}

TEST(JsonParseValue, KeepsTheLastOfADuplicateAndNamesSyntaxErrors) {
    auto v = parse_value(R"({"a":1,"b":{"c":1,"c":2},"a":3})");
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, (Value{{"a", 3}, {"b", {{"c", 2}}}}));
    auto bad = parse_value("{\n  \"a\": x}");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().text().find(" at line 2 column "), std::string::npos) << bad.error().text();
}

}  // namespace
}  // namespace tollwick::json
