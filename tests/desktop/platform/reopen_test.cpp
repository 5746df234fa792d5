// A second copy asking the running one to reopen, through the data folder's socket.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "desktop/platform/reopen.h"
#include "support/temp_dir.h"

namespace tollwick::platform {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// A folder whose socket path is longer than a socket address holds (108 bytes).
std::string deep_folder(const TempDir& tmp) {
    fs::path dir = tmp.path();
    for (char c : {'a', 'b', 'c'}) dir /= std::string(40, c);
    fs::create_directories(dir);
    return dir.string();
}

TEST(ReopenSocket, EachRequestReachesTheCopyListeningOnThatFolder) {
    TempDir tmp;
    for (const std::string& folder : {tmp.path().string(), deep_folder(tmp)}) {
        SCOPED_TRACE(folder);
        {
            auto socket = ReopenSocket::listen(folder);
            ASSERT_TRUE(socket);
            EXPECT_TRUE(fs::is_socket(folder + "/tollwick.sock"));
            EXPECT_FALSE(socket->take());
            EXPECT_TRUE(ask_to_reopen(folder));
            EXPECT_TRUE(ask_to_reopen(folder));
            EXPECT_TRUE(socket->take());  // two requests waiting are taken at once
            EXPECT_FALSE(socket->take());
        }
        EXPECT_FALSE(fs::exists(folder + "/tollwick.sock"));
        EXPECT_FALSE(ask_to_reopen(folder));
    }
}

TEST(ReopenSocket, ASocketLeftBehindAsksNobodyAndIsReplaced) {
    TempDir tmp;
    const std::string folder = tmp.path().string();
    // A copy that is gone: its socket file stays, with nobody listening.
    const int gone = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, (folder + "/tollwick.sock").c_str());
    ASSERT_EQ(::bind(gone, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(gone, 1), 0);
    ::close(gone);
    EXPECT_FALSE(ask_to_reopen(folder));
    EXPECT_FALSE(ask_to_reopen(tmp.file("missing")));

    auto socket = ReopenSocket::listen(folder);
    ASSERT_TRUE(socket);
    EXPECT_TRUE(ask_to_reopen(folder));
    EXPECT_TRUE(socket->take());
}

}  // namespace
}  // namespace tollwick::platform
