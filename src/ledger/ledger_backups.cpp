// Taking, listing and restoring ledger backups.
#include "ledger/ledger_backups.h"

#include <algorithm>
#include <system_error>

#include "ledger/data_set.h"
#include "ledger/ledger_csv.h"
#include "util/fs.h"
#include "util/text.h"

namespace odk::ledger {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kNotABackup = "not one of this folder's Ondrake backups";

// The I/O error's detail text, used as the whole message wherever restore reports a filesystem
// failure.
std::string error_text(const std::error_code& ec) { return AppError::io(ec).detail(); }

// The label follows the timestamp directly, so each label carries its own leading separator, as
// the " before …" labels do.
stdfs::path new_backup_folder(const stdfs::path& data_folder, std::string_view label) {
  return backup_root(data_folder) / (text::local_time_now("%Y%m%d_%H%M%S") + std::string(label));
}

// True when `path` starts with every component of `root`.
bool starts_with_components(const stdfs::path& path, const stdfs::path& root) {
  // Example: root "a/b/" has the components a, b and an empty one. The path "a/b/c" matches at a
  // and b, and then the empty last component ends the check as a match.
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    // A trailing separator shows up as an empty last component.
    if (r->empty() && std::next(r) == root.end()) return true;
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

bool inside_backups(const stdfs::path& backup, const stdfs::path& root) {
  // Any ".." component is refused before the prefix check, so "root/../elsewhere" cannot pass on
  // text alone.
  for (const stdfs::path& part : backup)
    if (part == "..") return false;
  if (!starts_with_components(backup, root)) return false;
  std::error_code ec;
  // A file, a missing path, or one whose type cannot be read is refused.
  if (!stdfs::is_directory(backup, ec) || ec) return false;
  // A symbolic link inside the backup folder must not lead the restore elsewhere.
  const stdfs::path real_backup = stdfs::canonical(backup, ec);
  if (ec) return false;
  const stdfs::path real_root = stdfs::canonical(root, ec);
  if (ec) return false;
  // Both sides are resolved, so this compares real locations; the unresolved check above would let
  // a link inside the backup folder pass.
  return starts_with_components(real_backup, real_root);
}

}  // namespace

stdfs::path backup_root(const stdfs::path& data_folder) {
  return data_folder / std::string(kBackupFolder);
}

Result<std::optional<stdfs::path>> take_backup(const stdfs::path& data_folder,
                                               std::string_view label,
                                               const std::vector<stdfs::path>& files,
                                               SameSecond same_second) {
  std::vector<stdfs::path> existing;
  for (const stdfs::path& file : files)
    if (has_metadata(file)) existing.push_back(file);
  // When none of the files exists, no folder is made and an empty optional is answered, not an
  // error.
  if (existing.empty()) return std::optional<stdfs::path>();
  stdfs::path folder = new_backup_folder(data_folder, label);
  if (same_second == SameSecond::kNumbered) {
    const stdfs::path first = folder;
    // Numbering starts at 2 and counts up until a free name is found; a failed existence check
    // counts as free.
    for (int n = 2; fs::exists(folder).value_or(false); ++n)
      folder = first.string() + " (" + std::to_string(n) + ")";
  }
  if (Status made = fs::create_dirs(folder); !made.ok())
    return AppError::invalid(text::path_text(folder) + ": " + made.error().detail());
  for (const stdfs::path& file : existing) {
    std::error_code ec;
    // overwrite_existing lets a copy replace a file of the same name already in the folder, which
    // happens when a same-second folder is shared.
    stdfs::copy_file(file, folder / file.filename(), stdfs::copy_options::overwrite_existing, ec);
    if (ec) return AppError::invalid("backup of " + text::path_text(file) + ": " + error_text(ec));
  }
  return std::optional<stdfs::path>(folder);
}

std::vector<std::string> backups(const stdfs::path& data_folder) {
  std::vector<std::string> out;
  std::error_code ec;
  stdfs::directory_iterator it(backup_root(data_folder), ec);
  if (ec) return out;
  // An iteration error ends the listing with the folders found so far.
  for (const stdfs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    if (it->is_directory(type_ec) && !type_ec) out.push_back(text::path_text(it->path()));
  }
  // Sorting in reverse gives descending order. Names begin with the timestamp, so newer backups
  // come first, and a numbered " (2)" folder lists before the unnumbered one of the same second.
  std::sort(out.rbegin(), out.rend());
  return out;
}

Result<std::string> restore(const stdfs::path& data_folder, std::string_view backup_text,
                            Mutex& folder_lock) {
  const stdfs::path root = backup_root(data_folder);
  const stdfs::path backup{std::string(backup_text)};
  // A blank data folder is refused too, so the backup root is never a bare relative name.
  if (text::is_blank(data_folder.native()) || !inside_backups(backup, root))
    return AppError::invalid(std::string(kNotABackup));

  std::vector<stdfs::path> kept;
  std::error_code ec;
  // The backup is listed before the lock is taken. Only its ".csv" entries are restored; other
  // entries are left alone.
  stdfs::directory_iterator it(backup, ec);
  if (ec) return AppError::invalid(error_text(ec));
  for (const stdfs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (it->path().extension() == ".csv") kept.push_back(it->path());
  }
  if (kept.empty()) return AppError::invalid("the backup has no files");
  // The lock is held from here until return, covering the pending completion, the safety copy and
  // the commit.
  MutexLock held(folder_lock);
  // A set of files still being put in place would otherwise land over the restored ones later.
  ODK_TRY(complete_pending(data_folder));

  // The safety backup takes only current files that share a name with a backup file, since only
  // those are replaced. Its folder is made even when none of them exists.
  const stdfs::path safety = new_backup_folder(data_folder, kRestoreBackupLabel);
  if (Status made = fs::create_dirs(safety); !made.ok())
    return AppError::invalid(made.error().detail());
  for (const stdfs::path& file : kept) {
    const stdfs::path current = data_folder / file.filename();
    if (!has_metadata(current)) continue;
    stdfs::copy_file(current, safety / file.filename(), stdfs::copy_options::overwrite_existing,
                     ec);
    if (ec) return AppError::invalid(error_text(ec));
  }
  // Every file is staged before any is put in place, so a failure while reading or staging leaves
  // the data folder as it was.
  FileBatch batch(data_folder);
  for (const stdfs::path& file : kept) {
    auto bytes = fs::read_file(file);
    if (!bytes.ok()) return AppError::invalid(bytes.error().detail());
    ODK_TRY(batch.stage_bytes(data_folder / file.filename(), *bytes));
  }
  ODK_TRY(batch.commit());
  // The answer is the safety backup's path, from which this restore can itself be undone.
  return text::path_text(safety);
}

}  // namespace odk::ledger
