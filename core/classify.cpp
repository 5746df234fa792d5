/*
 * Turns what the user is looking at into ledger keys and a request to a classification service,
 * then reads the service's answer. A Subject is either an app or a page. `classify::keys` gives an
 * app one key, and normalises a page address through `PageKeys::parse` into page and site keys
 * plus the bare host. `known` answers locally from `leisure_hosts`, and `request` builds the JSON
 * body from trimmed, length-capped text. `ask` posts that body with a bearer token and reads the
 * reply through `decode_answer`, `gateway_error` and `retry_after`. Every outcome becomes either
 * an Answer or an AskError.
 */
#include "core/classify.h"

#include <limits>

#include "core/url.h"
#include "core/utf8.h"

namespace tollwick {

namespace {

// The Unicode White_Space property.
bool white_space(char32_t c) {
    // Covers tabs through carriage return, the space character, and the wider Unicode spaces and
    // line or paragraph separators.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Trimmed first, then cut to at most `max` scalar values.
std::string trim_cut(std::string_view text, std::size_t max) {
    std::u32string cps = utf8::decode_lossy(text);
    std::u32string_view v(cps);
    while (!v.empty() && white_space(v.front())) v.remove_prefix(1);
    while (!v.empty() && white_space(v.back())) v.remove_suffix(1);
    // Trimming comes before the cut, so leading spaces never use up the `max` budget. The cut
    // counts scalar values, not bytes, so a multi-byte character is never split.
    return utf8::encode(v.substr(0, max));
}

// Only the three exact lower-case strings are accepted. Anything else, including a non-string,
// becomes a JsonError located at the node.
Result<Scope, json::JsonError> scope_from_json(const json::Node& node) {
    if (!node.value().is_string()) {
        return err(node.fail("invalid type: " + node.describe() + ", expected a scope"));
    }
    const auto& s = node.value().get_ref<const std::string&>();
    if (s == "page") return Scope::Page;
    if (s == "site") return Scope::Site;
    if (s == "app") return Scope::App;
    return err(node.fail("unknown variant `" + s + "`, expected one of `page`, `site`, `app`"));
}

AskError backoff(std::uint64_t secs) { return AskError{AskError::Backoff{secs}}; }

}  // namespace

std::optional<PageKeys> PageKeys::parse(std::string_view address) {
    auto parsed = url::parse(address);
    if (!parsed) return std::nullopt;
    url::Url u = std::move(*parsed);
    // Other schemes such as ftp or file give no keys at all.
    if (u.scheme != "http" && u.scheme != "https") return std::nullopt;
    u.query.reset();
    u.fragment.reset();
    if (u.host.empty()) return std::nullopt;
    std::string text = u.href();
    // The limit applies to the address without query and fragment.
    if (text.size() > 2048) return std::nullopt;

    std::string host = u.host;
    for (char& c : host) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (host.rfind("www.", 0) == 0) host.erase(0, 4);
    std::string path = u.path;
    // A path of just "/" is kept. Longer paths lose every trailing slash, so "/news//" keys the
    // same as "/news".
    if (path.size() > 1) {
        while (!path.empty() && path.back() == '/') path.pop_back();
    }
    // The port and any user name or password stay out of the keys.
    return PageKeys{std::move(text), "page:" + u.scheme + "://" + host + path, "site:" + host, host};
}

std::string_view platform_text(Platform p) {
    switch (p) {
        case Platform::Macos: return "macos";
        case Platform::Windows: return "windows";
        case Platform::Linux: return "linux";
        case Platform::Android: return "android";
    }
    // Reached only for a value outside the four enumerators.
    return "macos";
}

namespace classify {

std::optional<Keys> keys(const Subject& subject) {
    if (const auto* app = std::get_if<Subject::App>(&subject.form)) {
        return Keys{{"app:" + app->app_id}, std::nullopt};
    }
    // Anything that is not an app is read as a page. An address that fails to parse gives no keys.
    auto page = PageKeys::parse(std::get<Subject::Page>(subject.form).url);
    if (!page) return std::nullopt;
    std::vector<std::string> list{page->page, page->site};
    return Keys{std::move(list), std::move(page)};
}

std::optional<Verdict> known(const std::optional<PageKeys>& page) {
    if (!page) return std::nullopt;
    std::string_view host = page->host;
    for (std::string_view entry : leisure_hosts) {
        // Matches the entry itself or any subdomain at a dot boundary: with entry "example.com",
        // "m.example.com" matches but "notexample.com" does not.
        bool subdomain = host.size() > entry.size() && host.substr(host.size() - entry.size()) == entry &&
                         host[host.size() - entry.size() - 1] == '.';
        if (host == entry || subdomain) return Verdict::Leisure;
    }
    return std::nullopt;
}

json::Value request(const Subject& subject, const std::optional<PageKeys>& page) {
    json::Value body = json::Value::object();
    if (const auto* app = std::get_if<Subject::App>(&subject.form)) {
        body["app_id"] = trim_cut(app->app_id, 256);
        body["app_name"] = trim_cut(app->app_name, 300);
        body["kind"] = "app";
        body["platform"] = platform_text(app->platform);
        body["window_title"] = app->window_title ? json::Value(trim_cut(*app->window_title, 300)) : json::Value();
        return body;
    }
    const auto& p = std::get<Subject::Page>(subject.form);
    body["kind"] = "page";
    // The caps are counted in scalar values after trimming, as in trim_cut.
    body["text"] = trim_cut(p.text, 4000);
    body["title"] = trim_cut(p.title, 300);
    // The address sent is always the normalised one, never the page's own.
    body["url"] = page ? page->url : std::string();
    return body;
}

// All five fields are required. They are checked in this order, and the first missing or mistyped
// one is returned as the error.
Result<Answer, json::JsonError> decode_answer(std::string_view text) {
    auto doc = json::parse(text);
    if (!doc) return err(std::move(doc).error());
    json::Node root = json::Node::root(*doc);

    auto verdict = root.field("verdict");
    if (!verdict) return err(std::move(verdict).error());
    auto v = verdict_from_json(*verdict);
    if (!v) return err(std::move(v).error());

    auto applies = root.field("applies_to");
    if (!applies) return err(std::move(applies).error());
    auto scope = scope_from_json(*applies);
    if (!scope) return err(std::move(scope).error());

    auto confidence = root.field("confidence");
    if (!confidence) return err(std::move(confidence).error());
    // Any JSON number passes. Its range is not checked here.
    if (!confidence->value().is_number()) {
        return err(confidence->fail("invalid type: " + confidence->describe() + ", expected f64"));
    }

    auto reason = root.field("reason");
    if (!reason) return err(std::move(reason).error());
    auto reason_text = reason->string();
    if (!reason_text) return err(std::move(reason_text).error());

    auto model = root.field("model");
    if (!model) return err(std::move(model).error());
    auto model_text = model->string();
    if (!model_text) return err(std::move(model_text).error());

    return Answer{*v, *scope, confidence->value().get<double>(), std::move(*reason_text), std::move(*model_text)};
}

// Returns an empty detail unless the body is an object whose "error" object holds both "code" and
// "message" as strings.
GatewayError gateway_error(std::string_view text) {
    auto doc = json::parse(text);
    if (!doc || !doc->root.is_object()) return {};
    auto e = doc->root.find("error");
    if (e == doc->root.end() || !e->is_object()) return {};
    auto code = e->find("code");
    auto message = e->find("message");
    if (code == e->end() || message == e->end() || !code->is_string() || !message->is_string()) return {};
    return GatewayError{code->get<std::string>(), message->get<std::string>()};
}

// Only a plain count of seconds is read. Anything else falls back to 60, including a missing
// header, control characters other than tab, an HTTP date or a value too large for 64 bits. For
// example, "  +120 " yields 120.
std::uint64_t retry_after(const http::Reply& reply) {
    constexpr std::uint64_t fallback = 60;
    auto value = reply.header("Retry-After");
    if (!value) return fallback;
    std::string_view v = *value;
    for (char c : v) {
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return fallback;
    }
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    if (v.empty()) return fallback;
    std::uint64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return fallback;
        auto d = static_cast<std::uint64_t>(c - '0');
        // Checks that n * 10 + d still fits before computing it.
        if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return fallback;
        n = n * 10 + d;
    }
    return n;
}

// All attempts share one deadline of `limit` from the first call. There are at most two attempts,
// because only a first 401 loops.
Result<Answer, AskError> ask(std::string_view base, const TokenSource& token, const json::Value& request,
                             std::chrono::milliseconds limit) {
    using std::chrono::steady_clock;
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    const std::string address = std::string(base) + "/v1/classify";
    const http::Body body{json::write(request), "application/json"};
    const auto deadline = steady_clock::now() + limit;

    for (int attempt = 1;; ++attempt) {
        // The token is fetched on every attempt, so the retry after a 401 sends a fresh one.
        std::optional<std::string> bearer = token ? token() : std::nullopt;
        if (!bearer) return err(AskError{AskError::SignedOut{}});
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
        // Once the deadline has passed, the outcome is a one-minute backoff rather than a failure.
        if (left.count() <= 0) return err(backoff(60));

        // A fresh client per attempt: nothing is reused between attempts or calls.
        http::Client client(http::Options{left, false});
        auto sent = client.post(address, {{"Authorization", "Bearer " + *bearer}}, body);
        // A transport failure backs off for 60 seconds; no Retry-After is available here.
        if (!sent) return err(backoff(60));
        const http::Reply& reply = *sent;
        // Read for every reply, though only the 429 and 5xx paths use it.
        const std::uint64_t delay = retry_after(reply);

        if (reply.status == 200) {
            if (!reply.body) return err(AskError{AskError::Failed{"unreadable answer: " + reply.body.error().message}});
            auto answer = decode_answer(*reply.body);
            if (!answer) return err(AskError{AskError::Failed{"unreadable answer: " + answer.error().text()}});
            return std::move(*answer);
        }

        GatewayError detail = reply.body ? gateway_error(*reply.body) : GatewayError{};
        // The first 401 is retried once with a newly fetched token. A second 401 means signed out.
        if (reply.status == 401) {
            if (attempt == 1) continue;
            return err(AskError{AskError::SignedOut{}});
        }
        // A 403 without this code falls through to the generic failure.
        if (reply.status == 403 && detail.code == "plan_required") return err(AskError{AskError::PlanRequired{}});
        if (reply.status == 429) {
            if (detail.code == "quota_exceeded") return err(AskError{AskError::QuotaExceeded{delay}});
            return err(backoff(delay));
        }
        // Any status not handled above, 403 included, fails with the status and the gateway
        // message, for example "404: no detail".
        if (reply.status >= 500 && reply.status <= 599) return err(backoff(delay));
        return err(AskError{
            AskError::Failed{std::to_string(reply.status) + ": " + detail.message.value_or("no detail")}});
    }
}

}  // namespace classify
}  // namespace tollwick
