// Assembles the command table from the rows of every subsystem.
#include "app/command_rows.h"

namespace odk::app {

CommandTable build_command_table() {
  CommandTable table;
  add_shell_commands(table);
  add_config_commands(table);
  add_mail_commands(table);
  add_workflow_commands(table);
  add_ledger_commands(table);
  add_manual_commands(table);
  add_backup_commands(table);
  add_library_commands(table);
  return table;
}

}  // namespace odk::app
