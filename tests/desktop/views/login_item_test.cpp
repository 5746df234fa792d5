#include "desktop/views/login_item.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "desktop/platform/fake/fake_platform.h"
#include "support/temp_dir.h"

namespace tollwick::views {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(LaunchAgent, IsTheFixedPropertyListByteForByte) {
    const char* lines[] = {
        R"(<?xml version="1.0" encoding="UTF-8"?>)",
        R"(<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">)",
        R"(<plist version="1.0">)",
        R"(<dict>)",
        R"(  <key>Label</key><string>com.marrowdene.tollwick.mac</string>)",
        (R"(  <key>ProgramArguments</key><array><string>/usr/bin/open</string><string>-b</string>)"
         R"(<string>com.marrowdene.tollwick.mac</string></array>)"),
        R"(  <key>RunAtLoad</key><true/>)",
        R"(  <key>LimitLoadToSessionType</key><string>Aqua</string>)",
        R"(</dict>)",
        R"(</plist>)",
    };
    std::string expected;
    for (const char* line : lines) expected += std::string(line) + "\n";
    EXPECT_EQ(launch_agent_plist(), expected);
    EXPECT_EQ(launch_agent_plist().size(), 476u);
    EXPECT_EQ(launch_agent_plist().find('\t'), std::string::npos);

    EXPECT_EQ(launch_agent_item("/Users/ada").path, "/Users/ada/Library/LaunchAgents/com.marrowdene.tollwick.mac.plist");
    EXPECT_EQ(launch_agent_item(std::nullopt).path, std::nullopt);
}

TEST(Autostart, EntryStartsThisProgramWhereThePlatformSays) {
    EXPECT_EQ(autostart_entry("\"/opt/my apps/tollwick\""),
              "[Desktop Entry]\nType=Application\nName=Tollwick\nExec=\"/opt/my apps/tollwick\"\n");
    platform::fake::FakePlatform platform;
    platform.autostart = "/home/ada/.config/autostart/tollwick.desktop";
    platform.autostart_command = "/usr/bin/tollwick";
    const LoginItem item = autostart_item(platform);
    EXPECT_EQ(item.path, "/home/ada/.config/autostart/tollwick.desktop");
    EXPECT_EQ(item.text, autostart_entry("/usr/bin/tollwick"));
    platform.autostart_command.reset();
    EXPECT_EQ(autostart_item(platform).text, std::nullopt);
}

// The same file logic serves both kinds of login item.
class LoginItemFile : public ::testing::TestWithParam<bool> {
protected:
    LoginItem item() const {
        if (GetParam()) return launch_agent_item(dir.path().string());
        return {(dir.path() / ".config/autostart/tollwick.desktop").string(), autostart_entry("/usr/bin/tollwick")};
    }
    TempDir dir;
};

TEST_P(LoginItemFile, SwitchesOnByWritingAndOffByRemoving) {
    const LoginItem it = item();
    EXPECT_FALSE(login_item_enabled(it));
    // Its folder is missing, and is made with its parents.
    ASSERT_FALSE(fs::exists(fs::path(*it.path).parent_path()));
    ASSERT_TRUE(set_login_item(it, true));
    EXPECT_TRUE(login_item_enabled(it));
    EXPECT_EQ(read(*it.path), *it.text);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(it.path->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

    ASSERT_TRUE(set_login_item(it, false));
    EXPECT_FALSE(login_item_enabled(it));
    // Already gone: no error.
    EXPECT_TRUE(set_login_item(it, false));

    // A stale file of other content counts as on; off removes it, on writes the fixed text.
    write(*it.path, "something else, much longer than the real entry ever is\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n");
    EXPECT_TRUE(login_item_enabled(it));
    ASSERT_TRUE(set_login_item(it, true));
    EXPECT_EQ(read(*it.path), *it.text);

    // Metadata is read through links: a link to nothing is off.
    fs::remove(*it.path);
    fs::create_symlink(dir.path() / "nowhere", *it.path);
    EXPECT_FALSE(login_item_enabled(it));
}

TEST_P(LoginItemFile, FailuresCarryTheSystemsText) {
    const LoginItem it = item();
    EXPECT_EQ(set_login_item({std::nullopt, it.text}, true).error(), "no home folder");
    EXPECT_EQ(set_login_item({std::nullopt, it.text}, false).error(), "no home folder");
    EXPECT_FALSE(login_item_enabled({std::nullopt, it.text}));

    // A file where the folder should be.
    const fs::path first = fs::relative(*it.path, dir.path()).begin()->string();
    write(dir.path() / first, "not a folder");
    const auto on = set_login_item(it, true);
    ASSERT_FALSE(on);
    EXPECT_EQ(on.error(), std::make_error_code(std::errc::not_a_directory).message());
    EXPECT_FALSE(login_item_enabled(it));

    // A folder standing where the file goes cannot be removed as the file.
    fs::remove(dir.path() / first);
    fs::create_directories(fs::path(*it.path) / "inside");
    EXPECT_TRUE(login_item_enabled(it));
    const auto off = set_login_item(it, false);
    ASSERT_FALSE(off);
    EXPECT_EQ(off.error(), std::make_error_code(std::errc::directory_not_empty).message());
    EXPECT_TRUE(login_item_enabled(it));
}

INSTANTIATE_TEST_SUITE_P(BothKinds, LoginItemFile, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "LaunchAgent" : "Autostart"; });

TEST(LoginItem, WithoutItsContentOnlyTurningOffWorks) {
    TempDir dir;
    const LoginItem it{dir.file("tollwick.desktop"), std::nullopt};
    EXPECT_EQ(set_login_item(it, true).error(), "this program’s own path is unknown");
    EXPECT_FALSE(login_item_enabled(it));
    write(*it.path, "x");
    EXPECT_TRUE(set_login_item(it, false));
    EXPECT_FALSE(fs::exists(*it.path));
}

}  // namespace
}  // namespace tollwick::views
