/*
 * Tests the start-up helpers directly, without starting the program. parse_options is given
 * argument lists with "/default" as the fallback folder, and its view number, data folder and
 * warning text are compared. device_id is run against missing, hand-written and unusable id files
 * in a temporary folder. InstanceLock is opened twice on one file to check that only one holder
 * locks it at a time.
 */
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "desktop/services/files.h"
#include "desktop/startup.h"
#include "support/temp_dir.h"

namespace tollwick {
namespace {

using testing::TempDir;

TEST(Options, TheCommandLine) {
    struct Case {
        std::vector<std::string> args;
        std::uint8_t show;
        std::string data_dir;
        std::string warnings;
    };
    // The last --show wins, so "week" then "menu" gives 1, and "nope" last gives 0. Values are
    // case-sensitive, a value-less option keeps the earlier result, and a rejected data path plus
    // the word after it are each warned about.
    const Case cases[] = {
        {{}, 0, "/default", ""},
        {{"--show", "lock"}, 2, "/default", ""},
        {{"--show", "Lock"}, 0, "/default", ""},
        {{"--show"}, 0, "/default", ""},
        {{"--show", "sign-in"}, 5, "/default", ""},
        {{"--show", "week", "--show", "menu"}, 1, "/default", ""},
        {{"--show", "settings", "--show", "nope"}, 0, "/default", ""},
        {{"--data-dir"}, 0, "/default", ""},
        {{"--data-dir", "rel/dir"}, 0, "rel/dir", ""},
        {{"--data-dir", "/a", "--data-dir", "/b"}, 0, "/b", ""},
        {{"-v", "--show", "week"}, 4, "/default", "tollwick: ignoring unknown argument -v\n"},
        {{"--data-dir", "/a", "--show"}, 0, "/a", ""},
        // A path that is not UTF-8 is never used as the data folder.
        {{"--data-dir", "/bad\xff", "x"}, 0, "/default",
         "tollwick: ignoring unknown argument /bad\xff\ntollwick: ignoring unknown argument x\n"},
    };
    for (const Case& c : cases) {
        std::ostringstream warnings;
        const Options o = parse_options(c.args, "/default", warnings);
        const std::string name = ::testing::PrintToString(c.args);
        EXPECT_EQ(o.show, c.show) << name;
        EXPECT_EQ(o.data_dir, c.data_dir) << name;
        EXPECT_EQ(warnings.str(), c.warnings) << name;
    }
}

TEST(DeviceId, ReadsTrimmedOrMakesANewOne) {
    TempDir dir;
    const std::string file = dir.file("device-id");
    const std::regex fresh("linux-[0-9a-f]{32}");

    // Missing: a new id, stored without a line break.
    const std::string made = device_id(dir.path().string(), "linux");
    EXPECT_TRUE(std::regex_match(made, fresh)) << made;
    // 38 is the six-character "linux-" prefix plus 32 hex digits.
    EXPECT_EQ(made.size(), 38u);
    EXPECT_EQ(files::read(file), made);
    // A second call reads the stored id back instead of making another.
    EXPECT_EQ(device_id(dir.path().string(), "linux"), made);

    // Whatever a person stored is kept as it stands, only trimmed.
    ASSERT_TRUE(files::write_atomic(file, "  abc \n", 0644));
    EXPECT_EQ(device_id(dir.path().string(), "linux"), "abc");
    EXPECT_EQ(files::read(file), "  abc \n");

    // An empty file, only whitespace, or invalid UTF-8 counts as no id; each is overwritten with a
    // freshly made id that differs from the first one.
    for (const char* unusable : {"", " \n\t", "\xff\xfe"}) {
        ASSERT_TRUE(files::write_atomic(file, unusable, 0644));
        const std::string id = device_id(dir.path().string(), "linux");
        EXPECT_TRUE(std::regex_match(id, fresh)) << id;
        EXPECT_NE(id, made);
        EXPECT_EQ(files::read(file), id);
    }

    // Without a random source the id is still made, of zeros.
    std::filesystem::remove(file);
    // The third argument names the random source; when it cannot be read, the 32 digits come out
    // as zeros.
    EXPECT_EQ(device_id(dir.path().string(), "linux", "/nonexistent/random"),
              "linux-00000000000000000000000000000000");
}

TEST(InstanceLock, OneHolderPerFile) {
    TempDir dir;
    const std::string path = dir.file("tollwick.lock");
    auto first = InstanceLock::open(path);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->try_lock());
    auto second = InstanceLock::open(path);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->try_lock());
    // Closing the first holder frees the lock for the second, while the lock file stays on disk.
    first->close();
    EXPECT_TRUE(second->try_lock());
    EXPECT_TRUE(std::filesystem::exists(path));

    // open does not create missing folders; it fails with the system's error text.
    auto nowhere = InstanceLock::open(dir.file("missing/tollwick.lock"));
    ASSERT_FALSE(nowhere);
    EXPECT_NE(nowhere.error().find("No such file or directory"), std::string::npos) << nowhere.error();
}

}  // namespace
}  // namespace tollwick
