// Manual items in the statement store: each item of the manual-items file is kept as a statement
// of its own, one row per month, classified from the item itself; statements of items that left
// the file are removed. Also the driver that the data update runs once at the end of its work.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_file.h"
#include "manual/manual_items.h"
#include "parse/output.h"
#include "rules/rule_sets.h"
#include "store/sqlite.h"
#include "util/error.h"
#include "workflow/pipeline.h"

namespace odk::manual {

// The file in the plugins folder; also the plugin name of the items' statements and the first half
// of their rows' rule labels ("manual-items.yaml#3" for the third item).
inline constexpr std::string_view kFileName = "manual-items.yaml";

// The text of the manual-items file in `plugins_dir`; none when there is no such file. A file that
// exists but cannot be read is its Io error, and one that is not UTF-8 the Invalid error
// "the file is not UTF-8 text".
Result<std::optional<std::string>> read_file(const std::filesystem::path& plugins_dir);

// The rows of one item's statement, one per month: sequence number year × 12 + month, dated the
// first of the month, described by the trimmed name. Assets and liabilities are balance rows
// (balance = the amount, amount 0); income is a credit of the amount and an expense a debit of it
// (a negative expense, a refund, becomes a credit).
parse::Output output(const Item& item, const std::vector<MonthAmount>& months);

struct SyncResult {
  std::vector<std::string> problems;
  uint64_t items = 0;  // items stored and classified
  uint64_t rows = 0;   // rows stored
  bool operator==(const SyncResult&) const = default;
};

// Brings the store in line with the manual-items file in `plugins_dir`, up to the month `until`
// (YYYY-MM). Every item that yields rows replaces its statement (identity: hash_of), is classified
// from its own kind, type and categories (the rule sets add only their tags), then statements of
// items no longer in the file are removed. A missing file counts as no items. A file that cannot be
// read or fails validation changes nothing: its problems come back as "manual-items.yaml: {text}".
// A database error adds "database: {text}" and ends the sync there, keeping what was saved before
// it and skipping the removal. Never fails as a whole.
SyncResult sync(store::Connection& conn, const std::filesystem::path& plugins_dir,
                const rules::RuleSets& sets, std::string_view until);

// The label of the data update's entry for the manual items.
inline constexpr std::string_view kUpdateLabel = "Manual items";

// A sync as a pipeline summary: parsed = items, rows = rows, errors = problems, every other count
// 0.
workflow::PipelineSummary summary_of(const SyncResult& result);

// The data update's last step, with its resolved settings: opens the store, loads the rule sets of
// the plugins folder and syncs up to the current local month; the update lists the answer as its
// entry kUpdateLabel. Answers none, touching nothing, when there is neither a manual-items file nor
// a stored manual statement, or when the store cannot be opened. Runs on the caller's thread with
// its own connection, under `turn` (the program's Locks::data_update), which the caller holds.
std::optional<workflow::PipelineSummary> update(const config::Settings& settings, Mutex& turn)
    ODK_REQUIRES(turn);

}  // namespace odk::manual
