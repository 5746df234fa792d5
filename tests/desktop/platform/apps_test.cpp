#include "desktop/platform/apps.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

#include "support/temp_dir.h"

namespace tollwick::platform {
namespace {

using Args = std::vector<std::string>;

void write(const std::filesystem::path& path, const std::string& text, bool executable = false) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
    if (executable) ::chmod(path.c_str(), 0755);
}

bool appears(const std::filesystem::path& path) {
    for (int i = 0; i < 1000; ++i) {  // up to 20 s on a busy machine
        if (std::filesystem::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Puts a folder of our own scripts first on PATH for the life of the test.
class ScriptPath {
public:
    explicit ScriptPath(std::filesystem::path dir) : dir_(std::move(dir)), old_(std::getenv("PATH")) {
        std::filesystem::create_directories(dir_);
        setenv("PATH", (dir_.string() + ":" + old_).c_str(), 1);
    }
    ~ScriptPath() { setenv("PATH", old_.c_str(), 1); }
    void add(const std::string& name, const std::string& body) const {
        write(dir_ / name, "#!/bin/sh\n" + body + "\n", true);
    }

private:
    std::filesystem::path dir_;
    std::string old_;
};

TEST(OpenApp, UsesTheEntrysExecElseTheIdOnPath) {
    testing::TempDir tmp;
    write(tmp.path() / "apps" / "reader.desktop",
          "[Desktop Entry]\nType=Application\nName=Reader\nExec=reader-bin --library %U\nStartupWMClass=Reader\n");
    write(tmp.path() / "apps" / "broken.desktop", "[Desktop Entry]\nType=Application\nName=Broken\nExec=\"broken\n");
    DesktopIndex index({(tmp.path() / "apps").string()});
    EXPECT_EQ(launch_argv(index, "reader"), (Args{"reader-bin", "--library"}));
    EXPECT_EQ(launch_argv(index, "broken"), Args{"broken"});
    EXPECT_EQ(launch_argv(index, "kindle"), Args{"kindle"});
    // An id from the lists file never names a path or nothing at all.
    EXPECT_EQ(launch_argv(index, "../../tmp/evil"), std::nullopt);
    EXPECT_EQ(launch_argv(index, "/bin/sh"), std::nullopt);
    EXPECT_EQ(launch_argv(index, ""), std::nullopt);
}

TEST(OpenApp, StartsTheProgramWithoutAShell) {
    testing::TempDir tmp;
    ScriptPath path(tmp.path() / "bin");
    auto marker = tmp.path() / "started";
    // The argument would run `touch` if a shell read it.
    path.add("tollwick-probe", "printf '%s' \"$1\" > '" + marker.string() + ".part' && mv '" + marker.string() +
                                   ".part' '" + marker.string() + "'");
    write(tmp.path() / "apps" / "probe.desktop",
          "[Desktop Entry]\nType=Application\nName=Probe\nExec=tollwick-probe \"a b;touch " +
              (tmp.path() / "injected").string() + "\" %F\n");
    DesktopIndex index({(tmp.path() / "apps").string()});
    open_app(index, "probe");
    ASSERT_TRUE(appears(marker));
    EXPECT_EQ(os::read_file(marker.string()), "a b;touch " + (tmp.path() / "injected").string());
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "injected"));

    // No entry: the id itself on PATH.
    auto second = tmp.path() / "second";
    path.add("tollwick-other", "touch '" + second.string() + "'");
    open_app(index, "tollwick-other");
    EXPECT_TRUE(appears(second));

    EXPECT_FALSE(os::spawn_detached({"tollwick-no-such-program"}));
}

TEST(ChooseApp, TakesTheChosenEntrysIdAndName) {
    testing::TempDir tmp;
    auto entry = tmp.path() / "org.example.Books.desktop";
    write(entry, "[Desktop Entry]\nType=Application\nName=Books\nExec=books\n");
    auto link = tmp.path() / "site.desktop";
    write(link, "[Desktop Entry]\nType=Link\nName=Site\n");
    auto text = tmp.path() / "notes.txt";
    write(text, "[Desktop Entry]\nType=Application\nName=Notes\n");

    EXPECT_EQ(chosen_app({0, entry.string() + "\n"}), (AppInfo{"org.example.books", "Books"}));
    EXPECT_EQ(chosen_app({1, ""}), std::nullopt);  // cancelled
    EXPECT_EQ(chosen_app({0, link.string() + "\n"}), std::nullopt);
    EXPECT_EQ(chosen_app({0, text.string() + "\n"}), std::nullopt);
    EXPECT_EQ(chosen_app({0, (tmp.path() / "missing.desktop").string() + "\n"}), std::nullopt);
    EXPECT_EQ(chosen_app({-1, entry.string() + "\n"}), std::nullopt);
}

TEST(ChooseApp, RunsTheFileChooser) {
    testing::TempDir tmp;
    ScriptPath path(tmp.path() / "bin");
    auto entry = tmp.path() / "books.desktop";
    write(entry, "[Desktop Entry]\nType=Application\nName=Books\nStartupWMClass=Books-App\n");
    auto args = tmp.path() / "args";
    path.add("zenity", "for a in \"$@\"; do echo \"$a\"; done > '" + args.string() + "'\necho '" + entry.string() +
                           "'\necho noise >&2");
    EXPECT_EQ(choose_app("Choose an app for Tollwick’s list.", "Add"), (AppInfo{"books-app", "Books"}));
    EXPECT_EQ(os::read_file(args.string()),
              "--file-selection\n--title=Choose an app for Tollwick’s list.\n--ok-label=Add\n"
              "--filename=/usr/share/applications/\n--file-filter=*.desktop\n");

    path.add("zenity", "exit 1");
    EXPECT_EQ(choose_app("m", "p"), std::nullopt);
}

TEST(Reopen, TheSignalSetsTheFlagOnce) {
    ASSERT_TRUE(install_reopen_handler());
    EXPECT_FALSE(take_reopen());
    std::raise(SIGUSR1);
    EXPECT_TRUE(take_reopen());
    EXPECT_FALSE(take_reopen());
    request_reopen();
    EXPECT_TRUE(take_reopen());
}

}  // namespace
}  // namespace tollwick::platform
