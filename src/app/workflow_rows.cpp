// Command rows whose workers live in the statement workflow subsystem (src/workflow).
// Belong here: set_auto_export, get_settings, save_settings, list_plugins, read_plugin,
// save_plugin, delete_plugin, validate_plugin, rule_preview, apply_rules, resolve_password,
// set_auto_fetch, list_statement_files, export_csv, data_rows, stored_statements,
// unclassified_months, parse_rule_plugin, remove_statements, list_db_backups, restore_db_backup,
// remove_statement_months, set_odk_folder, and the asynchronous preview_parse, run_plugin,
// update_data, statement_overview, reread_statements, add_statements.
#include "app/command_rows.h"

namespace odk::app {

void add_workflow_commands(CommandTable& /*table*/) {}

}  // namespace odk::app
