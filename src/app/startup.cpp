// Legacy-folder migration and the set-up step. Messages go to the stream the caller gives, so that
// start-up's three standard-error lines can be checked byte for byte.
#include "app/startup.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "backup/backup_archive.h"
#include "backup/backup_import.h"
#include "config/appdata.h"
#include "ledger/ledger_csv.h"
#include "store/backups.h"
#include "util/fs.h"
#include "util/text.h"

namespace odk::app {

namespace stdfs = std::filesystem;

namespace {

// Unset gives none, but a variable set to the empty string gives an empty string, which
// home_folder and from_process treat differently from none.
std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// sysconf returns -1 when the system sets no limit, so 16384 bytes is used then; any lookup error,
// a missing entry or an entry without a home folder all give none.
std::optional<std::string> password_entry_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr)
    return std::nullopt;
  return std::string(found->pw_dir);
}

// The configuration base of the desktop's own lookups: an absolute $XDG_CONFIG_HOME, else
// ~/.config.
std::optional<stdfs::path> config_base(const Environment& env) {
  // A relative $XDG_CONFIG_HOME is ignored here and the home-based default is used instead; an
  // empty home folder is never returned by home_folder.
  if (env.xdg_config_home && stdfs::path(*env.xdg_config_home).is_absolute())
    return stdfs::path(*env.xdg_config_home);
  if (auto home = home_folder(env)) return *home / ".config";
  return std::nullopt;
}

// The value of one line `NAME="value"` of user-dirs.dirs, with the shell escapes removed.
std::optional<std::string> quoted_value(std::string_view line) {
  // Returns the text up to the first unescaped closing quote and ignores what follows; a backslash
  // keeps the next character, e.g. "My \"Docs\"" gives My "Docs". Without a closing quote the
  // value is none.
  if (line.size() < 2 || line.front() != '"') return std::nullopt;
  std::string out;
  for (size_t i = 1; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      out += line[++i];
    } else if (line[i] == '"') {
      return out;
    } else {
      out += line[i];
    }
  }
  return std::nullopt;
}

// The copy runs only when the old path is a directory and the new path is not known to exist; if
// the existence check itself fails, the copy is still tried.
void migrate_one(const std::optional<stdfs::path>& base, std::ostream& err) {
  if (!base) return;
  const stdfs::path old_folder = *base / std::string(kFormerIdentifier);
  const stdfs::path new_folder = *base / std::string(kIdentifier);
  std::error_code ec;
  if (!stdfs::is_directory(old_folder, ec)) return;
  auto present = fs::exists(new_folder);
  if (present.ok() && *present) return;
  const Status copied = copy_dir(old_folder, new_folder);
  if (!copied.ok())
    err << "copying " << text::path_text(old_folder) << " to " << text::path_text(new_folder)
        << ": " << copied.error().detail() << "\n";
}

bool ends_with_any(std::string_view name, std::initializer_list<std::string_view> endings) {
  for (std::string_view ending : endings)
    if (name.ends_with(ending)) return true;
  return false;
}

// A setting's folder or file, with the default below the configuration file's folder when blank.
stdfs::path setting_path(const std::string& value, const stdfs::path& fallback) {
  // Only the blank test trims; a non-blank value is used exactly as written.
  return text::trim(value).empty() ? fallback : stdfs::path(value);
}

}  // namespace

// A database_path of "db.sqlite" has no parent, so the statements folder is "." and the
// read-failures file, backups and archives are looked for relative to the working folder.
void remove_stale_temporary_files(const config::ConfigStore& store) {
  const stdfs::path folder = store.folder();
  const config::Settings& settings = store.file().settings;
  const stdfs::path database =
      setting_path(settings.database_path, folder / "Statements" / "transactions.sqlite");
  const stdfs::path statements = database.has_parent_path() ? database.parent_path() : ".";
  // The names are copied into the predicate because the initializer_list's storage ends with the
  // call, while the predicate is used afterwards.
  auto named = [](std::initializer_list<std::string_view> names) {
    std::vector<std::string> kept(names.begin(), names.end());
    return [kept](std::string_view name) {
      return std::find(kept.begin(), kept.end(), name) != kept.end();
    };
  };
  // An empty folder means a configuration path without a folder part, so "." stands for the
  // working folder.
  fs::remove_stale_temps(folder.empty() ? stdfs::path(".") : folder,
                         named({"config.yaml", "export-history.yaml"}));
  store::remove_stale_database_temps(statements, [&](std::string_view name) {
    return name == "read-failures.yaml" || store::is_restore_scratch_name(database, name);
  });
  store::remove_stale_database_temps(
      statements / ".db-backups", [](std::string_view name) { return name.ends_with(".sqlite"); });
  backup::clean_export_staging(folder);
  // The length test excludes a file named only ".zip".
  fs::remove_stale_temps(statements / "Archive", [](std::string_view name) {
    return name.size() > 4 && name.ends_with(".zip");
  });
  fs::remove_stale_temps(setting_path(settings.plugins_dir, folder / "Plugins"),
                         [](std::string_view name) {
                           return ends_with_any(name, {".yaml", ".yml"});
                         });
  if (!text::trim(settings.odk_folder).empty()) {
    // Files of an export that was stopped while they were put in place are finished first; their
    // temporary files are the new content, not left-overs.
    const stdfs::path ledger_folder(settings.odk_folder);
    // When finishing the pending export fails, its temporary files may still be needed, so none
    // are removed in the ledger folder.
    if (ledger::complete_pending(ledger_folder).ok())
      fs::remove_stale_temps(ledger_folder, [](std::string_view name) {
        return name.ends_with(".csv") || name == ledger::kPendingFiles;
      });
  }
}

Environment Environment::from_process() {
  Environment env;
  env.home = variable("HOME");
  env.xdg_config_home = variable("XDG_CONFIG_HOME");
  env.xdg_data_home = variable("XDG_DATA_HOME");
  // The password database is read only when $HOME cannot supply the home folder, so home_folder
  // falls back to it.
  if (!env.home || env.home->empty()) env.account_home = password_entry_home();
  return env;
}

Status copy_dir(const stdfs::path& source, const stdfs::path& target) {
  ODK_TRY(fs::create_dirs(target));
  std::error_code ec;
  stdfs::directory_iterator it(source, ec);
  if (ec) return AppError::io(ec);
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    // symlink_status does not follow links, so a link to a directory is neither recursed into nor
    // copied.
    const stdfs::file_status st = it->symlink_status(ec);
    if (ec) return AppError::io(ec);
    const stdfs::path to = target / it->path().filename();
    if (stdfs::is_directory(st)) {
      ODK_TRY(copy_dir(it->path(), to));
    } else if (stdfs::is_regular_file(st)) {
      stdfs::copy_file(it->path(), to, stdfs::copy_options::overwrite_existing, ec);
      if (ec) return AppError::io(ec);
    }
  }
  // An error from the final increment leaves ec set after the loop and is reported here instead of
  // success.
  if (ec) return AppError::io(ec);
  return {};
}

void migrate_legacy_folders(const Environment& env, std::ostream& err) {
  std::optional<stdfs::path> config, data;
  // Unlike config_base, the variable is used as given, whether absolute or not.
  if (env.xdg_config_home)
    config = stdfs::path(*env.xdg_config_home);
  else if (env.home)
    config = stdfs::path(*env.home) / ".config";
  if (env.xdg_data_home)
    data = stdfs::path(*env.xdg_data_home);
  else if (env.home)
    data = stdfs::path(*env.home) / ".local/share";
  // Each base is handled on its own; a failed configuration copy still lets the data copy run.
  migrate_one(config, err);
  migrate_one(data, err);
}

std::optional<stdfs::path> home_folder(const Environment& env) {
  if (env.home && !env.home->empty()) return stdfs::path(*env.home);
  if (env.account_home && !env.account_home->empty()) return stdfs::path(*env.account_home);
  return std::nullopt;
}

std::optional<stdfs::path> app_config_dir(const Environment& env) {
  auto base = config_base(env);
  if (!base) return std::nullopt;
  return *base / std::string(kIdentifier);
}

std::optional<stdfs::path> documents_folder(const Environment& env) {
  const auto base = config_base(env);
  const auto home = home_folder(env);
  if (!base) return std::nullopt;
  // Without user-dirs.dirs, or when it cannot be read, there is no documents folder and locate
  // falls back to the home folder.
  auto text = fs::read_file(*base / "user-dirs.dirs");
  if (!text.ok()) return std::nullopt;
  std::optional<stdfs::path> found;
  std::string_view rest = *text;
  constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=";
  // Every line is scanned, so the last usable XDG_DOCUMENTS_DIR line wins; unusable ones leave an
  // earlier result in place.
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = text::trim(rest.substr(0, end));
    // For a final line without a newline, end is npos, the whole rest becomes the line and rest
    // becomes empty, ending the loop.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.starts_with(kKey)) continue;
    const auto value = quoted_value(line.substr(kKey.size()));
    if (!value) continue;
    if (*value == "$HOME" || value->starts_with("$HOME/")) {
      if (!home) continue;
      // Six skips "$HOME/"; for the bare "$HOME" (five characters) min gives an empty tail.
      // "$HOME/Documents" gives home/Documents.
      const std::string tail = value->substr(std::min<size_t>(value->size(), 6));
      found = tail.empty() ? *home : *home / tail;
    } else if (value->starts_with("/")) {
      found = stdfs::path(*value);
    }
  }
  return found;
}

Result<Locations> locate(const Environment& env) {
  Locations where;
  auto config_dir = app_config_dir(env);
  // Both failures carry the same "unknown path" text, so the caller cannot tell which lookup
  // failed.
  if (!config_dir) return AppError::invalid("unknown path");
  where.config_dir = *config_dir;
  auto base = documents_folder(env);
  if (!base) base = home_folder(env);
  if (!base) return AppError::invalid("unknown path");
  where.base_folder = *base;
  where.app_folder = config::app_folder(where.config_dir, where.base_folder);
  return where;
}

Result<config::ConfigStore> setup(const Environment& env, std::ostream& err) {
  ODK_ASSIGN_OR_RETURN(Locations where, locate(env));
  const stdfs::path legacy_config = where.config_dir / "config.yaml";
  // The move is given the legacy configuration file so that an older layout under the
  // configuration directory can be brought into the application folder.
  auto moved = config::move_in(where.app_folder, legacy_config, where.base_folder);
  const std::string folder_text = text::path_text(where.app_folder);
  if (!moved.ok()) {
    err << "could not move into " << folder_text << ": " << moved.error().display() << "\n";
  } else if (moved->has_value()) {
    err << "moved into " << folder_text << ": " << (*moved)->plugin_files << " plugin files, "
        << (*moved)->statement_files << " statement files\n";
  }

  // The interrupted import is undone before the configuration file is chosen, so the file loaded
  // is the one that import left behind.
  if (Status recovered = backup::recover_import(where.app_folder); !recovered.ok())
    err << "could not undo the interrupted import in " << folder_text << ": "
        << recovered.error().display() << "\n";

  const stdfs::path app_config = where.app_folder / "config.yaml";
  std::error_code ec;
  stdfs::path in_use = app_config;
  // Existence errors count as absence, so an unreadable application config.yaml may let the legacy
  // one be loaded.
  if (!stdfs::exists(app_config, ec) && stdfs::exists(legacy_config, ec)) in_use = legacy_config;
  ODK_ASSIGN_OR_RETURN(config::ConfigStore store, config::ConfigStore::load(in_use));
  // Cleaning follows loading because the folders to clean come from the loaded settings.
  remove_stale_temporary_files(store);
  return store;
}

std::vector<std::filesystem::path> opener_folders(const std::filesystem::path& app_folder,
                                                  const config::ConfigStore& store) {
  // The first three entries are present even when the settings are all blank.
  std::vector<std::filesystem::path> out = {app_folder, store.folder(),
                                            store.folder() / "Statements"};
  const config::Settings& settings = store.file().settings;
  const auto add = [&out](std::string_view text) {
    const std::string_view trimmed = text::trim(text);
    if (!trimmed.empty()) out.emplace_back(std::string(trimmed));
  };
  add(settings.plugins_dir);
  if (!text::is_blank(settings.database_path))
    out.push_back(
        std::filesystem::path(std::string(text::trim(settings.database_path))).parent_path());
  add(settings.odk_folder);
  for (const config::EmailAccount& account : store.file().accounts) add(account.save_path);
  return out;
}

std::string setup_failure_text(const AppError& error) {
  return "Failed to setup app: error encountered during setup hook: " + error.display();
}

}  // namespace odk::app
