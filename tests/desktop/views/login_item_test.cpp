/*
 * Tests the helpers that make this program start at login. It checks the fixed LaunchAgent
 * property list and the path it gets under a home folder, and the autostart desktop entry and the
 * path the platform gives for it. It also checks when an existing file at the item's path counts
 * as on, and that switching on writes the item's text while switching off removes the file. A
 * parameterised fixture runs the same file checks for both kinds of item. A table of autostart
 * entries checks which ones the session would run on a given desktop. Each test works in its own
 * temporary folder.
 */
#include "desktop/views/login_item.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "desktop/platform/desktop_entry.h"
#include "desktop/platform/fake/fake_platform.h"
#include "support/temp_dir.h"

namespace tollwick::views {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Reads the whole file in binary mode so comparisons are byte for byte; a missing file reads as an
// empty string.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Binary mode keeps "\n" untranslated, and the temporary stream truncates any existing file before
// writing.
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
    // Every line, the last included, gets a trailing newline, so the expected text ends in "\n".
    for (const char* line : lines) expected += std::string(line) + "\n";
    EXPECT_EQ(launch_agent_plist(), expected);
    // Pins the exact length as well, so stray or missing bytes show up even where the text
    // compares oddly.
    EXPECT_EQ(launch_agent_plist().size(), 476u);
    // Indentation in the list is spaces only.
    EXPECT_EQ(launch_agent_plist().find('\t'), std::string::npos);

    // The path is built under the given home folder's Library/LaunchAgents.
    EXPECT_EQ(launch_agent_item("/Users/ada").path, "/Users/ada/Library/LaunchAgents/com.marrowdene.tollwick.mac.plist");
    // With no home folder there is no path, which the later tests turn into the "no home folder"
    // error.
    EXPECT_EQ(launch_agent_item(std::nullopt).path, std::nullopt);
}

TEST(Autostart, EntryStartsThisProgramWhereThePlatformSays) {
    // TryExec takes the path as it stands, while Exec quotes it because the path holds a space.
    EXPECT_EQ(autostart_entry("/opt/my apps/tollwick"),
              "[Desktop Entry]\nType=Application\nName=Tollwick\nTryExec=/opt/my apps/tollwick\n"
              "Exec=\"/opt/my apps/tollwick\"\n");
    platform::fake::FakePlatform platform;
    platform.autostart = "/home/ada/.config/autostart/tollwick.desktop";
    platform.autostart_command = "/usr/bin/tollwick";
    // The item takes its path from the platform's autostart location and its text from the
    // platform's command, with no desktops until the platform names some.
    const LoginItem item = autostart_item(platform);
    EXPECT_EQ(item.path, "/home/ada/.config/autostart/tollwick.desktop");
    EXPECT_EQ(item.text, autostart_entry("/usr/bin/tollwick"));
    EXPECT_EQ(item.kind, LoginItem::Kind::Autostart);
    EXPECT_EQ(item.desktops, std::vector<std::string>{});
    platform.desktops = {"ubuntu", "GNOME"};
    EXPECT_EQ(autostart_item(platform).desktops, platform.desktops);
    platform.autostart_command.reset();
    // With no command known, the item has no text to write.
    EXPECT_EQ(autostart_item(platform).text, std::nullopt);
}

// TryExec is a plain string and Exec a quoted command line: both name exactly the
// program, whatever its path holds.
TEST(Autostart, EntryNamesThePathExactlyInBothKeys) {
    // The paths carry quotes, shell characters, a backslash, a percent sign, control characters, a
    // hash, a semicolon and a trailing space, each of which needs escaping or quoting in one key
    // or the other.
    for (std::string path : {"/usr/bin/tollwick", "/opt/my apps/tollwick", "/home/a\"b/$x`y\\z", "/tmp/100%/t",
                             "/tmp/new\nline\ttab\rcr", "/tmp/#1 (copy);x=y", "/tmp/ends in space "}) {
        const auto entry = platform::parse_desktop_entry(autostart_entry(path), "tollwick");
        ASSERT_TRUE(entry) << path;
        EXPECT_EQ(entry->try_exec, path);
        // Exec must split back into exactly one argument, the path itself, with nothing lost or
        // split at spaces.
        EXPECT_EQ(platform::exec_argv(entry->exec), std::vector<std::string>{path}) << path;
        EXPECT_EQ(entry->name, "Tollwick");
    }
}

// An executable file at `path`, with its folders.
void make_program(const fs::path& path) {
    // Parents are created first; the owner-only rwx mode makes the file executable, so entries
    // naming it read as runnable.
    fs::create_directories(path.parent_path());
    write(path, "#!/bin/sh\n");
    fs::permissions(path, fs::perms::owner_all);
}

// On exactly when the session starts the entry at login (on XFCE unless a case names
// other desktops); switching on over any entry that reads as off writes one that runs.
TEST(Autostart, IsOnOnlyForAnEntryTheSessionRuns) {
    TempDir dir;
    // The folder name holds a space and quotes, so the entry's quoting is exercised against a real
    // file.
    const fs::path program = dir.path() / "my \"apps\"" / "tollwick";
    make_program(program);
    // This path is never created, standing for a program that has been removed.
    const std::string gone = (dir.path() / "removed build" / "tollwick").string();
    const std::string ours = autostart_entry(program.string());
    // As this program wrote it before it gave TryExec.
    auto exec_only = [](const std::string& p) {
        return "[Desktop Entry]\nType=Application\nName=Tollwick\nExec=" + platform::exec_value(p) + "\n";
    };
    struct Case {
        const char* what;
        std::string text;
        bool on;
        // Cases that name no desktop run as if the current desktop were XFCE.
        const char* current_desktop = "XFCE";
    };
    const Case cases[] = {
        {"ours", ours, true},
        {"hidden", ours + "Hidden=true\n", false},
        {"not hidden", ours + "Hidden=false\n", true},
        {"turned off by GNOME", ours + "X-GNOME-Autostart-enabled=false\n", false},
        {"turned on by GNOME", ours + "X-GNOME-Autostart-enabled=true\n", true},
        {"hidden in another group", ours + "[Desktop Action x]\nHidden=true\n", true},
        {"program gone", autostart_entry(gone), false},
        {"older entry", exec_only(program.string()), true},
        {"older entry, program gone", exec_only(gone), false},
        {"TryExec there, Exec gone",
         "[Desktop Entry]\nType=Application\nName=T\nTryExec=" + program.string() + "\nExec=" + gone + "\n", false},
        {"a program on PATH", "[Desktop Entry]\nType=Application\nName=T\nExec=sh -c true\n", true},
        {"a program not on PATH", "[Desktop Entry]\nType=Application\nName=T\nExec=no-such-program-here\n", false},
        {"no Exec", "[Desktop Entry]\nType=Application\nName=Tollwick\n", false},
        {"broken Exec", "[Desktop Entry]\nType=Application\nName=T\nExec=\"" + program.string() + "\n", false},
        {"no Type", "[Desktop Entry]\nName=T\nExec=sh\n", false},
        {"not an entry", "something else\n", false},
        {"empty", "", false},
        // The desktops the session starts it on, as the applications menu reads them.
        {"only on another desktop", ours + "OnlyShowIn=KDE;\n", false},
        {"not on this desktop", ours + "NotShowIn=XFCE;\n", false},
        {"only on this desktop", ours + "OnlyShowIn=XFCE;\n", true},
        {"not on another desktop", ours + "NotShowIn=KDE;\n", true},
        {"only on several, this one among them", ours + "OnlyShowIn=GNOME;XFCE;KDE;\n", true},
        {"not on several, this one among them", ours + "NotShowIn=GNOME;XFCE;\n", false},
        {"only on this desktop, no final semicolon", ours + "OnlyShowIn=XFCE\n", true},
        {"only on another desktop, no final semicolon", ours + "OnlyShowIn=KDE\n", false},
        {"not on this desktop, no final semicolon", ours + "NotShowIn=GNOME;XFCE\n", false},
        {"only on no desktop", ours + "OnlyShowIn=\n", false},
        {"not on no desktop", ours + "NotShowIn=\n", true},
        {"only on a desktop of several", ours + "OnlyShowIn=GNOME;\n", true, "ubuntu:GNOME"},
        {"not on a desktop of several", ours + "NotShowIn=GNOME;\n", false, "ubuntu:GNOME"},
        {"only on a desktop, none named", ours + "OnlyShowIn=XFCE;\n", false, ""},
        {"not on a desktop, none named", ours + "NotShowIn=XFCE;\n", true, ""},
    };
    fs::create_directories(dir.path() / "autostart");
    for (const Case& c : cases) {
        // The item's text is always our own entry, whatever the file holds, so switching on must
        // replace the case's text with it.
        const LoginItem item{(dir.path() / "autostart" / "tollwick.desktop").string(), ours, LoginItem::Kind::Autostart,
                             platform::desktop_names(c.current_desktop)};
        // Each case overwrites the same file, so no earlier case leaks into the next.
        write(*item.path, c.text);
        EXPECT_EQ(login_item_enabled(item), c.on) << c.what;
        // Only entries that read as off are switched on and read back.
        if (c.on) continue;
        ASSERT_TRUE(set_login_item(item, true)) << c.what;
        EXPECT_EQ(read(*item.path), ours) << c.what;
        EXPECT_TRUE(login_item_enabled(item)) << c.what;
    }
}

// The same file logic serves both kinds of login item.
class LoginItemFile : public ::testing::TestWithParam<bool> {
protected:
    // When the parameter is true, the item is a LaunchAgent with the temporary folder as home.
    // Otherwise it is an autostart entry for a program made under bin/, with its path under
    // .config/autostart. In both cases the item's folder starts out missing.
    LoginItem item() const {
        if (GetParam()) return launch_agent_item(dir.path().string());
        const fs::path program = dir.path() / "bin/tollwick";
        make_program(program);
        return {(dir.path() / ".config/autostart/tollwick.desktop").string(), autostart_entry(program.string()),
                LoginItem::Kind::Autostart};
    }
    // Each test gets a fresh folder, removed with the fixture.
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
    // umask can only be read by setting it, so it is set to 0 and put straight back.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(it.path->c_str(), &st), 0);
    // The file is created with 0666 less the umask; for example, a umask of 022 gives 0644.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

    ASSERT_TRUE(set_login_item(it, false));
    EXPECT_FALSE(login_item_enabled(it));
    // Already gone: no error.
    EXPECT_TRUE(set_login_item(it, false));

    // A stale file of other content counts as on for a LaunchAgent (the session runs no
    // such autostart entry); off removes it, on writes the fixed text.
    write(*it.path, "something else, much longer than the real entry ever is\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n");
    // True means a LaunchAgent, where any file at the path counts as on. An autostart file that is
    // not an entry reads as off.
    EXPECT_EQ(login_item_enabled(it), GetParam());
    ASSERT_TRUE(set_login_item(it, true));
    EXPECT_EQ(read(*it.path), *it.text);

    // Metadata is read through links: a link to nothing is off.
    fs::remove(*it.path);
    // A dangling link: the check follows the link, finds nothing, and reports off.
    fs::create_symlink(dir.path() / "nowhere", *it.path);
    EXPECT_FALSE(login_item_enabled(it));
}

TEST_P(LoginItemFile, FailuresCarryTheSystemsText) {
    const LoginItem it = item();
    // With no path, both directions fail with the same message, and the item reads as off.
    EXPECT_EQ(set_login_item({std::nullopt, it.text}, true).error(), "no home folder");
    EXPECT_EQ(set_login_item({std::nullopt, it.text}, false).error(), "no home folder");
    EXPECT_FALSE(login_item_enabled({std::nullopt, it.text}));

    // A file where the folder should be.
    const fs::path first = fs::relative(*it.path, dir.path()).begin()->string();
    // The relative path's first component is Library or .config. A file there makes creating the
    // folders fail with the system's not-a-directory message.
    write(dir.path() / first, "not a folder");
    const auto on = set_login_item(it, true);
    ASSERT_FALSE(on);
    EXPECT_EQ(on.error(), std::make_error_code(std::errc::not_a_directory).message());
    EXPECT_FALSE(login_item_enabled(it));

    // A folder standing where the file goes cannot be removed as the file. It is there
    // for a LaunchAgent; no session runs it as an autostart entry.
    fs::remove(dir.path() / first);
    // A non-empty folder takes the file's place, so removing it fails with directory-not-empty and
    // it is left in place.
    fs::create_directories(fs::path(*it.path) / "inside");
    // For a LaunchAgent, the folder's existence alone counts as on; the autostart check finds no
    // entry to run.
    EXPECT_EQ(login_item_enabled(it), GetParam());
    const auto off = set_login_item(it, false);
    ASSERT_FALSE(off);
    EXPECT_EQ(off.error(), std::make_error_code(std::errc::directory_not_empty).message());
    EXPECT_EQ(login_item_enabled(it), GetParam());
}

// Names the instances after the kind each parameter value builds.
INSTANTIATE_TEST_SUITE_P(BothKinds, LoginItemFile, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "LaunchAgent" : "Autostart"; });

TEST(LoginItem, WithoutItsContentOnlyTurningOffWorks) {
    TempDir dir;
    // The item has a path but no text to write.
    const LoginItem it{dir.file("tollwick.desktop"), std::nullopt};
    // Without content, switching on fails with this message and creates nothing.
    EXPECT_EQ(set_login_item(it, true).error(), "this program’s own path is unknown");
    EXPECT_FALSE(login_item_enabled(it));
    write(*it.path, "x");
    // Switching off needs only the path, so it still removes the file.
    EXPECT_TRUE(set_login_item(it, false));
    EXPECT_FALSE(fs::exists(*it.path));
}

}  // namespace
}  // namespace tollwick::views
