/*
 * Table tests for schedule::closed_until and windows_from_text. A window is {days mask, start
 * minute, end minute}. closed_until gives the end minute of the window that covers a weekday and
 * minute, or nullopt when none does. windows_from_text reads a JSON array of window objects and
 * fails on malformed input.
 */
#include <gtest/gtest.h>

#include "core/schedule.h"

namespace tollwick {
namespace {

// Bit 1 << weekday of a window's mask selects the day, so a mask of 1 is Monday and 64 is Sunday.
constexpr std::uint8_t monday = 0, tuesday = 1, sunday = 6;

TEST(ClosedUntil, Cases) {
    const std::vector<Window> workday{{1, 540, 1020}};     // Monday 09:00 to 17:00
    const std::vector<Window> overnight{{1, 1320, 360}};   // Monday 22:00 to Tuesday 06:00
    struct Case {
        const char* name;
        std::vector<Window> windows;
        std::uint8_t weekday;
        std::uint16_t minute;
        std::optional<std::uint16_t> want;
    };
    // A window begun today reports its end past midnight, 1440 + 360 = 1800, and one begun
    // yesterday reports 360, which needs the previous weekday's bit. Windows never cover when
    // start is 1440 or more, start equals end, or end is above 1440. Overlapping windows give the
    // later end, and adjacent ones are not joined.
    const Case cases[] = {
        {"no windows", {}, monday, 600, std::nullopt},
        {"only invalid windows", {{127, 1440, 1441}, {127, 600, 600}, {127, 0, 1441}, {127, 1500, 10}}, monday, 600,
         std::nullopt},
        {"whole day every day, first minute", {{127, 0, 1440}}, sunday, 0, 1440},
        {"whole day every day, last minute", {{127, 0, 1440}}, tuesday, 1439, 1440},
        {"before the start", workday, monday, 539, std::nullopt},
        {"at the start", workday, monday, 540, 1020},
        {"last minute", workday, monday, 1019, 1020},
        {"at the end", workday, monday, 1020, std::nullopt},
        {"another weekday", workday, tuesday, 600, std::nullopt},
        {"overnight, began today", overnight, monday, 1330, 1800},
        {"overnight, began yesterday", overnight, tuesday, 300, 360},
        {"overnight, at its end", overnight, tuesday, 360, std::nullopt},
        {"overnight, Sunday not set", overnight, monday, 300, std::nullopt},
        {"overnight, Sunday set", {{64, 1320, 360}}, monday, 300, 360},
        {"two covering windows: the later end", {{1, 540, 1020}, {1, 600, 1080}}, monday, 700, 1080},
        {"adjacent windows are not joined", {{1, 1320, 1380}, {1, 1380, 1440}}, monday, 1330, 1380},
        {"the next window takes over at its start", {{1, 1320, 1380}, {1, 1380, 1440}}, monday, 1380, 1440},
        {"only bit 7 never covers", {{128, 0, 1440}}, monday, 600, std::nullopt},
        {"an invalid window does not hide a valid one", {{127, 600, 600}, {127, 0, 700}}, monday, 600, 700},
        {"weekday numbers wrap", {{1, 0, 1440}}, 7, 10, 1440},
    };
    for (const Case& c : cases) {
        // The first field of Today stays 0; only minute and weekday vary.
        EXPECT_EQ(schedule::closed_until(c.windows, Today{0, c.minute, c.weekday}), c.want) << c.name;
    }
}

TEST(WindowsFromText, ReadsAndRejects) {
    // Key order is free, and unknown keys such as x are skipped.
    auto ok = windows_from_text(R"([{"days":31,"start":1320,"end":360}, {"end":1,"x":[1],"start":0,"days":255}])");
    ASSERT_TRUE(ok) << ok.error().text();
    EXPECT_EQ(*ok, (std::vector<Window>{{31, 1320, 360}, {255, 0, 1}}));
    EXPECT_TRUE(windows_from_text("[]")->empty());
    // Kept whole even though evaluation will skip it.
    EXPECT_EQ(*windows_from_text(R"([{"days":1,"start":65535,"end":65535}])"), (std::vector<Window>{{1, 65535, 65535}}));

    // Rejected inputs: a bare object, a missing key, days above 255 or start above 65535,
    // negative, fractional or string numbers, a repeated key, a non-object element, an oversized
    // number, empty text and an unclosed array.
    const char* bad[] = {
        R"({"days":1,"start":0,"end":60})",
        R"([{"days":1,"start":0}])",
        R"([{"days":256,"start":0,"end":60}])",
        R"([{"days":1,"start":65536,"end":60}])",
        R"([{"days":-1,"start":0,"end":60}])",
        R"([{"days":1.5,"start":0,"end":60}])",
        R"([{"days":"1","start":0,"end":60}])",
        R"([{"days":1,"start":0,"end":60,"end":70}])",
        R"([1])",
        R"([{"days":1,"start":0,"end":99999999999999999999999}])",
        "",
        "[",
    };
    for (const char* text : bad) {
        auto r = windows_from_text(text);
        EXPECT_FALSE(r) << text;
    }
}

}  // namespace
}  // namespace tollwick
