// Command rows whose workers live in the statement workflow subsystem (src/workflow): its settings,
// with the statements' and plugins' rows from their own files (app/workflow_rows.h).
#include "app/workflow_rows.h"
#include "workflow/settings_commands.h"

namespace odk::app {

void add_workflow_commands(CommandTable& table) {
  table.sync("get_settings", &workflow::get_settings);
  table.sync("save_settings", &workflow::save_settings, "settings");
  table.sync("set_auto_fetch", &workflow::set_auto_fetch, "enabled");
  table.sync("set_auto_export", &workflow::set_auto_export, "enabled");
  table.sync("set_odk_folder", &workflow::set_odk_folder, "folder");
  add_statement_commands(table);
  add_plugin_commands(table);
}

}  // namespace odk::app
