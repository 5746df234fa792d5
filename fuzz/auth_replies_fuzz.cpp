// The authentication service's replies: status and body of any call, then each reader
// that looks inside a successful one.
#include <fuzzer/FuzzedDataProvider.h>

#include "desktop/services/account.h"
#include "fuzz.h"

using namespace tollwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    // Statuses from 0 to 999 are drawn, so codes outside the usual HTTP classes reach read_reply
    // too.
    const int status = in.ConsumeIntegralInRange(0, 999);
    const bool has_body = in.ConsumeBool();
    const std::string body = in.ConsumeRemainingBytesAsString();
    std::optional<std::string_view> seen;
    // seen stays empty unless has_body, so a missing body and an empty body are separate inputs.
    if (has_body) seen = body;

    auto reply = account::read_reply(status, seen);
    // Any failing reply must be the Status kind of AuthError; another kind gives a null status and
    // trips the check.
    if (!reply) {
        const AuthError::Status* failure = reply.error().status();
        fuzz::check(failure != nullptr, "a reply that arrived fails with its status");
        fuzz::check(!failure->detail.empty(), "a failure always has a text for the person");
        return 0;
    }
    fuzz::check(status <= 399, "statuses of 400 and more are failures");

    // Each reader runs on the same accepted reply; only their own promises are checked, not
    // whether the reply suits them.
    if (auto started = account::read_sign_in(*reply); !started) fuzz::check(!started.error().empty(), "a sign-in failure has a text");
    if (auto verified = account::read_verification(*reply)) {
        // The record has no client and takes the verified session, account and user; writing it
        // must give non-empty text.
        fuzz::check(!account::write_saved({std::nullopt, verified->session, verified->account, verified->user}).empty(),
                    "a verified session can be saved");
    }
    if (reply->is_object()) {
        if (auto jwt = reply->find("jwt"); jwt != reply->end() && jwt->is_string()) {
            (void)account::token_subject(jwt->get<std::string>());
        }
    }
    // The token's payload is outside input too, whatever the reply's shape.
    (void)account::token_subject(body);
    return 0;
}
