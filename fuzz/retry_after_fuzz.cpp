// The Retry-After value of a classifier reply.
#include <algorithm>
#include <cctype>

#include "core/classify.h"
#include "fuzz.h"

using namespace tollwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string value(fuzz::text(data, size));
    const http::Reply reply{429, {{"retry-after", value}}, std::string()};
    const std::uint64_t secs = classify::retry_after(reply);

    // Plain digits that fit are taken as they are.
    const bool digits = !value.empty() && value.size() < 19 &&
                        std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c); });
    if (digits) fuzz::check(secs == std::stoull(value), "whole seconds are read as written");
    return 0;
}
