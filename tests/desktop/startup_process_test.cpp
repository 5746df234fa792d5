// The program itself, started as a process without a display.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "core/ledger.h"
#include "desktop/platform/reopen.h"
#include "desktop/services/files.h"
#include "desktop/startup.h"
#include "support/raw_db.h"
#include "support/temp_dir.h"

namespace tollwick {
namespace {

using testing::RawDb;
using testing::TempDir;

struct Ran {
    int status = -1;  // the exit status; -1 when it did not exit normally
    std::string err;  // standard error
};

// Runs the program with these arguments, no display and HOME at `home`.
Ran run(const std::vector<std::string>& args, const std::string& home) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_fds[1], 2);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        close(pipe_fds[0]);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("XDG_DATA_HOME");
        setenv("HOME", home.c_str(), 1);
        // The program's analytics thread posts to the built-in host: send it to a closed
        // loopback proxy so nothing, not even a name lookup, leaves the machine.
        setenv("HTTPS_PROXY", "http://127.0.0.1:9", 1);
        setenv("https_proxy", "http://127.0.0.1:9", 1);
        unsetenv("NO_PROXY");
        unsetenv("no_proxy");
        std::vector<char*> argv{const_cast<char*>(TOLLWICK_EXE)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(TOLLWICK_EXE, argv.data());
        _exit(127);
    }
    close(pipe_fds[1]);
    Ran out;
    char buf[4096];
    for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) > 0;) out.err.append(buf, static_cast<std::size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) out.status = WEXITSTATUS(status);
    return out;
}

// A socket file with nobody listening, as a copy that crashed leaves it.
void leave_socket_behind(const std::string& folder) {
    // Bound from inside the folder: a deep folder's path does not fit a socket address.
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "tollwick.sock");
    EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(fd, 1), 0);
    close(fd);
    std::filesystem::current_path(cwd);
}

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

TEST(Program, WithoutADisplayTheLedgerIsMadeAndTheWindowFails) {
    TempDir home;
    const Ran r = run({"-v", "--show", "week"}, home.path().string());
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string dir = home.file(".local/share/Tollwick");
    EXPECT_TRUE(starts_with(r.err, "tollwick: ignoring unknown argument -v\nError: ")) << r.err;
    EXPECT_NE(r.err.find("DISPLAY"), std::string::npos) << r.err;
    for (const char* file : {"ledger.sqlite", "tollwick.lock", "device-id"})
        EXPECT_TRUE(std::filesystem::exists(dir + "/" + file)) << file;
    EXPECT_EQ(std::filesystem::file_size(dir + "/tollwick.lock"), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir + "/launched"));  // no App was made
    RawDb raw(dir + "/ledger.sqlite");
    EXPECT_EQ(raw.user_version(), Ledger::schema_version);
}

// App lists the program cannot read are kept beside the file as soon as it starts,
// before anything could replace them.
TEST(Program, KeepsAppListsItCannotReadBesideThem) {
    TempDir home;
    const std::string dir = home.file(".local/share/Tollwick");
    std::filesystem::create_directories(dir);
    const std::string cut = "{\n  \"counts\": [\n    {\n      \"bundle_id\": \"okular\",\n      \"na";
    std::ofstream(dir + "/apps.json", std::ios::binary) << cut;
    run({}, home.path().string());
    EXPECT_EQ(files::read(dir + "/apps.json").value_or(""), cut);
    EXPECT_EQ(files::read(dir + "/apps.json.unreadable").value_or(""), cut);
}

unsigned mode_of(const std::string& path) {
    struct stat st{};
    if (stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// The data folder holds the reading history: nobody but its owner may look inside.
TEST(Program, TheDataFolderIsItsOwnersAlone) {
    {
        TempDir home;  // a fresh home: the data folder and the folders above it are made
        run({}, home.path().string());
        for (const char* dir : {".local", ".local/share", ".local/share/Tollwick"})
            EXPECT_EQ(mode_of(home.file(dir)), 0700u) << dir;
    }
    {
        TempDir home;  // folders that were there: only the data folder is tightened
        std::filesystem::create_directories(home.file(".local/share/Tollwick"));
        chmod(home.file(".local").c_str(), 0751);
        chmod(home.file(".local/share").c_str(), 0755);
        chmod(home.file(".local/share/Tollwick").c_str(), 02755);
        run({}, home.path().string());
        EXPECT_EQ(mode_of(home.file(".local/share/Tollwick")), 02700u);
        EXPECT_EQ(mode_of(home.file(".local/share")), 0755u);
        EXPECT_EQ(mode_of(home.file(".local")), 0751u);
    }
    if (geteuid() == 0) {
        TempDir home, data;  // someone else's folder is left as they set it
        ASSERT_EQ(chown(data.path().c_str(), 65534, 65534), 0);
        chmod(data.path().c_str(), 0755);
        run({"--data-dir", data.path().string()}, home.path().string());
        EXPECT_TRUE(std::filesystem::exists(data.file("ledger.sqlite")));
        EXPECT_EQ(mode_of(data.path().string()), 0755u);
    }
}

// The second copy asks the running one to show its menu, on a folder whose socket
// path fits a socket address and on one too deep for it; with the running copy gone
// from its socket, nobody is asked, and the second copy steps aside all the same.
TEST(Program, ASecondCopyOnTheSameFolderAsksTheRunningOneToReopenAndStepsAside) {
    TempDir home, tmp;
    const std::string deep = tmp.file(std::string(50, 'd') + "/" + std::string(50, 'e'));
    for (const bool listening : {true, false}) {
        for (const std::string& data : {tmp.file("data"), deep}) {
            SCOPED_TRACE(data + (listening ? ", listening" : ", left behind"));
            std::filesystem::create_directories(data);
            auto held = InstanceLock::open(data + "/tollwick.lock");
            ASSERT_TRUE(held && held->try_lock());
            auto running = listening ? platform::ReopenSocket::listen(data) : std::nullopt;
            ASSERT_EQ(running.has_value(), listening);
            if (!listening) leave_socket_behind(data);

            const Ran r = run({"--data-dir", data}, home.path().string());
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "Tollwick is already running on " + data + "\n");
            if (running) {
                EXPECT_TRUE(running->take()) << "the running copy was not asked to reopen";
            }
            EXPECT_FALSE(std::filesystem::exists(data + "/ledger.sqlite"));
            EXPECT_FALSE(std::filesystem::exists(data + "/device-id"));
            EXPECT_FALSE(std::filesystem::exists(home.file(".local")));
        }
    }
}

TEST(Program, StartUpFailuresNameWhatFailed) {
    TempDir home, data;
    // A data folder under a plain file cannot be made.
    std::fclose(std::fopen(data.file("plain").c_str(), "w"));
    Ran r = run({"--data-dir", data.file("plain/Tollwick")}, home.path().string());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(starts_with(r.err, "the data folder can be created: ")) << r.err;

    // A ledger that cannot be opened.
    std::filesystem::create_directories(data.file("folder/ledger.sqlite"));
    r = run({"--data-dir", data.file("folder")}, home.path().string());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(starts_with(r.err, "the reading ledger opens: ")) << r.err;

    // Unreadable stored rules: start-up falls back to the default rules, but today's
    // fare reads them again and fails. The reader's message may quote half a character.
    for (const std::string text : {"broken", "{\"mode\":\xC3\xA9}"}) {
        SCOPED_TRACE(text);
        const std::string dir = data.file("rules-" + std::to_string(text.size()));
        std::filesystem::create_directories(dir);
        {
            auto ledger = Ledger::open(dir + "/ledger.sqlite");
            ASSERT_TRUE(ledger);
            RawDb raw(dir + "/ledger.sqlite");
            raw.exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('rules', '" + text + "')");
        }
        r = run({"--data-dir", dir}, home.path().string());
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(starts_with(r.err, "the ledger answers: Rules(JsonError(")) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - 3), "))\n") << r.err;
    }
}

}  // namespace
}  // namespace tollwick
