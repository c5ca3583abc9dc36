// Merging the store's figures into the Ondrake data set.
#include "ledger/export_merge.h"

#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "ledger/data_set.h"
#include "ledger/ledger_backups.h"
#include "ledger/ledger_values.h"
#include "util/json.h"
#include "util/text.h"

namespace odk::ledger {

namespace stdfs = std::filesystem;

namespace {

// A missing cell gives empty text, so short rows can still be reported as removed.
std::string cell(const Record& row, size_t index) {
  return index < row.size() ? row[index] : std::string();
}

// Cells compare trimmed; the amount (fifth cell) compares in cents, and a side that is no number
// never equals anything.
bool same_record(const Record& own, const Record& record) {
  // A different column count always means a change. A networth row read with 7 cells against the 8
  // built here counts as updated.
  if (own.size() != record.size()) return false;
  for (size_t i = 0; i < own.size(); ++i) {
    // Index 4 is the amount and compares in cents. "10" and "10.004" both round to 1000 and are
    // equal; "10" and "10.01" differ.
    if (i == 4) {
      const std::optional<double> a = parse_number(own[i]);
      const std::optional<double> b = parse_number(record[i]);
      if (!a || !b || std::round(*a * 100.0) != std::round(*b * 100.0)) return false;
      continue;
    }
    if (text::trim(own[i]) != text::trim(record[i])) return false;
  }
  return true;
}

const Record& header_of(Table table) {
  // Income and expense share the six-column flow header.
  return table == Table::kNetworth ? kNetworthHeader : kFlowHeader;
}

Record record_of(const OdkRow& row, Table table, const Record* own) {
  // The id is the numeric odk_id as decimal text, and the amount goes through amount_text. Flow
  // tables stop at these six cells.
  Record record = {std::to_string(row.id),  row.type,      row.category, row.description,
                   amount_text(row.amount), row.month_year};
  if (table == Table::kNetworth) {
    // Networth adds the emergency flag and the goal, making eight cells.
    record.push_back(row.is_emergency_fund ? "1" : "0");
    if (row.goal && !text::is_blank(*row.goal))
      record.push_back(*row.goal);
    else if (own != nullptr && own->size() >= 8)
      record.push_back((*own)[7]);  // a goal the user set in the ledger survives
    else
      record.emplace_back();
  }
  return record;
}

Result<FilePlan> merge_table(Table table, const std::vector<OdkRow>& store_rows,
                             const stdfs::path& file, bool write, FileBatch* batch) {
  // A missing file reads as no records, so every store row counts as added.
  ODK_ASSIGN_OR_RETURN(std::vector<Record> read, read_records(file));
  std::vector<Record> manual;
  std::vector<Record> own;
  // read_records drops records without a field, so front() always exists. Rows whose first cell is
  // an own id go to own; all others are manual and are never rewritten.
  for (Record& row : read) (is_own_id(row.front()) ? own : manual).push_back(std::move(row));
  std::unordered_map<std::string, const Record*> own_index;
  for (const Record& row : own) own_index[std::string(text::trim(row.front()))] = &row;
  std::unordered_set<std::string> manual_keys;
  for (const Record& row : manual) {
    // Manual rows with fewer than six cells give no duplicate key.
    if (row.size() < 6) continue;
    // The key is built from month (cell 5), type (1), category (2) and amount (4). An amount that
    // is not a number counts as 0.
    manual_keys.insert(dup_key(row[5], row[1], row[2], parse_number(row[4]).value_or(0)));
  }

  FilePlan plan;
  plan.table = table;
  plan.path = text::path_text(file);
  plan.exists = has_metadata(file);
  std::unordered_set<std::string> matched;
  std::vector<Record> written;
  written.reserve(store_rows.size());
  for (const OdkRow& row : store_rows) {
    // A store row matching a manual row's key is not written, because the manual row stands for
    // it. An own row with its id then counts as removed below.
    if (manual_keys.contains(dup_key(row.month_year, row.type, row.category, row.amount))) {
      plan.skipped_duplicates.push_back(row.month_year + " · " + row.type + " · " + row.category +
                                        " · " + row.description + " · " + amount_text(row.amount));
      continue;
    }
    // The id as decimal text matches the trimmed keys of own_index.
    const std::string id = std::to_string(row.id);
    auto found = own_index.find(id);
    const Record* existing = found == own_index.end() ? nullptr : found->second;
    Record record = record_of(row, table, existing);
    std::string change;
    if (existing == nullptr) {
      ++plan.added;
      change = "new";
    } else if (same_record(*existing, record)) {
      ++plan.unchanged;
      change = "unchanged";
    } else {
      ++plan.updated;
      change = "updated";
    }
    plan.changes.push_back(
        {row.month_year, row.type, row.category, row.description, row.amount, std::move(change)});
    // matched records which own ids are still produced; the loop below reports the rest.
    matched.insert(id);
    written.push_back(std::move(record));
  }
  // Own rows the store no longer produces are counted removed and left out of the written file.
  // unordered_map iteration makes their order in changes unspecified.
  for (const auto& [id, row] : own_index) {
    if (matched.contains(id)) continue;
    ++plan.removed;
    plan.changes.push_back({cell(*row, 5), cell(*row, 1), cell(*row, 2), cell(*row, 3),
                            parse_number(cell(*row, 4)).value_or(0), "removed"});
  }
  // Manual rows are always kept whole.
  plan.manual_kept = manual.size();

  // The plan is the same whether or not the file is written.
  if (write) {
    std::vector<Record> records;
    records.reserve(1 + manual.size() + written.size());
    // The program's header replaces whatever header was read. Manual rows come next, then own rows
    // in store order.
    records.push_back(header_of(table));
    for (Record& row : manual) records.push_back(std::move(row));
    for (Record& row : written) records.push_back(std::move(row));
    // The file is staged through the batch, so it becomes visible together with the export's other
    // files.
    ODK_TRY(write_data_file(file, records, batch));
  }
  return plan;
}

}  // namespace

void to_json(Json& out, const RowChange& change) {
  out = Json::object();
  out["monthYear"] = change.month_year;
  out["type"] = change.type;
  out["category"] = change.category;
  out["description"] = change.description;
  out["amount"] = change.amount;
  out["change"] = change.change;
}

void to_json(Json& out, const FilePlan& plan) {
  out = Json::object();
  out["table"] = table_name(plan.table);
  out["path"] = plan.path;
  out["exists"] = plan.exists;
  out["manualKept"] = plan.manual_kept;
  out["added"] = plan.added;
  out["updated"] = plan.updated;
  out["unchanged"] = plan.unchanged;
  out["removed"] = plan.removed;
  out["changes"] = plan.changes;
  out["skippedDuplicates"] = plan.skipped_duplicates;
}

void to_json(Json& out, const ExportPlan& plan) {
  out = Json::object();
  out["folder"] = plan.folder;
  out["suffix"] = plan.suffix;
  out["newDataSet"] = plan.new_data_set;
  out["otherSuffixes"] = plan.other_suffixes;
  out["files"] = plan.files;
  out["goals"] = plan.goals;
  out["accounts"] = plan.accounts;
  out["backup"] = plan.backup ? Json(*plan.backup) : Json(nullptr);
}

std::string dup_key(std::string_view month_year, std::string_view type, std::string_view category,
                    double amount) {
  // Type and category are trimmed and lower-cased, so case and surrounding spaces don't matter.
  // The amount enters as whole cents.
  return std::string(text::trim(month_year)) + "|" + text::to_lower(text::trim(type)) + "|" +
         text::to_lower(text::trim(category)) + "|" + std::to_string(cents(amount));
}

std::vector<std::string> plan_changes(const ExportPlan& plan) {
  std::vector<std::string> out;
  for (const FilePlan& file : plan.files)
    for (const RowChange& change : file.changes)
      if (change.change != "unchanged") out.push_back(change.month_year);
  return out;
}

namespace {

Result<ExportPlan> export_to(store::Connection& conn, const stdfs::path& folder, bool write) {
  std::error_code ec;
  // A missing folder fails before any backup or write.
  if (!stdfs::is_directory(folder, ec))
    return AppError::invalid("ODK data folder not found: " + text::path_text(folder));

  ExportPlan plan;
  plan.folder = text::path_text(folder);
  std::vector<std::string> found = suffixes(folder);
  // With no data set, a new suffix is made from local time as "_YYYYMMDD_HHMMSS" and the plan is
  // marked as a new data set.
  if (found.empty()) {
    plan.suffix = text::local_time_now("_%Y%m%d_%H%M%S");
    plan.new_data_set = true;
  } else {
    // The first suffix in ascending order is the active one; the others are only reported.
    plan.suffix = found.front();
    plan.other_suffixes.assign(found.begin() + 1, found.end());
  }
  const stdfs::path goals_file = data_file(folder, "goals", plan.suffix);
  const stdfs::path accounts_file = data_file(folder, "accounts", plan.suffix);

  // The files of one export become visible together; one stopped earlier is finished first.
  std::optional<FileBatch> batch;
  if (write) {
    // An earlier interrupted batch is completed before this export takes its backup or reads any
    // file.
    ODK_TRY(complete_pending(folder));
    batch.emplace(folder);
  }
  FileBatch* const staged = batch ? &*batch : nullptr;
  if (write) {
    std::vector<stdfs::path> files;
    for (Table table : kTables) files.push_back(data_file(folder, table_name(table), plan.suffix));
    files.push_back(goals_file);
    files.push_back(accounts_file);
    // The backup covers the five files of the active suffix; it may be none, and then the plan's
    // backup stays null.
    ODK_ASSIGN_OR_RETURN(std::optional<stdfs::path> backup,
                         take_backup(folder, "", files, SameSecond::kNumbered));
    if (backup) plan.backup = text::path_text(*backup);
  }

  std::vector<std::string> goal_names;
  std::vector<AccountBalance> balances;
  for (Table table : kTables) {
    // Store rows are read per table. A read error returns "database: …" before the batch commits.
    auto store_rows = rows(conn, table);
    if (!store_rows.ok()) return AppError::invalid("database: " + store_rows.error().display());
    for (const OdkRow& row : *store_rows)
      if (row.goal) goal_names.push_back(*row.goal);
    // Account balances come from the networth rows alone and feed merge_accounts.
    if (table == Table::kNetworth) balances = account_balances(*store_rows);
    ODK_ASSIGN_OR_RETURN(
        FilePlan file,
        merge_table(table, *store_rows, data_file(folder, table_name(table), plan.suffix), write,
                    staged));
    plan.files.push_back(std::move(file));
  }
  // Goals and accounts merge after all three tables, using the names and balances collected above.
  ODK_ASSIGN_OR_RETURN(plan.goals, merge_goals(goal_names, goals_file, write, staged));
  ODK_ASSIGN_OR_RETURN(plan.accounts, merge_accounts(balances, accounts_file, write, staged));
  // The commit happens only when writing. Any earlier error returns without committing.
  if (batch) ODK_TRY(batch->commit());
  return plan;
}

}  // namespace

Result<ExportPlan> run_export(store::Connection& conn, const stdfs::path& folder, bool write,
                              Mutex& folder_lock) {
  // A preview reads without taking the folder lock.
  if (!write) return export_to(conn, folder, false);
  // A writing export and a direct edit (or a second export) must not interleave their reads and
  // writes, or one would overwrite the other's result.
  MutexLock serialised(folder_lock);
  return export_to(conn, folder, true);
}

}  // namespace odk::ledger
