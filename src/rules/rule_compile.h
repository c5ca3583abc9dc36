// Compilation of a rule plugin into a rule set: every rule and tag checked, texts normalised and
// patterns compiled once. Every problem is collected, each prefixed with the place it concerns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pattern/prefilter.h"
#include "pattern/regex.h"
#include "rules/rule_plugin.h"

namespace odk::rules {

struct CompiledRule {
  Kind kind = Kind::kIgnore;
  std::optional<std::string> type;         // trimmed, lower-cased
  std::optional<std::string> category;     // trimmed; none only for an ignore rule
  std::optional<std::string> subcategory;  // trimmed; none when absent or blank
  std::optional<std::string> description;  // trimmed
  std::optional<regex::Regex> pattern;     // match.description as written
  Direction direction = Direction::kAny;
  std::optional<double> amount_min;
  std::optional<double> amount_max;
  std::optional<uint32_t> day_min;
  std::optional<uint32_t> day_max;
  int32_t month_shift = 0;  // -1, 0 or +1
};

struct CompiledTag {
  std::optional<std::string> goal;     // trimmed
  std::optional<std::string> account;  // trimmed
  std::optional<std::string> parser;   // trimmed; none when absent or blank
  std::optional<regex::Regex> description_pattern;
  std::optional<regex::Regex> category_pattern;
  std::optional<regex::Regex> subcategory_pattern;
  std::optional<bool> is_emergency_fund;
};

// One compiled rule plugin. Nothing in it changes after compilation.
struct CompiledRules {
  std::string id;  // the plugin's file name, as the caller gave it
  RulePlugin plugin;
  std::vector<CompiledRule> rules;
  std::vector<CompiledTag> tags;
};

using Problems = std::vector<std::string>;
// The rule set, or every problem (never both, never an empty list).
using RuleCompilation = std::variant<CompiledRules, Problems>;

// Checks and compiles a record under the given file name (used only as the id).
RuleCompilation compile(std::string file_name, RulePlugin plugin);

// Reads the text with parse(); a reading error is the one problem (the reader's message with its
// line and column).
RuleCompilation compile_yaml(std::string file_name, std::string_view text);

// What compiling and loading rule plugins keeps from one loading to the next while the program
// runs: the compiled forms of their patterns by pattern text, and the last few prefilters over
// the patterns of whole loadings, so that loading the rule sets again after one file changed
// compiles only that file's new patterns. Safe to use from several threads at once.
struct KeptPatterns {
  regex::CompiledForms forms;
  regex::KeptPrefilters prefilters;
};
KeptPatterns& kept_patterns();
// Drops the kept forms no rule holds and the kept prefilters (for measuring a first load).
void forget_kept_patterns();

}  // namespace odk::rules
