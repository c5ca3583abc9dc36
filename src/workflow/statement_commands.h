// Commands about what the statement store holds, starting with the statement overview of the
// Statements screen.
#pragma once

#include <vector>

#include "store/overview.h"
#include "util/error.h"
#include "workflow/plugin_commands.h"

namespace odk::workflow {

// The overview of every configured account as of the current local month. The configuration
// store is locked only to copy the settings and the accounts; the database is opened only when
// its file exists (without one the overview shows the folders and the read failures alone), and
// nothing is created or changed. Errors: Invalid "database: {}" when the database cannot be
// opened or its statements cannot be queried. Runs on a worker thread.
Result<std::vector<store::statements::StatementEntry>> statement_overview(Store& store);

}  // namespace odk::workflow
