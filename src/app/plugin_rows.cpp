// Command rows of the statement workflow's plugins: their files, previews and runs, and the rules.
#include "app/workflow_rows.h"
#include "config/secret_service.h"
#include "workflow/parser_preview.h"
#include "workflow/parser_runs.h"
#include "workflow/plugin_file_commands.h"
#include "workflow/rule_commands.h"

namespace odk::app {

namespace {

// The store comes from the context; content, filePath and password are read from the body in that
// order. The secret store is opened on the worker thread because the row is asynchronous.
Result<workflow::Preview> preview_parse(SharedStore& store, const std::string& content,
                                        const std::string& file_path,
                                        const workflow::PasswordSource& password) {
  config::Secrets secrets = config::system_secrets();
  return workflow::preview_parse(store, secrets, content, file_path, password);
}

// replace_other is none when replaceOther is missing or null, and is passed to
// workflow::run_plugin as it was read.
Result<workflow::RunReport> run_plugin(SharedStore& store, const std::string& file_name,
                                       const std::string& statements_path,
                                       const workflow::PasswordSource& password,
                                       const std::optional<bool>& replace_other) {
  config::Secrets secrets = config::system_secrets();
  return workflow::run_plugin(store, secrets, file_name, statements_path, password, replace_other);
}

}  // namespace

// Keys bind by position to the worker's parameters that are not context types, so the order must
// follow the signature: validate_plugin reads content, kind, fileName into its first, second and
// third such parameters. Only the preview and the run go to the pool.
void add_plugin_commands(CommandTable& table) {
  table.async("preview_parse", &preview_parse, "content", "filePath", "password");
  table.async("run_plugin", &run_plugin, "fileName", "statementsPath", "password", "replaceOther");
  table.sync("list_plugins", &workflow::list_plugins);
  table.sync("read_plugin", &workflow::read_plugin, "fileName");
  table.sync("save_plugin", &workflow::save_plugin, "fileName", "content", "kind");
  table.sync("delete_plugin", &workflow::delete_plugin, "fileName");
  table.sync("validate_plugin", &workflow::validate_plugin, "content", "kind", "fileName");
  table.sync("parse_rule_plugin", &workflow::parse_rule_plugin, "content");
  table.sync("rule_preview", &workflow::rule_preview, "fileName", "content");
  // With no keys, apply_rules must take only context parameters such as the store, or the
  // key-count check fails to compile.
  table.sync("apply_rules", &workflow::apply_rules);
}

}  // namespace odk::app
