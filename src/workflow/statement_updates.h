// Bringing saved statement files into the statement store: the data update after a sync, local
// files added to a sender's month folder, and months read again after a database backup.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/account.h"
#include "config/config_file.h"
#include "config/secrets.h"
#include "config/shared_store.h"
#include "config/statement_layout.h"
#include "util/error.h"
#include "util/json_fwd.h"
#include "util/locks.h"
#include "workflow/pipeline.h"

namespace odk::workflow {

// The outcome of one pipeline run: the account's display name (its label when not blank, exactly
// as stored, else its e-mail), or "Manual items" for the manual-items step.
struct AccountUpdate {
  std::string account;
  PipelineSummary summary;
  bool operator==(const AccountUpdate&) const = default;
};

// {"account","summary"}, in this order.
void to_json(Json& out, const AccountUpdate& update);

// The answer of add_statements.
struct AddStatementsReport {
  std::vector<config::FetchedFile> files;  // one per given path, in order
  bool parser_linked = false;              // the sender has a parser plugin: files were read
  PipelineSummary summary;                 // the zero summary when not linked
  bool operator==(const AddStatementsReport&) const = default;
};

// {"files","parserLinked","summary"}, in this order.
void to_json(Json& out, const AddStatementsReport& report);

// The manual-items step of the data update, run last with the resolved settings and the data
// update's lock, which the update holds over the step: the summary of its synchronisation, or none
// when there is nothing manual to report. Must not fail.
using ManualStep =
    std::function<std::optional<PipelineSummary>(const config::Settings&, Mutex& held)>;

// The data update after a sync. Every account (in configured order, enabled or not) that has a
// watched sender with a non-empty parser plugin has its saved files of the months `from`..`to`
// run through the pipeline; without either bound every saved month, undated files included.
// Then `manual` runs, and its answer, when there is one, is the last entry ("Manual items").
// Holds `locks.data_update` from its start to its end, the manual-items step included, so that
// no other run and no backup import's swap comes between its accounts; copies what it needs under
// two short holds of the store's lock (taken after it), which is not held while files are read.
// Takes no database backup. Never fails: problems are lines of each entry's summary.
std::vector<AccountUpdate> update_data(config::SharedStore& store, Locks& locks,
                                       config::Secrets& secrets, const ManualStep& manual,
                                       const std::optional<std::string>& from,
                                       const std::optional<std::string>& to)
    ODK_EXCLUDES(locks.data_update);

// Reads the saved files of the months `from`..`to` of every configured account again, replacing
// statements that the sender's current parser plugin stored before; one entry per account, no
// manual-items entry. When the database exists a "re-read" backup is taken first. Fails, before
// anything is read, with the Invalid "database: {}" of an existing store that cannot be opened or
// "database backup: {}" when the backup cannot be taken. Holds `locks.data_update` throughout,
// the backup included.
Result<std::vector<AccountUpdate>> reread_statements(config::SharedStore& store, Locks& locks,
                                                     config::Secrets& secrets,
                                                     const std::string& from, const std::string& to)
    ODK_EXCLUDES(locks.data_update);

// Whether the text is a month key as the interface sends it: seven bytes, "-" fifth, ASCII digits
// elsewhere (the month number itself is not checked).
bool is_month_text(std::string_view month);

// Copies local statement files into the watched sender's month folder as if they had arrived by
// e-mail, and reads them at once when the sender has a parser plugin. Checked first, in this order,
// each an Invalid error with nothing touched: "Choose a month", "Choose at least one statement
// file", "That mailbox no longer exists", "That institution no longer exists". A path that cannot
// be added is reported in its record; the others are still added.
Result<AddStatementsReport> add_statements(config::SharedStore& store, Locks& locks,
                                           config::Secrets& secrets, const std::string& account_id,
                                           const std::string& sender_id, const std::string& month,
                                           const std::vector<std::string>& paths);

}  // namespace odk::workflow
