// Command rows of the statement workflow's statements: the overview, removal, data updates,
// statement-file passwords and the database's backups.
#include "app/workflow_rows.h"
#include "config/secret_service.h"
#include "manual/manual_sync.h"
#include "workflow/parser_preview.h"
#include "workflow/plugin_file_commands.h"
#include "workflow/statement_commands.h"
#include "workflow/statement_passwords.h"
#include "workflow/statement_updates.h"

namespace odk::app {

namespace {

// The statement updates read statement-file passwords from the desktop's secret store; the data
// update ends with the manual items.
std::vector<workflow::AccountUpdate> update_data(SharedStore& store, Locks& locks,
                                                 const std::optional<std::string>& from,
                                                 const std::optional<std::string>& to) {
  config::Secrets secrets = config::system_secrets();
  return workflow::update_data(
      store, locks, secrets,
      [](const config::Settings& settings, Mutex& held)
          ODK_REQUIRES(held) { return manual::update(settings, held); },
      from, to);
}

Result<std::vector<workflow::AccountUpdate>> reread_statements(SharedStore& store, Locks& locks,
                                                               const std::string& from,
                                                               const std::string& to) {
  config::Secrets secrets = config::system_secrets();
  return workflow::reread_statements(store, locks, secrets, from, to);
}

Result<workflow::AddStatementsReport> add_statements(SharedStore& store, Locks& locks,
                                                     const std::string& account_id,
                                                     const std::string& sender_id,
                                                     const std::string& month,
                                                     const std::vector<std::string>& paths) {
  config::Secrets secrets = config::system_secrets();
  return workflow::add_statements(store, locks, secrets, account_id, sender_id, month, paths);
}

// Statement-file passwords come from the desktop's secret store.
Result<std::optional<std::string>> resolve_password(SharedStore& store,
                                                    const workflow::PasswordSource& source,
                                                    const std::optional<std::string>& file_path) {
  config::Secrets secrets = config::system_secrets();
  return workflow::resolve_password(store, secrets, source, file_path);
}

// Forgetting a failed file rewrites the read failures, which a running data update writes back
// when it ends; the command runs on the window's thread and never waits for one, so that removal
// is refused while statements are being read.
Result<workflow::RemoveMonthsReport> remove_statements(
    SharedStore& store, Locks& locks, const std::vector<int64_t>& ids, bool delete_files,
    const std::optional<std::vector<std::string>>& failed_files) {
  const std::vector<std::string> failed = failed_files.value_or(std::vector<std::string>{});
  if (failed.empty()) return workflow::remove_statements(store, ids, delete_files, failed);
  if (!locks.data_update.try_lock())
    return AppError::invalid("Statements are being read now; remove the file when that ends");
  Result<workflow::RemoveMonthsReport> report =
      workflow::remove_statements(store, ids, delete_files, failed);
  locks.data_update.unlock();
  return report;
}

}  // namespace

void add_statement_commands(CommandTable& table) {
  table.async("statement_overview", &workflow::statement_overview);
  table.sync("stored_statements", &workflow::stored_statements);
  // On the worker pool: it reads every transaction of a store that may be large.
  table.async("unclassified_months", &workflow::unclassified_months);
  table.sync("remove_statements", &remove_statements, "ids", "deleteFiles", "failedFiles");
  table.sync("remove_statement_months", &workflow::remove_statement_months, "months",
             "deleteFiles");
  table.sync("list_db_backups", &workflow::list_db_backups);
  table.sync("restore_db_backup", &workflow::restore_db_backup, "path");
  table.async("update_data", &update_data, "from", "to");
  table.async("reread_statements", &reread_statements, "from", "to");
  table.async("add_statements", &add_statements, "accountId", "senderId", "month", "paths");
  table.sync("resolve_password", &resolve_password, "source", "filePath");
  table.sync("export_csv", &workflow::export_csv, "outPath");
  table.sync("list_statement_files", &workflow::statement_files, "path");
}

}  // namespace odk::app
