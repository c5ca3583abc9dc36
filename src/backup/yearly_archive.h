// The saved-statement layout as the backup subsystem sees it: the walk over sender and month
// folders, the figures of the application folder that the settings screen shows, and the yearly
// archive that moves a past year's statement files into one verified ZIP file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "backup/backup_archive.h"
#include "util/error.h"
#include "util/json_fwd.h"

namespace odk::backup {

struct StatementFile {
  std::filesystem::path path;  // the full path
  std::string month;           // the month folder's name, YYYY-MM
};

// Sender folders (not hidden, not "Archive"), their month folders (7 characters, four ASCII digits
// and "-"), the regular files in those (links followed); in the order met, unsorted. What cannot
// be read is skipped; never fails.
std::vector<StatementFile> statement_files(const std::filesystem::path& statements);

struct YearFiles {
  std::string year;       // `year`
  uint64_t files = 0;     // `files` still in the statements folder
  uint64_t bytes = 0;     // `bytes`: their size, or the archive's when no file is left
  bool archived = false;  // `archived`
};

struct AppFolderInfo {
  std::string folder;                       // `folder`
  std::string old_statements;               // `oldStatements`
  uint64_t statements_bytes = 0;            // `statementsBytes`
  uint64_t statements_files = 0;            // `statementsFiles`
  uint64_t database_bytes = 0;              // `databaseBytes`
  uint64_t export_files = 0;                // `exportFiles`: what an export with statements stores
  uint64_t export_bytes = 0;                // `exportBytes`, their size on disk
  std::vector<YearFiles> years;             // `years`, newest first
  std::optional<std::string> oldest_month;  // `oldestMonth`
};
void to_json(Json& out, const YearFiles& year);
void to_json(Json& out, const AppFolderInfo& info);

// The figures; `base_folder` is the user's documents folder, else the home folder, or the lookup's
// error (answered as an Invalid error with its text). A listing failure under Statements is Io.
Result<AppFolderInfo> app_folder_info(Store& store,
                                      const Result<std::filesystem::path>& base_folder);

// Archives the statement files of `year` inside `statements` into Archive/{year}.zip, written
// through Archive/.{year}.zip.tmp, read back and checked before it takes its name; only then are
// the files deleted (and their emptied month folders). Answers the number of files archived.
// `current_year` is the local year ("%Y").
Result<uint64_t> archive_year(const std::filesystem::path& statements, const std::string& year,
                              const std::string& current_year);

// The command archive_statement_year over the Statements folder of the configuration in use.
Result<uint64_t> archive_statement_year(Store& store, const std::string& year);

}  // namespace odk::backup
