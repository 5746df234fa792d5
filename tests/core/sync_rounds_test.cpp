#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "core/ledger.h"
#include "core/records.h"
#include "core/sync.h"
#include "sync_fixture.h"

namespace tollwick {
namespace {

using testing::success;
using testing::SyncLedger;

// The account's side of sync, kept in memory: the latest pushed version of every row,
// each with the sequence number of its last change, answered by cursor a page at a time.
// Numbers go back as doubles, the way a JavaScript backend writes them.
class Backend {
public:
    explicit Backend(std::size_t page) : page_(page) {}

    std::string exchange(const std::string& body) {
        json::Value call = json::Value::parse(body);
        EXPECT_EQ(call["path"], "sync:exchange");
        EXPECT_EQ(call["format"], "json");
        const json::Value& args = call["args"];
        for (const auto& s : args["sessions"]) put(sessions_, s["id"], s);
        // Spends and passes never change once made.
        for (const auto& s : args["spends"]) {
            if (!spends_.count(s["id"])) put(spends_, s["id"], s);
        }
        if (args.contains("passes")) {
            EXPECT_FALSE(args["passes"].empty());
            for (const auto& p : args["passes"]) {
                if (!passes_.count(p["id"])) put(passes_, p["id"], p);
            }
        }
        for (const auto& l : args["labels"]) put(labels_, l["key"], l);

        const std::int64_t cursor = args["cursor"];
        std::vector<std::tuple<std::int64_t, const char*, json::Value>> changed;
        for (auto [table, rows] : {std::pair{"sessions", &sessions_}, std::pair{"spends", &spends_},
                                   std::pair{"passes", &passes_}, std::pair{"labels", &labels_}}) {
            for (const auto& [key, row] : *rows) {
                if (row.first > cursor) changed.emplace_back(row.first, table, row.second);
            }
        }
        std::sort(changed.begin(), changed.end(),
                  [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
        const bool more = changed.size() > page_;
        if (more) changed.resize(page_);

        json::Value pull = {{"cursor", static_cast<double>(more ? std::get<0>(changed.back()) : seq_)},
                            {"more", more},
                            {"sessions", json::Value::array()},
                            {"spends", json::Value::array()}};
        if (seq_ % 2) pull["labels"] = json::Value::array();  // sometimes sent empty, sometimes left out
        for (auto& [seq, table, row] : changed) {
            for (auto& [key, v] : row.items()) {
                if (v.is_number_integer()) v = static_cast<double>(v.get<std::int64_t>());
            }
            pull[table].push_back(row);
        }
        return success(pull);
    }

private:
    using Table = std::map<std::string, std::pair<std::int64_t, json::Value>>;

    void put(Table& table, const std::string& key, const json::Value& row) {
        auto it = table.find(key);
        if (it == table.end() || it->second.second != row) table[key] = {++seq_, row};
    }

    std::size_t page_;
    std::int64_t seq_ = 0;
    Table sessions_, spends_, passes_, labels_;
};

struct Device {
    std::string id;
    SyncLedger file;
    std::optional<std::pair<Push, std::string>> out;  // a round whose reply has not been merged yet

    void start(Backend& backend) {
        Push push = file.begin();
        std::string reply = backend.exchange(push.body());
        out.emplace(std::move(push), std::move(reply));
    }
    bool finish() {
        auto more = file.ledger->finish_sync(out->first, out->second);
        out.reset();
        EXPECT_TRUE(more) << (more ? "" : more.error().message());
        return more.value_or(false);
    }
    void sync_until_done(Backend& backend) {
        if (out) finish();
        for (int round = 0; round < 100; ++round) {
            start(backend);
            if (!finish()) return;
        }
        ADD_FAILURE() << id << " never finished syncing";
    }
};

TEST(SyncRounds, TwoDevicesAgreeAfterAnyInterleaving) {
    const char* const sources[] = {"app:book", "app:paper", "page:https://example.com/a"};
    const char* const label_keys[] = {"app:book", "app:paper", "device:mac-a"};
    const char* const names[] = {"Book", "Paper", "Reader", "Desk"};
    const Verdict verdicts[] = {Verdict::Learning, Verdict::Leisure, Verdict::Unknown};

    for (unsigned seed : {1u, 2u, 3u, 20261216u}) {
        Backend backend(seed % 2 ? 3 : 50);  // small pages force "more" and several rounds
        Device devices[2] = {{"mac-a", {}, {}}, {"mac-b", {}, {}}};
        std::mt19937 rng(seed);
        auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
        std::int64_t clock = 1700000000;
        // What the devices wrote last, which both must hold in the end: nothing read may be lost.
        std::map<std::string, std::string> written;
        std::size_t spends = 0, passes = 0;
        auto record = [&](Ledger& ledger, const Session& s) {
            ASSERT_TRUE(ledger.record(s));
            written[s.id] = s.id + "|" + s.source + "|" + s.device + "|" + std::to_string(s.started_at) + "|" +
                            std::to_string(s.active_secs) + "|" + std::string(verdict_text(s.verdict)) + "|0";
        };

        for (int step = 0; step < 300; ++step) {
            Device& d = devices[pick(2)];
            Ledger& ledger = *d.file.ledger;
            clock += 1 + static_cast<std::int64_t>(pick(400000));
            switch (pick(7)) {
                case 0: {
                    std::string source = sources[pick(3)];
                    record(ledger, Session{source + "@" + d.id + "@" + std::to_string(clock), source, d.id, clock,
                                           static_cast<std::uint32_t>(pick(600)), verdicts[pick(3)]});
                    break;
                }
                case 1: {  // the meter extends or relabels one of this device's sessions
                    auto ids = d.file.raw.rows("SELECT id FROM sessions WHERE device = '" + d.id + "' ORDER BY id");
                    if (ids.empty()) break;
                    auto row = d.file.raw.one(
                        "SELECT source, started_at, active_secs FROM sessions WHERE id = '" + ids[pick(ids.size())] + "'");
                    auto a = row.find('|'), b = row.rfind('|');
                    std::string source = row.substr(0, a);
                    std::int64_t started = std::stoll(row.substr(a + 1, b - a - 1));
                    auto secs = static_cast<std::uint32_t>(std::stoul(row.substr(b + 1)) + pick(60));
                    record(ledger, Session{source + "@" + d.id + "@" + std::to_string(started), source, d.id, started,
                                           secs, verdicts[pick(3)]});
                    break;
                }
                case 2:
                    ASSERT_TRUE(ledger.record_spend(clock, static_cast<std::uint32_t>(1 + pick(30))));
                    ++spends;
                    break;
                case 3: {
                    auto granted = ledger.spend_pass(true, clock);
                    ASSERT_TRUE(granted);
                    passes += *granted;
                    break;
                }
                case 4: ASSERT_TRUE(ledger.set_label(label_keys[pick(3)], names[pick(4)])); break;
                default:
                    if (d.out) d.finish();
                    else d.start(backend);
            }
        }
        for (int pass = 0; pass < 2; ++pass) {
            for (Device& d : devices) d.sync_until_done(backend);
        }

        const char* const tables[] = {
            "SELECT id, source, device, started_at, active_secs, verdict, dirty FROM sessions ORDER BY id",
            "SELECT id, at, secs, dirty FROM spends ORDER BY id",
            "SELECT id, at, dirty FROM passes ORDER BY id",
            "SELECT key, name, dirty FROM labels ORDER BY key",
        };
        for (const char* sql : tables) {
            auto a = devices[0].file.raw.rows(sql);
            EXPECT_FALSE(a.empty()) << "seed " << seed << ": " << sql;
            EXPECT_EQ(a, devices[1].file.raw.rows(sql)) << "seed " << seed << ": " << sql;
            for (const std::string& row : a) EXPECT_EQ(row.back(), '0') << "seed " << seed << ": " << row;
        }
        std::vector<std::string> want;
        for (const auto& [id, row] : written) want.push_back(row);
        EXPECT_EQ(devices[0].file.raw.rows(tables[0]), want) << "seed " << seed;
        EXPECT_EQ(devices[0].file.raw.one("SELECT count(*) FROM spends"), std::to_string(spends));
        EXPECT_EQ(devices[0].file.raw.one("SELECT count(*) FROM passes"), std::to_string(passes));
    }
}

}  // namespace
}  // namespace tollwick
