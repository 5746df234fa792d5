/*
 * Wraps the file, process and /proc calls the platform layer uses. prepare resolves the program
 * and builds the char* arrays for exec before any fork, so the child only runs exec_child's system
 * calls. spawn_detached double-forks so that nothing is left to reap. run feeds optional input
 * through a memory file, collects standard output through a pipe and waits for the exit status.
 * The /proc readers name a process's executable and check that a process is live and belongs to
 * this user.
 */
#include "desktop/platform/os.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/utf8.h"

namespace tollwick::platform::os {
namespace {

// What a child needs, prepared before the fork: after it only async-signal-safe
// calls are made, since other threads may hold locks.
struct Prepared {
    std::string path;
    std::vector<std::string> args;
    // These pointers point into the strings of args, and envp's into vars, so those strings must
    // stay unchanged for as long as the Prepared is used.
    std::vector<char*> argv;
    std::vector<std::string> vars;
    std::vector<char*> envp;  // empty: this process's environment
};

std::optional<Prepared> prepare(const std::vector<std::string>& argv,
                                const std::optional<std::vector<std::string>>& environment = std::nullopt) {
    if (argv.empty()) return std::nullopt;
    auto path = find_program(argv[0]);
    if (!path) return std::nullopt;
    Prepared p{*path, argv, {}, environment.value_or(std::vector<std::string>{}), {}};
    for (auto& a : p.args) p.argv.push_back(a.data());
    p.argv.push_back(nullptr);
    // A given environment that is empty still gets a lone terminating null. That runs the program
    // with no variables, whereas an empty envp means execv with this process's environment.
    if (environment) {
        for (auto& v : p.vars) p.envp.push_back(v.data());
        p.envp.push_back(nullptr);
    }
    return p;
}

// In the child: stdin from `in` when given, else /dev/null, stdout to `out` when given,
// stderr to /dev/null when asked, every other descriptor closed, then exec.
[[noreturn]] void exec_child(const Prepared& p, int out, bool quiet_stderr, int in = -1) {
    // Ignored signals and the signal mask survive exec. SIGPIPE goes back to default and the mask
    // is cleared, so the program starts with ordinary signal handling.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // /dev/null goes onto standard input first, and the descriptors given afterwards replace it,
    // so a given `in` or `out` wins.
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        if (quiet_stderr) ::dup2(null, STDERR_FILENO);
    }
    if (out >= 0) ::dup2(out, STDOUT_FILENO);
    if (in >= 0) ::dup2(in, STDIN_FILENO);
    ::close_range(3, ~0U, 0);
    if (p.envp.empty()) ::execv(p.path.c_str(), p.argv.data());
    else ::execve(p.path.c_str(), p.argv.data(), p.envp.data());
    ::_exit(127);
}

bool executable(const std::string& path) {
    struct stat st {};
    // access checks X_OK against the real user and group ids. Directories fail S_ISREG even though
    // they carry execute bits.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

pid_t wait_for(pid_t pid, int* status) {
    pid_t r;
    do r = ::waitpid(pid, status, 0);
    while (r < 0 && errno == EINTR);
    return r;
}

}  // namespace

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return std::move(text).str();
}

// A name with a slash is not searched. A relative one such as "bin/x" is taken from the working
// directory.
std::optional<std::string> find_program(std::string_view name) {
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string_view::npos) {
        std::string path(name);
        if (executable(path)) return path;
        return std::nullopt;
    }
    return find_on_path(name);
}

std::optional<std::string> find_on_path(std::string_view name) {
    if (name.empty()) return std::nullopt;
    const char* env = std::getenv("PATH");
    // Only an unset PATH uses this list. A PATH set but empty is one empty entry, which is the
    // current directory.
    std::string_view dirs = env ? env : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        auto colon = dirs.find(':');
        std::string_view dir = dirs.substr(0, colon);
        // An empty entry means the current directory. With PATH "/bin:" the last try is "./name".
        std::string path = std::string(dir.empty() ? "." : dir) + "/" + std::string(name);
        if (executable(path)) return path;
        if (colon == std::string_view::npos) return std::nullopt;
        dirs.remove_prefix(colon + 1);
    }
}

bool spawn_detached(const std::vector<std::string>& argv) {
    auto p = prepare(argv);
    if (!p) return false;
    // A grandchild, so the program is never left as a zombie of ours.
    pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        ::setsid();
        pid_t grandchild = ::fork();
        if (grandchild == 0) exec_child(*p, -1, false);
        ::_exit(grandchild < 0 ? 1 : 0);
    }
    int status = 0;
    // True only says the intermediate child forked the grandchild. An exec that fails there exits
    // 127 unseen.
    return wait_for(child, &status) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::optional<Finished> run(const std::vector<std::string>& argv) { return run(argv, std::nullopt); }

std::optional<Finished> run(const std::vector<std::string>& argv, std::optional<std::string_view> input,
                            const std::optional<std::vector<std::string>>& environment) {
    auto p = prepare(argv, environment);
    if (!p) return std::nullopt;
    // The input waits in a memory file, so the child reads it at its own pace and
    // nothing here blocks on a full pipe.
    int in = -1;
    if (input) {
        in = ::memfd_create("tollwick-input", MFD_CLOEXEC);
        if (in < 0) return std::nullopt;
        std::string_view rest = *input;
        while (!rest.empty()) {
            ssize_t n = ::write(in, rest.data(), rest.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ::close(in);
                return std::nullopt;
            }
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        ::lseek(in, 0, SEEK_SET);
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        if (in >= 0) ::close(in);
        return std::nullopt;
    }
    pid_t child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        if (in >= 0) ::close(in);
        return std::nullopt;
    }
    if (child == 0) exec_child(*p, fds[1], true, in);
    ::close(fds[1]);
    if (in >= 0) ::close(in);
    Finished done;
    char buf[4096];
    // Reading goes on past the limit so the child never blocks on a full pipe. With 1,050,000
    // bytes of output, the first 1,048,576 are kept and the rest are dropped.
    constexpr std::size_t limit = 1 << 20;
    while (true) {
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (done.out.size() < limit) done.out.append(buf, std::min<std::size_t>(static_cast<std::size_t>(n), limit - done.out.size()));
    }
    ::close(fds[0]);
    int status = 0;
    // If waiting fails, no exit status is known, and the collected output is discarded.
    if (wait_for(child, &status) != child) return std::nullopt;
    done.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return done;
}

std::vector<std::string> environment_with(std::string_view name, std::string_view value) {
    std::vector<std::string> vars;
    for (char** v = environ; v && *v; ++v) {
        const std::string_view var = *v;
        // Only entries named exactly `name` are dropped: setting PATH keeps "PATHX=…". The new
        // entry is appended last.
        if (!(var.starts_with(name) && var.size() > name.size() && var[name.size()] == '=')) vars.emplace_back(var);
    }
    vars.push_back(std::string(name) + "=" + std::string(value));
    return vars;
}

std::optional<std::string> exe_name(std::int32_t pid) {
    if (pid <= 0) return std::nullopt;
    char buf[PATH_MAX];
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    // readlink does not terminate the text with NUL, and a result filling the whole buffer may be
    // cut short, so that result counts as none.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::nullopt;
    std::string_view path(buf, static_cast<std::size_t>(n));
    constexpr std::string_view deleted = " (deleted)";  // the file was replaced since it started
    if (path.ends_with(deleted)) path.remove_suffix(deleted.size());
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty()) return std::nullopt;
    // A file name is any bytes; as an app id it must be text.
    return utf8::valid(name);
}

bool is_own_users_process(std::int32_t pid) {
    if (pid <= 0) return false;
    auto status = read_file("/proc/" + std::to_string(pid) + "/status");
    if (!status) return false;
    std::istringstream lines(*status);
    std::string line;
    bool running = false;
    bool ours = false;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        // Only the first token is kept, as in "S" of "State: S (sleeping)".
        if (key == "State:") {
            std::string state;
            fields >> state;
            running = state != "Z" && state != "X";  // a zombie has quit already; its pid may come back
        } else if (key == "Uid:") {
            // The first Uid field is the real uid, and it is compared with this process's real
            // uid. A missing State or Uid line leaves the answer false.
            long long real = -1;
            fields >> real;
            ours = real == static_cast<long long>(::getuid());
        }
    }
    return running && ours;
}

std::string host_name() {
    char buf[HOST_NAME_MAX + 1] = {};
    // As in system_device_label, the buffer size leaves room for a NUL that a truncated name may
    // lack.
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
}

std::optional<std::string> own_executable() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace tollwick::platform::os
