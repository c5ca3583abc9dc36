// Command rows whose workers live in the plugin-library subsystem (src/library).
// Belong here: build_rule_prompt, yaml_from_ai_reply, share_prepare, and the
// asynchronous build_prompt, library_suggest, library_check, share_send.
#include "app/command_rows.h"
#include "library/ai_reply.h"
#include "library/installs.h"

namespace odk::app {

void add_library_commands(CommandTable& table) {
  table.sync("yaml_from_ai_reply", &library::yaml_from_ai_reply, "reply");
  table.sync("library_installed", &library::library_installed);
  table.async("library_install", &library::library_install, "path");
}

}  // namespace odk::app
