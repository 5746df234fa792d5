/*
 * Tests for turning app ids into programs to start, for listing and choosing installed apps, and
 * for the reopen flag. launch_argv and open_app work from a DesktopIndex built over temporary
 * folders of entries, using an entry's Exec or else the id itself looked up on PATH.
 * installed_apps filters and names those entries; choose_app hands them to zenity, and chosen_app
 * reads its answer. Several tests put shell scripts first on PATH through ScriptPath, so a script
 * named zenity or a probe is what runs, and it records its arguments, input or environment in
 * files the test reads back. Programs start detached, so those tests poll for the files with
 * appears.
 */
#include "desktop/platform/apps.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <set>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

#include "support/env_var.h"
#include "support/temp_dir.h"

namespace tollwick::platform {
namespace {

using Args = std::vector<std::string>;

// Parent folders are made first because the stream cannot create them. Mode 0755 lets PATH lookups
// and TryExec checks treat the file as a runnable program.
void write(const std::filesystem::path& path, const std::string& text, bool executable = false) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
    if (executable) ::chmod(path.c_str(), 0755);
}

// Detached programs finish on their own time, so this polls every 20 ms, up to 1000 times, and
// gives false only after about 20 seconds with no file.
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
    // Prepending means a script here shadows any installed program of the same name, such as a
    // real zenity, while every other program on the old PATH is still found.
    explicit ScriptPath(std::filesystem::path dir) : dir_(std::move(dir)), old_(std::getenv("PATH")) {
        std::filesystem::create_directories(dir_);
        setenv("PATH", (dir_.string() + ":" + old_).c_str(), 1);
    }
    // Restoring on destruction keeps the change to this one test, since all tests share one
    // process environment.
    ~ScriptPath() { setenv("PATH", old_.c_str(), 1); }
    // The name may hold a subfolder, as in "tools/x", because write creates the parent folders.
    void add(const std::string& name, const std::string& body) const {
        write(dir_ / name, "#!/bin/sh\n" + body + "\n", true);
    }

private:
    std::filesystem::path dir_;
    std::string old_;
};

// reader's Exec loses its %U field code. broken's Exec has an unterminated quote and gives no
// argv, so the id is used as the program, just as it is for kindle, which has no entry.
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
    // The quoted argument holds ";touch path", which a shell would run as a second command; %F is
    // dropped, so the probe gets exactly one argument.
    write(tmp.path() / "apps" / "probe.desktop",
          "[Desktop Entry]\nType=Application\nName=Probe\nExec=tollwick-probe \"a b;touch " +
              (tmp.path() / "injected").string() + "\" %F\n");
    DesktopIndex index({(tmp.path() / "apps").string()});
    open_app(index, "probe");
    ASSERT_TRUE(appears(marker));
    EXPECT_EQ(os::read_file(marker.string()), "a b;touch " + (tmp.path() / "injected").string());
    // The argument reached the probe whole, and the injected file was never made, so no shell read
    // the command line.
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "injected"));

    // No entry: the id itself on PATH.
    auto second = tmp.path() / "second";
    path.add("tollwick-other", "touch '" + second.string() + "'");
    open_app(index, "tollwick-other");
    EXPECT_TRUE(appears(second));

    // spawn_detached is expected to report false for a program found in no PATH folder.
    EXPECT_FALSE(os::spawn_detached({"tollwick-no-such-program"}));
}

// Expected: mine comes first, so its Reader entry overrides the system's. Three Okular entries
// share StartupWMClass okular and give one id, "okular". The NoDisplay copy is left out, yet
// okular still shows through the others. Helper, Hidden, Link and the Tollwick entries are left
// out. A kde4 subfolder joins into "kde4-apple". An escaped \n in a name shows as a space. The
// order is by name without regard to case: apple comes before My Reader.
TEST(ChooseApp, ListsTheInstalledAppsByName) {
    testing::TempDir tmp;
    auto mine = tmp.path() / "home-apps";
    auto system = tmp.path() / "system-apps";
    auto entry = [](const std::string& name, const std::string& extra = "") {
        return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=x\n" + extra;
    };
    write(mine / "org.example.Reader.desktop", entry("My Reader"));  // overrides the system's
    write(system / "org.example.Reader.desktop", entry("Reader"));
    write(system / "org.kde.okular.desktop", entry("Okular", "StartupWMClass=okular\n"));
    write(system / "okularApplication_pdf.desktop", entry("Okular", "StartupWMClass=okular\n"));
    write(system / "okularApplication_fb.desktop", entry("Okular", "StartupWMClass=okular\nNoDisplay=true\n"));
    write(system / "helper.desktop", entry("Helper", "NoDisplay=true\n"));
    write(system / "gone.desktop", entry("Gone", "Hidden=true\n"));
    write(system / "site.desktop", "[Desktop Entry]\nType=Link\nName=Site\n");
    write(system / "tollwick.desktop", entry("Tollwick", "StartupWMClass=tollwick\n"));
    write(system / "kde4" / "apple.desktop", entry("apple"));
    write(system / "two-lines.desktop", entry("Two\\nLines"));
    DesktopIndex index({mine.string(), system.string()});
    EXPECT_EQ(installed_apps(index, {}), (std::vector<AppInfo>{{"kde4-apple", "apple"},
                                                               {"org.example.reader", "My Reader"},
                                                               {"okular", "Okular"},
                                                               {"two-lines", "Two Lines"}}));
}

// An entry whose TryExec names no executable file is an app that is not installed. A
// name that is not absolute is looked up on PATH only, never from the working folder.
TEST(ChooseApp, LeavesOutAppsWhoseTryExecIsNotThere) {
    testing::TempDir tmp;
    ScriptPath path(tmp.path() / "bin");
    path.add("tollwick-tool", "");
    // A name with a slash is still looked up under the PATH folders, as the on-path-in-a-folder
    // case expects.
    path.add("tools/tollwick-sub-tool", "");
    const auto opt = tmp.path() / "opt";
    write(opt / "tool", "#!/bin/sh\n", true);
    write(opt / "plain", "not a program\n");
    write(opt / "my tool", "#!/bin/sh\n", true);
    write(opt / "cwd-tool", "#!/bin/sh\n", true);
    std::filesystem::create_directories(opt / "folder");
    struct Case {
        const char* id;
        std::string try_exec;
        bool listed;
    };
    // Case "escaped" writes my\stool, which unescapes to the existing "my tool". Empty and blank
    // TryExec values count as no TryExec, so those entries are listed.
    const Case cases[] = {
        {"absolute", (opt / "tool").string(), true},
        {"absolute-missing", (opt / "gone").string(), false},
        {"not-executable", (opt / "plain").string(), false},
        {"a-folder", (opt / "folder").string(), false},
        {"on-path", "tollwick-tool", true},
        {"on-path-in-a-folder", "tools/tollwick-sub-tool", true},
        {"not-on-path", "tollwick-no-such-program", false},
        {"in-the-working-folder", "./cwd-tool", false},
        {"escaped", (opt / "my\\stool").string(), true},  // a key file's \s is a space
        {"empty", "", true},
        {"blank", " \t", true},
    };
    std::vector<std::string> want;
    for (const Case& c : cases) {
        write(tmp.path() / "apps" / (std::string(c.id) + ".desktop"),
              std::string("[Desktop Entry]\nType=Application\nName=") + c.id + "\nExec=x\nTryExec=" + c.try_exec + "\n");
        if (c.listed) want.push_back(c.id);
    }
    // Each Name equals its id, so sorting the ids gives the order installed_apps lists by name.
    std::sort(want.begin(), want.end());  // the names are the ids
    DesktopIndex index({(tmp.path() / "apps").string()});
    const auto cwd = std::filesystem::current_path();
    // With opt as the working folder, "./cwd-tool" would resolve if the working folder were
    // searched. The old folder is restored before the check.
    std::filesystem::current_path(opt);
    std::vector<std::string> listed;
    for (const AppInfo& app : installed_apps(index, {})) listed.push_back(app.app_id);
    std::filesystem::current_path(cwd);
    EXPECT_EQ(listed, want);
}

// As an applications menu does: an entry shows on the desktops its OnlyShowIn names and
// not on those its NotShowIn names, the first of XDG_CURRENT_DESKTOP's desktops that
// either names deciding. Names are compared as written, case and all.
TEST(ChooseApp, ListsOnlyTheAppsMenusShowOnThisDesktop) {
    testing::TempDir tmp;
    // OnlyShowIn with no names, empty or only semicolons, shows the entry on no desktop. An empty
    // NotShowIn hides it from none. other-group's OnlyShowIn sits in a Desktop Action group, so it
    // does not count.
    const std::pair<const char*, const char*> entries[] = {
        {"plain", ""},
        {"mate-screensaver", "OnlyShowIn=MATE;"},
        {"xfce-settings", "OnlyShowIn=XFCE;"},
        {"gnome-or-xfce", "OnlyShowIn=GNOME;XFCE;"},
        {"mate-or-xfce", "OnlyShowIn=MATE;XFCE"},  // no trailing ';'
        {"lower-xfce", "OnlyShowIn=xfce;"},
        {"only-empty", "OnlyShowIn="},
        {"only-semicolons", "OnlyShowIn=;;"},
        {"escaped", "OnlyShowIn=Odd\\;Name;"},
        {"not-kde", "NotShowIn=KDE;"},
        {"not-gnome-unity", "NotShowIn=GNOME;;Unity;;"},
        {"not-empty", "NotShowIn="},
        {"gnome-not-unity", "OnlyShowIn=GNOME;\nNotShowIn=Unity;"},
        {"other-group", "[Desktop Action new]\nOnlyShowIn=MATE;"},
    };
    for (const auto& [id, keys] : entries) {
        write(tmp.path() / "apps" / (std::string(id) + ".desktop"),
              std::string("[Desktop Entry]\nType=Application\nName=") + id + "\nExec=x\n" + keys + "\n");
    }
    DesktopIndex index({(tmp.path() / "apps").string()});
    struct Case {
        const char* current_desktop;  // XDG_CURRENT_DESKTOP
        std::vector<std::string> listed;
    };
    // Worked cases: "Unity:GNOME" hides gnome-not-unity because Unity is named first and its
    // NotShowIn names Unity, while "GNOME:Unity" lists it because GNOME decides first. "::XFCE:"
    // behaves as "XFCE", since empty parts are skipped. "xfce" matches only lower-xfce.
    const Case cases[] = {
        {"", {"not-empty", "not-gnome-unity", "not-kde", "other-group", "plain"}},
        {"openbox", {"not-empty", "not-gnome-unity", "not-kde", "other-group", "plain"}},
        {"XFCE",
         {"gnome-or-xfce", "mate-or-xfce", "not-empty", "not-gnome-unity", "not-kde", "other-group", "plain",
          "xfce-settings"}},
        {"xfce", {"lower-xfce", "not-empty", "not-gnome-unity", "not-kde", "other-group", "plain"}},
        {"::XFCE:", {"gnome-or-xfce", "mate-or-xfce", "not-empty", "not-gnome-unity", "not-kde", "other-group",
                      "plain", "xfce-settings"}},
        {"MATE", {"mate-or-xfce", "mate-screensaver", "not-empty", "not-gnome-unity", "not-kde", "other-group",
                   "plain"}},
        {"KDE", {"not-empty", "not-gnome-unity", "other-group", "plain"}},
        {"ubuntu:GNOME", {"gnome-not-unity", "gnome-or-xfce", "not-empty", "not-kde", "other-group", "plain"}},
        {"Unity:GNOME", {"gnome-or-xfce", "not-empty", "not-kde", "other-group", "plain"}},
        {"GNOME:Unity", {"gnome-not-unity", "gnome-or-xfce", "not-empty", "not-kde", "other-group", "plain"}},
        {"Odd;Name", {"escaped", "not-empty", "not-gnome-unity", "not-kde", "other-group", "plain"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> listed;
        // desktop_names splits the given value the way XDG_CURRENT_DESKTOP is read, so the cases
        // need not change the environment.
        for (const AppInfo& app : installed_apps(index, desktop_names(c.current_desktop))) listed.push_back(app.app_id);
        EXPECT_EQ(listed, c.listed) << "XDG_CURRENT_DESKTOP=" << c.current_desktop;
    }
}

TEST(ChooseApp, ReadsTheAnswer) {
    using Kind = ChooserError::Kind;
    const std::vector<AppInfo> apps{{"okular", "Okular"}, {"steam", "Steam"}};
    struct Case {
        const char* name;
        std::optional<os::Finished> answer;
        std::optional<AppInfo> app;                  // when it is no error
        std::optional<std::pair<Kind, std::string>> error;
    };
    // Exit status 0 with one line naming a known id gives that app. Status 1, or an empty line, is
    // a cancel: no app and no error. An unknown id or two lines gives NotInstalled. Any other
    // status gives Failed with the status in the detail; -1 reads as a signal, and no result at
    // all means zenity never started.
    const Case cases[] = {
        {"picked", os::Finished{0, "steam\n"}, AppInfo{"steam", "Steam"}, {}},
        {"picked, no line end", os::Finished{0, "okular"}, AppInfo{"okular", "Okular"}, {}},
        {"cancelled", os::Finished{1, ""}, {}, {}},
        {"added nothing", os::Finished{0, "\n"}, {}, {}},
        {"not installed", os::Finished{0, "discord\n"}, {}, {{Kind::NotInstalled, "the chosen app isn\u2019t installed"}}},
        {"two answers", os::Finished{0, "okular\nsteam\n"}, {}, {{Kind::NotInstalled, "the chosen app isn\u2019t installed"}}},
        {"refused its options", os::Finished{255, ""}, {}, {{Kind::Failed, "zenity ended with status 255"}}},
        {"timed out", os::Finished{5, "steam\n"}, {}, {{Kind::Failed, "zenity ended with status 5"}}},
        {"killed", os::Finished{-1, ""}, {}, {{Kind::Failed, "zenity was stopped by a signal"}}},
        {"missing", std::nullopt, {}, {{Kind::Failed, "zenity could not be started"}}},
    };
    for (const Case& c : cases) {
        Chosen got = chosen_app(c.answer, apps);
        if (c.error) {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error().kind, c.error->first) << c.name;
            EXPECT_EQ(got.error().detail, c.error->second) << c.name;
        } else {
            ASSERT_TRUE(got) << c.name;
            EXPECT_EQ(*got, c.app) << c.name;
        }
    }
}

// Names and ids reach zenity on its standard input, so a name that looks like an
// option is shown as it is instead of being read as one.
TEST(ChooseApp, HandsTheRowsToZenityOnItsInput) {
    testing::TempDir tmp;
    ScriptPath path(tmp.path() / "bin");
    // The "--help" name checks that a row which looks like an option travels as data on standard
    // input.
    write(tmp.path() / "apps" / "dash.desktop", "[Desktop Entry]\nType=Application\nName=--help\nExec=x\n");
    write(tmp.path() / "apps" / "books.desktop",
          "[Desktop Entry]\nType=Application\nName=Books\nExec=x\nStartupWMClass=Books-App\n");
    DesktopIndex index({(tmp.path() / "apps").string()});
    auto args = tmp.path() / "args";
    auto input = tmp.path() / "input";
    // The script saves its arguments one per line and its input, answers books-app, and writes
    // noise to standard error, which must not change the answer.
    path.add("zenity", "for a in \"$@\"; do echo \"$a\"; done > '" + args.string() + "'\ncat > '" + input.string() +
                           "'\necho books-app\necho noise >&2");
    Chosen picked = choose_app(index, {}, "Choose an app for Tollwick\u2019s list.", "Add");
    ASSERT_TRUE(picked);
    EXPECT_EQ(*picked, (AppInfo{"books-app", "Books"}));
    // Each row is the name, then the id, in name order: "--help" sorts before "Books" byte by
    // byte. books-app is the lowered StartupWMClass.
    EXPECT_EQ(os::read_file(input.string()), "--help\ndash\nBooks\nbooks-app\n");
    const std::string given = os::read_file(args.string()).value_or("");
    EXPECT_NE(given.find("--list\n"), std::string::npos);
    EXPECT_NE(given.find("--ok-label=Add\n"), std::string::npos);
    EXPECT_EQ(given.find("--help"), std::string::npos);

    // Exit 1 is a cancel: choose_app succeeds, but what it holds is no app.
    path.add("zenity", "exit 1");
    Chosen cancelled = choose_app(index, {}, "m", "p");
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(*cancelled, std::nullopt);
}

// zenity reads its arguments and writes its answer in its locale's encoding, and ours are
// UTF-8: it keeps the person's locale when that is a UTF-8 one the system has, else gets
// the UTF-8 form of their language where the system has that, else C.UTF-8.
TEST(ChooseApp, ZenityRunsInAUtf8Locale) {
    // LC_CTYPE and LANGUAGE stay unset for the whole test, so only LC_ALL, LC_MESSAGES and LANG
    // vary per case. A nullopt locale means the environment is left as it is.
    testing::EnvVar ctype("LC_CTYPE", nullptr);
    testing::EnvVar language("LANGUAGE", nullptr);
    struct Case {
        const char* lc_all;
        const char* lc_messages;
        const char* lang;
        std::optional<std::string> locale;
        std::set<std::string> generated = {};  // empty: this system's own
    };
    // Traces: "de_DE.ISO-8859-15@euro" gives "de_DE.UTF-8@euro" when the system has it, with the
    // codeset swapped and the modifier kept. LANG "de_DE.UTF-8" with only "de_AT.UTF-8" generated
    // falls back to C.UTF-8, since no other country is tried.
    const Case cases[] = {
        {nullptr, nullptr, "C.UTF-8", std::nullopt},
        {nullptr, nullptr, "C.utf8", std::nullopt},
        {nullptr, nullptr, "C", "C.UTF-8"},
        {nullptr, nullptr, "POSIX", "C.UTF-8"},
        {nullptr, nullptr, nullptr, "C.UTF-8"},
        {"", "", "", "C.UTF-8"},
        {nullptr, nullptr, "xx_YY.UTF-8", "C.UTF-8"},  // never generated
        {nullptr, nullptr, "\xff/../_\n", "C.UTF-8"},
        {"C", nullptr, "C.UTF-8", "C.UTF-8"},
        {nullptr, "xx_YY.UTF-8", "C.UTF-8", "C.UTF-8"},  // one category the system lacks is enough
        // Where the person's language has a UTF-8 locale, zenity speaks it.
        {nullptr, nullptr, "de_DE", "de_DE.UTF-8", {"de_DE.UTF-8"}},
        {nullptr, nullptr, "de_DE.ISO-8859-15@euro", "de_DE.UTF-8@euro", {"de_DE.UTF-8@euro"}},
        {nullptr, "sr_RS@latin", "de_DE.UTF-8", "sr_RS.UTF-8@latin", {"sr_RS.UTF-8@latin", "de_DE.UTF-8"}},
        {nullptr, nullptr, "de_DE.UTF-8", "C.UTF-8", {"de_AT.UTF-8"}},
        {nullptr, nullptr, "C", "C.UTF-8", {"C.UTF-8", "de_DE.UTF-8"}},
    };
    for (const Case& c : cases) {
        testing::EnvVar all("LC_ALL", c.lc_all);
        testing::EnvVar messages("LC_MESSAGES", c.lc_messages);
        testing::EnvVar lang("LANG", c.lang);
        const std::string shown = c.lang ? c.lang : "(unset)";
        if (c.generated.empty()) {
            EXPECT_EQ(chooser_locale(), c.locale) << shown;
        } else {
            // The person's own locale is one the system lacks.
            EXPECT_EQ(chooser_locale([&](const std::string& name) { return c.generated.contains(name); }), c.locale)
                << shown;
        }
    }

    // zenity gets it as LC_ALL, with the rest of the environment as it was.
    testing::TempDir tmp;
    ScriptPath path(tmp.path() / "bin");
    const auto seen = tmp.path() / "seen";
    // Exiting 1 makes choose_app return a cancel while the script still records the environment
    // zenity saw.
    path.add("zenity", "echo \"$LC_ALL $LANG $PATH\" > '" + seen.string() + "'\nexit 1");
    DesktopIndex index({(tmp.path() / "apps").string()});
    for (const char* lang : {"C", "C.UTF-8"}) {
        testing::EnvVar given("LANG", lang);
        testing::EnvVar all("LC_ALL", nullptr);
        testing::EnvVar messages("LC_MESSAGES", nullptr);
        ASSERT_TRUE(choose_app(index, {}, "m", "p"));
        EXPECT_EQ(os::read_file(seen.string()),
                  std::string(lang == std::string("C") ? "C.UTF-8" : "") + " " + lang + " " + std::getenv("PATH") + "\n");
    }
}

TEST(Reopen, TheSignalSetsTheFlagOnce) {
    // take_reopen reads and clears the flag, so a second call is false until SIGUSR1 or
    // request_reopen sets it again.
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
