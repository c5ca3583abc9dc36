// The ODK page's reading, writing and restoring of the data set.
#include "ledger/ledger_edits.h"

#include "config/resolved_settings.h"
#include "ledger/ledger_backups.h"
#include "util/json_record.h"
#include "util/text.h"

namespace odk::ledger {

namespace stdfs = std::filesystem;

namespace {

// Ties edit backups to a pace: `backup_due` compares the elapsed seconds to this, so a second edit
// of the same folder and data set 899 s after the last backup takes none, and one at 900 s takes
// one.
constexpr auto kEditBackupInterval = std::chrono::seconds(900);
constexpr std::string_view kFolderNotSet = "Ondrake's data folder isn't set yet (Export page).";

Result<Record> read_record(const Json& value) { return json::read_list(value, &json::read_text); }

std::string data_folder_of(config::SharedStore& store) {
  // The setting is trimmed, so a folder of only spaces counts as unset and the callers answer with
  // `kFolderNotSet`.
  return std::string(text::trim(config::settings(store).odk_folder));
}

bool backup_due(const EditBackupMemory& memory, const std::string& key,
                EditBackupMemory::Clock::time_point now) {
  // A backup is due when none has been remembered yet, or when the remembered one was for another
  // folder-and-suffix key.
  if (!memory.last || memory.last->first != key) return true;
  return std::chrono::duration_cast<std::chrono::seconds>(now - memory.last->second) >=
         kEditBackupInterval;
}

Status check_write(const stdfs::path& folder, const std::string& suffix, const OdkWrite& write) {
  if (!is_base(write.base)) return AppError::invalid("not a Ondrake file: " + write.base);
  ODK_ASSIGN_OR_RETURN(std::optional<std::string> hash,
                       file_hash(data_file(folder, write.base, suffix)));
  // An empty expected hash is treated the same as none, meaning the page saw no file.
  const bool expected = write.expected_hash && !write.expected_hash->empty();
  // When the file exists, the expected hash must be present and equal. When it is missing, there
  // must be no expected hash. So a file created or deleted since loading also fails.
  const bool same = hash ? expected && *write.expected_hash == *hash : !expected;
  if (!same)
    return AppError::invalid("Ondrake's " + write.base +
                             " file changed since it was loaded (in ODK or by a sync). Nothing "
                             "was saved: reload and make the change again.");
  return {};
}

}  // namespace

Result<OdkWrite> odk_write_from_json(const Json& value) {
  json::Record r(value, "struct OdkWrite");
  OdkWrite out;
  out.base = r.required("base", json::read_text);
  out.header = r.required("header", read_record);
  out.rows = r.required("rows", [](const Json& v) { return json::read_list(v, read_record); });
  out.expected_hash = r.optional("expectedHash", json::read_text);
  ODK_TRY(r.finish());
  return out;
}

void to_json(Json& out, const OdkWriteResult& result) {
  out = Json::object();
  out["files"] = result.files;
  out["backup"] = result.backup ? Json(*result.backup) : Json(nullptr);
}

Result<OdkWriteResult> write_edits(
    const std::string& folder_text, const std::string& suffix, const std::vector<OdkWrite>& writes,
    Locks& locks, const std::function<EditBackupMemory::Clock::time_point()>& now) {
  const stdfs::path folder(folder_text);
  const std::string key = folder_text + suffix;
  // The folder lock is held from the first check through reading the result back, so the checks,
  // the backup memory and the commit see one state.
  MutexLock lock(locks.ledger_folder);
  const bool due = backup_due(locks.edit_backup, key, now());

  ODK_TRY(complete_pending(folder));
  // The first suffix found in the folder must be this call's suffix; otherwise the page is editing
  // a data set that is no longer the first one.
  const std::vector<std::string> found = suffixes(folder);
  if (found.empty() || found.front() != suffix)
    return AppError::invalid("Ondrake's data set in this folder changed. Reload and try again.");
  // Every write is checked before any backup or staging, so one stale file rejects the whole edit
  // and leaves all files untouched.
  for (const OdkWrite& write : writes) ODK_TRY(check_write(folder, suffix, write));

  std::optional<stdfs::path> backup;
  if (due) {
    std::vector<stdfs::path> files;
    files.reserve(std::size(kBases));
    // The backup covers every base file of the data set, not only the files this edit rewrites.
    for (std::string_view base : kBases) files.push_back(data_file(folder, base, suffix));
    ODK_ASSIGN_OR_RETURN(backup, take_backup(folder, kEditBackupLabel, files));
  }
  // The files of one edit become visible together.
  FileBatch batch(folder);
  for (const OdkWrite& write : writes) {
    std::vector<Record> records;
    records.reserve(write.rows.size() + 1);
    records.push_back(write.header);
    records.insert(records.end(), write.rows.begin(), write.rows.end());
    ODK_TRY(batch.stage(data_file(folder, write.base, suffix), records));
  }
  ODK_TRY(batch.commit());
  // The backup is remembered only after the commit succeeds, and the clock is read again.
  if (backup) locks.edit_backup.last.emplace(key, now());

  OdkWriteResult result;
  ODK_ASSIGN_OR_RETURN(result.files, read_files(folder));
  if (backup) result.backup = text::path_text(*backup);
  return result;
}

Result<OdkFiles> odk_files(config::SharedStore& store) {
  const std::string folder = data_folder_of(store);
  if (folder.empty()) return AppError::invalid(std::string(kFolderNotSet));
  return read_files(folder);
}

Result<OdkWriteResult> odk_write(config::SharedStore& store, Locks& locks,
                                 const std::string& suffix, const std::vector<OdkWrite>& writes) {
  const std::string folder = data_folder_of(store);
  if (folder.empty()) return AppError::invalid(std::string(kFolderNotSet));
  return write_edits(folder, suffix, writes, locks, [] { return EditBackupMemory::Clock::now(); });
}

Result<std::string> restore_odk_backup(config::SharedStore& store, Locks& locks,
                                       const std::string& backup) {
  // Unlike the other two commands, this one has no blank-folder check.
  return restore(data_folder_of(store), backup, locks.ledger_folder);
}

}  // namespace odk::ledger
