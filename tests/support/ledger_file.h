// A ledger file in a fresh folder, with a raw connection beside it to plant and check rows
// the app itself would not write.
#pragma once

#include <memory>
#include <string>

#include "core/ledger.h"
#include "support/raw_db.h"
#include "support/temp_dir.h"

namespace tollwick::testing {

struct LedgerFile {
    TempDir dir;
    std::string path = dir.file("ledger.sqlite");
    std::shared_ptr<Ledger> ledger = *Ledger::open(path);
    RawDb raw{path};
};

}  // namespace tollwick::testing
