// Command rows whose workers live in the plugin-library subsystem (src/library).
#include "app/command_rows.h"
#include "config/secret_service.h"
#include "library/ai_reply.h"
#include "library/installs.h"
#include "library/prompt_commands.h"
#include "library/share_draft.h"
#include "library/share_send.h"
#include "library/update_check.h"

namespace odk::app {

// These specializations make read_arg decode the request records through their own JSON readers;
// they must be declared before add_library_commands instantiates the rows that read them.
template <>
struct JsonArg<library::PromptRequest> : JsonArgFrom<&library::prompt_request_from_json> {};
template <>
struct JsonArg<library::RulePromptRequest> : JsonArgFrom<&library::rule_prompt_request_from_json> {
};
template <>
struct JsonArg<plugin::LibraryInfo> : JsonArgFrom<&plugin::library_info_from_json> {};

namespace {

// The sample statement's password comes from the desktop's secret store.
Result<std::string> build_prompt(SharedStore& store, const library::PromptRequest& request) {
  // A fresh handle to the desktop's secret store is taken on each call, on a worker thread since
  // build_prompt is registered as asynchronous.
  config::Secrets secrets = config::system_secrets();
  return library::build_prompt(store, secrets, request);
}

}  // namespace

// Rows registered with async run on the worker pool and reply from there; the rest block the main
// thread. Each name may appear once, as a duplicate aborts at start-up, and the number of keys
// must match the worker's non-context parameters or compilation fails.
void add_library_commands(CommandTable& table) {
  table.sync("yaml_from_ai_reply", &library::yaml_from_ai_reply, "reply");
  table.sync("library_installed", &library::library_installed);
  table.async("library_install", &library::library_install, "path");
  table.async("build_prompt", &build_prompt, "req");
  table.sync("build_rule_prompt", &library::build_rule_prompt, "req");
  table.async("library_check", &library::library_check);
  table.async("library_suggest", &library::library_suggest, "address", "institution");
  table.sync("share_prepare", &library::share_prepare, "fileName", "details");
  table.async("share_send", &library::share_send, "fileName", "details", "saveDetails");
}

}  // namespace odk::app
