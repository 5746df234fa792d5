/*
 * Talks to the authentication service through HTTP form POSTs and keeps the signed-in state in a
 * small JSON session file. Every call goes through request, which builds a fresh HTTP client and
 * attaches the client token. It saves any renewed token from the reply's header and hands status
 * and body to read_reply, which turns them into JSON or an AuthError. Sign-in and sign-up first
 * ensure a client token, store the service's object id in attempt_, and call prepare to e-mail a
 * code; attempt then verifies the code, fills session, label and user, clears attempt_ and saves.
 * session_token reuses a fetched token for 40 seconds, and forget_session clears the signed-in
 * fields.
 */
#include "desktop/services/account.h"

#include <algorithm>

#include "core/http.h"
#include "desktop/services/files.h"

namespace tollwick {

namespace {

// The fixed text AuthError::message gives for a transport failure, which carries no detail of its
// own.
constexpr const char* unreachable = "Couldn't reach Clerk. Check the connection and try again.";
// How long session_token reuses a fetched token, measured with options_.now, a monotonic clock.
constexpr auto token_lifetime = std::chrono::seconds(40);

// Null when v is null or not an object, or when the key is absent, so lookups chain through
// missing levels without checks.
const json::Value* member(const json::Value* v, std::string_view key) {
    if (!v || !v->is_object()) return nullptr;
    auto it = v->find(key);
    return it == v->end() ? nullptr : &*it;
}

// None unless the member exists and is a JSON string: a number or null under the key reads as
// absent.
std::optional<std::string> text_member(const json::Value* v, std::string_view key) {
    const json::Value* m = member(v, key);
    if (!m || !m->is_string()) return std::nullopt;
    return m->get<std::string>();
}

// A client token as it may travel in a header: visible ASCII, spaces and tabs only.
bool usable_token(std::string_view s) {
    // An empty value is refused; tab and 0x20 through 0x7E pass, so one control byte, DEL or
    // non-ASCII byte rejects the whole token.
    if (s.empty()) return false;
    return std::all_of(s.begin(), s.end(), [](char c) { return c == '\t' || (c >= ' ' && c <= '~'); });
}

// Ids from the service's replies go into request paths; encoding them keeps an odd id
// from reaching another path ("..", "/") or starting a query ("?").
std::string segment(std::string_view id) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : id) {
        // Unreserved characters pass through; every other byte becomes %XX in upper-case hex, e.g.
        // "a/b" gives "a%2Fb" and "." gives "%2E".
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The user of the session with this id in a reply's `client` value; null when none.
const json::Value* session_user(const json::Value& client, std::string_view session_id) {
    // Takes the first entry whose id is a string equal to session_id; a missing or non-array list
    // yields null.
    const json::Value* sessions = member(&client, "sessions");
    if (!sessions || !sessions->is_array()) return nullptr;
    for (const json::Value& s : *sessions) {
        if (text_member(&s, "id") == session_id) return member(&s, "user");
    }
    return nullptr;
}

// Decodes one UTF-8 code point at the front; the length is 0 when the bytes are not one.
std::pair<char32_t, std::size_t> code_point(std::string_view s) {
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    if (s.empty()) return {0, 0};
    if (b(0) < 0x80) return {b(0), 1};
    // The lead byte fixes the length: 0xC0 to 0xDF gives 2, 0xE0 to 0xEF 3, 0xF0 to 0xF7 4; a
    // continuation byte (0x80 to 0xBF) or 0xF8 and up gives 0.
    std::size_t len = b(0) >= 0xF8 ? 0 : b(0) >= 0xF0 ? 4 : b(0) >= 0xE0 ? 3 : b(0) >= 0xC0 ? 2 : 0;
    if (len == 0 || s.size() < len) return {0, 0};
    // Keeps the lead byte's payload bits: the mask is 0x1F for length 2, 0x0F for 3, 0x07 for 4.
    // E.g. 0xC3 0xA9 gives 0x03 << 6 | 0x29 = 0xE9.
    char32_t cp = b(0) & (0x7F >> len);
    for (std::size_t i = 1; i < len; ++i) {
        // A byte that is not 10xxxxxx makes the whole sequence unreadable, length 0.
        if ((b(i) & 0xC0) != 0x80) return {0, 0};
        cp = (cp << 6) | (b(i) & 0x3F);
    }
    return {cp, len};
}

// The Unicode White_Space property.
bool white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string AuthError::message() const {
    // A service failure shows its detail, which read_reply fills from long_message, else message,
    // else "no detail".
    if (const Status* s = status()) return s->detail;
    return unreachable;
}

Account Account::load(std::string_view base_url, std::string path, AccountOptions options) {
    Account a(std::move(options));
    while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
    // Trailing slashes are gone, so base_url + "/v1/..." never doubles a slash; a base ending in
    // "//" loses both.
    a.base_url = std::string(base_url);
    a.path = std::move(path);
    // A missing file, or one read_saved rejects, leaves all four fields empty; read_saved yields
    // all four or none, so nothing is half applied.
    if (auto text = files::read(a.path)) {
        if (auto saved = account::read_saved(*text)) {
            a.client = std::move(saved->client);
            a.session = std::move(saved->session);
            a.account = std::move(saved->account);
            a.user = std::move(saved->user);
        }
    }
    return a;
}

void Account::save() const {
    // A temporary file renamed over the old one: a crash mid-write never leaves a
    // truncated file that would sign the person out. Failures leave the old file.
    (void)files::write_atomic(path, account::write_saved({client, session, account, user}), 0600);
}

Result<json::Value, AuthError> Account::request(std::string_view call, const FormFields& fields) {
    // A client per call, so no connection outlives it.
    http::Client http(http::Options{options_.timeout, false});
    http::Headers headers{{"User-Agent", options_.user_agent}};
    // The stored client token goes verbatim as Authorization; without one the request goes out
    // without it, which is how ensure_client obtains the first.
    if (client) headers.push_back({"Authorization", *client});
    // The query is appended after the call path, so a call must carry no query of its own; ids in
    // it come through segment.
    auto reply = http.post(base_url + std::string(call) + "?_is_native=1", headers, http::form_body(fields));
    // No reply at all becomes Transport, whose message is the fixed unreachable text.
    if (!reply) return err(AuthError{AuthError::Transport{}});

    // The service hands out and renews the client token in this header, on any reply.
    if (auto token = reply->header("authorization"); token && usable_token(*token) && client != *token) {
        client = std::string(*token);
        save();
    }

    std::optional<std::string_view> body;
    if (reply->body) body = *reply->body;
    return account::read_reply(reply->status, body);
}

Result<void, std::string> Account::ensure_client() {
    // A held token is used without asking the service.
    if (client) return {};
    // The token itself arrives in the reply's "authorization" header.
    auto made = request("/v1/client", {});
    // Only failure matters; the body of the client-creation reply is discarded.
    if (!made) return err(made.error().message());
    return {};
}

Result<SignInOutcome, std::string> Account::start_sign_in(std::string_view email) {
    if (auto ready = ensure_client(); !ready) return err(std::move(ready).error());
    auto reply = request("/v1/client/sign_ins", {{"identifier", std::string(account::trim(email))}});
    if (!reply) {
        const AuthError::Status* s = reply.error().status();
        // This one error code becomes NoAccount, so the screen can offer sign-up; any other status
        // or a transport error becomes text.
        if (s && s->code == "form_identifier_not_found") return SignInOutcome::NoAccount;
        return err(reply.error().message());
    }
    auto started = account::read_sign_in(*reply);
    if (!started) return err(std::move(started).error());
    // The attempt is replaced only after the reply reads as a sign-in, so a failed start keeps any
    // earlier attempt.
    attempt_.step = std::move(*started);
    // If sending the code fails, the new attempt stays, so a later prepare can retry it.
    if (auto sent = prepare(); !sent) return err(std::move(sent).error());
    return SignInOutcome::CodeSent;
}

Result<void, std::string> Account::start_sign_up(std::string_view email, std::string_view password) {
    if (auto ready = ensure_client(); !ready) return err(std::move(ready).error());
    // The address is trimmed of Unicode white space; the password goes as typed.
    auto reply = request("/v1/client/sign_ups",
                         {{"email_address", std::string(account::trim(email))}, {"password", std::string(password)}});
    if (!reply) return err(reply.error().message());
    auto id = text_member(member(&*reply, "response"), "id");
    // A reply without a string response.id counts as failure even when its status was fine.
    if (!id) return err("Clerk did not start a sign-up");
    attempt_.step = Attempt::SignUp{std::move(*id)};
    return prepare();
}

Result<void, std::string> Account::prepare() {
    std::string call;
    // Both kinds use the email_code strategy; only a sign-in names the address, taken from the
    // factor read_sign_in picked.
    FormFields fields{{"strategy", "email_code"}};
    if (const auto* in = std::get_if<Attempt::SignIn>(&attempt_.step)) {
        call = "/v1/client/sign_ins/" + segment(in->id) + "/prepare_first_factor";
        fields.emplace_back("email_address_id", in->email_address_id);
    } else if (const auto* up = std::get_if<Attempt::SignUp>(&attempt_.step)) {
        call = "/v1/client/sign_ups/" + segment(up->id) + "/prepare_verification";
    } else {
        // With no attempt in progress nothing is sent.
        return err("Start again with your email");
    }
    if (auto reply = request(call, fields); !reply) return err(reply.error().message());
    return {};
}

Result<void, std::string> Account::attempt(std::string_view code) {
    std::string call;
    if (const auto* in = std::get_if<Attempt::SignIn>(&attempt_.step)) {
        call = "/v1/client/sign_ins/" + segment(in->id) + "/attempt_first_factor";
    } else if (const auto* up = std::get_if<Attempt::SignUp>(&attempt_.step)) {
        call = "/v1/client/sign_ups/" + segment(up->id) + "/attempt_verification";
    } else {
        return err("Ask for a new code first");
    }
    // On failure the attempt stays, so the person can correct the code or ask again.
    auto reply = request(call, {{"strategy", "email_code"}, {"code", std::string(account::trim(code))}});
    if (!reply) return err(reply.error().message());
    // A successful reply whose status is not complete is still an error here, and the attempt
    // stays.
    auto verified = account::read_verification(*reply);
    if (!verified) return err(std::move(verified).error());
    account = std::move(verified->account);
    user = std::move(verified->user);
    session = std::move(verified->session);
    // With the attempt cleared, a second attempt call returns "Ask for a new code first" without a
    // request.
    attempt_.step = Attempt::None{};
    save();
    return {};
}

void Account::sign_out() {
    // The local sign-out happens whatever the service says.
    if (session) (void)request("/v1/client/sessions/" + segment(*session) + "/remove", {});
    // Runs even when the remove call failed or no session existed.
    forget_session();
}

Result<std::optional<std::string>, std::string> Account::session_token() {
    // Being signed out is a success with no token, not an error.
    if (!session) return std::optional<std::string>();
    // A token fetched at t is reused when asked for at t+39 s; at t+40 s the comparison fails and
    // a new one is requested.
    if (cached_token && options_.now() - cached_token->fetched < token_lifetime) {
        return std::optional<std::string>(cached_token->token);
    }
    auto reply = request("/v1/client/sessions/" + segment(*session) + "/tokens", {});
    if (!reply) {
        const AuthError::Status* s = reply.error().status();
        // Only 401 and 404 forget the session; other statuses and transport errors keep it and
        // return text.
        if (s && (s->status == 401 || s->status == 404)) {
            // The service no longer knows the session.
            forget_session();
            return std::optional<std::string>();
        }
        return err(reply.error().message());
    }
    auto jwt = text_member(&*reply, "jwt");
    if (!jwt) return err("Clerk sent no session token");

    // A session restored without a user id gets it from the token's sub claim; the file is saved
    // even when no claim was found.
    if (!user) {
        user = account::token_subject(*jwt);
        save();
    }
    cached_token = CachedToken{*jwt, options_.now()};
    return std::optional<std::string>(std::move(*jwt));
}

void Account::forget_session() {
    session.reset();
    account.reset();
    user.reset();
    cached_token.reset();
    // The client token and attempt_ are untouched, so a new sign-in needs no new client.
    save();
}

namespace account {

Result<json::Value, AuthError> read_reply(int status, std::optional<std::string_view> body) {
    json::Value value;  // null unless the body reads as JSON
    if (body) {
        if (auto doc = json::parse(*body)) value = std::move(doc->root);
    }

    const json::Value* errors = member(&value, "errors");
    // A non-empty errors list makes even a 2xx reply a failure; an empty list does not.
    const bool listed = errors && errors->is_array() && !errors->empty();
    // E.g. 200 with {"errors":[]} passes, while 200 with one listed error or any 4xx fails.
    if (status <= 399 && !listed) return value;

    // Only the first listed error is reported; a failing status without a list uses the fallbacks
    // below.
    const json::Value* first = listed ? &(*errors)[0] : nullptr;
    AuthError::Status failure;
    failure.detail = text_member(first, "long_message").value_or(text_member(first, "message").value_or("no detail"));
    failure.code = text_member(first, "code").value_or("");
    // Clamped to 0 to 65535 before narrowing, so an odd status cannot wrap.
    failure.status = static_cast<std::uint16_t>(std::clamp(status, 0, 0xFFFF));
    return err(AuthError{std::move(failure)});
}

Result<Attempt::SignIn, std::string> read_sign_in(const json::Value& reply) {
    const json::Value* response = member(&reply, "response");
    auto id = text_member(response, "id");
    if (!id) return err("Clerk did not start a sign-in");

    // Only the first e-mail-code factor counts, usable or not.
    std::optional<std::string> address_id;
    // The id comes from the first factor whose strategy is email_code; a later email_code entry is
    // never consulted.
    if (const json::Value* factors = member(response, "supported_first_factors"); factors && factors->is_array()) {
        auto first = std::find_if(factors->begin(), factors->end(), [](const json::Value& f) {
            return text_member(&f, "strategy") == "email_code";
        });
        if (first != factors->end()) address_id = text_member(&*first, "email_address_id");
    }
    if (!address_id) return err("This account can't sign in with an emailed code");
    return Attempt::SignIn{std::move(*id), std::move(*address_id)};
}

Result<Verified, std::string> read_verification(const json::Value& reply) {
    const json::Value* response = member(&reply, "response");
    // Any status but complete, a missing one included, is refused.
    if (text_member(response, "status") != "complete") return err("Clerk asked for another step this app can't do yet");
    auto id = text_member(response, "created_session_id");
    if (!id) return err("Clerk did not open a session");

    const json::Value* client_value = member(&reply, "client");
    // A reply without client falls back to a null value: label and user come out empty, but the
    // session still opens.
    const json::Value none;
    const json::Value& client_record = client_value ? *client_value : none;
    Verified out;
    out.account = account_label(client_record, *id);
    out.user = session_user_id(client_record, *id);
    out.session = std::move(*id);
    return out;
}

std::optional<std::string> token_subject(std::string_view jwt) {
    // The payload sits between the first and the second ".".
    auto dot = jwt.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::string_view rest = jwt.substr(dot + 1);
    // When no second dot exists, find gives npos and substr takes the rest; the decoder skips
    // padding and stray bytes.
    auto doc = json::parse(decode_base64_loose(rest.substr(0, rest.find('.'))));
    if (!doc) return std::nullopt;
    return text_member(&doc->root, "sub");
}

std::string write_saved(const Saved& saved) {
    // Each field becomes a JSON string or the bare word null.
    auto text = [](const std::optional<std::string>& s) -> std::string {
        if (!s) return "null";
        // Replacing stray bytes keeps the writer from throwing on text that is not UTF-8.
        return json::Value(*s).dump(-1, ' ', false, json::Value::error_handler_t::replace);
    };
    return "{\"client\":" + text(saved.client) + ",\"session\":" + text(saved.session) +
           ",\"account\":" + text(saved.account) + ",\"user\":" + text(saved.user) + "}";
}

std::optional<Saved> read_saved(std::string_view text) {
    auto doc = json::parse(text);
    if (!doc || !doc->root.is_object()) return std::nullopt;
    const json::Value& root = doc->root;
    bool ok = true;
    // A missing key or null reads as absent; any other non-string clears ok.
    auto field = [&](std::string_view key) -> std::optional<std::string> {
        const json::Value* v = member(&root, key);
        if (!v || v->is_null()) return std::nullopt;
        if (!v->is_string()) {
            ok = false;
            return std::nullopt;
        }
        return v->get<std::string>();
    };
    // All four are read before ok is checked, so one bad field discards the lot.
    Saved saved{field("client"), field("session"), field("account"), field("user")};
    if (!ok) return std::nullopt;
    return saved;
}

std::optional<std::string> account_label(const json::Value& client, std::string_view session_id) {
    const json::Value* user = session_user(client, session_id);
    std::string names;
    bool any = false;
    // The space goes in only when both names are strings; a lone last name has none.
    for (const char* key : {"first_name", "last_name"}) {
        if (auto name = text_member(user, key)) {
            if (any) names += ' ';
            names += *name;
            any = true;
        }
    }
    // Shown as the service has it, a leading space included.
    if (!trim(names).empty()) return names;
    // Names made only of white space fall through to the first e-mail address; an empty or absent
    // list gives none.
    const json::Value* emails = member(user, "email_addresses");
    if (emails && emails->is_array() && !emails->empty()) return text_member(&(*emails)[0], "email_address");
    return std::nullopt;
}

std::optional<std::string> session_user_id(const json::Value& client, std::string_view session_id) {
    return text_member(session_user(client, session_id), "id");
}

std::string decode_base64_loose(std::string_view text) {
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+' || c == '-') v = 62;
        else if (c == '/' || c == '_') v = 63;
        else continue;
        acc = ((acc << 6) | static_cast<std::uint32_t>(v)) & 0xFFFFFF;  // only the pending bits matter
        // Each character adds 6 bits; once 8 are pending, the top 8 come out. E.g. "TWE" gives
        // 0x4D then 0x61, and its 2 leftover bits are dropped.
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}

std::string_view trim(std::string_view text) {
    while (true) {
        auto [cp, len] = code_point(text);
        // An undecodable front byte stops the loop and stays.
        if (len == 0 || !white_space(cp)) break;
        text.remove_prefix(len);
    }
    while (!text.empty()) {
        // Back up to the start of the last code point (at most three continuation bytes).
        std::size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        auto [cp, len] = code_point(text.substr(start));
        // Stops unless the bytes from start form exactly one code point; e.g. a tail 0xC2 0xA0
        // decodes to 0xA0, which is white space and is removed.
        if (len != text.size() - start || !white_space(cp)) break;
        text.remove_suffix(len);
    }
    return text;
}

}  // namespace account
}  // namespace tollwick
