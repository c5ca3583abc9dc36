// Classification write-back: every stored row (or one statement's rows) classified by the rule
// sets, the result written into the row and into its derived income, expense or net-worth row.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rules/rule_sets.h"
#include "store/sqlite.h"
#include "store/statements.h"
#include "util/error.h"

namespace odk::store {

// The parser name under which manual items are stored; their rows keep their stored class.
inline constexpr std::string_view kManualItemsPlugin = "manual-items.yaml";

struct ApplyCounts {
  uint64_t total = 0;
  uint64_t categorised = 0;  // income + expense + networth + ignored
  uint64_t income = 0;
  uint64_t expense = 0;
  uint64_t ignored = 0;
  uint64_t networth = 0;
  bool operator==(const ApplyCounts&) const = default;
};

// Classifies, writes back and removes net-worth rows whose transaction is gone, all in one
// transaction: the store is fully updated or unchanged. With `hash` only that statement's rows.
Result<ApplyCounts> apply_rules(Connection& conn, const rules::RuleSets& sets,
                                const std::optional<std::string>& hash);

// A statement stored with its rows classified, as save() followed by apply_rules() for its hash
// leaves the store, with each row written once: the class goes in with the row's first insert.
struct ClassifiedSave {
  uint64_t rows = 0;
  ApplyCounts counts;
  // Set when the derived rows could not be written: the statement is then stored unclassified, as
  // a save whose write-back failed leaves it.
  std::optional<AppError> rules_error;
};
// How save_classified() runs inside a run of many saves.
struct SaveOptions {
  // With false the net-worth rows whose transaction is gone stay for the caller, which removes
  // them with drop_lost_networth() once for a run of saves: that pass reads the whole net-worth
  // table.
  bool drop_lost = true;
  // Inside the caller's transaction the save runs under a savepoint of its own, which a failure
  // rolls back. With false it runs without one: each page it changes is then not copied aside
  // first, but a failure returns the error with part of the statement left in the open
  // transaction, which the caller must roll back as a whole (and the derived rows' failure is no
  // longer told apart from the save's, as it is not undone alone).
  bool guarded = true;
};
// The error is that of the save; nothing of the statement is stored then.
Result<ClassifiedSave> save_classified(Connection& conn, const rules::RuleSets& sets,
                                       std::string_view hash, const std::filesystem::path& path,
                                       std::string_view plugin, const parse::Output& output,
                                       SaveOptions options = {});

// Removes every net-worth row whose transaction is gone, as the end of a write-back does.
Status drop_lost_networth(Connection& conn);

// The classification of one stored row, or none. Reads nothing but its arguments.
std::optional<rules::Categorised> classify(const rules::RuleSets& sets, const StoredTxView& row);
std::optional<rules::Categorised> classify(const rules::RuleSets& sets, const StoredTx& row);

// The same classification in the form a walk over many rows counts without copies: the matching
// rule itself when the classification is the rule's own (income, expense or ignore: no tags),
// the whole classification otherwise (assets and liabilities, whose tags depend on the row, and
// manual items, which keep their stored class). Both empty when the row is not categorised.
struct RowClass {
  std::optional<rules::RuleMatch> rule;
  std::optional<rules::Categorised> whole;
};
RowClass classify_row(const rules::RuleSets& sets, const StoredTxView& row);

// Cents, halves away from zero, of the value without its sign.
double round_cents(double value);

}  // namespace odk::store
