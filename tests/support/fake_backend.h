// A loopback stand-in for the sync backend's HTTP interface: "/api/mutation" with
// "sync:exchange" keeps each account's rows and answers pulls by cursor, so that two
// devices' ledgers converge through it; "/api/query" with "entitlements:mine" answers
// the account's plan. The account is the `sub` of the bearer token. Every request is
// recorded, and a test may replace the answer to a path.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "desktop/services/account.h"
#include "support/loopback_server.h"

namespace tollwick::testing {

class FakeBackend {
public:
    using Json = nlohmann::json;

    struct Seen {
        std::string path;
        std::string authorization;
        std::string content_type;
        std::string body;
    };

    struct Canned {
        int status = 200;
        std::string body;
        std::string content_type = "application/json";
        std::chrono::milliseconds delay{0};
    };

    explicit FakeBackend(int port = 0) {
        loopback_.server().Post("/api/mutation", [this](const httplib::Request& req, httplib::Response& res) {
            if (!canned(req, res)) exchange(req, res);
        });
        loopback_.server().Post("/api/query", [this](const httplib::Request& req, httplib::Response& res) {
            if (!canned(req, res)) query(req, res);
        });
        // Replies go out at once instead of waiting on a delayed acknowledgement.
        loopback_.server().set_tcp_nodelay(true);
        loopback_.start(port);
    }

    std::string url() const { return loopback_.base(); }

    // Answers this path with `reply` until `unscript`.
    void script(const std::string& path, Canned reply) {
        std::lock_guard lock(mu_);
        scripted_.insert_or_assign(path, std::move(reply));
    }
    void unscript(const std::string& path) {
        std::lock_guard lock(mu_);
        scripted_.erase(path);
    }
    // The plan the query answers for a user: any JSON value, or none to leave the member out.
    void set_plan(const std::string& user, std::optional<Json> plan) {
        std::lock_guard lock(mu_);
        plans_.insert_or_assign(user, std::move(plan));
    }
    // Pulled rows per reply; "more" tells the device to come back for the rest.
    void set_page(std::size_t rows) {
        std::lock_guard lock(mu_);
        page_ = rows;
    }
    // Every successful exchange answers "more", as a backend with an endless backlog.
    void set_always_more(bool on) {
        std::lock_guard lock(mu_);
        always_more_ = on;
    }
    // Runs inside each exchange before it is answered (no lock held).
    void on_exchange(std::function<void()> hook) {
        std::lock_guard lock(mu_);
        hook_ = std::move(hook);
    }

    std::vector<Seen> seen() const {
        std::lock_guard lock(mu_);
        return seen_;
    }
    std::size_t count(const std::string& path) const {
        std::lock_guard lock(mu_);
        std::size_t n = 0;
        for (const Seen& s : seen_) n += s.path == path;
        return n;
    }
    // The sessions stored for a user, by id.
    std::map<std::string, Json> sessions(const std::string& user) const {
        std::lock_guard lock(mu_);
        std::map<std::string, Json> out;
        if (auto it = stores_.find(user); it != stores_.end()) {
            for (const auto& [id, row] : it->second.sessions) out.emplace(id, row.value);
        }
        return out;
    }

    // The emergency passes stored for a user: the start of each, by id.
    std::map<std::string, std::int64_t> passes(const std::string& user) const {
        std::lock_guard lock(mu_);
        std::map<std::string, std::int64_t> out;
        if (auto it = stores_.find(user); it != stores_.end()) {
            for (const auto& [id, row] : it->second.passes) out.emplace(id, row.value["at"].get<std::int64_t>());
        }
        return out;
    }

private:
    struct Row {
        Json value;
        std::int64_t seq = 0;
    };
    struct Store {
        std::int64_t seq = 0;
        std::map<std::string, Row> sessions, spends, passes, labels;
        std::optional<Row> rules, waits, closed;
        // Every stored row by the sequence number of its last write, so that a pull
        // reads only what is newer than its cursor.
        std::map<std::int64_t, std::pair<const char*, const Json*>> by_seq;
    };

    bool canned(const httplib::Request& req, httplib::Response& res) {
        std::optional<Canned> reply;
        {
            std::lock_guard lock(mu_);
            seen_.push_back(Seen{req.path, req.get_header_value("Authorization"), req.get_header_value("Content-Type"),
                                 req.body});
            if (auto it = scripted_.find(req.path); it != scripted_.end()) reply = it->second;
        }
        if (!reply) return false;
        if (reply->delay.count() > 0) std::this_thread::sleep_for(reply->delay);
        res.status = reply->status;
        res.set_content(reply->body, reply->content_type.c_str());
        return true;
    }

    // The user named by the bearer token's payload, as the backend checks the token.
    static std::optional<std::string> user_of(const std::string& authorization) {
        const std::string prefix = "Bearer ";
        if (authorization.rfind(prefix, 0) != 0) return std::nullopt;
        std::string jwt = authorization.substr(prefix.size());
        auto dot = jwt.find('.');
        if (dot == std::string::npos) return std::nullopt;
        std::string payload = jwt.substr(dot + 1, jwt.find('.', dot + 1) - dot - 1);
        Json claims = Json::parse(account::decode_base64_loose(payload), nullptr, false);
        if (!claims.is_object() || !claims.contains("sub") || !claims["sub"].is_string()) return std::nullopt;
        return claims["sub"].get<std::string>();
    }

    static void reply(httplib::Response& res, int status, const Json& body) {
        res.status = status;
        res.set_content(body.dump(), "application/json");
    }

    static void upsert(Store& st, const char* kind, std::map<std::string, Row>& table, const std::string& id,
                       Json value) {
        auto [it, fresh] = table.try_emplace(id);
        if (!fresh) st.by_seq.erase(it->second.seq);
        it->second = Row{std::move(value), ++st.seq};
        st.by_seq.emplace(st.seq, std::make_pair(kind, &it->second.value));
    }

    // A newer or equally new setting replaces the stored one.
    static void setting(Store& st, const char* kind, std::optional<Row>& slot, const Json& pushed) {
        if (!pushed.is_object()) return;
        if (slot && slot->value["updatedAt"].get<std::int64_t>() > pushed["updatedAt"].get<std::int64_t>()) return;
        if (slot) st.by_seq.erase(slot->seq);
        slot = Row{pushed, ++st.seq};
        st.by_seq.emplace(st.seq, std::make_pair(kind, &slot->value));
    }

    void exchange(const httplib::Request& req, httplib::Response& res) {
        std::function<void()> hook;
        {
            std::lock_guard lock(mu_);
            hook = hook_;
        }
        if (hook) hook();

        Json call = Json::parse(req.body, nullptr, false);
        if (!call.is_object() || call.value("path", "") != "sync:exchange" || call.value("format", "") != "json") {
            return reply(res, 400, Json{{"code", "BadRequest"}, {"message", "not a sync exchange"}});
        }
        auto user = user_of(req.get_header_value("Authorization"));
        if (!user) return reply(res, 401, Json{{"code", "Unauthenticated"}, {"message", "no valid token"}});

        std::lock_guard lock(mu_);
        Store& st = stores_[*user];
        const Json& args = call["args"];
        for (const Json& s : args["sessions"]) {
            Json row = s;
            // Reading only grows: a late copy of a session never shortens it.
            if (auto it = st.sessions.find(s["id"].get<std::string>()); it != st.sessions.end()) {
                row["activeSecs"] = std::max(s["activeSecs"].get<std::int64_t>(),
                                             it->second.value["activeSecs"].get<std::int64_t>());
            }
            upsert(st, "sessions", st.sessions, s["id"].get<std::string>(), std::move(row));
        }
        for (const Json& s : args["spends"]) upsert(st, "spends", st.spends, s["id"].get<std::string>(), s);
        for (const Json& p : args.value("passes", Json::array()))
            upsert(st, "passes", st.passes, p["id"].get<std::string>(), p);
        for (const Json& l : args["labels"]) upsert(st, "labels", st.labels, l["key"].get<std::string>(), l);
        setting(st, "rules", st.rules, args.value("rules", Json()));
        setting(st, "waits", st.waits, args.value("waits", Json()));
        setting(st, "closed", st.closed, args.value("closed", Json()));

        // Everything stored after the device's cursor, oldest first, a page at a time.
        const std::int64_t cursor = args["cursor"].get<std::int64_t>();
        Json pull = {{"cursor", cursor},          {"more", false},         {"sessions", Json::array()},
                     {"spends", Json::array()},   {"passes", Json::array()}, {"labels", Json::array()}};
        auto next = st.by_seq.upper_bound(cursor);
        for (std::size_t taken = 0; next != st.by_seq.end() && taken < page_; ++next, ++taken) {
            const auto& [kind, value] = next->second;
            if (pull[kind].is_array()) {
                pull[kind].push_back(*value);
            } else {
                pull[kind] = *value;
            }
            pull["cursor"] = next->first;
        }
        pull["more"] = always_more_ || next != st.by_seq.end();
        reply(res, 200, Json{{"status", "success"}, {"value", pull}});
    }

    void query(const httplib::Request& req, httplib::Response& res) {
        Json call = Json::parse(req.body, nullptr, false);
        if (!call.is_object() || call.value("path", "") != "entitlements:mine") {
            return reply(res, 400, Json{{"code", "BadRequest"}, {"message", "unknown query"}});
        }
        auto user = user_of(req.get_header_value("Authorization"));
        if (!user) return reply(res, 401, Json{{"code", "Unauthenticated"}, {"message", "no valid token"}});
        std::lock_guard lock(mu_);
        Json value = Json::object();
        auto it = plans_.find(*user);
        std::optional<Json> plan = it == plans_.end() ? std::optional<Json>("single_fare") : it->second;
        if (plan) value["plan"] = *plan;
        reply(res, 200, Json{{"status", "success"}, {"value", value}});
    }

    mutable std::mutex mu_;
    std::vector<Seen> seen_;
    std::map<std::string, Canned> scripted_;
    std::map<std::string, std::optional<Json>> plans_;
    std::map<std::string, Store> stores_;
    std::size_t page_ = 100;
    bool always_more_ = false;
    std::function<void()> hook_;
    LoopbackServer loopback_;  // last, so it stops before the state its handlers use goes
};

}  // namespace tollwick::testing
