// Kills a process that writes and syncs the ledger at random moments, hundreds of times,
// and checks that no kill damages the file or loses or doubles a row: after every kill
// SQLite finds the file whole at schema version 6, and after a last sync the backend and
// the ledger hold the same rows, with everything the writer finished and nothing twice.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/ledger.h"
#include "desktop/services/files.h"
#include "support/fake_backend.h"
#include "support/fake_clerk.h"
#include "support/raw_db.h"
#include "support/temp_dir.h"
#include "sync_round.h"

extern char** environ;

namespace tollwick {
namespace {

using testing::RawDb;

// How many times the writer is killed: a few hundred, or what scripts/crash asks for.
int kills() {
    const char* n = std::getenv("TOLLWICK_CRASH_KILLS");
    return n && std::atoi(n) > 0 ? std::atoi(n) : 300;
}

// What the writer's journal says it started and finished.
struct Journal {
    struct Session {
        std::uint32_t done = 0;  // the longest reading whose write finished
        std::uint32_t tried = 0;
    };
    struct Write {
        std::string value;
        bool done = false;
        bool refused = false;
    };
    std::map<std::string, Session> sessions;
    std::map<std::int64_t, Write> spends;  // by time; the value is the seconds
    std::map<std::int64_t, Write> passes;
    std::vector<Write> labels;  // of "app:reader", in order

    static Journal read(const std::string& path) {
        std::string text = files::read(path).value_or("");
        // A kill may cut the last line short; it was never acted on.
        if (auto end = text.rfind('\n'); end != std::string::npos) text.resize(end + 1);
        else text.clear();
        std::vector<std::string> lines;
        for (std::size_t at = 0, next; at < text.size(); at = next + 1) {
            next = text.find('\n', at);
            lines.push_back(text.substr(at, next - at));
        }

        Journal j;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            std::istringstream line(lines[i]);
            const std::string outcome = i + 1 < lines.size() ? lines[i + 1] : "";
            const bool done = outcome == "ok", refused = outcome == "refused";
            if (done || refused) ++i;
            std::string kind;
            line >> kind;
            if (kind == "session") {
                std::string id;
                std::uint32_t secs = 0;
                line >> id >> secs;
                Session& s = j.sessions[id];
                s.tried = std::max(s.tried, secs);
                if (done) s.done = std::max(s.done, secs);
            } else if (kind == "spend") {
                std::int64_t at = 0;
                std::string secs;
                line >> at >> secs;
                EXPECT_FALSE(j.spends.count(at)) << "two spends at " << at;
                j.spends[at] = Write{secs, done, false};
            } else if (kind == "pass") {
                std::int64_t at = 0;
                line >> at;
                j.passes[at] = Write{"", done, refused};
            } else if (kind == "label") {
                std::string key, name;
                line >> key;
                std::getline(line >> std::ws, name);
                j.labels.push_back(Write{name, done, false});
            } else {
                ADD_FAILURE() << "unexpected journal line: " << lines[i];
            }
        }
        return j;
    }
};

// Runs the writer on the ledger and kills it `alive` after it started, or after it began
// to write when `writing` (a slow start, as under sanitizers, would otherwise see every
// kill land before the first write); false if it ended by itself.
bool run_and_kill(const std::vector<std::string>& args, const std::string& journal, bool writing,
                  std::chrono::milliseconds alive) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto size = [&] { return std::filesystem::exists(journal) ? std::filesystem::file_size(journal) : 0; };
    const auto before = size();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        ADD_FAILURE() << "cannot start " << argv[0];
        return false;
    }
    for (int i = 0; writing && size() == before && i < 30'000; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(alive);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return true;
    ADD_FAILURE() << "the writer ended by itself with status " << status;
    return false;
}

// The rows both sides must agree on, each as text, in a fixed order.
std::vector<std::string> synced_rows(RawDb& db) {
    std::vector<std::string> out;
    for (const char* sql : {
             "SELECT 'session', id, source, device, started_at, active_secs, verdict FROM sessions ORDER BY id",
             "SELECT 'spend', id, at, secs FROM spends ORDER BY id",
             "SELECT 'pass', id, at FROM passes ORDER BY id",
             "SELECT 'label', key, name FROM labels ORDER BY key",
         }) {
        for (std::string& row : db.rows(sql)) out.push_back(std::move(row));
    }
    return out;
}

TEST(Crash, KilledWritesNeitherDamageNorLoseNorDoubleARow) {
    testing::FakeBackend backend;
    backend.set_page(40);  // pulls of several rounds, so a kill can fall between them
    const std::string token = testing::session_jwt("user_1");
    testing::TempDir dir;
    const std::string path = dir.file("ledger.sqlite");
    const std::string journal = dir.file("journal");

    // Another device of the same account writes and syncs between the kills, so the
    // writer's pulls merge rows of its own too.
    auto other = Ledger::open(dir.file("other.sqlite"));
    ASSERT_TRUE(other);
    std::int64_t other_time = 1000;

    std::mt19937 random(20261216);
    const int total = kills();
    for (int run = 0; run < total; ++run) {
        // Every fourth kill counts from the start, so some fall while the ledger opens.
        const bool from_start = run % 4 == 0;
        const auto alive = std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 200)(random));
        ASSERT_TRUE(run_and_kill({TOLLWICK_LEDGER_WRITER, path, backend.url(), token, journal, std::to_string(run)},
                                 journal, !from_start, alive));
        if (!std::filesystem::exists(path)) continue;  // killed before SQLite made the file
        {
            RawDb raw(path);
            ASSERT_EQ(raw.one("PRAGMA integrity_check"), "ok") << "after kill " << run;
            // Killed during the very first open, the file may not have its schema yet.
            const std::int64_t version = raw.user_version();
            ASSERT_TRUE(version == 6 || (version == 0 && raw.one("SELECT count(*) FROM sqlite_master") == "0"))
                << "schema version " << version << " after kill " << run;
        }
        if (run % 4 == 0) {
            Ledger& o = **other;
            other_time += 100;
            ASSERT_TRUE(o.record(Session{"app:paper@other@" + std::to_string(other_time), "app:paper", "other",
                                         other_time, 300, Verdict::Learning}));
            ASSERT_TRUE(o.record_spend(other_time, 7));
            ASSERT_TRUE(o.set_label("device:other", "Desk " + std::to_string(run)));
            ASSERT_TRUE(testing::sync_rounds(o, backend.url(), token));
        }
    }

    // A last sync of both devices, and of the writer again for what the other pushed last,
    // each for as many rounds as it takes.
    constexpr int all_rounds = 100'000;
    {
        auto writer = Ledger::open(path);
        ASSERT_TRUE(writer);
        ASSERT_TRUE(testing::sync_rounds(**writer, backend.url(), token, all_rounds));
        ASSERT_TRUE(testing::sync_rounds(**other, backend.url(), token, all_rounds));
        ASSERT_TRUE(testing::sync_rounds(**writer, backend.url(), token, all_rounds));
    }
    // The backend's rows as a device that has never synced pulls them.
    testing::TempDir fresh_dir;
    {
        auto fresh = Ledger::open(fresh_dir.file("fresh.sqlite"));
        ASSERT_TRUE(fresh);
        ASSERT_TRUE(testing::sync_rounds(**fresh, backend.url(), token, all_rounds));
    }

    RawDb ledger(path), fresh(fresh_dir.file("fresh.sqlite")), device(dir.file("other.sqlite"));
    const std::vector<std::string> rows = synced_rows(ledger);
    EXPECT_EQ(rows, synced_rows(fresh)) << "the ledger and the backend differ";
    EXPECT_EQ(rows, synced_rows(device)) << "the two devices differ";
    EXPECT_EQ(ledger.one("SELECT count(*) FROM sessions"), std::to_string(backend.sessions("user_1").size()));
    for (const char* table : {"sessions", "spends", "passes", "labels"}) {
        EXPECT_EQ(ledger.one(std::string("SELECT count(*) FROM ") + table + " WHERE dirty"), "0") << table;
    }

    // Against the journal: every finished write is there once, and nothing that was
    // never started.
    const Journal j = Journal::read(journal);
    ASSERT_FALSE(j.sessions.empty());
    std::set<std::string> seen;
    for (const std::string& row : ledger.rows("SELECT id, active_secs FROM sessions WHERE device = 'writer'")) {
        const std::string id = row.substr(0, row.rfind('|'));
        const auto secs = static_cast<std::uint32_t>(std::stoul(row.substr(row.rfind('|') + 1)));
        seen.insert(id);
        auto it = j.sessions.find(id);
        ASSERT_NE(it, j.sessions.end()) << "a session nobody wrote: " << id;
        EXPECT_GE(secs, it->second.done) << id << " lost reading";
        EXPECT_LE(secs, it->second.tried) << id << " gained reading";
    }
    for (const auto& [id, s] : j.sessions) {
        if (s.done > 0) {
            EXPECT_TRUE(seen.count(id)) << "a finished session is missing: " << id;
        }
    }

    auto by_time = [&](const std::string& sql) {
        std::map<std::int64_t, std::vector<std::string>> out;
        for (const std::string& row : ledger.rows(sql)) {
            out[std::stoll(row.substr(0, row.find('|')))].push_back(row.substr(row.find('|') + 1));
        }
        return out;
    };
    const auto spends = by_time("SELECT at, secs FROM spends WHERE at >= 1700000000");
    for (const auto& [at, secs] : spends) {
        auto it = j.spends.find(at);
        ASSERT_NE(it, j.spends.end()) << "a spend nobody wrote at " << at;
        EXPECT_EQ(secs, std::vector<std::string>{it->second.value}) << "the spend at " << at;
    }
    for (const auto& [at, w] : j.spends) {
        if (w.done) {
            EXPECT_TRUE(spends.count(at)) << "a finished spend is missing at " << at;
        }
    }
    const auto passes = by_time("SELECT at, 1 FROM passes");
    for (const auto& [at, n] : passes) {
        auto it = j.passes.find(at);
        ASSERT_NE(it, j.passes.end()) << "a pass nobody took at " << at;
        EXPECT_EQ(n.size(), 1u) << "passes at " << at;
        EXPECT_FALSE(it->second.refused) << "a refused pass was stored at " << at;
    }
    std::size_t granted = 0;
    for (const auto& [at, w] : j.passes) {
        if (w.done) {
            ++granted;
            EXPECT_TRUE(passes.count(at)) << "a granted pass is missing at " << at;
        }
    }
    EXPECT_GT(granted, 0u);

    ASSERT_FALSE(j.labels.empty());
    const std::string label = ledger.one("SELECT name FROM labels WHERE key = 'app:reader'");
    std::set<std::string> allowed{j.labels.back().value};  // the last one started, finished or not
    for (auto it = j.labels.rbegin(); it != j.labels.rend(); ++it) {
        if (it->done) {
            allowed.insert(it->value);  // and the last one finished
            break;
        }
    }
    EXPECT_TRUE(allowed.count(label)) << "the label is " << label;
}

}  // namespace
}  // namespace tollwick
