/*
 * Checks how data_dir, autostart_path and application_dirs choose folders: an XDG variable counts
 * only when absolute and non-empty, otherwise the home folder's defaults apply, and with an empty
 * home the data folder moves under the temp folder while the autostart path is nullopt; the last
 * test reads the live process environment through Environment::current.
 */
#include "desktop/platform/paths.h"

#include <gtest/gtest.h>

namespace tollwick::platform {
namespace {

using Dirs = std::vector<std::string>;

TEST(Paths, FollowTheXdgVariablesThenTheHomeFolder) {
    Environment home_only{"/home/ann", std::nullopt, std::nullopt, std::nullopt, "/tmp"};
    EXPECT_EQ(data_dir(home_only), "/home/ann/.local/share/Tollwick");
    EXPECT_EQ(autostart_path(home_only), "/home/ann/.config/autostart/tollwick.desktop");
    EXPECT_EQ(application_dirs(home_only),
              (Dirs{"/home/ann/.local/share/applications", "/usr/local/share/applications", "/usr/share/applications"}));

    // The fields go home, data home, config home, data dirs, temp; the data-dirs list drops its
    // relative entry and its trailing slash, and the data home's folder comes first.
    Environment xdg{"/home/ann", "/data", "/conf", "/opt/share:relative:/usr/share/", "/tmp"};
    EXPECT_EQ(data_dir(xdg), "/data/Tollwick");
    EXPECT_EQ(autostart_path(xdg), "/conf/autostart/tollwick.desktop");
    EXPECT_EQ(application_dirs(xdg), (Dirs{"/data/applications", "/opt/share/applications", "/usr/share/applications"}));

    // Relative or empty XDG values do not count.
    Environment relative{"/home/ann", "data", "", "", "/tmp"};
    EXPECT_EQ(data_dir(relative), "/home/ann/.local/share/Tollwick");
    EXPECT_EQ(autostart_path(relative), "/home/ann/.config/autostart/tollwick.desktop");

    Environment homeless{"", std::nullopt, std::nullopt, std::nullopt, "/var/tmp"};
    EXPECT_EQ(data_dir(homeless), "/var/tmp/Tollwick");
    EXPECT_EQ(autostart_path(homeless), std::nullopt);
    EXPECT_EQ(application_dirs(homeless), (Dirs{"/usr/local/share/applications", "/usr/share/applications"}));
}

TEST(Paths, CurrentEnvironmentReadsTheVariables) {
    setenv("HOME", "/home/test-reader", 1);
    setenv("XDG_DATA_HOME", "/xdg/data", 1);
    unsetenv("XDG_CONFIG_HOME");
    Environment env = Environment::current();
    EXPECT_EQ(env.home, "/home/test-reader");
    EXPECT_EQ(data_dir(env), "/xdg/data/Tollwick");
    EXPECT_EQ(autostart_path(env), "/home/test-reader/.config/autostart/tollwick.desktop");

    // Without HOME the password database names the home folder.
    unsetenv("HOME");
    // Only presence is checked, since the password database's entry differs from machine to
    // machine.
    EXPECT_TRUE(Environment::current().home.has_value());
}

}  // namespace
}  // namespace tollwick::platform
