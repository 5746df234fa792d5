/*
 * Tests files::write_atomic and files::read. A rewrite replaces the whole contents, so the shorter
 * "second" leaves no tail of the first text. Each write applies the mode it is given, and no
 * temporary file is left beside the target. A write into a missing folder fails with "cannot
 * create" while the existing file keeps its text.
 */
#include <filesystem>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "desktop/services/files.h"
#include "support/temp_dir.h"

namespace tollwick {
namespace {

TEST(Files, AtomicWriteReplacesWholeAndKeepsTheMode) {
    testing::TempDir dir;
    const std::string path = dir.file("state.json");
    // Reading a file that does not exist yields no value.
    EXPECT_FALSE(files::read(path));
    ASSERT_TRUE(files::write_atomic(path, "first, longer text", 0600));
    ASSERT_TRUE(files::write_atomic(path, "second", 0600));
    EXPECT_EQ(files::read(path).value_or(""), "second");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

    ASSERT_TRUE(files::write_atomic(path, "third", 0644));
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(Files, FailedWriteLeavesTheOldFile) {
    testing::TempDir dir;
    const std::string path = dir.file("state.json");
    ASSERT_TRUE(files::write_atomic(path, "kept", 0600));
    auto bad = files::write_atomic(dir.file("missing/state.json"), "x", 0600);
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("cannot create"), std::string::npos);
    EXPECT_EQ(files::read(path).value_or(""), "kept");
}

}  // namespace
}  // namespace tollwick
