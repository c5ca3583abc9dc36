// Earlier states of the Ondrake data files, kept in ".ondrake-rurarozida-backups" inside the data
// folder: one sub-folder per backup named "{%Y%m%d_%H%M%S}{label}", files copied flat under their
// own names. The program never deletes a backup.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/mutex.h"

namespace odk::ledger {

inline constexpr std::string_view kBackupFolder = ".ondrake-rurarozida-backups";
inline constexpr std::string_view kEditBackupLabel = " before ODK page edits";
inline constexpr std::string_view kRestoreBackupLabel = " before restore";

std::filesystem::path backup_root(const std::filesystem::path& data_folder);

// How a backup treats a folder of its name that already exists (a backup in the same second).
enum class SameSecond {
  kShare,     // use it as it is; a later copy replaces a file of the same name
  kNumbered,  // keep it intact and take "{time} (2)", "{time} (3)", … instead
};

// Copies those of `files` that exist into a new backup named by the local time now and `label`
// (empty for an export backup). No existing
// file: no folder is made and none is answered. Failures, Invalid: "{folder}: {error}" when the
// folder cannot be made, "backup of {file}: {error}" when a copy fails.
Result<std::optional<std::filesystem::path>> take_backup(
    const std::filesystem::path& data_folder, std::string_view label,
    const std::vector<std::filesystem::path>& files, SameSecond same_second = SameSecond::kShare);

// Every sub-folder of the backup folder as a path text, newest first (descending byte order).
// A missing or unreadable backup folder gives none.
std::vector<std::string> backups(const std::filesystem::path& data_folder);

// Brings the CSV files of one backup back into the data folder after copying the current files of
// those names into a new "{time} before restore" backup, whose path is answered. `backup` must be
// a folder inside this data folder's backup folder (Invalid "not one of this folder's Ondrake
// backups"); a backup without CSV files is Invalid "the backup has no files". Other failures carry
// the error's text alone. The files come back together as an export's do, each written whole
// beside its target and put in place under the folder's marker, so a failure or a stop leaves the
// current files or the restored ones (the next start finishes a stopped set). Holds
// `folder_lock` (the program's Locks::ledger_folder) while it reads and writes the data folder.
Result<std::string> restore(const std::filesystem::path& data_folder, std::string_view backup,
                            Mutex& folder_lock) ODK_EXCLUDES(folder_lock);

}  // namespace odk::ledger
