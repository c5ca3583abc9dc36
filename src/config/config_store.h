// ConfigStore: the path of the configuration file in use and its parsed content, the program's one
// piece of shared state. It lives behind one lock (config::SharedStore); every
// operation here expects the caller to hold that lock from before a change until after its save.
// The in-memory content is the truth: each change is written back at once, and the file is never
// re-read behind the store's back.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "config/account.h"
#include "config/config_file.h"
#include "config/shared_store.h"
#include "util/error.h"

namespace odk::config {

class ConfigStore {
 public:
  // An empty configuration at an empty path; load() is the ordinary way to make a store.
  ConfigStore() = default;
  ConfigStore(std::filesystem::path path, ConfigFile file)
      : path_(std::move(path)), file_(std::move(file)) {}

  // Reads the file at `path`. Nothing there gives the empty configuration (nothing is created).
  // Other read failures, and text that is not UTF-8, are Io errors; unreadable YAML is YamlRead
  // ("could not read YAML: … at line L column C").
  static Result<ConfigStore> load(const std::filesystem::path& path);

  // Writes the whole file: creates the parent folder and its missing ancestors, renders the YAML
  // (YamlWrite on failure, nothing written), then replaces the file through a flushed temporary
  // file and a rename (Io on failure; the file keeps its previous content, no temporary remains).
  Status persist() const;

  // Replaces the first account with the same id in place, or appends the account; then persists.
  // The change stays in memory when persisting fails.
  Status upsert(EmailAccount account);

  // Takes the first account with this id out of the list (the others keep their order) and
  // persists in every case. Returns the removed account, none when no id matched, or the persist
  // error (the account is then gone from memory all the same).
  Result<std::optional<EmailAccount>> remove(std::string_view id);

  // Moves the store to a new path and persists there; the old file is left as it is. The new path
  // is kept also when persisting fails.
  Status save_as(std::filesystem::path path);

  const std::filesystem::path& path() const { return path_; }
  // The folder that holds the configuration file in use: the base of the default locations
  // (Plugins, Statements, an account's default save folder).
  std::filesystem::path folder() const { return path_.parent_path(); }

  const ConfigFile& file() const { return file_; }
  ConfigFile& file() { return file_; }

 private:
  std::filesystem::path path_;
  ConfigFile file_;
};
}  // namespace odk::config
