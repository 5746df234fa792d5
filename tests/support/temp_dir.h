// A fresh folder per test, removed afterwards.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace tollwick::testing {

class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the trailing XXXXXX in place, hence the writable buffer from data().
        std::string tmpl = (std::filesystem::temp_directory_path() / "tollwick-test-XXXXXX").string();
        // On failure the test is marked failed, and path_ still holds the unreplaced template.
        if (!mkdtemp(tmpl.data())) ADD_FAILURE() << "mkdtemp failed";
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing when removal fails.
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

}  // namespace tollwick::testing
