// Command rows served by the program itself.
// Belong here as well, once the format guides exist: plugin_format, rule_format.
#include "app/command_rows.h"
#include "app/shell_commands.h"

namespace odk::app {

void add_shell_commands(CommandTable& table) {
  table.sync("read_file_bytes", &read_file_bytes, "path");
  table.sync("save_text_file", &save_text_file, "path", "text");
}

}  // namespace odk::app
