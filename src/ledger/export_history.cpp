// The export command, the export history and export_info.
#include "ledger/export_history.h"

#include <algorithm>
#include <array>

#include "config/config_store.h"
#include "config/resolved_settings.h"
#include "ledger/ledger_backups.h"
#include "store/existing_db.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/text.h"
#include "util/yaml.h"

namespace odk::ledger {

namespace stdfs = std::filesystem;

namespace {

// The same name is joined to the application folder for both reading and writing the history.
constexpr std::string_view kHistoryFile = "export-history.yaml";
constexpr std::array<std::string_view, 5> kRecordKeys = {"when", "folder", "months", "changes",
                                                         "backup"};

Result<ExportRecord> read_record(const yaml::Node& node) {
  // With kSkip, unknown keys in an entry are ignored, so entries with extra keys still load.
  yaml::Record r(node, "struct ExportRecord", kRecordKeys, yaml::UnknownKeys::kSkip);
  ExportRecord out;
  // required and optional return plain values here. A missing or malformed key surfaces as the
  // error of r.finish(), which fails the whole list.
  out.when = r.required("when", yaml::read_text);
  out.folder = r.required("folder", yaml::read_text);
  out.months = r.required("months", yaml::read_text_list);
  out.changes = r.required("changes", yaml::read_u64);
  out.backup = r.optional("backup", yaml::read_text);
  ODK_TRY(r.finish());
  return out;
}

yaml::Node record_node(const ExportRecord& record) {
  yaml::Node months = yaml::Node::sequence();
  for (const std::string& month : record.months) months.push(yaml::Node::text(month));
  yaml::Node node = yaml::Node::mapping();
  node.add("when", yaml::Node::text(record.when));
  node.add("folder", yaml::Node::text(record.folder));
  node.add("months", std::move(months));
  node.add("changes", yaml::Node::unsigned_integer(record.changes));
  // backup is written as an explicit null, so every entry carries all five keys.
  node.add("backup", record.backup ? yaml::Node::text(*record.backup) : yaml::Node::null());
  return node;
}

stdfs::path app_folder_of(config::SharedStore& store) { return store.lock()->folder(); }

}  // namespace

void to_json(Json& out, const ExportRecord& record) {
  out = Json::object();
  out["when"] = record.when;
  out["folder"] = record.folder;
  out["months"] = record.months;
  out["changes"] = record.changes;
  out["backup"] = record.backup ? Json(*record.backup) : Json(nullptr);
}

void to_json(Json& out, const ExportInfo& info) {
  out = Json::object();
  out["history"] = info.history;
  out["backups"] = info.backups;
}

std::vector<ExportRecord> load_history(const stdfs::path& app_folder) {
  // Each failure step returns the empty history. The next record_export then starts from that
  // empty list and rewrites the file, dropping whatever the broken file held.
  auto text = fs::read_file(app_folder / std::string(kHistoryFile));
  if (!text.ok()) return {};
  auto root = yaml::parse(*text);
  if (!root.ok()) return {};
  auto records = yaml::read_list(*root, read_record);
  if (!records.ok()) return {};
  return std::move(records).value();
}

ExportRecord history_entry(const ExportPlan& plan) {
  ExportRecord entry;
  // The timestamp is local time, to the minute.
  entry.when = text::local_time_now("%Y-%m-%d %H:%M");
  entry.folder = plan.folder;
  // plan_changes gives one month per changed row, repeats included. Sorting and unique turn, for
  // example, [m2, m1, m2] into [m1, m2].
  entry.months = plan_changes(plan);
  std::sort(entry.months.begin(), entry.months.end());
  entry.months.erase(std::unique(entry.months.begin(), entry.months.end()), entry.months.end());
  // Unchanged rows are not counted. A file with 2 added, 1 updated and 0 removed rows, plus 1 goal
  // added, gives 4 changes.
  for (const FilePlan& file : plan.files) entry.changes += file.added + file.updated + file.removed;
  // Goal and account counts add only what the plan lists as added (and, for accounts, updated).
  entry.changes +=
      plan.goals.added.size() + plan.accounts.added.size() + plan.accounts.updated.size();
  entry.backup = plan.backup;
  return entry;
}

Status record_export(const stdfs::path& app_folder, const ExportPlan& plan) {
  std::vector<ExportRecord> history = load_history(app_folder);
  // Entries are inserted at the front, so the file stays newest first.
  history.insert(history.begin(), history_entry(plan));
  // Entries beyond kHistoryLimit (50) are dropped from the oldest end.
  if (history.size() > kHistoryLimit) history.resize(kHistoryLimit);
  yaml::Node list = yaml::Node::sequence();
  for (const ExportRecord& record : history) list.push(record_node(record));
  auto text = yaml::write(list);
  if (!text.ok()) return AppError::invalid(text.error().detail());
  // The application folder normally holds the configuration file already; a fresh one may not.
  if (Status made = fs::create_dirs(app_folder); !app_folder.empty() && !made)
    return AppError::invalid(made.error().detail());
  // The whole file is rewritten through write_atomic.
  if (Status written = fs::write_atomic(app_folder / std::string(kHistoryFile), *text); !written)
    return AppError::invalid(written.error().detail());
  return {};
}

Result<ExportPlan> odk_export(config::SharedStore& store, Locks& locks, bool write) {
  const config::Settings settings = config::settings(store);
  // The folder is trimmed, so a blank setting counts as no folder.
  const std::string folder(text::trim(settings.odk_folder));
  if (folder.empty()) return AppError::invalid("Choose Ondrake's data folder first");
  const stdfs::path app_folder = app_folder_of(store);

  ODK_ASSIGN_OR_RETURN(std::optional<store::Connection> conn, store::open_existing_db(settings));
  // The folder is checked before the database, so a missing folder is reported first.
  if (!conn) return AppError::invalid("No parsed data yet: fetch or parse statements first");
  ODK_ASSIGN_OR_RETURN(ExportPlan plan, run_export(*conn, folder, write, locks.ledger_folder));
  // Only writing exports are recorded. If recording fails, the command reports that error even
  // though run_export has already committed the data files.
  if (write) ODK_TRY(record_export(app_folder, plan));
  return plan;
}

Result<ExportInfo> export_info(config::SharedStore& store) {
  const config::Settings settings = config::settings(store);
  const std::string folder(text::trim(settings.odk_folder));
  ExportInfo info;
  info.history = load_history(app_folder_of(store));
  // Backups are listed only when a folder is configured. The history is loaded regardless.
  if (!folder.empty()) info.backups = backups(folder);
  return info;
}

}  // namespace odk::ledger
