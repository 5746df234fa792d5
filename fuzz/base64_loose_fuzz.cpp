// The loose Base64 decoder that reads session tokens' payloads.
#include <algorithm>

#include "desktop/services/account.h"
#include "fuzz.h"

using namespace tollwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::text(data, size);
    const std::string bytes = account::decode_base64_loose(text);
    // Counts the digits of both the standard and the URL-safe alphabets; any other character, '='
    // padding included, is not counted.
    const auto digits = static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
               c == '/' || c == '_';
    }));
    // Each digit holds 6 bits and a partial last byte is dropped: 3 digits give 18 bits, and 18 /
    // 8 is 2 bytes.
    fuzz::check(bytes.size() == digits * 6 / 8, "every whole byte of the digits comes out");
    return 0;
}
