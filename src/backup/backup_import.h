// Reading backup archives: opening one with its manifest, and the import that moves the current
// configuration, plugins and (when the archive has them) statements into a safety folder under
// .backups, writes the archive's entries in their place, repoints the restored folder paths and
// puts the stored passwords back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "backup/backup_archive.h"
#include "config/secrets.h"
#include "util/error.h"
#include "util/json_fwd.h"
#include "util/locks.h"
#include "util/zip.h"

namespace odk::backup {

// Entries read whole (manifest, configuration, passwords) may hold at most this many bytes.
inline constexpr uint64_t kMaxReadEntry = 64ull << 20;

struct OpenedBackup {
  zip::Reader reader;
  Manifest manifest;
};

// The archive with its manifest: Io when the file cannot be opened; Invalid "not a backup zip: {}",
// "not a Ondrake Rurarozida backup (no manifest.yaml)", the UTF-8 check's text, or
// "unsupported backup: {app} version {formatVersion}"; YamlRead for a manifest that does not read.
Result<OpenedBackup> open(const std::filesystem::path& path);

// The whole entry of that exact name, none when there is none; damaged data is an Io error.
Result<std::optional<std::string>> read_entry(const zip::Reader& reader, std::string_view name);

// The command inspect_backup: the manifest of the archive. Takes no lock.
Result<Manifest> inspect_backup(const std::string& path);

// An entry name as a relative path: "/" and "\" both separate, a leading drive, share or root is
// dropped, "." is dropped and ".." removes the component before it. None for a name holding NUL,
// or one whose ".." climbs above its start.
std::optional<std::filesystem::path> safe_entry_path(std::string_view name);

// One restored path field: when the trimmed value lies below `source` (whole components), the
// same place below `target`, else the value unchanged (blanks included).
std::string rewrite_path(const std::string& value, const std::filesystem::path& source,
                         const std::filesystem::path& target);

struct ImportSummary {
  uint64_t files = 0;      // `files`: entries written into the application folder
  uint64_t passwords = 0;  // `passwords`: secret entries decrypted
  std::string backup;      // `backup`: the safety folder
};
void to_json(Json& out, const ImportSummary& summary);

// The folder inside the application folder into which an import writes the archive's items before
// they take their places, and the journal that records a swap while it runs.
inline constexpr std::string_view kImportStaging = ".import-staging";
inline constexpr std::string_view kImportJournal = ".import-journal.yaml";

// Restores the archive's config.yaml, Plugins and (when the manifest says so) Statements into
// `app_folder`, all or nothing. The entries' declared sizes must first fit the free space of the
// folder's file system. The entries are extracted into the staging folder and checked there (every
// entry read in full against its size and checksum, the configuration read and its folder paths
// repointed, everything synced to disk); only then are the current items moved into a new safety
// folder below .backups (named after the local time "%Y%m%d_%H%M%S", with "-2", "-3", … when taken,
// so no earlier copy is touched) and the staged ones renamed into their places, under the journal.
// A failure before the swap leaves the folder as it was; a failure during it puts the old items
// back. Answers the number of entries written; `safety` receives the safety folder. Holds
// `import_lock` (the program's Locks::backup_import) throughout.
Result<uint64_t> import_into(const std::filesystem::path& app_folder, const OpenedBackup& backup,
                             std::filesystem::path& safety, Mutex& import_lock)
    ODK_EXCLUDES(import_lock);

// Finishes what a stopped import left in `app_folder`: with a journal, the swap is undone (the old
// items come back from the safety folder); a staging folder is removed. Nothing to do otherwise.
// Run at start-up before the configuration is read.
Status recover_import(const std::filesystem::path& app_folder);

// The command import_backup: reads and checks the archive (passwords decrypted, config.yaml read)
// without a lock; then, holding `locks.backup_import`, stages the files; then, holding as well
// `locks.data_update`, `locks.ledger_folder` and the store's lock, swaps them in and puts the
// restored configuration in use; then writes the decrypted secrets whose keys begin "imap:" or
// "statement:".
Result<ImportSummary> import_backup(Store& store, Locks& locks, config::Secrets& secrets,
                                    const std::string& path,
                                    const std::optional<std::string>& passphrase)
    ODK_EXCLUDES(locks.backup_import, locks.data_update, locks.ledger_folder);

}  // namespace odk::backup
