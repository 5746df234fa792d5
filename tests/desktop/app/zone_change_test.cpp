// The system time zone changing under a running App (travel, an automatic zone): the
// next tick reads the day in the new zone, without a restart. The zone file is replaced
// inside a mount namespace of a child process of its own, so the machine's is untouched.
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "app_rig.h"

namespace tollwick {
namespace {

namespace fs = std::filesystem;
using testing::AppRig;
using testing::hour;
using testing::monday;

constexpr int cannot_mount = 77;

// Runs `body` in a child process with its own mount namespace; its failures are printed
// there and fail this test. Skipped where no namespace can be made (not root).
void in_mount_namespace(const std::function<void()>& body) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            _exit(cannot_mount);
        body();
        std::fflush(nullptr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == cannot_mount) GTEST_SKIP() << "no mount namespace here (needs root)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the checks in the child failed (above)";
}

std::string zone_bytes(const std::string& zone) {
    std::ifstream in("/usr/share/zoneinfo/" + zone, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ZoneChange, TheNextTickReadsTheDayInTheNewZone) {
    in_mount_namespace([] {
        // A folder of our own stands for /etc, so its localtime can be replaced, removed or
        // made unreadable as a zone tool or a broken system would.
        testing::TempDir etc;
        const fs::path file = etc.path() / "localtime";
        auto put = [&](const std::string& bytes) {
            const fs::path next = etc.path() / "localtime.new";
            std::ofstream(next, std::ios::binary) << bytes;
            fs::rename(next, file);  // as zone tools do: the old file is never seen half written
        };
        put(zone_bytes("Europe/Berlin"));
        ASSERT_EQ(mount(etc.path().c_str(), "/etc", nullptr, MS_BIND, nullptr), 0) << "cannot mount over /etc";
        unsetenv("TZ");
        tzset();  // as at a program's start: the zone the system names

        // Tuesday 2026-03-10 06:00 UTC: a different local day start in each zone.
        const std::int64_t berlin = monday + 24 * hour;      // Tuesday 00:00 at +01:00
        const std::int64_t los_angeles = monday + 8 * hour;  // Monday 00:00 at -07:00
        const std::int64_t tokyo = monday + 16 * hour;       // Tuesday 00:00 at +09:00
        const std::int64_t utc = monday + 25 * hour;
        AppRig::Setup setup;
        setup.start = monday + 31 * hour;
        AppRig rig(setup);
        // Ten minutes read on another device on Monday at 20:00 UTC: today in Los Angeles
        // and in Tokyo, yesterday in Berlin and in UTC.
        const std::int64_t read_at = monday + 21 * hour;
        ASSERT_TRUE(rig.ledger->record(
            Session{"app:x@d2@" + std::to_string(read_at), "app:x", "d2", read_at, 600, Verdict::Learning}));
        rig.front("org.reader", "Reader", 100);

        const std::string la = zone_bytes("America/Los_Angeles");
        struct Change {
            const char* what;
            std::function<void()> apply;
            std::set<std::int64_t> day_starts;  // any of these: UTC or the last good zone
        };
        const Change changes[] = {
            {"as started", [] {}, {berlin}},
            {"a new zone", [&] { put(la); }, {los_angeles}},
            {"the file removed", [&] { fs::remove(file); }, {utc, los_angeles}},
            {"a zone again", [&] { put(zone_bytes("Asia/Tokyo")); }, {tokyo}},
            {"not a zone file", [&] { put("not a zone file\n"); }, {utc, tokyo}},
            {"back home", [&] { put(zone_bytes("Europe/Berlin")); }, {berlin}},
            {"cut off while written", [&] { put(la.substr(0, la.size() / 2)); }, {utc, berlin}},
            {"a folder in its place",
             [&] {
                 fs::remove(file);
                 fs::create_directory(file);
             },
             {utc, berlin}},
            {"a zone once more",
             [&] {
                 fs::remove(file);
                 put(la);
             },
             {los_angeles}},
            {"TZ set: it wins over the file",
             [&] {
                 setenv("TZ", "Asia/Tokyo", 1);
                 put(zone_bytes("Europe/Berlin"));
             },
             {tokyo}},
        };
        for (const Change& c : changes) {
            SCOPED_TRACE(c.what);
            c.apply();
            rig.frame_after(1);
            ASSERT_TRUE(rig.app->open_session);
            const std::int64_t day_start = rig.app->open_session->day_start;
            EXPECT_TRUE(c.day_starts.count(day_start)) << "the tick read the day from " << day_start;
            // Today's fare counts from the same midnight.
            EXPECT_EQ(rig.app->status.read_today, day_start <= read_at ? 600u : 0u);
        }
    });
}

}  // namespace
}  // namespace tollwick
