// The local clock as the app hands it to the ledger.
#pragma once

#include <cstdint>

namespace tollwick {

struct Today {
    std::int64_t day_start = 0;  // Unix second of today's local midnight
    std::uint16_t minute = 0;    // hours * 60 + minutes, 0 to 1439
    std::uint8_t weekday = 0;    // 0 = Monday ... 6 = Sunday
};

}  // namespace tollwick
