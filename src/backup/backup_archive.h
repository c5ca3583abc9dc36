// The backup archive of the application folder: its manifest, and the export that writes
// config.yaml, the plugins, optionally the statements and the sealed passwords into one ZIP file
// made in the application folder and moved to the destination when complete.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/config_store.h"
#include "config/secrets.h"
#include "util/error.h"
#include "util/json_fwd.h"
#include "util/locked.h"
#include "util/yaml.h"
#include "util/zip.h"

namespace odk::backup {

using Store = config::SharedStore;

inline constexpr std::string_view kAppName = "Ondrake Rurarozida";
inline constexpr uint32_t kFormatVersion = 1;

// manifest.yaml, the first entry of every backup; also the reply of inspect_backup.
struct Manifest {
  std::string app;                   // `app`
  uint32_t format_version = 0;       // `formatVersion`
  std::string created;               // `created`, RFC 3339 local time with its offset
  std::string source_folder;         // `sourceFolder`, the exporting application folder
  bool includes_statements = false;  // `includesStatements`
  bool includes_passwords = false;   // `includesPasswords`
  bool operator==(const Manifest&) const = default;
};

yaml::Node to_yaml(const Manifest& manifest);
// All six keys are required; other keys are ignored. YamlRead on failure.
Result<Manifest> manifest_from_yaml(const yaml::Node& node);
void to_json(Json& out, const Manifest& manifest);

struct ExportSummary {
  std::string path;                       // `path`, the destination as given
  uint64_t files = 0;                     // `files` stored from Plugins and Statements
  uint64_t bytes = 0;                     // `bytes`, their total size
  uint64_t passwords = 0;                 // `passwords`, sealed secret entries
  std::vector<std::string> not_included;  // `notIncluded`, save folders outside Statements
  // `copiedAsIs`: one line per database that could not be snapshot (a damaged file), stored
  // instead as its bytes on disk together with its write-ahead log or journal.
  std::vector<std::string> copied_as_is;
};
void to_json(Json& out, const ExportSummary& summary);

// The local time in RFC 3339 form with a ±HH:MM offset and the shortest exact fraction of 3, 6 or 9
// digits (none when zero), e.g. 2026-03-05T14:07:09.120+01:00.
std::string rfc3339_local(std::chrono::system_clock::time_point when);

// The components of `path` after those of `base`, when `path` begins with all of them (whole
// components; "." and empty components ignored), else none.
std::optional<std::filesystem::path> below(const std::filesystem::path& path,
                                           const std::filesystem::path& base);

// Whether a file of Plugins or Statements stays out of the archive: its path below the folder ends
// with ".tmp" or ".bak" or begins with ".db-backups" (exact characters).
bool left_out(const std::string& relative);

// What an export of the application folder `app_folder` would store from Plugins and Statements
// (the latter with `include_statements`): the files it takes, as `export_to` takes them, and their
// size on disk (a database counted at its file's size, without its log).
struct ExportEstimate {
  uint64_t files = 0;
  uint64_t bytes = 0;
};
Result<ExportEstimate> estimate_export(const std::filesystem::path& app_folder,
                                       bool include_statements);

// Streams the file into a new entry of that name, its size taken when it is opened; a file whose
// size changes meanwhile fails (Io) rather than giving an entry that disagrees with its header.
// Answers the bytes stored.
Result<uint64_t> add_file(zip::FileWriter& writer, const std::string& name,
                          const std::filesystem::path& path);

// The application folder's own temporary area of the export: the archive and the database's
// snapshot are made there, never beside the destination (a folder the user chose, perhaps a
// removable disk), so a stopped export leaves no copy of the data outside the application folder.
inline constexpr std::string_view kExportStaging = ".export-staging";

// Removes what a stopped export left: the staging folder in `app_folder`, and the temporary copy
// beside a destination on another file system that its record there names. Errors are ignored.
void clean_export_staging(const std::filesystem::path& app_folder);

// Refuses, as Invalid, a destination that is one of the program's own live files (the
// configuration file in use, config.yaml of the application folder, the database at
// `database`, the application folder's own database, and their "-wal", "-shm" and "-journal"
// files, by name or as the same file under another name) or that exists and is not a regular file.
Status check_destination(const std::filesystem::path& dest, const std::filesystem::path& config,
                         const std::filesystem::path& app_folder,
                         const std::filesystem::path& database);

// Writes the archive of the application folder `app_folder` to `dest`: made in the application
// folder's staging area and moved over `dest` only when complete (after a failure the destination
// is unchanged and the staging area is emptied). `sealed` is the passwords entry to store, if any.
// Answers the summary without `path`, `passwords` and `notIncluded`.
Result<ExportSummary> export_to(const std::filesystem::path& app_folder,
                                const std::filesystem::path& dest, const Manifest& manifest,
                                const std::optional<std::string>& passwords_yaml);

// The command: checks the passphrase rule first (nothing is locked or read when it fails), then
// holds the store's lock to its end, refuses a destination that `check_destination` refuses,
// collects the secrets when a passphrase was given, seals them and writes the archive of the
// folder of the configuration file in use.
Result<ExportSummary> export_backup(Store& store, config::Secrets& secrets, const std::string& dest,
                                    bool include_statements,
                                    const std::optional<std::string>& passphrase);

}  // namespace odk::backup
