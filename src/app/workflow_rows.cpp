// Command rows whose workers live in the statement workflow subsystem (src/workflow).
#include "app/command_rows.h"
#include "app/config_args.h"
#include "config/secret_service.h"
#include "manual/manual_sync.h"
#include "workflow/parser_preview.h"
#include "workflow/parser_runs.h"
#include "workflow/plugin_file_commands.h"
#include "workflow/rule_commands.h"
#include "workflow/settings_commands.h"
#include "workflow/statement_commands.h"
#include "workflow/statement_passwords.h"
#include "workflow/statement_updates.h"

namespace odk::app {

template <>
struct JsonArg<workflow::PasswordSource> : JsonArgFrom<&workflow::password_source_from_json> {};
template <>
struct JsonArg<plugin::PluginKind> : JsonArgFrom<&plugin::plugin_kind_from_json> {};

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

Result<workflow::Preview> preview_parse(SharedStore& store, const std::string& content,
                                        const std::string& file_path,
                                        const workflow::PasswordSource& password) {
  config::Secrets secrets = config::system_secrets();
  return workflow::preview_parse(store, secrets, content, file_path, password);
}

Result<workflow::RunReport> run_plugin(SharedStore& store, const std::string& file_name,
                                       const std::string& statements_path,
                                       const workflow::PasswordSource& password,
                                       const std::optional<bool>& replace_other) {
  config::Secrets secrets = config::system_secrets();
  return workflow::run_plugin(store, secrets, file_name, statements_path, password, replace_other);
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

void add_workflow_commands(CommandTable& table) {
  table.sync("get_settings", &workflow::get_settings);
  table.sync("save_settings", &workflow::save_settings, "settings");
  table.sync("set_auto_fetch", &workflow::set_auto_fetch, "enabled");
  table.sync("set_auto_export", &workflow::set_auto_export, "enabled");
  table.sync("set_odk_folder", &workflow::set_odk_folder, "folder");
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
  table.async("preview_parse", &preview_parse, "content", "filePath", "password");
  table.async("run_plugin", &run_plugin, "fileName", "statementsPath", "password", "replaceOther");
  table.sync("export_csv", &workflow::export_csv, "outPath");
  table.sync("list_plugins", &workflow::list_plugins);
  table.sync("read_plugin", &workflow::read_plugin, "fileName");
  table.sync("save_plugin", &workflow::save_plugin, "fileName", "content", "kind");
  table.sync("delete_plugin", &workflow::delete_plugin, "fileName");
  table.sync("validate_plugin", &workflow::validate_plugin, "content", "kind", "fileName");
  table.sync("parse_rule_plugin", &workflow::parse_rule_plugin, "content");
  table.sync("list_statement_files", &workflow::statement_files, "path");
  table.sync("rule_preview", &workflow::rule_preview, "fileName", "content");
  table.sync("apply_rules", &workflow::apply_rules);
}

}  // namespace odk::app
