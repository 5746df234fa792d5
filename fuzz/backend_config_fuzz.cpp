// The backend configuration text (built in, but read like any other file).
#include "desktop/services/backend.h"
#include "fuzz.h"

using namespace tollwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::text(data, size);
    auto prod = backend::parse(text, nullptr);
    auto dev = backend::parse(text, "dev");
    fuzz::check(bool(prod) == bool(dev), "both entries are read whichever is chosen");
    if (prod) fuzz::check(prod->name == "prod" && dev->name == "dev", "the choice is named");
    return 0;
}
