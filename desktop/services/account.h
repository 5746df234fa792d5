// The account client: the program's side of the authentication service (sign-in by
// e-mailed code, sign-up, sign-out) and the session it remembers in its session file.
// Only the worker thread uses an `Account`, one call at a time, so nothing here locks.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace tollwick {

// The failure of one call to the authentication service.
struct AuthError {
    // The request did not complete: no connection, TLS failure, time-out, unreadable HTTP.
    struct Transport {};
    // The service answered with a status of 400 or more, or with a non-empty "errors" list.
    struct Status {
        std::string code;  // empty when the reply names none
        std::string detail;
        std::uint16_t status = 0;
    };
    std::variant<Transport, Status> kind;

    // The text for the person: a fixed sentence, or the service's own detail.
    std::string message() const;
    const Status* status() const { return std::get_if<Status>(&kind); }
};

enum class SignInOutcome {
    CodeSent,   // the address has an account and a code was e-mailed
    NoAccount,  // no account uses the address; the screen asks for a password to make one
};

// The sign-in or sign-up in progress; lives only in memory.
struct Attempt {
    struct None {};
    struct SignIn {
        std::string id;                // the service's sign-in object
        std::string email_address_id;  // the e-mail-code factor's address id
    };
    struct SignUp {
        std::string id;  // the service's sign-up object
    };
    std::variant<None, SignIn, SignUp> step;
};

// What the account client needs from its caller besides the address and the file.
struct AccountOptions {
    std::string user_agent;  // names the platform, e.g. "Tollwick/0.1 (X11; Linux; desktop)"
    std::chrono::milliseconds timeout{20'000};  // bounds each whole call
    // The monotonic clock that ages the cached session token.
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

using FormFields = std::vector<std::pair<std::string, std::string>>;

class Account {
public:
    struct CachedToken {
        std::string token;
        std::chrono::steady_clock::time_point fetched;
    };

    // The service's base address without trailing "/", and the session file. An
    // unreadable or malformed file reads as signed out with no client token; nothing
    // is written here.
    static Account load(std::string_view base_url, std::string path, AccountOptions options);

    // Writes the four remembered fields to the session file (mode 0600), replacing it
    // whole. Failures are ignored: memory keeps the values.
    void save() const;

    // POSTs a form to base_url + path + "?_is_native=1" and returns the reply's JSON
    // (null when unreadable). Keeps any new client token the reply carries.
    [[nodiscard]] Result<json::Value, AuthError> request(std::string_view path, const FormFields& fields);

    // The operations of the sign-in screen; errors are texts for the person.
    [[nodiscard]] Result<SignInOutcome, std::string> start_sign_in(std::string_view email);
    [[nodiscard]] Result<void, std::string> start_sign_up(std::string_view email, std::string_view password);
    [[nodiscard]] Result<void, std::string> prepare();
    [[nodiscard]] Result<void, std::string> attempt(std::string_view code);
    void sign_out();

    // The bearer token for the backend and the classifier: none when not signed in.
    // A token is reused for 40 seconds; a session the service no longer knows (401 or
    // 404) signs out locally.
    [[nodiscard]] Result<std::optional<std::string>, std::string> session_token();

    // The local sign-out: forgets the session, label, user id and cached token, keeps
    // the client token and the attempt, and writes the file.
    void forget_session();

    std::string base_url;
    std::string path;
    std::optional<std::string> client;   // the service's client token
    std::optional<std::string> session;  // present means signed in
    std::optional<std::string> account;  // the label for the screens: name or e-mail address
    std::optional<std::string> user;     // the signed-in user's id
    std::optional<CachedToken> cached_token;

private:
    explicit Account(AccountOptions options) : options_(std::move(options)) {}

    // Obtains a client token first when none is held.
    [[nodiscard]] Result<void, std::string> ensure_client();

    // Named with an underscore because `attempt` is the verification call.
    Attempt attempt_;
    AccountOptions options_;
};

namespace account {

// The session file's contents.
struct Saved {
    std::optional<std::string> client;
    std::optional<std::string> session;
    std::optional<std::string> account;
    std::optional<std::string> user;
};

// The readers of the service's replies, apart from the calls that fetch them.

// A reply's JSON (null when the body is missing or does not read), or the failure its
// status of 400 or more or its non-empty "errors" list names.
Result<json::Value, AuthError> read_reply(int status, std::optional<std::string_view> body);
// The sign-in a "/v1/client/sign_ins" reply started, or the text for the person.
Result<Attempt::SignIn, std::string> read_sign_in(const json::Value& reply);

// What a completed verification opened.
struct Verified {
    std::string session;
    std::optional<std::string> account;
    std::optional<std::string> user;
};
// The session of a verification reply, or the text for the person.
Result<Verified, std::string> read_verification(const json::Value& reply);

// The text `sub` claim in a session token's payload (after the first ".", up to the next).
std::optional<std::string> token_subject(std::string_view jwt);

// One compact JSON object with the four keys in order, each a text or null.
std::string write_saved(const Saved& saved);
// None when the text is not an object whose four keys each hold a text or null (a
// missing key reads as null, other keys are skipped).
std::optional<Saved> read_saved(std::string_view text);

// The label of the session's user in a reply's `client` value: the names, else the
// first e-mail address.
std::optional<std::string> account_label(const json::Value& client, std::string_view session_id);
// The session's user id in a reply's `client` value.
std::optional<std::string> session_user_id(const json::Value& client, std::string_view session_id);

// Base64 of either alphabet, padding and stray bytes ignored.
std::string decode_base64_loose(std::string_view text);

// Removes Unicode white space at both ends of a UTF-8 text.
std::string_view trim(std::string_view text);

}  // namespace account
}  // namespace tollwick
