/*
 * Pins down the device-name helpers: which names usable_device_name takes as given by a person,
 * the order in which device_label tries the pretty name, then the host name, then the fallback,
 * how pretty_hostname reads PRETTY_HOSTNAME from machine-info text, and how name_text trims and
 * refuses malformed UTF-8.
 */
#include "desktop/platform/device_name.h"

#include <gtest/gtest.h>

namespace tollwick::platform {
namespace {

TEST(DeviceName, KeepsNamesAPersonGave) {
    struct Case {
        std::string name;
        bool usable;
    };
    // The rows mark the edges: one character fails while two letters pass unless all are hex
    // digits, localhost fails in any case or with a domain, and a lower-case name with a digit
    // fails where its capitalised form passes.
    const Case cases[] = {
        {"Anna's Laptop", true},
        {"reading room", true},
        {"debian", true},
        {"Jo", true},
        {"ab", false},               // two hex digits
        {"x", false},
        {"", false},
        {"3fa9-0c1d-77be", false},   // hex digits and hyphens
        {"DEADBEEF", false},
        {"cafe", false},             // also only hex digits
        {"localhost", false},
        {"LocalHost.localdomain", false},
        {"localhos", true},          // under nine bytes
        {"debian12", false},         // lower case with a digit
        {"Debian12", true},
        {"x1-carbon", true},         // the hyphen is neither letter nor digit
    };
    for (const auto& c : cases) EXPECT_EQ(usable_device_name(c.name), c.usable) << c.name;
}

TEST(DeviceName, PrettyNameFirstThenHostNameThenFallback) {
    const std::string fallback = "Linux computer";
    EXPECT_EQ(device_label("Anna's Laptop", "anna-pc", fallback), "Anna's Laptop");
    EXPECT_EQ(device_label(std::nullopt, "study", fallback), "study");
    // A readable but unusable pretty name does not fall through to the host name.
    EXPECT_EQ(device_label("localhost-1234", "study", fallback), fallback);
    // ubuntu2204 is lower case with a digit, so with no pretty name the host name is refused too.
    EXPECT_EQ(device_label(std::nullopt, "ubuntu2204", fallback), fallback);
    EXPECT_EQ(device_label(std::nullopt, std::nullopt, fallback), fallback);
}

TEST(DeviceName, ReadsThePrettyHostNameOfMachineInfo) {
    EXPECT_EQ(pretty_hostname("PRETTY_HOSTNAME=\"Anna's Laptop\"\nCHASSIS=laptop\n"), "Anna's Laptop");
    EXPECT_EQ(pretty_hostname("CHASSIS=desktop\nPRETTY_HOSTNAME='Den PC'\n"), "Den PC");
    // Unquoted, a backslash keeps the space, and the value ends before the spaced #.
    EXPECT_EQ(pretty_hostname("PRETTY_HOSTNAME=Study\\ Room # office\n"), "Study Room");
    EXPECT_EQ(pretty_hostname("PRETTY_HOSTNAME=\"Say \\\"hi\\\"\""), "Say \"hi\"");
    EXPECT_EQ(pretty_hostname("PRETTY_HOSTNAME=\"   \"\n"), std::nullopt);
    EXPECT_EQ(pretty_hostname("CHASSIS=laptop\n"), std::nullopt);
    EXPECT_EQ(pretty_hostname("PRETTY_HOSTNAME=\"caf\xC3\xA9\""), "caf\xC3\xA9");
    // A lead byte followed by a byte that is no continuation byte rejects the whole name rather
    // than repairing it.
    EXPECT_EQ(pretty_hostname("PRETTY_HOSTNAME=\"bad \xC3\x28\""), std::nullopt);
}

TEST(DeviceName, NameTextTrimsAndNeedsUtf8) {
    EXPECT_EQ(name_text("  study \n"), "study");
    EXPECT_EQ(name_text(" \t\n"), std::nullopt);
    EXPECT_EQ(name_text("\xED\xA0\x80"), std::nullopt);  // a surrogate
    EXPECT_EQ(name_text("\xC0\xAF"), std::nullopt);      // an overlong form
    EXPECT_EQ(name_text("\xF0\x9F\x93\x9A books"), "\xF0\x9F\x93\x9A books");
}

}  // namespace
}  // namespace tollwick::platform
