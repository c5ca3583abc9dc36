// Command rows whose workers live in the ledger subsystem (src/ledger).
// Belong here: ignored_rows, export_info, odk_files, odk_write, restore_odk_backup, odk_export
// (asynchronous).
#include "app/command_rows.h"

namespace odk::app {

void add_ledger_commands(CommandTable& /*table*/) {}

}  // namespace odk::app
