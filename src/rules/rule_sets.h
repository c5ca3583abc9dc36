// The matcher of the categorisation rules: loading every rule plugin of the plugins folder into an
// ordered list of rule sets, classifying one row by the first rule that matches it, and tagging
// the rows that became assets or liabilities.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parse/output.h"
#include "rules/rule_compile.h"

namespace odk::rules {

// What rules and tags see of one stored row. Borrows the row's texts.
struct RuleTx {
  std::string_view description;  // as stored (the statement's own text)
  std::string_view parser;       // file name of the parser plugin that read the statement
  std::string_view date;         // YYYY-MM-DD
  double amount = 0;             // transactions: signed amount; balances: the balance, or 0
  parse::RowType row_type = parse::RowType::kTransaction;
};

// The classification of one row.
struct Categorised {
  std::string rule;               // "<set id>#<rule position from 1>"
  std::vector<std::string> tags;  // "<set id> tag#<tag position from 1>", in the order applied
  Kind kind = Kind::kIgnore;
  std::optional<std::string> type;
  std::optional<std::string> category;
  std::optional<std::string> subcategory;
  std::optional<std::string> description;  // shown instead of the row's own description
  int32_t month_shift = 0;
  bool is_emergency_fund = false;
  std::optional<std::string> goal;
  std::optional<std::string> account;
};

struct RuleMatch;

// Sorts by priority (lower first), then by id byte by byte; stable.
void sort(std::vector<CompiledRules>& sets);

// Rule sets in matching order, with an index that narrows, in one pass over a row's description,
// the rules whose pattern can match it. Immutable once built; safe to share between threads.
class RuleSets {
 public:
  RuleSets() = default;
  // Sorts the sets and indexes their patterns.
  explicit RuleSets(std::vector<CompiledRules> sets);

  const std::vector<CompiledRules>& sets() const { return sets_; }
  bool empty() const { return sets_.empty(); }

  struct Index;

 private:
  std::vector<CompiledRules> sets_;
  std::shared_ptr<const Index> index_;

  friend size_t rule_count(const RuleSets& sets);
  // The label of the rule at a position of first_match().
  const std::string& rule_label(const RuleSets& sets, size_t position);
  friend const std::string& rule_label(const RuleSets& sets, size_t position);
  friend std::optional<RuleMatch> first_match(const RuleSets& sets, const RuleTx& row);
  friend std::optional<Categorised> categorise_in_order(const RuleSets& sets, const RuleTx& row);
};

// The first rule that matches a row: its place in matching order (from 0, over every set's rules),
// the rule and its label. Borrows from the sets it was found in.
struct RuleMatch {
  uint32_t position = 0;
  const CompiledRule* rule = nullptr;
  const std::string* label = nullptr;
};

struct LoadedRuleSets {
  RuleSets sets;
  std::vector<std::string> warnings;  // "{file}: {n} problem(s), skipped", in the order found
};

// A plugin text being edited: it takes the place of the saved file of the same name, or joins the
// saved files when there is none.
struct EditedPlugin {
  std::string file_name;
  std::string text;
  // The text as compile_yaml() compiled it under that file name, when the caller already has it.
  std::optional<RuleCompilation> compiled;
};

// Compiles every rule plugin directly in the folder. Never fails: a folder that cannot be listed
// gives no sets and no warnings, a file that cannot be read counts as empty text, and every file
// that does not compile is skipped with its warning. The files are read at every call; what the
// last few sets of file names and texts compiled to is kept for the process, so only a folder
// whose rule files (or edited text) differ in a byte is compiled again. Safe to call from several
// threads at once.
LoadedRuleSets load_rule_sets(const std::filesystem::path& plugins_dir,
                              const std::optional<EditedPlugin>& edited = std::nullopt);

// The classification by the first matching rule, tags applied, or none.
std::optional<Categorised> categorise(const RuleSets& sets, const RuleTx& row);

// The first matching rule, or none: what categorise() classifies by, without building the
// classification. Positions are below rule_count().
std::optional<RuleMatch> first_match(const RuleSets& sets, const RuleTx& row);
size_t rule_count(const RuleSets& sets);
// The label of the rule at a position of first_match().
const std::string& rule_label(const RuleSets& sets, size_t position);

// The classification of a row by the rule first_match() found for it, tags applied.
Categorised classification(const RuleSets& sets, const RuleMatch& match, const RuleTx& row);

// The same classification found by trying every rule in order, without the index: the yardstick
// the indexed search is measured and checked against.
std::optional<Categorised> categorise_in_order(const RuleSets& sets, const RuleTx& row);

// Sets the tag fields of a classification (emergency fund, goal, account) from the tags. With
// `every_set_applies` false a set is used only when its appliesTo list admits the row's parser.
void apply_tags(const RuleSets& sets, const RuleTx& row, Categorised& classification,
                bool every_set_applies);

}  // namespace odk::rules
