/*
 * Checks what decides whether a window's quit request may reach a process: owner_pid weighs the X
 * server's answer, the window's own claim and its machine name against a signal check; same_host
 * compares that machine with this host; and os::is_own_users_process accepts only running
 * processes of the current user.
 */
#include <csignal>
#include <gtest/gtest.h>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

#include "desktop/platform/os.h"
#include "desktop/platform/x11/owner.h"

namespace tollwick::platform::x11 {
namespace {

// Which local process a window's quit request may go to, from the server's answer, the
// window's own claim and its machine. Processes 500 and 600 run and are the person's;
// 700 is gone or another user's; the server itself is 40.
TEST(WindowOwner, OnlyTheProcessTheServerNamesAndNeverAnotherMachines) {
    // Only 500 and 600 pass, so every case whose chosen process is 700 must come out 0.
    const auto may_signal = [](std::int32_t pid) { return pid == 500 || pid == 600; };
    using P = std::optional<std::int64_t>;
    using M = std::optional<std::string>;
    struct Case {
        const char* what;
        P server;
        P claim;
        M machine;
        std::int32_t pid;
    };
    // The rows fix these rules. A server answer that passes the check and is not the server's own
    // 40 wins over any claim. A failing server answer gives 0 without trying the claim. The claim
    // counts only when the server knows none, the machine matches this host, and the value is
    // above 2, fits an int32_t and passes.
    const Case cases[] = {
        {"the server's answer", 500, 500, "study", 500},
        {"a sandbox says 2", 500, 2, "study", 500},
        {"a claim naming another process", 500, 600, "study", 500},
        {"no claim", 500, std::nullopt, std::nullopt, 500},
        {"the server's own window", 40, 600, "study", 0},
        {"a gone client's window", 700, 600, "study", 0},
        {"another machine's window through a local proxy", 500, 600, "elsewhere", 0},
        {"the server knows none: the claim of this machine", std::nullopt, 600, "study", 600},
        {"the same, its full name", std::nullopt, 600, "Study.example.org", 600},
        {"the server knows none, no machine", std::nullopt, 600, std::nullopt, 0},
        {"the server knows none, another machine", std::nullopt, 600, "elsewhere", 0},
        {"the server knows none, a machine that only begins alike", std::nullopt, 600, "study2", 0},
        {"the server knows none, the claim is 0", std::nullopt, 0, "study", 0},
        {"the server knows none, the claim is 1", std::nullopt, 1, "study", 0},
        {"the server knows none, the claim is 2", std::nullopt, 2, "study", 0},
        {"the server knows none, a gone or other user's process", std::nullopt, 700, "study", 0},
        {"the server knows none, beyond any pid", std::nullopt, 0x80000000LL + 500, "study", 0},
        {"nothing known", std::nullopt, std::nullopt, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        // 40 is the server's own pid, so a server answer of 40 names no app.
        const OwnerClues clues{c.server, 40, c.claim, c.machine};
        EXPECT_EQ(owner_pid(clues, "study", may_signal), c.pid) << c.what;
    }
    // No pid 1, whoever names it.
    EXPECT_EQ(owner_pid({1, 40, 1, "study"}, "study", [](std::int32_t) { return true; }), 0);
}

TEST(WindowOwner, HostNames) {
    struct Case {
        const char* machine;
        const char* host;
        bool same;
    };
    // Case is ignored and a bare name matches the first label of a dotted one. Two dotted names
    // must agree whole, a longer name is no match, and an empty side never matches.
    const Case cases[] = {
        {"study", "study", true},           {"STUDY", "study", true},
        {"study", "study.local", true},     {"study.local", "study", true},
        {"study.a.org", "study.b.org", false}, {"study", "studyroom", false},
        {"", "study", false},               {"study", "", false},
    };
    for (const Case& c : cases) EXPECT_EQ(same_host(c.machine, c.host), c.same) << c.machine << " " << c.host;
}

// A process that has quit, whether reaped or still a zombie, is no one to signal.
TEST(WindowOwner, OnlyRunningProcessesOfThePerson) {
    EXPECT_TRUE(os::is_own_users_process(static_cast<std::int32_t>(::getpid())));
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    siginfo_t info{};
    // Waited for without reaping: it stays a zombie.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    EXPECT_FALSE(os::is_own_users_process(child));
    ::waitpid(child, nullptr, 0);
    EXPECT_FALSE(os::is_own_users_process(child));
    // 0 and -1 would address a process group or every process if passed to kill, so both are
    // refused.
    EXPECT_FALSE(os::is_own_users_process(0));
    EXPECT_FALSE(os::is_own_users_process(-1));
    if (::getuid() != 0) {
        EXPECT_FALSE(os::is_own_users_process(1));  // init is root's
        return;
    }
    // Run as root: a process that has become another user's.
    const pid_t other = ::fork();
    if (other == 0) {
        // The child gives up its user for 65534 and sleeps; a failed setuid makes it exit with
        // status 1.
        if (::setuid(65534) != 0) ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(other, 0);
    bool changed = false;
    // setuid runs in the child after fork returns here, so /proc is polled up to 1000 times at 10
    // ms, about ten seconds, before the check.
    for (int i = 0; i < 1000 && !changed; ++i) {
        auto status = os::read_file("/proc/" + std::to_string(other) + "/status");
        changed = status && status->find("Uid:\t65534") != std::string::npos;
        if (!changed) ::usleep(10000);
    }
    EXPECT_TRUE(changed);
    EXPECT_FALSE(os::is_own_users_process(other));
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
}

}  // namespace
}  // namespace tollwick::platform::x11
