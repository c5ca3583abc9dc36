// Direct edits of the active data set from the ODK page: reading its files, writing the files an
// edit touched after checking nothing changed since they were loaded, edit backups at most once
// per 900 seconds per folder and data set, and bringing a ledger backup back.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/shared_store.h"
#include "ledger/data_set.h"
#include "util/error.h"
#include "util/json_fwd.h"
#include "util/locks.h"

namespace odk::ledger {

// One file an edit rewrites.
struct OdkWrite {
  std::string base;
  Record header;
  std::vector<Record> rows;
  std::optional<std::string> expected_hash;  // none (or empty) when the file did not exist
};

// {"base","header","rows"} required, "expectedHash" optional or null; other keys ignored.
Result<OdkWrite> odk_write_from_json(const Json& value);

struct OdkWriteResult {
  OdkFiles files;                     // the data set read again after the write
  std::optional<std::string> backup;  // the edit backup this call took
};

// {"files","backup"}.
void to_json(Json& out, const OdkWriteResult& result);

// The whole of odk_write for a trimmed, non-empty data folder text, with the clock as a seam.
// Holds `locks.ledger_folder` from its checks until it answers; the memory of the last edit
// backup is `locks.edit_backup`.
Result<OdkWriteResult> write_edits(const std::string& folder, const std::string& suffix,
                                   const std::vector<OdkWrite>& writes, Locks& locks,
                                   const std::function<EditBackupMemory::Clock::time_point()>& now)
    ODK_EXCLUDES(locks.ledger_folder);

// The commands. A blank data folder is Invalid "Ondrake's data folder isn't set yet (Export
// page)." for the first two.
Result<OdkFiles> odk_files(config::SharedStore& store);
Result<OdkWriteResult> odk_write(config::SharedStore& store, Locks& locks,
                                 const std::string& suffix, const std::vector<OdkWrite>& writes);
Result<std::string> restore_odk_backup(config::SharedStore& store, Locks& locks,
                                       const std::string& backup);

}  // namespace odk::ledger
