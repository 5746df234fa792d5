// What is classified, the keys sources are filed under, the built-in leisure list,
// and the client of the outside classifier service.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/http.h"
#include "core/json.h"
#include "core/result.h"
#include "core/verdict.h"

namespace tollwick {

enum class Platform : std::uint8_t { Macos = 0, Windows = 1, Linux = 2, Android = 3 };

// "macos", "windows", "linux" or "android".
std::string_view platform_text(Platform p);

// An app or a web page. The meter builds only the app form.
struct Subject {
    struct App {
        std::string app_id;  // the bundle identifier
        std::string app_name;
        std::optional<std::string> window_title;
        Platform platform = Platform::Macos;
    };
    struct Page {
        std::string url;  // the address as seen
        std::string title;
        std::string text;
    };

    std::variant<App, Page> form;
};

// The normalised identity of a web page.
struct PageKeys {
    std::string url;   // the parsed address without query and fragment
    std::string page;  // "page:" + scheme + "://" + host + path
    std::string site;  // "site:" + host
    std::string host;  // ASCII lower case, one leading "www." removed

    // None for anything but an absolute http or https address with a host, or when the
    // address without query and fragment is longer than 2048 characters.
    static std::optional<PageKeys> parse(std::string_view address);
};

// Where a known verdict came from.
enum class Origin : std::uint8_t { Corrected = 0, Cached = 1, BuiltIn = 2 };

struct Lookup {
    struct Ask {
        json::Value request;  // the classifier request body
    };
    struct Known {
        Verdict verdict;
        Origin origin;
    };
    // A page address with no keys: read as unknown and never sent to the classifier.
    struct NoKeys {};

    std::variant<Ask, Known, NoKeys> result;
};

// What a classifier answer applies to.
enum class Scope : std::uint8_t { Page = 0, Site = 1, App = 2 };

struct Answer {
    Verdict verdict;
    Scope applies_to;
    double confidence;
    std::string reason;
    std::string model;
};

// The failures of `classify::ask`, each telling the worker what to do next.
struct AskError {
    struct Backoff {  // try again after this many seconds
        std::uint64_t secs;
    };
    struct QuotaExceeded {  // the same, for a used-up quota
        std::uint64_t secs;
    };
    struct PlanRequired {};  // park until the plan is Season pass
    struct SignedOut {};     // no token, or refused twice
    struct Failed {          // give up on this request
        std::string message;
    };

    std::variant<Backoff, QuotaExceeded, PlanRequired, SignedOut, Failed> error;
};

namespace classify {

// Registrable domains of the best-known social, short-video, video and streaming sites.
inline constexpr std::array<std::string_view, 13> leisure_hosts = {
    "youtube.com", "tiktok.com",    "instagram.com", "facebook.com", "x.com",          "twitter.com", "reddit.com",
    "snapchat.com", "pinterest.com", "twitch.tv",    "netflix.com",  "disneyplus.com", "hulu.com",
};

struct Keys {
    std::vector<std::string> keys;  // app: the app key; page: the page key, then the site key
    std::optional<PageKeys> page;
};

// None only for a page whose address `PageKeys::parse` rejects.
std::optional<Keys> keys(const Subject& subject);

// Leisure when the page's host is a listed host or one of its subdomains.
std::optional<Verdict> known(const std::optional<PageKeys>& page);

// The request body for the subject; a page needs its `PageKeys`.
json::Value request(const Subject& subject, const std::optional<PageKeys>& page);

// The body of a 200 reply.
Result<Answer, json::JsonError> decode_answer(std::string_view text);

// The gateway's error body: {"error": {"code": text, "message": text}}. Any other
// shape has neither.
struct GatewayError {
    std::optional<std::string> code;
    std::optional<std::string> message;
};
GatewayError gateway_error(std::string_view text);

// The delay a reply asks for in its "Retry-After" header: whole seconds, else 60.
std::uint64_t retry_after(const http::Reply& reply);

// Bounds a whole `ask`, both attempts included, so a stalled service cannot hold up
// the worker for good.
inline constexpr std::chrono::milliseconds ask_limit{60'000};

using TokenSource = std::function<std::optional<std::string>()>;

// Posts the request to `base` + "/v1/classify", with one more attempt and a fresh
// token after a first 401. Blocks for the whole exchange, at most `limit`.
Result<Answer, AskError> ask(std::string_view base, const TokenSource& token, const json::Value& request,
                             std::chrono::milliseconds limit = ask_limit);

}  // namespace classify
}  // namespace tollwick
