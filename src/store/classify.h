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

// A page cache of 64 MiB on the connection while it lives, then the size it had. A full
// write-back touches every row and index page of the store at random places; with the default
// cache of 2 MB most of them would be read, written out and read again. A run of many write-backs
// holds one for its whole length, so that the pages stay cached from one statement to the next.
class LargerPageCache {
 public:
  explicit LargerPageCache(Connection& conn);
  ~LargerPageCache();
  LargerPageCache(const LargerPageCache&) = delete;
  LargerPageCache& operator=(const LargerPageCache&) = delete;

 private:
  static constexpr int64_t kCacheSize = -65536;  // in KiB, as SQLite counts a negative size
  Connection& conn_;
  int64_t previous_ = 0;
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
// The error is that of the save; nothing of the statement is stored then. With `drop_lost` false
// the net-worth rows whose transaction is gone stay for the caller, which removes them with
// drop_lost_networth() once for a run of saves: that pass reads the whole net-worth table.
// Inside the caller's transaction the save runs under a savepoint of its own, which a failure
// rolls back. With `guarded` false it runs without one: each page it changes is then not copied
// aside first, but a failure returns the error with part of the statement left in the open
// transaction, which the caller must roll back as a whole (and the derived rows' failure is no
// longer told apart from the save's, as it is not undone alone).
Result<ClassifiedSave> save_classified(Connection& conn, const rules::RuleSets& sets,
                                       std::string_view hash, const std::filesystem::path& path,
                                       std::string_view plugin, const parse::Output& output,
                                       bool drop_lost = true, bool guarded = true);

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

// The month key (YYYY-MM) of `date` moved by `shift` months; a text that is no month key gives
// its first seven characters unchanged.
std::string counted_month(std::string_view date, int32_t shift);

// Transaction id -> monthYear of every income row, then every expense row (a later one for the
// same id replaces the earlier). One flat table over one buffer of texts: a dry run looks up every
// stored row in it.
class CountedMonths {
 public:
  void add(std::string_view id, std::string_view month);
  std::optional<std::string_view> find(std::string_view id) const;
  size_t size() const { return size_; }

 private:
  struct Slot {
    size_t hash = 0;
    uint32_t id_at = 0, id_size = kEmpty, month_at = 0, month_size = 0;
  };
  static constexpr uint32_t kEmpty = UINT32_MAX;
  std::string_view text(uint32_t at, uint32_t size) const {
    return std::string_view(texts_).substr(at, size);
  }
  size_t slot_of(size_t hash, std::string_view id) const;  // the id's slot, or the empty one
  void grow();

  std::string texts_;
  std::vector<Slot> slots_;
  size_t size_ = 0;
};
Result<CountedMonths> counted_months(Connection& conn);

// Cents, halves away from zero, of the value without its sign.
double round_cents(double value);

}  // namespace odk::store
