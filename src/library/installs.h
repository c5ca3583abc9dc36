// Installing plugins from the online catalogue into the plugins folder, never over a file the
// user changed, and the records `.library-installed.yaml` of where each installed file came from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "config/shared_store.h"
#include "library/catalogue.h"
#include "util/error.h"
#include "util/json_fwd.h"
#include "util/locks.h"

namespace odk::library {

inline constexpr std::string_view kInstalledRecordsFile = ".library-installed.yaml";

// Where one installed file came from.
struct Installed {
  std::string path;      // the catalogue entry's path
  uint32_t version = 0;  // the entry's version at the install
  std::string sha256;    // the entry's hash, which is also the hash of the file as written

  bool operator==(const Installed&) const = default;
};

// Plugin file name (no folder part) -> record, in ascending byte order of the name.
using InstalledRecords = std::map<std::string, Installed>;

// The records of the folder's records file; every record needs path, version and sha256 (other
// keys are ignored). A missing, unreadable or faulty file reads as empty. Never fails.
InstalledRecords load_installed_records(const std::filesystem::path& folder);
// Writes all records over the folder's records file, in place. Io error on failure.
Status save_installed_records(const std::filesystem::path& folder, const InstalledRecords& records);

// The file name a catalogue path installs under: for three segments "{1st}-{3rd}" when the
// middle one is "rules", else "{2nd}-{3rd}"; otherwise the whole path with every "/" made "-".
std::string install_name(std::string_view catalogue_path);
// The name a catalogue version goes under when the user changed the file of the install name:
// "-v{version}" before a "-parser.yaml" or "-rule.yaml" ending, else "v{version}-" in front.
std::string kept_edit_name(std::string_view install_name, uint32_t version);

struct InstallResult {
  std::string file_name;  // the file that now holds the catalogue version
  uint32_t version = 0;
  bool changed = false;                   // false: the folder already held exactly this version
  std::optional<std::string> kept_yours;  // the user's file left alone, if any

  bool operator==(const InstallResult&) const = default;
};
void to_json(Json& out, const InstallResult& result);
void to_json(Json& out, const Installed& installed);

// Puts the entry's file into the folder. A file under the install name that is neither this
// version nor an untouched earlier install of this entry stays as it is; the download then goes
// under the kept-edit name, unless that file too holds changes of the user's own, which fails
// the install. The download must match the entry's size and hash, be UTF-8 and validate as a
// plugin of its name's kind; every check happens before anything is written. Records are saved
// only after a write. Errors are Invalid, carrying the message the interface shows. Blocks on
// the network; call it on worker threads only. The records are changed under `records_lock`
// (the program's Locks::installed_records).
Result<InstallResult> install_from(const std::filesystem::path& folder, const CatalogueEntry& entry,
                                   std::string_view download_prefix, Mutex& records_lock);

// Command `library_install` (asynchronous): fetches the catalogue, finds the entry with exactly
// this path ("That plugin is no longer in the library." when none) and installs it into the
// resolved plugins folder. The store is held only while the settings are copied.
Result<InstallResult> library_install(config::SharedStore& store, Locks& locks,
                                      const std::string& path);

// Command `library_installed`: the records of the resolved plugins folder whose file still
// exists as a regular file (links followed), as {fileName: {path, version, sha256}}.
Json library_installed(config::SharedStore& store);

}  // namespace odk::library
