// The export merge: the store's net-worth, income and expense rows put into the active data set's
// files next to the rows the user typed there, then the goals and account balances, answered as a
// plan that says file by file and row by row what changed. A preview writes nothing; a writing
// export first backs the existing files up.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/derived_rows.h"
#include "ledger/goals_accounts.h"
#include "store/sqlite.h"
#include "util/error.h"
#include "util/json_fwd.h"
#include "util/mutex.h"

namespace odk::ledger {

struct RowChange {
  std::string month_year;
  std::string type;
  std::string category;
  std::string description;
  double amount = 0;
  std::string change;  // "new", "updated", "unchanged" or "removed"
};

struct FilePlan {
  Table table = Table::kNetworth;
  std::string path;
  bool exists = false;
  uint64_t manual_kept = 0;
  uint64_t added = 0;
  uint64_t updated = 0;
  uint64_t unchanged = 0;
  uint64_t removed = 0;
  std::vector<RowChange> changes;
  std::vector<std::string> skipped_duplicates;
};

struct ExportPlan {
  std::string folder;
  std::string suffix;
  bool new_data_set = false;
  std::vector<std::string> other_suffixes;
  std::vector<FilePlan> files;  // networth, income, expense
  GoalsPlan goals;
  AccountsPlan accounts;
  std::optional<std::string> backup;
};

// {"monthYear","type","category","description","amount","change"}.
void to_json(Json& out, const RowChange& change);
// {"table","path","exists","manualKept","added","updated","unchanged","removed","changes",
//  "skippedDuplicates"}.
void to_json(Json& out, const FilePlan& plan);
// {"folder","suffix","newDataSet","otherSuffixes","files","goals","accounts","backup"}.
void to_json(Json& out, const ExportPlan& plan);

// "{month}|{type}|{category}|{cents}": month trimmed, type and category trimmed and lower-cased.
std::string dup_key(std::string_view month_year, std::string_view type, std::string_view category,
                    double amount);

// The monthYear of every change that is not "unchanged", file by file, with repeats.
std::vector<std::string> plan_changes(const ExportPlan& plan);

// Runs the export on `folder` (the trimmed setting). A writing export holds `folder_lock` (the
// program's Locks::ledger_folder, which the direct edits hold too) for its whole run; a preview
// takes no lock. Failures are Invalid with their message: "ODK data folder not found: {}",
// "database: {}", or the data file texts.
Result<ExportPlan> run_export(store::Connection& conn, const std::filesystem::path& folder,
                              bool write, Mutex& folder_lock) ODK_EXCLUDES(folder_lock);

}  // namespace odk::ledger
