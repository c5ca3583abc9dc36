// The Markdown prompts with which an AI assistant writes or corrects a plugin: the parser-plugin
// prompt, the rule-plugin prompt, and the pieces both share. Composition only: pure functions over
// what the commands gathered, which never fail.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"
#include "util/json_fwd.h"

namespace odk::library::prompt {

// One record a preview run did not read.
struct PreviewUnmatched {
  std::optional<uint32_t> page;
  std::string text;    // the record as the plugin saw it
  std::string reason;  // why it was not read
};

// The figures of the user's latest preview run, as the interface sends them.
struct PreviewResults {
  std::string file;
  uint64_t transactions = 0;
  double money_in = 0;
  double money_out = 0;
  std::vector<std::string> fields_found;
  std::vector<std::string> warnings;
  std::vector<PreviewUnmatched> unmatched;
  uint64_t skipped = 0;
  bool matches_current = false;
};

// JSON form, camelCase keys, every key required (a page may be absent or null).
Result<PreviewResults> preview_results_from_json(const Json& value);

struct PromptInput {
  std::optional<std::pair<std::string_view, std::string_view>> sample;  // display name, text
  std::optional<std::string_view> yaml;
  std::string_view new_name;
  std::string_view plugin_path;
  std::string_view statements_path;  // trimmed
  std::string_view request;
  std::span<const std::string> problems;
  const PreviewResults* preview = nullptr;
  bool update = false;
  bool password_note = false;
};

// The parser-plugin prompt.
std::string build(const PromptInput& input);

// One stored row as the rule prompt shows it.
struct RulePromptTx {
  std::string description;
  double amount = 0;                    // a balance row's balance (0 when it has none)
  std::optional<std::string> category;  // the category label; none when no rule catches it
  bool balance_row = false;
};

struct RulePromptInput {
  std::string_view new_name;
  std::string_view plugin_path;
  std::string_view request;
  std::span<const std::string> problems;
  std::span<const std::string> parsers;                               // parser-plugin file names
  std::span<const std::pair<std::string, uint64_t>> category_counts;  // by label, byte order
  std::optional<std::string_view> yaml;
  uint64_t total = 0;
  const std::vector<RulePromptTx>* rows = nullptr;  // only when transactions are included
  bool update = false;
};

// The rule-plugin prompt.
std::string build_rules(const RulePromptInput& input);

// The text unchanged when it has at most `max` characters (Unicode scalar values), else its first
// `max` characters and "…". `max` is at least 1.
std::string cut(std::string_view text, size_t max);

// True when a line of the text (split at line feeds, a carriage return before one dropped,
// nothing trimmed) begins with one of the prefixes.
bool has_line_starting_with(std::string_view text, std::span<const std::string_view> prefixes);

}  // namespace odk::library::prompt
