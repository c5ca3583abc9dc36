// Commands about what the statement store holds and taking statements out of it: the statement
// overview of the Statements screen, the stored statements, the months of uncategorised
// transactions, removals by id or month (after a database backup, optionally deleting the saved
// files), and the database backups with their restore.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/shared_store.h"
#include "store/backups.h"
#include "store/statements.h"
#include "util/error.h"
#include "util/json_fwd.h"
#include "workflow/overview.h"

namespace odk::workflow {

// The answer of both removals.
struct RemoveMonthsReport {
  std::vector<store::StoredStatement> statements;  // as the store lists them
  uint64_t rows = 0;                               // sum of the removed statements' rows
  uint64_t files_deleted = 0;
  std::string backup;  // the backup taken before the removal
  bool operator==(const RemoveMonthsReport&) const = default;
};

// {"statements","rows","filesDeleted","backup"}.
void to_json(Json& out, const RemoveMonthsReport& report);

// The overview of every configured account as of the current local month. The configuration
// store is locked only to copy the settings and the accounts; the database is opened only when
// its file exists (without one the overview shows the folders and the read failures alone), and
// nothing is created or changed. Errors: Invalid "database: {}" when the database cannot be
// opened or its statements cannot be queried. Runs on a worker thread.
Result<std::vector<StatementEntry>> statement_overview(config::SharedStore& store);

// The statements with at least one row; empty when the database file does not exist yet.
Result<std::vector<store::StoredStatement>> stored_statements(config::SharedStore& store);

// The month (YYYY-MM) of every uncategorised transaction row, one entry per row, duplicates
// included, in the database's order; balance rows never count. Empty without a database file.
Result<std::vector<std::string>> unclassified_months(config::SharedStore& store);

// Remove the stored statements with these ids ("Nothing to remove" when empty) or whose month is
// one of these ("Choose at least one month" when empty), after a database backup ("remove month"
// and "remove months"). "No parsed statements yet" without a database file. With `delete_files`
// each removed statement's saved file is deleted once the removal has succeeded, but only when it
// is a regular file (or a link to one) inside an account's save folder or the default statements
// folder; a missing file or a failed deletion is skipped silently.
// `failed_files` are saved files that could not be read (Failed entries of the overview, which
// have no statement id): each is deleted under the same condition, whatever `delete_files` says,
// and the read failure of each one that is gone afterwards is forgotten, so that it is reported no
// more. They need no database and take no backup; with `ids` empty too, "Nothing to remove".
Result<RemoveMonthsReport> remove_statements(config::SharedStore& store,
                                             const std::vector<int64_t>& ids, bool delete_files,
                                             const std::vector<std::string>& failed_files = {});
Result<RemoveMonthsReport> remove_statement_months(config::SharedStore& store,
                                                   const std::vector<std::string>& months,
                                                   bool delete_files);

// The configured database's backups, newest first; never fails.
std::vector<store::DbBackup> list_db_backups(config::SharedStore& store);

// Puts the backup at `path` (inside the backup folder) in place of the database after a
// "before restore" backup, whose path it answers. Failures are Invalid "restore: {}".
Result<std::string> restore_db_backup(config::SharedStore& store, const std::string& path);

}  // namespace odk::workflow
