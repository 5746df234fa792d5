// The classifier gateway's answer body and its error body.
#include "core/classify.h"
#include "fuzz.h"

using namespace tollwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body = fuzz::text(data, size);
    // Either the answer decodes and its verdict gets a text, or the error's text is produced;
    // neither path may crash.
    if (auto answer = classify::decode_answer(body)) {
        (void)verdict_text(answer->verdict);
    } else {
        (void)answer.error().text();
    }
    // gateway_error runs on every body, good answers included, and must pair code with message.
    auto error = classify::gateway_error(body);
    fuzz::check(error.code.has_value() == error.message.has_value(), "an error body has both code and message or neither");
    return 0;
}
