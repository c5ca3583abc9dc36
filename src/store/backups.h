// Database backups in the ".db-backups" folder beside the database: taking one before a
// destructive step (only the ten newest are kept), listing them, and putting one back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "store/sqlite.h"
#include "util/error.h"
#include "util/json_fwd.h"

namespace odk::store {

struct DbBackup {
  std::string path;
  std::string when;    // "YYYY-MM-DD HH:MM:SS" from the file name
  std::string reason;  // the rest of the name, trimmed; a clash counter stays part of it
  uint64_t size = 0;
  bool operator==(const DbBackup&) const = default;
};

// {"path","when","reason","size"}; the list as an array in list order.
Json to_json(const DbBackup& backup);
Json to_json(const std::vector<DbBackup>& backups);
// The same through nlohmann's conversion, for command replies.
void to_json(Json& out, const DbBackup& backup);

// ".db-backups" in the database file's folder.
std::filesystem::path backup_folder(const std::filesystem::path& database_path);

// Letters, digits, '-' and ' ' stay, every other character becomes '_'; then trimmed.
std::string sanitise_reason(std::string_view reason);

// Whether the file is a whole, readable database of this program (its quick check passes and it
// holds the store's tables). Opened as a file nothing writes: only for copies the program owns.
bool is_store_database(const std::filesystem::path& path);

// Writes the database open on `conn` into "{local time} {reason}.sqlite" (with " (n)" before the
// suffix when that name is taken), then deletes every listed backup after the ten newest.
// Returns the new file's path, or the database error of the backup statement.
Result<std::filesystem::path> backup(Connection& conn, const std::filesystem::path& database_path,
                                     std::string_view reason);
// The same with the time text ("%Y-%m-%d %H-%M-%S") given by the caller.
Result<std::filesystem::path> backup_at(Connection& conn,
                                        const std::filesystem::path& database_path,
                                        std::string_view reason, std::string_view time_text);

// Newest first. Never fails: what cannot be read is left out.
std::vector<DbBackup> list_backups(const std::filesystem::path& database_path);

// Puts the backup at `backup_path` (a regular file inside the backup folder) in place of the
// database after a "before restore" backup; returns that safety backup's path. A path outside
// the folder fails with "Invalid path: {path}" and nothing is taken or changed.
Result<std::filesystem::path> restore_backup(const std::filesystem::path& database_path,
                                             const std::filesystem::path& backup_path);

// True for `name` when ".{name}.tmp" is the copy of a backup that a restore rewrites beside the
// database at `database_path` (a restore stopped there leaves it behind).
bool is_restore_scratch_name(const std::filesystem::path& database_path, std::string_view name);

// Removes, from the folder itself, the temporary database files that `fs::remove_stale_temps`
// removes for `target_name` together with the database engine's own files beside them (their
// "-journal", "-wal" and "-shm"), which a copy stopped part-way leaves. Errors are ignored.
void remove_stale_database_temps(const std::filesystem::path& folder,
                                 const std::function<bool(std::string_view)>& target_name);

}  // namespace odk::store
