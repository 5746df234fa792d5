// Page addresses, as other devices' sessions and the classifier requests carry them.
#include "core/classify.h"
#include "fuzz.h"

using namespace tollwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Inputs that do not parse are skipped; only parsed keys are held to the checks below.
    auto keys = PageKeys::parse(fuzz::text(data, size));
    if (!keys) return 0;
    fuzz::check(keys->url.size() <= 2048, "the address is at most 2048 characters");
    fuzz::check(keys->site == "site:" + keys->host, "the site key is the host's");
    // rfind from position 0 is a prefix test: the page key must start with "page:http", which
    // https addresses also do.
    fuzz::check(keys->page.rfind("page:http", 0) == 0, "the page key holds an http or https address");
    // The host must follow the scheme's "://" inside the page key.
    fuzz::check(keys->page.find("://" + keys->host) != std::string::npos, "the page key holds the host");
    (void)classify::known(keys);
    (void)classify::request(Subject{Subject::Page{std::string(fuzz::text(data, size)), "", ""}}, keys);
    return 0;
}
