// The backend's reply to a sync exchange: the envelope, a refusal and the pull.
#include "core/sync.h"
#include "fuzz.h"

using namespace tollwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto pull = sync::read_reply(fuzz::text(data, size));
    if (!pull) {
        (void)pull.error().message();
        return 0;
    }
    // Whatever reads must still be writable as the next push would carry it.
    Push push;
    push.cursor = pull->cursor;
    push.labels = pull->labels;
    push.passes = pull->passes;
    push.rules = pull->rules;
    push.waits = pull->waits;
    push.closed = pull->closed;
    (void)push.body();
    if (pull->waits) (void)sync::waits_text(pull->waits->sites);
    return 0;
}
