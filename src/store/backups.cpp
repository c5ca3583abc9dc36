// Taking, listing, pruning and restoring database backups.
#include "store/backups.h"

#include <glib.h>
#include <sqlite3.h>

#include <algorithm>

#include <fmt/format.h>

#include "util/fs.h"
#include "util/hash.h"
#include "util/json.h"
#include "util/text.h"

namespace odk::store {

namespace {

// Backups are pruned to this count. The listing is sorted newest first, and every entry from index
// 10 on is deleted once a new backup is in place.
constexpr size_t kKept = 10;
constexpr std::string_view kSuffix = ".sqlite";
constexpr std::string_view kTempSuffix = ".tmp";
// This is the byte length of the "YYYY-MM-DD HH-MM-SS" prefix: 10 date bytes, one space and 8
// clock bytes make 19.
constexpr size_t kTimeBytes = 19;
constexpr std::string_view kRestoreScratch = ".restore-";
// This is the length of a textual UUID: 32 hex digits plus 4 hyphens.
constexpr size_t kUuidBytes = 36;

// It keeps '-', ' ', any alphabetic character and the decimal, letter and other number categories,
// so non-ASCII letters and digits survive in file names.
bool kept_character(char32_t c) {
  if (c == '-' || c == ' ') return true;
  auto u = static_cast<gunichar>(c);
  if (g_unichar_isalpha(u)) return true;
  GUnicodeType type = g_unichar_type(u);
  return type == G_UNICODE_DECIMAL_NUMBER || type == G_UNICODE_LETTER_NUMBER ||
         type == G_UNICODE_OTHER_NUMBER;
}

// The check is false past the end, and it is false on a UTF-8 continuation byte (10xxxxxx). A cut
// at that offset therefore never splits a multi-byte character.
bool starts_character(std::string_view name, size_t at) {
  return at < name.size() && (static_cast<unsigned char>(name[at]) & 0xC0) != 0x80;
}

AppError invalid_path(const std::filesystem::path& path) {
  return AppError::invalid("Invalid path: " + text::path_text(path));
}

// What the database engine said about the last failed step on the connection.
AppError engine_error(const Connection& conn) {
  // sqlite3_errmsg reports the connection's most recent failure, so this must be called before
  // anything else runs on the connection.
  return AppError::invalid(std::string("database: ") + sqlite3_errmsg(conn.raw()));
}

Result<int64_t> page_size(Connection& conn) {
  ODK_ASSIGN_OR_RETURN(Statement query, conn.prepare("PRAGMA page_size"));
  ODK_ASSIGN_OR_RETURN(const bool row, query.step());
  if (!row) return AppError::invalid("database: the page size could not be read");
  return query.integer(0);
}

}  // namespace

// Anything but a whole database of this program (a file cut short, an empty one, another
// program's database) would empty the store if it were put in its place.
bool is_store_database(const std::filesystem::path& path) {
  // Each check returns false at the first step that fails. The file must open, its quick check's
  // first row must read "ok", and it must contain a table named transactions.
  auto conn = Connection::open_immutable(path);
  if (!conn) return false;
  auto check = conn->prepare("PRAGMA quick_check");
  if (!check) return false;
  auto row = check->step();
  if (!row || !*row) return false;
  auto verdict = check->text(0);
  if (!verdict || *verdict != "ok") return false;
  auto table =
      conn->prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'transactions'");
  if (!table) return false;
  auto found = table->step();
  return found && *found;
}

Json to_json(const DbBackup& backup) {
  Json out = Json::object();
  out["path"] = backup.path;
  out["when"] = backup.when;
  out["reason"] = backup.reason;
  out["size"] = backup.size;
  return out;
}

void to_json(Json& out, const DbBackup& backup) { out = to_json(backup); }

Json to_json(const std::vector<DbBackup>& backups) {
  Json out = Json::array();
  for (const DbBackup& backup : backups) out.push_back(to_json(backup));
  return out;
}

std::filesystem::path backup_folder(const std::filesystem::path& database_path) {
  return database_path.parent_path() / ".db-backups";
}

// Each decoded character is kept or replaced on its own. For example, "import: bank.csv" becomes
// "import_ bank_csv".
std::string sanitise_reason(std::string_view reason) {
  std::string out;
  size_t pos = 0;
  while (pos < reason.size()) {
    char32_t c = text::decode_utf8(reason, pos);
    if (kept_character(c))
      text::append_utf8(out, c);
    else
      out += '_';
  }
  return std::string(text::trim(out));
}

Result<std::filesystem::path> backup(Connection& conn, const std::filesystem::path& database_path,
                                     std::string_view reason) {
  // Hyphens stand in for colons in the clock part, and list_backups turns them back into colons.
  return backup_at(conn, database_path, reason, text::local_time_now("%Y-%m-%d %H-%M-%S"));
}

Result<std::filesystem::path> backup_at(Connection& conn,
                                        const std::filesystem::path& database_path,
                                        std::string_view reason, std::string_view time_text) {
  std::filesystem::path folder = backup_folder(database_path);
  std::error_code ignored;
  // A failure to create the folder is not reported here. It surfaces when the copy cannot be
  // written.
  std::filesystem::create_directories(folder, ignored);
  std::string stem = std::string(time_text) + " " + sanitise_reason(reason);
  std::filesystem::path candidate = folder / (stem + std::string(kSuffix));
  // A taken name gets " (2)", then " (3)" and so on before the suffix. symlink_status makes a
  // dangling link count as taken as well.
  for (int counter = 2;
       std::filesystem::exists(std::filesystem::symlink_status(candidate, ignored)); ++counter)
    candidate = folder / (stem + " (" + std::to_string(counter) + ")" + std::string(kSuffix));

  // The copy is written under a name the listing never shows and takes its own name only once it
  // is complete and on disk, so a stopped backup is never offered for a restore.
  const std::filesystem::path temp =
      folder / ("." + candidate.filename().string() + std::string(kTempSuffix));
  // A temp file left by an earlier stopped backup is removed first, because VACUUM INTO refuses to
  // write over an existing non-empty file.
  std::filesystem::remove(temp, ignored);
  Status copied = [&]() -> Status {
    ODK_ASSIGN_OR_RETURN(Statement vacuum, conn.prepare("VACUUM INTO ?1"));
    ODK_TRY(vacuum.bind(1, text::path_text(temp)));
    ODK_TRY(vacuum.run());
    ODK_TRY(fs::sync_file(temp));
    return fs::rename_durably(temp, candidate);
  }();
  if (!copied.ok()) {
    std::filesystem::remove(temp, ignored);
    return std::move(copied).error();
  }

  // Pruning runs only after the new copy has its final name, so the new copy counts among the ten
  // kept. Removal failures are ignored.
  std::vector<DbBackup> listed = list_backups(database_path);
  for (size_t i = kKept; i < listed.size(); ++i) {
    std::error_code failed;
    std::filesystem::remove(std::filesystem::path(listed[i].path), failed);
  }
  return candidate;
}

std::vector<DbBackup> list_backups(const std::filesystem::path& database_path) {
  std::vector<DbBackup> out;
  std::filesystem::path folder = backup_folder(database_path);
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return out;
  // An iteration error ends the listing with whatever was gathered so far.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = text::path_text(it->path().filename());
    // A name needs at least 19 + 7 = 26 bytes and must end in ".sqlite". Temp copies, which end in
    // ".tmp", are therefore never listed.
    if (name.size() < kTimeBytes + kSuffix.size() || !name.ends_with(kSuffix)) continue;
    // Bytes 10, 11 and 19 must each begin a character, so the date, clock and reason substrings
    // below cut only on character boundaries.
    if (!starts_character(name, 10) || !starts_character(name, 11) ||
        !starts_character(name, kTimeBytes))
      continue;
    DbBackup entry;
    // Bytes 11 to 18 hold "HH-MM-SS", which becomes "HH:MM:SS".
    std::string clock = name.substr(11, 8);
    std::replace(clock.begin(), clock.end(), '-', ':');
    entry.when = name.substr(0, 10) + " " + clock;
    // The reason is whatever lies between byte 19 and the suffix. A clash counter such as " (2)"
    // stays part of it.
    entry.reason = std::string(text::trim(
        std::string_view(name).substr(kTimeBytes, name.size() - kTimeBytes - kSuffix.size())));
    entry.path = text::path_text(folder / it->path().filename());
    std::error_code size_error;
    uintmax_t size = std::filesystem::file_size(it->path(), size_error);
    // A size that cannot be read is shown as 0 instead of dropping the entry.
    entry.size = size_error ? 0 : static_cast<uint64_t>(size);
    out.push_back(std::move(entry));
  }
  // The "when" strings sort correctly as text because every field has a fixed width. Ties are
  // ordered by path descending, which keeps the order stable from run to run.
  std::stable_sort(out.begin(), out.end(), [](const DbBackup& a, const DbBackup& b) {
    if (a.when != b.when) return a.when > b.when;
    return a.path > b.path;
  });
  return out;
}

Result<std::filesystem::path> restore_backup(const std::filesystem::path& database_path,
                                             const std::filesystem::path& backup_path) {
  std::error_code ec;
  // Both checks come before any backup or connection is made, so a rejected path leaves everything
  // untouched.
  if (!fs::inside(backup_folder(database_path), backup_path) ||
      !std::filesystem::is_regular_file(backup_path, ec))
    return invalid_path(backup_path);

  // Checked before the safety backup, so that a refused file does not push a good backup out.
  if (!is_store_database(backup_path)) return invalid_path(backup_path);

  ODK_ASSIGN_OR_RETURN(Connection live, Connection::open_plain(database_path));
  // This safety copy also prunes old backups. It stays on disk even if a later step fails.
  ODK_ASSIGN_OR_RETURN(std::filesystem::path safety, backup(live, database_path, "before restore"));

  // A database that keeps a write-ahead log cannot take pages of another size, so a backup
  // written with another page size is first rewritten, by the database engine, with the live one.
  const std::filesystem::path scratch =
      database_path.parent_path() /
      ("." + database_path.filename().string() + std::string(kRestoreScratch) + hash::uuid_v4() +
       std::string(kTempSuffix));
  // The file is removed on every return path, including when it was never created, since removal
  // errors are ignored. It is declared before `source`, so `source` closes any connection to the
  // scratch file before this destructor deletes it.
  struct RemoveOnExit {
    const std::filesystem::path& path;
    ~RemoveOnExit() {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
  } remove_scratch{scratch};
  // A chosen file that is not a whole database is named itself, not the live database.
  auto opened = Connection::open_read_only(backup_path);
  if (!opened) return invalid_path(backup_path);
  // The connection is held in an optional so it can be replaced in place by the rewritten copy.
  std::optional<Connection> source(std::move(opened).value());
  ODK_ASSIGN_OR_RETURN(const int64_t live_size, page_size(live));
  ODK_ASSIGN_OR_RETURN(const int64_t source_size, page_size(*source));
  // For example, if the live database uses 4096-byte pages and the backup uses 1024-byte pages,
  // the backup is rewritten to the scratch file with 4096-byte pages.
  if (live_size != source_size) {
    {
      ODK_TRY(source->exec(fmt::format("PRAGMA page_size = {}", live_size)));
      ODK_ASSIGN_OR_RETURN(Statement vacuum, source->prepare("VACUUM INTO ?1"));
      ODK_TRY(vacuum.bind(1, text::path_text(scratch)));
      if (auto rewritten = vacuum.run(); !rewritten.ok())
        return AppError::invalid(
            "database: the backup could not be rewritten with this database's page size: " +
            rewritten.error().detail());
    }
    ODK_ASSIGN_OR_RETURN(Connection resized, Connection::open_read_only(scratch));
    source.emplace(std::move(resized));
  }
  // SQLite's online backup writes the chosen file's pages into the live database under its own
  // locks, in one step: other connections stay valid, and a failure part-way leaves the database
  // as it was instead of a half-copied file.
  sqlite3_busy_timeout(live.raw(), 10'000);
  sqlite3_backup* copy = sqlite3_backup_init(live.raw(), "main", source->raw(), "main");
  if (copy == nullptr) return engine_error(live);
  // A count of -1 copies every page in a single step.
  int rc = sqlite3_backup_step(copy, -1);
  // finish is called whether or not the step succeeded, so the backup object is always released.
  int finished = sqlite3_backup_finish(copy);
  // Corruption or a non-database error is attributed to the chosen file rather than to the live
  // database.
  if (rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB) return invalid_path(backup_path);
  if (rc != SQLITE_DONE || finished != SQLITE_OK) return engine_error(live);
  return safety;
}

void remove_stale_database_temps(const std::filesystem::path& folder,
                                 const std::function<bool(std::string_view)>& target_name) {
  fs::remove_stale_temps(folder, target_name);
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return;
  std::vector<std::filesystem::path> side_files;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    std::error_code type_error;
    // is_regular_file follows links, so the is_symlink test is needed to skip links that point at
    // regular files.
    if (!it->is_regular_file(type_error) || it->is_symlink(type_error)) continue;
    // Each engine side file counts only if its name, with the suffix removed, is one that
    // fs::is_temp_name accepts for `target_name`.
    for (std::string_view side : {"-journal", "-wal", "-shm"})
      if (name.ends_with(side) &&
          fs::is_temp_name(std::string_view(name).substr(0, name.size() - side.size()),
                           target_name))
        side_files.push_back(it->path());
  }
  // Removal waits until iteration has finished, so the directory is not changed while it is being
  // walked.
  for (const std::filesystem::path& path : side_files) fs::file_system().remove(path);
}

bool is_restore_scratch_name(const std::filesystem::path& database_path, std::string_view name) {
  const std::string stem = database_path.filename().string() + std::string(kRestoreScratch);
  // For a database named "store.sqlite", the name must be "store.sqlite.restore-" followed by
  // exactly 36 characters, all of them lowercase hex digits or '-'.
  if (!name.starts_with(stem) || name.size() != stem.size() + kUuidBytes) return false;
  return name.substr(stem.size()).find_first_not_of("0123456789abcdef-") == std::string_view::npos;
}

}  // namespace odk::store
