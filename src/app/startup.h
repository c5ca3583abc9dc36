// Start-up work outside the window: the copy of the former identifier's folders (legacy-folder
// migration) and the set-up step that finds the application folder, moves the older layout into it
// and loads the configuration store. Everything takes the environment as a parameter, so tests run
// on temporary trees; the window layer calls these with Environment::from_process() and std::cerr.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "config/config_store.h"
#include "util/error.h"

namespace odk::app {

// The program's identifier, naming its folder under the XDG configuration and data bases.
inline constexpr std::string_view kIdentifier = "com.tarvo.ondrake-rurarozida";
// The identifier of former versions, whose folders the migration copies.
inline constexpr std::string_view kFormerIdentifier = "com.tarvo.odk-rurarozida";

// The environment start-up reads. Each variable is none when unset (an empty value is a value).
struct Environment {
  std::optional<std::string> home;             // $HOME
  std::optional<std::string> xdg_config_home;  // $XDG_CONFIG_HOME
  std::optional<std::string> xdg_data_home;    // $XDG_DATA_HOME
  // The home folder of the user's password-database entry: used when $HOME is unset or empty.
  std::optional<std::string> account_home;

  static Environment from_process();
};

// Copies the folder tree: creates `target` with its missing parents, then copies every directory
// and regular file of `source` (content and permission bits; existing target files are replaced);
// symbolic links and special files are skipped, never followed. Stops at the first error.
Status copy_dir(const std::filesystem::path& source, const std::filesystem::path& target);

// For the XDG configuration base, then the XDG data base (the variable when set, else $HOME/.config
// and $HOME/.local/share, else none): copies base/<former identifier> to base/<identifier> when the
// old one is a directory and nothing exists at the new path. A failed copy writes
// "copying {old} to {new}: {I/O error description}\n" to `err` and start-up goes on.
void migrate_legacy_folders(const Environment& env, std::ostream& err);

// The home folder: $HOME when set and not empty, else the password-database entry's.
std::optional<std::filesystem::path> home_folder(const Environment& env);
// The application configuration directory: <XDG config base>/<identifier>, where the base is
// $XDG_CONFIG_HOME when it is an absolute path, else <home>/.config. None without either.
std::optional<std::filesystem::path> app_config_dir(const Environment& env);
// The user's documents folder as XDG_DOCUMENTS_DIR in <XDG config base>/user-dirs.dirs names it
// ("$HOME/…" or an absolute path), else none.
std::optional<std::filesystem::path> documents_folder(const Environment& env);

// Where the set-up step found things.
struct Locations {
  std::filesystem::path config_dir;   // the application configuration directory
  std::filesystem::path base_folder;  // the documents folder, else the home folder
  std::filesystem::path app_folder;   // the application folder
};

// The configuration directory, base folder and application folder, or Invalid "unknown path" when
// the configuration directory or both the documents and home folders are unknown.
Result<Locations> locate(const Environment& env);

// The set-up step: locate(), move the older layout into the application folder (reporting
// "moved into {folder}: {n} plugin files, {m} statement files\n" or
// "could not move into {folder}: {error display}\n" on `err`; a failed move does not stop it),
// choose the configuration file (config.yaml of the application folder when it exists, else that
// of the configuration directory when it exists, else the application folder's, created on first
// save) and load it. The returned store becomes the managed state; an error ends the program with
// setup_failure_text(error) on standard error and a failure exit status.
Result<config::ConfigStore> setup(const Environment& env, std::ostream& err);

// The folders whose contents the opener may open beside the home folder: the application folder,
// the folder of the configuration file in use with its Statements folder, and the folders the
// settings and accounts name (plugins folder, the database's folder, Ondrake's data folder and
// every account's save folder); blank settings are left out.
std::vector<std::filesystem::path> opener_folders(const std::filesystem::path& app_folder,
                                                  const config::ConfigStore& store);

// Removes the temporary files that the program's own writers leave when they are stopped part-way
// (a crash, a kill), by their known names only: beside the configuration file and the export
// history, the read-failures file, the copy a restore rewrites beside the database, the database
// backups, the yearly archives, the plugins and the ledger's CSV files. Anything else in those
// folders is left alone. Part of `setup`.
void remove_stale_temporary_files(const config::ConfigStore& store);

// "Failed to setup app: error encountered during setup hook: " + the error's display text.
std::string setup_failure_text(const AppError& error);

}  // namespace odk::app
