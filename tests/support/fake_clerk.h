// A loopback stand-in for the authentication service's client API: it keeps client
// tokens, accounts, one valid code and live sessions, records every request, and lets
// a test replace the answer to any path.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/loopback_server.h"

namespace tollwick::testing {

// Base64 with the URL alphabet and no padding, as tokens carry their parts.
inline std::string base64url(std::string_view bytes) {
    // Each input byte is shifted into acc, and a character is emitted for every 6 bits that fill
    // up. Only the low 14 bits of acc are ever read, so older bits wrapping off the unsigned value
    // does no harm. For example, "Ma" (77, 97) gives indexes 19, 22 and then 4 from the 4 leftover
    // bits shifted up, which is "TWE". Empty input gives an empty string.
    static constexpr char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    unsigned acc = 0;
    int bits = 0;
    for (unsigned char c : bytes) {
        acc = (acc << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += abc[(acc >> bits) & 63];
        }
    }
    // Leftover bits (2 or 4) are padded with zeros on the right to make a final character; no '='
    // is added.
    if (bits > 0) out += abc[(acc << (6 - bits)) & 63];
    return out;
}

// A session token shaped like the service's: header, payload and signature.
inline std::string session_jwt(const std::string& user_id) {
    // The user id is placed straight into the payload's "sub". The header and the fixed third part
    // are the same for every token.
    return base64url(R"({"alg":"RS256"})") + "." + base64url(R"({"sub":")" + user_id + R"(","sid":"s"})") + ".c2ln";
}

// Requests flow through answer(): a scripted reply for the exact path wins, otherwise the built-in
// model of clients, sign-ins, sign-ups and sessions replies. All state is read and written under
// mu_, because handlers run on the server's threads while the test calls the accessors.
class FakeClerk {
public:
    // One record per request, appended in arrival order, for scripted and modelled replies alike.
    struct Seen {
        std::string path;  // as decoded by the server
        // Empty when the query has no such parameter.
        std::string native;  // the `_is_native` query value
        std::string user_agent;
        // Unset when the header was absent, which keeps it apart from a header sent with an empty
        // value.
        std::optional<std::string> authorization;
        std::string content_type;
        std::string body;
    };

    // A reply that replaces the model for one path. The delay is slept without holding the lock,
    // so other requests and the test's accessors still go through meanwhile.
    struct Canned {
        Canned(int status, std::string body, std::optional<std::string> authorization = std::nullopt,
               std::string content_type = "application/json",
               std::chrono::milliseconds delay = std::chrono::milliseconds(0))
            : status(status),
              body(std::move(body)),
              authorization(std::move(authorization)),
              content_type(std::move(content_type)),
              delay(delay) {}
        int status;
        std::string body;
        // When unset, the reply carries no Authorization header at all, unlike the model, which
        // echoes the client.
        std::optional<std::string> authorization;  // the reply header, when set
        std::string content_type;
        std::chrono::milliseconds delay;
    };

    // Port 0 binds any free port. Only POST is routed, and the ".*" pattern matches every path.
    // The handler is registered before start() so no request can arrive unhandled.
    explicit FakeClerk(int port = 0) {
        loopback_.server().Post(".*", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
        loopback_.start(port);
    }

    std::string url() const { return loopback_.base(); }

    // Answers this path with `reply` from now on, in place of the model.
    void script(const std::string& path, Canned reply) {
        std::lock_guard lock(mu_);
        // Keyed by the exact decoded path without its query, so a later call for the same path
        // replaces the earlier reply.
        scripted_.insert_or_assign(path, std::move(reply));
    }

    // Returns a copy, so the test can inspect it while the server keeps appending.
    std::vector<Seen> seen() const {
        std::lock_guard lock(mu_);
        return seen_;
    }
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const Seen& s : seen()) out.push_back(s.path);
        return out;
    }
    // Clears only the request log; sessions, outbox and scripts stay as they are.
    void forget_seen() {
        std::lock_guard lock(mu_);
        seen_.clear();
    }
    // Makes the service forget every session, as after a sign-out elsewhere.
    void end_sessions() {
        // Afterwards every /v1/client/sessions/<id>/... call answers 404 until a session is added
        // again.
        std::lock_guard lock(mu_);
        sessions_.clear();
    }
    // Plants a session id directly. A token for any id other than "sess_1" names user_2.
    void add_session(const std::string& id) {
        std::lock_guard lock(mu_);
        sessions_.insert(id);
    }

    // A code e-mail the service sent: its address and the code in it.
    struct Mail {
        std::string to;
        std::string code;
    };
    std::vector<Mail> outbox() const {
        std::lock_guard lock(mu_);
        return outbox_;
    }

    // The model's data.
    const std::string code = "424242";
    // The only identifier the sign-in step accepts, compared exactly.
    const std::string known_email = "ada@example.com";

private:
    using Json = nlohmann::json;

    // The service's error shape: an "errors" array holding a single entry.
    static Json error(const std::string& code, const std::string& message, const std::string& long_message) {
        return Json{{"errors", Json::array({Json{{"code", code}, {"message", message}, {"long_message", long_message}}})}};
    }

    // A client object holding exactly one session with the given user.
    static Json client_with(const std::string& session, const Json& user) {
        return Json{{"object", "client"}, {"sessions", Json::array({Json{{"id", session}, {"user", user}}})}};
    }

    void answer(const httplib::Request& req, httplib::Response& res) {
        std::optional<Canned> canned;
        {
            std::lock_guard lock(mu_);
            // Logged before the script lookup, so scripted requests are recorded too.
            Seen s{req.path, req.get_param_value("_is_native"), req.get_header_value("User-Agent"), std::nullopt,
                   req.get_header_value("Content-Type"), req.body};
            if (req.has_header("Authorization")) s.authorization = req.get_header_value("Authorization");
            seen_.push_back(std::move(s));
            // The reply is copied while the lock is held, so sleeping and answering below work on
            // the copy without the lock.
            if (auto it = scripted_.find(req.path); it != scripted_.end()) canned = it->second;
        }
        if (canned) {
            if (canned->delay.count() > 0) std::this_thread::sleep_for(canned->delay);
            res.status = canned->status;
            if (canned->authorization) res.set_header("Authorization", *canned->authorization);
            res.set_content(canned->body, canned->content_type.c_str());
            return;
        }

        // Form fields come from the URL-encoded body; a missing field reads as an empty string
        // through field().
        httplib::Params form;
        httplib::detail::parse_query_text(req.body, form);
        auto field = [&](const std::string& name) {
            auto it = form.find(name);
            return it == form.end() ? std::string() : it->second;
        };

        // Held for the rest of the model, so each request sees and changes the state in one step.
        std::lock_guard lock(mu_);
        // Like the service, every reply names the client it belongs to.
        std::string client = req.get_header_value("Authorization");
        // /v1/client always mints a new client, whatever header was sent. For example, the third
        // such call answers "client_3".
        if (req.path == "/v1/client") client = "client_" + std::to_string(++clients_);
        if (!client.empty()) res.set_header("Authorization", client);

        Json body = Json::object();
        const std::string& p = req.path;
        // Every path other than /v1/client needs an Authorization header, including unknown paths,
        // which get 401 here rather than 404.
        if (client.empty()) {
            res.status = 401;
            body = error("client_not_found", "No client", "No client was sent with the request");
        } else if (p == "/v1/client") {
            body = Json{{"response", Json{{"object", "client"}, {"sessions", Json::array()}}}};
        } else if (p == "/v1/client/sign_ins") {
            if (field("identifier") == known_email) {
                body = Json{{"response",
                             Json{{"id", "sia_1"},
                                  {"supported_first_factors",
                                   Json::array({Json{{"strategy", "password"}},
                                                Json{{"strategy", "email_code"}, {"email_address_id", "idn_1"}}})}}}};
            } else {
                res.status = 422;
                body = error("form_identifier_not_found", "Couldn't find your account.", "Couldn't find your account.");
            }
        } else if (p == "/v1/client/sign_ins/sia_1/prepare_first_factor" ||
                   p == "/v1/client/sign_ups/sua_1/prepare_verification") {
            // The ids sia_1 and sua_1 are fixed. A sign-in code goes to known_email. A sign-up
            // code goes to the address from the last /v1/client/sign_ups call, which is empty if
            // none came yet.
            outbox_.push_back({p.find("sign_ins") != std::string::npos ? known_email : sign_up_email_, code});
            body = Json{{"response", Json{{"status", "needs_first_factor"}}}};
        } else if (p == "/v1/client/sign_ins/sia_1/attempt_first_factor" ||
                   p == "/v1/client/sign_ups/sua_1/attempt_verification") {
            // A missing code field reads as empty and so counts as incorrect.
            if (field("code") != code) {
                res.status = 422;
                body = error("form_code_incorrect", "is incorrect", "Incorrect code");
            } else if (p.find("sign_ins") != std::string::npos) {
                sessions_.insert("sess_1");
                body = Json{{"response", Json{{"status", "complete"}, {"created_session_id", "sess_1"}}},
                            {"client", client_with("sess_1", Json{{"id", "user_1"},
                                                                  {"first_name", "Ada"},
                                                                  {"last_name", "Lovelace"}})}};
            } else {
                sessions_.insert("sess_2");
                body = Json{{"response", Json{{"status", "complete"}, {"created_session_id", "sess_2"}}},
                            {"client", client_with("sess_2", Json{{"id", "user_2"},
                                                                  {"first_name", nullptr},
                                                                  {"last_name", nullptr},
                                                                  {"email_addresses",
                                                                   Json::array({Json{{"email_address",
                                                                                      "new@example.com"}}})}})}};
            }
        } else if (p == "/v1/client/sign_ups") {
            // Overwrites any earlier sign-up address; only the latest one receives codes.
            sign_up_email_ = field("email_address");
            body = Json{{"response", Json{{"id", "sua_1"}, {"status", "missing_requirements"}}}};
        } else if (p.rfind("/v1/client/sessions/", 0) == 0) {
            std::string rest = p.substr(std::string("/v1/client/sessions/").size());
            // For example, "/v1/client/sessions/sess_1/tokens" gives rest "sess_1/tokens" and id
            // "sess_1".
            std::string id = rest.substr(0, rest.find('/'));
            // An unknown or removed session answers 404 whatever suffix follows.
            if (!sessions_.count(id)) {
                res.status = 404;
                body = error("resource_not_found", "not found", "Session not found");
            } else if (rest == id + "/tokens") {
                body = Json{{"object", "token"}, {"jwt", session_jwt(id == "sess_1" ? "user_1" : "user_2")}};
            } else if (rest == id + "/remove") {
                sessions_.erase(id);
                body = Json{{"response", Json{{"id", id}, {"status", "removed"}}}};
            }
        } else {
            res.status = 404;
            body = error("resource_not_found", "not found", "No such call");
        }
        // Scripted replies returned earlier, so only model replies are serialized here.
        res.set_content(body.dump(), "application/json");
    }

    // Guards every field below except loopback_, which holds its own threads.
    mutable std::mutex mu_;
    std::vector<Seen> seen_;
    std::map<std::string, Canned> scripted_;
    std::set<std::string> sessions_;
    std::vector<Mail> outbox_;
    std::string sign_up_email_;
    // Counts minted clients, so each /v1/client call gets a distinct id.
    int clients_ = 0;
    LoopbackServer loopback_;  // last, so it stops before the state its handler uses goes
};

}  // namespace tollwick::testing
