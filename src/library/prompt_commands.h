// The commands that write the AI prompts: build_prompt (a parser plugin, with a sample statement
// read on the worker thread) and build_rule_prompt (a rule plugin, with how the stored rows are
// categorised now).
#pragma once

#include <optional>
#include <string>

#include "config/secrets.h"
#include "config/shared_store.h"
#include "library/prompt.h"
#include "util/error.h"
#include "util/json_fwd.h"
#include "workflow/statement_passwords.h"

namespace odk::library {

// The one argument of build_prompt. JSON: camelCase keys; others are ignored.
struct PromptRequest {
  std::optional<std::string> file_name;  // the plugin to update; none for a new one
  std::string new_name;
  std::string statements_path;        // required
  workflow::PasswordSource password;  // required
  bool include_sample = false;        // required
  std::optional<std::string> sample_file;
  std::string request;
  std::optional<std::string> current_yaml;
  std::optional<prompt::PreviewResults> preview_results;
};
Result<PromptRequest> prompt_request_from_json(const Json& value);

// The one argument of build_rule_prompt.
struct RulePromptRequest {
  std::optional<std::string> file_name;
  std::string new_name;
  std::string request;
  std::optional<std::string> current_yaml;
  bool include_transactions = false;  // required
};
Result<RulePromptRequest> rule_prompt_request_from_json(const Json& value);

// The parser-plugin prompt. Fails with the plugins folder's error, the file name's, or, with a
// sample: the statement listing's, Invalid "No PDF, CSV or Excel files found for the text
// sample", the secret store's, Io for an unreadable sample, Invalid with the reader's message.
Result<std::string> build_prompt(config::SharedStore& store, config::Secrets& secrets,
                                 const PromptRequest& request);

// The rule-plugin prompt. Fails with the plugins folder's error, the file name's, the folder
// listing's, or Invalid "database: {}".
Result<std::string> build_rule_prompt(config::SharedStore& store, const RulePromptRequest& request);

}  // namespace odk::library
