#include <gtest/gtest.h>

#include "core/rules.h"

namespace tollwick {
namespace {

const Rules daily20{Mode::DailyGoal{20}};

TEST(RulesText, WritesCompactlyInKeyOrder) {
    struct Case {
        Rules rules;
        const char* text;
    };
    const Case cases[] = {
        {Rules{}, R"({"mode":{"mode":"daily_goal","minutes":20}})"},
        {Rules{Mode::DailyGoal{0}}, R"({"mode":{"mode":"daily_goal","minutes":0}})"},
        {Rules{Mode::Bank{60, true}}, R"({"mode":{"mode":"bank","scroll_secs_per_read_minute":60,"rollover":true}})"},
        {Rules{Mode::Bank{4294967295u, false}},
         R"({"mode":{"mode":"bank","scroll_secs_per_read_minute":4294967295,"rollover":false}})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rules_to_text(c.rules), c.text);
        auto back = rules_from_text(c.text);
        ASSERT_TRUE(back) << back.error().text();
        EXPECT_EQ(*back, c.rules) << c.text;
    }
    EXPECT_EQ(Rules{}, daily20);
}

TEST(RulesText, ReadsLeniently) {
    struct Case {
        const char* text;
        Rules want;
    };
    const Case cases[] = {
        {R"({"mode":{"minutes":20,"mode":"daily_goal"}})", daily20},
        {" {\n \"mode\" : { \"mode\" : \"daily_goal\" , \"minutes\" : 20 } } ", daily20},
        {R"({"v":2,"mode":{"mode":"daily_goal","minutes":20,"extra":[1,{"a":null}]}})", daily20},
        // An unknown key of the other variant is ignored too.
        {R"({"mode":{"mode":"daily_goal","minutes":5,"rollover":"x"}})", Rules{Mode::DailyGoal{5}}},
        {R"({"mode":{"rollover":false,"scroll_secs_per_read_minute":20,"mode":"bank"}})",
         Rules{Mode::Bank{20, false}}},
    };
    for (const Case& c : cases) {
        auto got = rules_from_text(c.text);
        ASSERT_TRUE(got) << c.text << ": " << got.error().text();
        EXPECT_EQ(*got, c.want) << c.text;
    }
}

TEST(RulesText, RejectsWhatDoesNotRead) {
    struct Case {
        const char* text;
        const char* message;  // the reader's words, then the position where reading stopped
    };
    const Case cases[] = {
        {"not json", nullptr},
        {"", nullptr},
        {"[]", "invalid type: sequence, expected a map at line 1 column 2"},
        {"{}", "missing field `mode` at line 1 column 2"},
        {R"({"mode":{"minutes":20}})", "missing field `mode` at line 1 column 22"},
        {R"({"mode":{"mode":"weekly","minutes":20}})",
         "unknown variant `weekly`, expected `daily_goal` or `bank` at line 1 column 24"},
        {R"({"mode":{"mode":"Daily_Goal","minutes":20}})", nullptr},
        {R"({"mode":{"mode":"daily_goal"}})", "missing field `minutes` at line 1 column 29"},
        {R"({"mode":{"mode":"bank","scroll_secs_per_read_minute":60}})", "missing field `rollover` at line 1 column 56"},
        {R"({"mode":{"mode":"bank","rollover":true}})", nullptr},
        {R"({"mode":{"mode":"daily_goal","minutes":-1}})", nullptr},
        {R"({"mode":{"mode":"daily_goal","minutes":4294967296}})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 50"},
        {R"({"mode":{"mode":"daily_goal","minutes":20.5}})", nullptr},
        {R"({"mode":{"mode":"daily_goal","minutes":"20"}})", nullptr},
        {R"({"mode":{"mode":"bank","scroll_secs_per_read_minute":60,"rollover":1}})", nullptr},
        {R"({"mode":{"mode":"daily_goal","minutes":20,"minutes":30}})", nullptr},
        {R"({"mode":{"mode":"daily_goal","minutes":20},"mode":1})", nullptr},
        {R"({"mode":"daily_goal","minutes":20})", nullptr},
    };
    for (const Case& c : cases) {
        auto got = rules_from_text(c.text);
        ASSERT_FALSE(got) << c.text;
        if (c.message) {
            EXPECT_EQ(got.error().text(), c.message) << c.text;
        }
    }
    // A key given twice is named, with the place reading stopped.
    auto twice = rules_from_text(R"({"mode":{"mode":"daily_goal","minutes":20,"minutes":30}})");
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().message, "duplicate field `minutes`");
    EXPECT_TRUE(twice.error().position);
}

}  // namespace
}  // namespace tollwick
