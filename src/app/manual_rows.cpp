// Command rows whose workers live in the manual-items subsystem (src/manual).
// Belong here: manual_items_info, create_manual_items_file.
#include "app/command_rows.h"

namespace odk::app {

void add_manual_commands(CommandTable& /*table*/) {}

}  // namespace odk::app
