#include "desktop/text/shaping.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/text/fonts.h"

namespace tollwick::text {
namespace {

// The rule for every name drawn: the embedding, override and isolate controls go, the
// marks and anything else stay, as far as a text is ever drawn.
TEST(Shaping, ANameAsDrawnLosesOnlyItsBidiControls) {
    std::string every_control;
    for (const char* c : {"\u202A", "\u202B", "\u202C", "\u202D", "\u202E", "\u2066", "\u2067", "\u2068", "\u2069"})
        every_control += std::string("a") + c;
    const struct {
        std::string name;
        std::string drawn;
    } cases[] = {
        {every_control, "aaaaaaaaa"},
        {"\u200Ea\u200Fb\u061Cc\u202A", "\u200Ea\u200Fb\u061Cc"},          // LRM, RLM, ALM stay
        {"\xED\xA0\x80x\xED\xBF\xBF", "\xED\xA0\x80x\xED\xBF\xBF"},  // surrogates in UTF-8
        {"\xE1\x80\xE2\x80\xAE\xFF\xE2\x80", "\xE1\x80\xFF\xE2\x80"},  // invalid UTF-8 around one
        {std::string(200'000, 'x'), std::string(max_shaped_characters, 'x')},
    };
    for (const auto& c : cases) EXPECT_EQ(drawn_name(c.name), c.drawn) << c.name.substr(0, 40);
    EXPECT_EQ(without_isolates(isolate(every_control)), "aaaaaaaaa");
}

TEST(Shaping, ANameOfAnyLengthIsCutBeforeItIsShaped) {
    std::string huge;
    for (int i = 0; i < 40'000; ++i) huge += "אבגדה";
    EXPECT_EQ(code_points(display_form(huge)).size(), max_shaped_characters);
    // Cut inside a sentence, the sentence's own words stay.
    const std::string sentence = display_form(isolate(huge) + " waits for the fare");
    EXPECT_TRUE(sentence.ends_with(" waits for the fare"));
    EXPECT_EQ(code_points(sentence).size(), max_name_characters + 19);
}

// The characters a name in use brings to the fonts are gathered only from the part of
// it that is ever drawn: a long name of many distinct letters shapes no more than that.
TEST(Shaping, ANameInUseIsReadOnlyAsFarAsItIsDrawn) {
    std::string huge;
    for (char32_t i = 0; i < 200'000; ++i) {
        const char32_t c = 0x4E00 + i % 3000;
        huge += {static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | (c >> 6 & 0x3F)),
                 static_cast<char>(0x80 | (c & 0x3F))};
    }
    const std::size_t before = texts_shaped();
    use_names(std::vector<std::string>{huge});
    EXPECT_LE(texts_shaped() - before, max_shaped_characters + 2);
    use_names({});
}

}  // namespace
}  // namespace tollwick::text
