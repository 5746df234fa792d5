/*
 * Computes where Tollwick's files live from an Environment snapshot. Environment::current captures
 * HOME (falling back to the password database), the three XDG variables and the temporary folder.
 * data_dir, autostart_path and application_dirs each prefer an absolute XDG variable and otherwise
 * use a home-relative path. make_data_dir creates the data folder and any missing parents
 * owner-only and tightens an existing folder of this user's.
 */
#include "desktop/platform/paths.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tollwick::platform {
namespace {

std::optional<std::string> env_var(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

std::optional<std::string> passwd_home() {
    // sysconf may return -1 when there is no limit, so a 16 KiB buffer is used instead.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buf(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    passwd pw{};
    passwd* found = nullptr;
    // found stays null when the uid has no entry in the database.
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !pw.pw_dir) return std::nullopt;
    return std::string(pw.pw_dir);
}

// The XDG variables count only when they hold an absolute path.
std::optional<std::string> absolute(const std::optional<std::string>& v) {
    if (!v || v->empty() || (*v)[0] != '/') return std::nullopt;
    return v;
}

std::optional<std::string> usable_home(const Environment& env) {
    if (!env.home || env.home->empty()) return std::nullopt;
    return env.home;
}

std::string join(const std::string& a, std::string_view b) {
    return (std::filesystem::path(a) / b).string();
}

}  // namespace

Environment Environment::current() {
    Environment env;
    env.home = env_var("HOME");
    // A HOME that is set but empty counts as missing, as it does in usable_home.
    if (!env.home || env.home->empty()) env.home = passwd_home();
    env.xdg_data_home = env_var("XDG_DATA_HOME");
    env.xdg_config_home = env_var("XDG_CONFIG_HOME");
    env.xdg_data_dirs = env_var("XDG_DATA_DIRS");
    std::error_code ec;
    auto tmp = std::filesystem::temp_directory_path(ec);
    // If the temporary folder cannot be found, "/tmp" is used.
    env.temp_dir = ec ? "/tmp" : tmp.string();
    return env;
}

std::string data_dir(const Environment& env) {
    if (auto xdg = absolute(env.xdg_data_home)) return join(*xdg, "Tollwick");
    if (auto home = usable_home(env)) return join(*home, ".local/share/Tollwick");
    return join(env.temp_dir, "Tollwick");
}

std::error_code make_data_dir(const std::string& dir) {
    namespace fs = std::filesystem;
    auto os_error = [](int code) { return std::error_code(code, std::system_category()); };
    if (dir.empty()) return os_error(ENOENT);

    // The missing folders, innermost first.
    std::vector<fs::path> missing;
    // This walks up to the nearest folder that exists. For /home/a/.local/share/Tollwick with only
    // /home/a present, missing holds Tollwick, share and .local. A relative path stops when
    // parent_path comes back empty.
    for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
        struct stat st{};
        if (::stat(p.c_str(), &st) == 0) break;
        // Errors other than a missing entry, such as EACCES or ENOTDIR, stop the walk before
        // anything is made.
        if (errno != ENOENT) return os_error(errno);
        missing.push_back(p);
        // The root is its own parent, so this stops the loop there.
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // Folders are made outermost first. EEXIST is tolerated in case another process made one
        // in between. The umask can only narrow 0700.
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return os_error(errno);
    }

    // The check and the mode change go through one descriptor, so both act on the same folder.
    // O_DIRECTORY fails when the path is not a folder.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return os_error(errno);
    struct stat st{};
    // Someone else's folder is theirs to set; a failure to tighten ours leaves it usable.
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) {
        (void)::fchmod(fd, st.st_mode & 07700);
    }
    ::close(fd);
    return {};
}

std::optional<std::string> autostart_path(const Environment& env) {
    if (auto xdg = absolute(env.xdg_config_home)) return join(*xdg, "autostart/tollwick.desktop");
    if (auto home = usable_home(env)) return join(*home, ".config/autostart/tollwick.desktop");
    return std::nullopt;
}

std::vector<std::string> application_dirs(const Environment& env) {
    std::vector<std::string> dirs;
    if (auto xdg = absolute(env.xdg_data_home)) {
        dirs.push_back(join(*xdg, "applications"));
    } else if (auto home = usable_home(env)) {
        dirs.push_back(join(*home, ".local/share/applications"));
    }
    // An empty XDG_DATA_DIRS counts as unset.
    std::string list = env.xdg_data_dirs && !env.xdg_data_dirs->empty() ? *env.xdg_data_dirs
                                                                        : "/usr/local/share/:/usr/share/";
    std::string_view rest = list;
    while (!rest.empty()) {
        auto colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
        // Relative entries are skipped. path's operator/ copes with the trailing slash, so
        // "/usr/share/" gives "/usr/share/applications".
        if (!dir.empty() && dir[0] == '/') dirs.push_back(join(std::string(dir), "applications"));
    }
    return dirs;
}

}  // namespace tollwick::platform
