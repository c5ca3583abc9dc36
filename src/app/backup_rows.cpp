// Command rows whose workers live in the backup subsystem (src/backup).
// Belong here: app_folder_info, export_backup, inspect_backup, import_backup,
// archive_statement_year.
#include "app/command_rows.h"

namespace odk::app {

void add_backup_commands(CommandTable& /*table*/) {}

}  // namespace odk::app
