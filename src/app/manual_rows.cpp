// Command rows whose workers live in the manual-items subsystem (src/manual).
#include "app/command_rows.h"
#include "manual/manual_commands.h"

namespace odk::app {

void add_manual_commands(CommandTable& table) {
  table.sync("manual_items_info", &manual::manual_items_info);
  table.sync("create_manual_items_file", &manual::create_manual_items_file);
}

}  // namespace odk::app
