// Command rows whose workers live in the plugin-library subsystem (src/library).
// Belong here: build_rule_prompt, yaml_from_ai_reply, share_prepare, library_installed, and the
// asynchronous build_prompt, library_suggest, library_install, library_check, share_send.
#include "app/command_rows.h"
#include "library/ai_reply.h"

namespace odk::app {

void add_library_commands(CommandTable& table) {
  table.sync("yaml_from_ai_reply", &library::yaml_from_ai_reply, "reply");
}

}  // namespace odk::app
