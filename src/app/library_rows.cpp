// Command rows whose workers live in the plugin-library subsystem (src/library).
// Belong here as well, once their workers exist: share_prepare, and the asynchronous
// library_suggest, library_check, share_send.
#include "app/command_rows.h"
#include "library/ai_reply.h"
#include "config/secret_service.h"
#include "library/installs.h"
#include "library/prompt_commands.h"

namespace odk::app {

template <>
struct JsonArg<library::PromptRequest> : JsonArgFrom<&library::prompt_request_from_json> {};
template <>
struct JsonArg<library::RulePromptRequest>
    : JsonArgFrom<&library::rule_prompt_request_from_json> {};

namespace {

// The sample statement's password comes from the desktop's secret store.
Result<std::string> build_prompt(SharedStore& store, const library::PromptRequest& request) {
  config::Secrets secrets = config::system_secrets();
  return library::build_prompt(store, secrets, request);
}

}  // namespace

void add_library_commands(CommandTable& table) {
  table.sync("yaml_from_ai_reply", &library::yaml_from_ai_reply, "reply");
  table.sync("library_installed", &library::library_installed);
  table.async("library_install", &library::library_install, "path");
  table.async("build_prompt", &build_prompt, "req");
  table.sync("build_rule_prompt", &library::build_rule_prompt, "req");
}

}  // namespace odk::app
