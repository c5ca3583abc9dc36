// Command rows served by the program itself.
#include "app/command_rows.h"
#include "app/shell_commands.h"

namespace odk::app {

void add_shell_commands(CommandTable& table) {
  table.sync("read_file_bytes", &read_file_bytes, "path");
  table.sync("save_text_file", &save_text_file, "path", "text");
  table.sync("plugin_format", &plugin_format);
  table.sync("rule_format", &rule_format);
}

}  // namespace odk::app
