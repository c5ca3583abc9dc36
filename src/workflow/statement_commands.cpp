/*
 * Lists stored statements and unclassified months and removes statements or whole months from the
 * database, backing the database up first and optionally deleting the saved statement files. Both
 * removal commands go through remove_with_backup, which opens the existing database, takes the
 * backup, runs the given removal and then deletes files. File deletion passes through
 * delete_saved_file and may_delete, which only unlink regular statement files found inside an
 * account's save folder or the default Statements folder. Files that could not be read are deleted
 * the same way, and their recorded read failures are dropped once nothing is left at the path.
 */
#include "workflow/statement_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <utility>

#include "config/resolved_settings.h"
#include "config/statement_layout.h"
#include "store/existing_db.h"
#include "store/read_failures.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/text.h"

namespace odk::workflow {
namespace {

namespace stdfs = std::filesystem;

// The folders saved statement files live in: every account's save folder and the default one.
std::vector<stdfs::path> statement_folders(config::SharedStore& store) {
  // The lock is released when this returns, so the deletions that use the list run without holding
  // the store.
  auto locked = store.lock();
  std::vector<stdfs::path> out;
  for (const config::EmailAccount& account : locked->file().accounts) {
    const std::string_view save_path = text::trim(account.save_path);
    if (!save_path.empty()) out.emplace_back(std::string(save_path));
  }
  // The default folder is always included, even when no account has a save path; blank save paths
  // are skipped above.
  out.push_back(locked->folder() / "Statements");
  return out;
}

// The path with its folder's links and dots resolved but its last component kept, so that a link
// is judged (and deleted) as itself.
stdfs::path resolved(const stdfs::path& path) {
  std::error_code ec;
  const stdfs::path absolute = stdfs::absolute(path, ec);
  if (ec) return {};
  // Only the parent is canonicalised, so a link named by the path is neither followed nor replaced
  // by its target; for example "/s/../s/link.pdf" becomes "/s/link.pdf". Any failure gives an
  // empty path, which may_delete treats as a refusal.
  const stdfs::path folder = stdfs::weakly_canonical(absolute.parent_path(), ec);
  if (ec) return {};
  return folder / absolute.filename();
}

// A stored path comes from the database, which may have been restored or imported from elsewhere:
// only statement files inside a statements folder are ever deleted.
bool may_delete(const stdfs::path& path, const std::vector<stdfs::path>& folders) {
  // The name check needs no filesystem access, so it runs before any path resolution.
  if (!config::is_statement_file(text::path_text(path.filename()))) return false;
  const stdfs::path file = resolved(path);
  if (file.empty()) return false;
  for (const stdfs::path& folder : folders) {
    std::error_code ec;
    // Each folder is canonicalised the same way as the file so that the containment test compares
    // like with like; a folder that fails to resolve is skipped.
    const stdfs::path root = stdfs::weakly_canonical(stdfs::absolute(folder, ec), ec);
    if (!ec && fs::inside(root, file)) return true;
  }
  return false;
}

// Deletes the saved file when it is a regular file (or a link to one) that may be deleted.
bool delete_saved_file(const stdfs::path& path, const std::vector<stdfs::path>& folders) {
  struct stat st {};
  // stat follows links, so a link to a regular file passes, and unlink then removes the link
  // itself; missing paths and directories are refused.
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return may_delete(path, folders) && ::unlink(path.c_str()) == 0;
}

uint64_t delete_saved_files(config::SharedStore& store,
                            const std::vector<store::StoredStatement>& removed) {
  const std::vector<stdfs::path> folders = statement_folders(store);
  uint64_t deleted = 0;
  for (const store::StoredStatement& statement : removed)
    if (delete_saved_file(stdfs::path(statement.file_path), folders)) ++deleted;
  return deleted;
}

// Deletes each file that could not be read (when it may be deleted) and forgets the read failure
// of each one inside a statements folder that is gone now; answers the number of files deleted.
uint64_t forget_failed_files(config::SharedStore& store, const std::vector<std::string>& paths) {
  // An empty list returns at once, without loading or writing the failures file.
  if (paths.empty()) return 0;
  const config::Settings resolved_settings = config::settings(store);
  const std::vector<stdfs::path> folders = statement_folders(store);
  store::pipeline::FailureMap failures = store::pipeline::load_failures(resolved_settings);
  // The copy lets the failures file be rewritten only when an entry was actually erased.
  const store::pipeline::FailureMap before = failures;
  uint64_t deleted = 0;
  for (const std::string& text : paths) {
    const stdfs::path path(text);
    if (path.empty()) continue;
    if (delete_saved_file(path, folders)) ++deleted;
    std::error_code ec;
    // symlink_status treats a dangling link as present, so an entry is forgotten only when nothing
    // at all is at the path, whether it was deleted just now or earlier; paths outside the
    // statement folders keep their entries.
    if (may_delete(path, folders) && !stdfs::exists(stdfs::symlink_status(path, ec)))
      failures.erase(store::pipeline::failure_key(path));
  }
  if (failures != before)
    (void)store::pipeline::write_failures(
        store::pipeline::failures_path(resolved_settings.database_path), failures);
  return deleted;
}

template <typename Remove>
Result<RemoveMonthsReport> remove_with_backup(config::SharedStore& store, std::string_view reason,
                                              bool delete_files, Remove remove) {
  const config::Settings resolved_settings = config::settings(store);
  ODK_ASSIGN_OR_RETURN(std::optional<store::Connection> conn,
                       store::open_existing_db(resolved_settings));
  // Without a database file nothing is backed up or removed.
  if (!conn) return AppError::invalid("No parsed statements yet");
  const stdfs::path database(resolved_settings.database_path);

  // The backup comes first so the removal can be undone; a failed backup stops before anything is
  // removed.
  auto backup = store::backup(*conn, database, reason);
  if (!backup) return AppError::invalid("database backup: " + backup.error().display());
  auto removed = remove(*conn);
  if (!removed) return store::database_error(removed.error());

  RemoveMonthsReport report;
  report.statements = std::move(removed).value();
  for (const store::StoredStatement& statement : report.statements) report.rows += statement.rows;
  // Files are deleted only after the database removal has succeeded.
  if (delete_files) report.files_deleted = delete_saved_files(store, report.statements);
  report.backup = text::path_text(*backup);
  return report;
}

}  // namespace

Result<std::vector<StatementEntry>> statement_overview(config::SharedStore& store) {
  const config::Settings resolved = config::settings(store);
  std::vector<config::EmailAccount> accounts;
  {
    auto guard = store.lock();
    accounts = guard->file().accounts;
  }
  ODK_ASSIGN_OR_RETURN(std::optional<store::Connection> conn, store::open_existing_db(resolved));
  const store::pipeline::FailureMap failures = store::pipeline::load_failures(resolved);
  // Without a database the overview gets a null connection; the current local month is passed as
  // "YYYY-MM".
  auto entries =
      overview(accounts, conn ? &*conn : nullptr, failures, text::local_time_now("%Y-%m"));
  if (!entries.ok()) return store::database_error(entries.error());
  return std::move(entries).value();
}

void to_json(Json& out, const RemoveMonthsReport& report) {
  out = Json::object();
  out["statements"] = store::to_json(report.statements);
  out["rows"] = report.rows;
  out["filesDeleted"] = report.files_deleted;
  out["backup"] = report.backup;
}

Result<std::vector<store::StoredStatement>> stored_statements(config::SharedStore& store) {
  ODK_ASSIGN_OR_RETURN(std::optional<store::Connection> conn,
                       store::open_existing_db(config::settings(store)));
  // A missing database answers an empty list rather than an error.
  if (!conn) return std::vector<store::StoredStatement>{};
  auto listed = store::stored_statements(*conn);
  if (!listed) return store::database_error(listed.error());
  return listed;
}

Result<std::vector<std::string>> unclassified_months(config::SharedStore& store) {
  ODK_ASSIGN_OR_RETURN(std::optional<store::Connection> conn,
                       store::open_existing_db(config::settings(store)));
  // As above, no database means no months.
  if (!conn) return std::vector<std::string>{};
  auto months = store::unclassified_months(*conn);
  if (!months) return store::database_error(months.error());
  return months;
}

Result<RemoveMonthsReport> remove_statements(config::SharedStore& store,
                                             const std::vector<int64_t>& ids, bool delete_files,
                                             const std::vector<std::string>& failed_files) {
  // Either list alone is enough to proceed.
  if (ids.empty() && failed_files.empty()) return AppError::invalid("Nothing to remove");
  RemoveMonthsReport report;
  if (!ids.empty()) {
    auto removed = remove_with_backup(
        store, "remove month", delete_files,
        [&](store::Connection& conn) { return store::remove_statements(conn, ids); });
    // A failed removal returns before any failed files are handled.
    if (!removed) return removed;
    report = std::move(removed).value();
  }
  // When ids is empty the report carries only this count, with no statements, no rows and an empty
  // backup path.
  report.files_deleted += forget_failed_files(store, failed_files);
  return report;
}

Result<RemoveMonthsReport> remove_statement_months(config::SharedStore& store,
                                                   const std::vector<std::string>& months,
                                                   bool delete_files) {
  if (months.empty()) return AppError::invalid("Choose at least one month");
  return remove_with_backup(store, "remove months", delete_files, [&](store::Connection& conn) {
    return store::remove_statement_months(conn, months);
  });
}

std::vector<store::DbBackup> list_db_backups(config::SharedStore& store) {
  return store::list_backups(config::settings(store).database_path);
}

Result<std::string> restore_db_backup(config::SharedStore& store, const std::string& path) {
  auto safety = store::restore_backup(config::settings(store).database_path, path);
  // A failed restore is reported as Invalid with the cause's display text prefixed by "restore: ".
  if (!safety) return AppError::invalid("restore: " + safety.error().display());
  return text::path_text(*safety);
}

}  // namespace odk::workflow
