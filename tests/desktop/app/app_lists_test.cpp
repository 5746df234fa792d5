#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "desktop/app/app_lists.h"
#include "desktop/platform/apps.h"
#include "desktop/platform/desktop_entry.h"
#include "desktop/services/files.h"
#include "support/temp_dir.h"

namespace tollwick {
namespace {

constexpr std::string_view default_file = R"({
  "counts": [
    {
      "bundle_id": "com.github.johnfactotum.foliate",
      "name": "Foliate"
    },
    {
      "bundle_id": "okular",
      "name": "Okular"
    }
  ],
  "waits": [
    {
      "bundle_id": "discord",
      "name": "Discord"
    },
    {
      "bundle_id": "steam",
      "name": "Steam"
    }
  ]
})";

void write_raw(const std::string& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::size_t files_in(const std::filesystem::path& dir) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

TEST(AppLists, MissingFileGivesTheDefaultsAndCreatesNothing) {
    testing::TempDir dir;
    const LoadedConfig loaded = Config::load(dir.file("apps.json"));
    const Config& c = loaded.config;
    EXPECT_EQ(c, Config::defaults());
    EXPECT_FALSE(loaded.error);
    ASSERT_EQ(c.counts.size(), 2u);
    EXPECT_EQ(c.counts[0], (AppRef{"com.github.johnfactotum.foliate", "Foliate"}));
    EXPECT_EQ(c.waits[1], (AppRef{"steam", "Steam"}));
    EXPECT_EQ(files_in(dir.path()), 0u);
}

// The meter compares the lower-cased window class, so an id with a capital letter
// could never match a running app.
TEST(AppLists, DefaultIdsAreLinuxAppIds) {
    const Config c = Config::defaults();
    for (const auto* list : {&c.counts, &c.waits}) {
        for (const AppRef& app : *list) {
            EXPECT_EQ(app.bundle_id, platform::lower_ascii(app.bundle_id));
            EXPECT_FALSE(app.name.empty());
        }
    }
}

// "Open <app>" on the lock screen starts the default reading apps through their
// installed desktop entries (the key lines of the Debian packages' own entries).
TEST(AppLists, DefaultReadingAppsStartFromTheirDesktopEntries) {
    testing::TempDir dir;
    const std::filesystem::path apps = dir.path() / "applications";
    std::filesystem::create_directories(apps);
    write_raw((apps / "com.github.johnfactotum.Foliate.desktop").string(),
              "[Desktop Entry]\nName=Foliate\nExec=com.github.johnfactotum.Foliate %U\nType=Application\n");
    write_raw((apps / "org.kde.okular.desktop").string(),
              "[Desktop Entry]\nType=Application\nExec=okular %U\nName=Okular\nStartupWMClass=okular\n");
    platform::DesktopIndex index({apps.string()});
    const Config c = Config::defaults();
    ASSERT_EQ(c.counts.size(), 2u);
    EXPECT_EQ(platform::launch_argv(index, c.counts[0].bundle_id),
              std::vector<std::string>{"com.github.johnfactotum.Foliate"});
    EXPECT_EQ(platform::launch_argv(index, c.counts[1].bundle_id), std::vector<std::string>{"okular"});
}

TEST(AppLists, SavesTheExactBytes) {
    testing::TempDir dir;
    const std::string path = dir.file("apps.json");
    ASSERT_TRUE(Config::defaults().save(path));
    EXPECT_EQ(files::read(path).value_or(""), default_file);

    ASSERT_TRUE(Config{}.save(path));
    EXPECT_EQ(files::read(path).value_or(""), "{\n  \"counts\": [],\n  \"waits\": []\n}");

    const Config odd{{{"a\"b\\c", "tab\there\nnew \x01 \x7f \xc3\x84 /"}}, {}};
    ASSERT_TRUE(odd.save(path));
    EXPECT_EQ(files::read(path).value_or(""),
              "{\n  \"counts\": [\n    {\n      \"bundle_id\": \"a\\\"b\\\\c\",\n"
              "      \"name\": \"tab\\there\\nnew \\u0001 \x7f \xc3\x84 /\"\n    }\n  ],\n  \"waits\": []\n}");
    EXPECT_EQ(Config::load(path).config, odd);
    // Replaced through a temporary file that does not stay behind.
    EXPECT_EQ(files_in(dir.path()), 1u);
}

TEST(AppLists, SaveFailureIsReturnedAndLeavesNothingBehind) {
    testing::TempDir dir;
    auto missing_folder = Config::defaults().save(dir.file("gone/apps.json"));
    ASSERT_FALSE(missing_folder);
    EXPECT_FALSE(missing_folder.error().empty());

    // A folder in the way of the file: the rename fails and nothing is left behind.
    std::filesystem::create_directory(dir.file("apps.json"));
    write_raw(dir.file("apps.json/keep"), "x");
    EXPECT_FALSE(Config::defaults().save(dir.file("apps.json")));
    EXPECT_EQ(files::read(dir.file("apps.json/keep")).value_or(""), "x");
    EXPECT_EQ(files_in(dir.path()), 1u);
}

// However the file went bad (cut short by hand, or while the program ran), the first
// save after keeps its bytes beside it before replacing it, and never over an earlier
// copy of other bytes.
TEST(AppLists, ASaveKeepsAFileThatHoldsNoListsBesideIt) {
    testing::TempDir dir;
    const std::string path = dir.file("apps.json");
    const std::string cut(default_file.substr(0, 60));
    write_raw(path, cut);
    write_raw(path + ".unreadable", "an earlier copy");
    ASSERT_TRUE(Config{}.save(path));
    EXPECT_EQ(files::read(path).value_or(""), "{\n  \"counts\": [],\n  \"waits\": []\n}");
    EXPECT_EQ(files::read(path + ".unreadable").value_or(""), "an earlier copy");
    EXPECT_EQ(files::read(path + ".unreadable-2").value_or(""), cut);
    // Lists replace lists without a copy.
    ASSERT_TRUE(Config::defaults().save(path));
    EXPECT_EQ(files_in(dir.path()), 3u);
}

TEST(AppLists, BrokenOrUnreadableFilesGiveTheDefaults) {
    const char* cases[] = {
        "",
        "not json",
        "[]",
        "null",
        R"({"counts": []})",
        R"({"waits": []})",
        R"({"counts": [], "waits": [], "counts": []})",
        R"({"counts": [{"bundle_id": "a", "name": "A", "name": "B"}], "waits": []})",
        R"({"counts": [], "waits": [], "extra": {"k": 1, "k": 2}})",
        R"({"counts": [{"bundle_id": "a"}], "waits": []})",
        R"({"counts": [{"name": "A"}], "waits": []})",
        R"({"counts": [{"bundle_id": 7, "name": "A"}], "waits": []})",
        R"({"counts": [{"bundle_id": "a", "name": null}], "waits": []})",
        R"({"counts": ["a"], "waits": []})",
        R"({"counts": {}, "waits": []})",
        R"({"counts": [], "waits": null})",
        R"({"counts": [], "waits": []} x)",
        "{\"counts\": [{\"bundle_id\": \"\xff\", \"name\": \"A\"}], \"waits\": []}",
        R"({"counts": [{"bundle_id": "a", "name": "A"}], "waits": [)",
    };
    testing::TempDir dir;
    const std::string path = dir.file("apps.json");
    for (const char* text : cases) {
        write_raw(path, text);
        const LoadedConfig loaded = Config::load(path);
        EXPECT_EQ(loaded.config, Config::defaults()) << text;
        EXPECT_EQ(files::read(path).value_or("?"), text) << "the file is left as it is";
        ASSERT_TRUE(loaded.kept) << text;
        EXPECT_EQ(files::read(*loaded.kept).value_or("?"), text);
    }
    // Half of a written file, as an interrupted plain write would leave it.
    write_raw(path, default_file.substr(0, default_file.size() / 2));
    EXPECT_EQ(Config::load(path).config, Config::defaults());

    // A folder in the file's place holds no lists to lose: no copy, nothing to say.
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    const std::size_t before = files_in(dir.path());
    const LoadedConfig folder = Config::load(path);
    EXPECT_EQ(folder.config, Config::defaults());
    EXPECT_FALSE(folder.error);
    EXPECT_EQ(files_in(dir.path()), before);
}

// A file that is there but holds no lists is kept beside it when it loads, and the
// person is told where; the same bytes are kept once, other bytes under a new name.
TEST(AppLists, AFileThatHoldsNoListsIsKeptBesideItWhenItLoads) {
    const std::string cases[] = {
        "",
        std::string(default_file.substr(0, 100)),
        std::string("\x00\x01\x02\xff\xfe binary", 12),
        "{\"counts\": [{\"bundle_id\": \"a\", \"name\": \"caf\xe9\"}], \"waits\": []}",
    };
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(bytes);
        testing::TempDir dir;
        const std::string path = dir.file("apps.json");
        write_raw(path, bytes);
        const LoadedConfig loaded = Config::load(path);
        EXPECT_EQ(loaded.config, Config::defaults());
        EXPECT_EQ(loaded.kept, path + ".unreadable");
        EXPECT_EQ(loaded.error, "Your app lists could not be read; the file is kept as " + path + ".unreadable.");
        EXPECT_EQ(files::read(path + ".unreadable"), bytes);
        EXPECT_EQ(std::filesystem::status(path + ".unreadable").permissions(),
                  std::filesystem::perms(0644));

        // Started again on the same bytes: the copy there is the copy.
        EXPECT_EQ(Config::load(path).kept, path + ".unreadable");
        EXPECT_EQ(files_in(dir.path()), 2u);

        // Other bytes, bad too: kept under the next name, the first copy untouched.
        write_raw(path, bytes + "x");
        EXPECT_EQ(Config::load(path).kept, path + ".unreadable-2");
        EXPECT_EQ(files::read(path + ".unreadable"), bytes);
        EXPECT_EQ(files::read(path + ".unreadable-2"), bytes + "x");
    }
}

// Where no copy can be made (here the copy's name would be too long), the person is not
// told one was kept, and no save replaces the file.
TEST(AppLists, AFileThatCannotBeKeptIsNotReplaced) {
    testing::TempDir dir;
    const std::string path = dir.file(std::string(250, 'a'));
    write_raw(path, "{\"counts\": [");
    const LoadedConfig loaded = Config::load(path);
    EXPECT_EQ(loaded.config, Config::defaults());
    EXPECT_FALSE(loaded.kept);
    ASSERT_TRUE(loaded.error);
    EXPECT_EQ(loaded.error->rfind("Your app lists could not be read, and no copy of the file could be kept: ", 0), 0u)
        << *loaded.error;
    EXPECT_EQ(loaded.error->back(), '.');

    auto saved = Config::defaults().save(path);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().rfind("Your app lists were not saved", 0), 0u) << saved.error();
    EXPECT_EQ(files::read(path), "{\"counts\": [");
    EXPECT_EQ(files_in(dir.path()), 1u);
}

TEST(AppLists, ReadsLeniently) {
    testing::TempDir dir;
    const std::string path = dir.file("apps.json");
    write_raw(path,
              "\n { \"extra\" : [1, {\"x\": null}],\t\"waits\":[ {\"name\":\"W\",\"other\":true,\"bundle_id\":\"w\"} ],"
              "\"counts\":[{\"bundle_id\":\"a\",\"name\":\"A\"},{\"bundle_id\":\"a\",\"name\":\"A\"},"
              "{\"bundle_id\":\"firefox\",\"name\":\"Firefox\"}] }\n");
    const LoadedConfig loaded = Config::load(path);
    const Config& c = loaded.config;
    EXPECT_FALSE(loaded.error);
    EXPECT_EQ(files_in(dir.path()), 1u);  // a file of lists is not copied
    // Duplicates and browsers are kept as they are.
    const Config want{{{"a", "A"}, {"a", "A"}, {"firefox", "Firefox"}}, {{"w", "W"}}};
    EXPECT_EQ(c, want);

    write_raw(path, R"({"counts": [], "waits": []})");
    EXPECT_EQ(Config::load(path).config, Config{});

    // The extra keys are dropped at the next save.
    ASSERT_TRUE(c.save(path));
    EXPECT_EQ(files::read(path).value_or("").find("extra"), std::string::npos);
    EXPECT_EQ(Config::load(path).config, want);
}

TEST(AppLists, Kind) {
    const Config c{
        {{"com.amazon.Lassen", "Kindle"}, {"com.apple.Safari", "Safari"}, {"both", "Both"}, {"firefox", "Firefox"}},
        {{"com.hnc.Discord", "Discord"}, {"both", "Both"}, {"org.mozilla.firefox", "Firefox"}},
    };
    const std::pair<std::string_view, AppKind> cases[] = {
        {"com.amazon.Lassen", AppKind::Counts},
        {"com.hnc.Discord", AppKind::Waits},
        {"both", AppKind::Counts},
        {"com.apple.Safari", AppKind::Neither},  // browsers never count or wait
        {"firefox", AppKind::Neither},
        {"org.mozilla.firefox", AppKind::Neither},
        {"com.amazon.lassen", AppKind::Neither},  // exact bytes only
        {"com.amazon.Lassen ", AppKind::Neither},
        {"", AppKind::Neither},
        {"xterm", AppKind::Neither},
    };
    for (const auto& [id, kind] : cases) EXPECT_EQ(c.kind(id), kind) << id;
    EXPECT_EQ(static_cast<int>(AppKind::Counts), 0);
    EXPECT_EQ(static_cast<int>(AppKind::Waits), 1);
    EXPECT_EQ(static_cast<int>(AppKind::Neither), 2);
}

TEST(AppLists, BrowserList) {
    const char* browsers[] = {
        "com.apple.Safari", "com.apple.SafariTechnologyPreview", "com.google.Chrome", "com.google.Chrome.beta",
        "com.google.Chrome.dev", "com.google.Chrome.canary", "org.mozilla.firefox", "com.microsoft.edgemac",
        "com.brave.Browser", "company.thebrowser.Browser", "com.operasoftware.Opera", "com.vivaldi.Vivaldi",
        "google-chrome", "google-chrome-beta", "google-chrome-unstable", "google-chrome-for-testing", "chromium",
        "chromium-browser", "firefox", "firefox-esr", "librewolf", "brave-browser", "microsoft-edge", "opera",
        "vivaldi-stable",
    };
    for (const char* id : browsers) EXPECT_TRUE(is_browser(id)) << id;
    const char* others[] = {
        "Com.apple.Safari", "com.apple.safari", "Firefox", "firefox ", " firefox", "", "chrome", "google-chrome-",
        "com.google.Chrome.Beta", "vivaldi", "edge", "xterm", "com.amazon.Lassen",
    };
    for (const char* id : others) EXPECT_FALSE(is_browser(id)) << id;
}

}  // namespace
}  // namespace tollwick
