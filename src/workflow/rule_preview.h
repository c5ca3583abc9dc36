// The Rules screen's dry run of an edited rule plugin over every stored transaction: what the
// rule files would do with the edited text in place of its saved file, changing nothing.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/shared_store.h"
#include "parse/output.h"
#include "rules/rule_sets.h"
#include "util/error.h"
#include "util/json_fwd.h"

namespace odk::workflow {

inline constexpr size_t kRulePreviewRows = 5000;
inline constexpr size_t kRulePreviewChangedRows = 300;

// The totals of one class (kind, type, category, subcategory); all four none for the
// uncategorised rows.
struct CategoryTotal {
  std::optional<std::string> kind;
  std::optional<std::string> type;
  std::optional<std::string> category;
  std::optional<std::string> subcategory;
  uint64_t count = 0;
  double money_in = 0;   // positive transaction amounts
  double money_out = 0;  // the other transaction amounts, negated
  double balance = 0;    // balance rows' balances
  bool operator==(const CategoryTotal&) const = default;
};

// One stored transaction as the edited rules would categorise it.
struct RulePreviewTx {
  parse::RowType row_type = parse::RowType::kTransaction;
  std::string date;
  std::string description;
  double amount = 0;  // a balance row's balance (0 without one)
  std::string statement;
  std::optional<std::string> kind;
  std::optional<std::string> type;
  std::optional<std::string> category;
  std::optional<std::string> subcategory;
  bool is_emergency_fund = false;
  std::optional<std::string> goal;
  std::optional<std::string> account;
  std::optional<std::string> display;
  std::optional<std::string> rule;
  std::vector<std::string> tags;
  std::string month;  // the month it would be counted in
  bool operator==(const RulePreviewTx&) const = default;
};

// A transaction whose class or counted month the edited rules would change.
struct ChangedRow {
  std::string date;
  std::string description;
  double amount = 0;
  std::string before;
  std::string after;
  bool operator==(const ChangedRow&) const = default;
};

struct RulePreview {
  std::vector<std::string> errors;          // of the edited text
  std::vector<std::string> other_problems;  // of the other rule files
  std::vector<std::string> rule_files;      // in the order they are applied
  bool database_missing = false;
  uint64_t total = 0;
  uint64_t categorised = 0;
  uint64_t income = 0;
  uint64_t expense = 0;
  uint64_t ignored = 0;
  uint64_t networth = 0;
  std::vector<CategoryTotal> categories;
  std::vector<RulePreviewTx> rows;  // the first kRulePreviewRows
  std::map<std::string, uint64_t> rule_counts;
  std::map<std::string, uint64_t> tag_counts;
  uint64_t changed = 0;
  std::vector<std::string> changed_months;  // in the order first met
  std::vector<ChangedRow> changed_rows;     // the first kRulePreviewChangedRows
};

void to_json(Json& out, const CategoryTotal& total);
void to_json(Json& out, const RulePreviewTx& row);
void to_json(Json& out, const ChangedRow& row);
// Keys: errors, otherProblems, ruleFiles, databaseMissing, total, categorised, income, expense,
// ignored, networth, categories, rows, ruleCounts, tagCounts, changed, changedMonths,
// changedRows.
void to_json(Json& out, const RulePreview& preview);
// "kind", then " · type", " · category" and " / subcategory" for the parts there are.
std::string class_text(std::string_view kind, const std::optional<std::string>& type,
                       const std::optional<std::string>& category,
                       const std::optional<std::string>& subcategory);

// What the rule files would do with `content` in place of the saved file `file_name` (or added
// under that name): the edited text's problems, the other files' warnings, and, over every stored
// transaction, the counts, totals per class (by kind, then largest first), matches per rule and
// tag, and the transactions whose class or counted month would change. Changes nothing. A bad
// name is the name check's Invalid; without a database file the answer says so and counts
// nothing; database failures are Invalid "database: {}".
Result<RulePreview> rule_preview(config::SharedStore& store, const std::string& file_name,
                                 const std::string& content);

// The file names of the rule sets, in the order they are applied.
std::vector<std::string> rule_file_names(const rules::RuleSets& sets);

}  // namespace odk::workflow
