// Settings resolution and the settings commands.
#include "workflow/plugin_commands.h"

#include <filesystem>

#include "store/schema.h"
#include "util/text.h"

namespace odk::workflow {

namespace stdfs = std::filesystem;

config::Settings settings(Store& store) {
  auto guard = store.lock();
  config::Settings out = guard->file().settings;
  const stdfs::path folder = guard->folder();
  // A blank plugins folder becomes "Plugins" beside the configuration file's folder: with a folder
  // of "/home/u/odk" it reads "/home/u/odk/Plugins". The database file's default is built the same
  // way, two levels below that folder.
  if (text::is_blank(out.plugins_dir)) out.plugins_dir = text::path_text(folder / "Plugins");
  if (text::is_blank(out.database_path))
    out.database_path = text::path_text(folder / "Statements" / "transactions.sqlite");
  return out;
}

Result<std::optional<store::Connection>> open_existing_db(const config::Settings& settings) {
  // Only whether the metadata lookup reported an error matters, not the type it found, so a folder
  // at the path still goes on to store::open.
  std::error_code ec;
  (void)std::filesystem::status(settings.database_path, ec);
  if (ec) return std::optional<store::Connection>();
  auto opened = store::open(settings.database_path);
  if (!opened.ok()) return database_error(opened.error());
  return std::optional<store::Connection>(std::move(opened).value());
}

AppError invalid(const AppError& error) { return AppError::invalid(error.display()); }
AppError invalid(std::string_view message) { return AppError::invalid(std::string(message)); }
AppError database_error(const AppError& error) {
  return AppError::invalid("database: " + error.display());
}

config::Settings get_settings(Store& store) { return settings(store); }

// Both values are trimmed and checked before the lock is taken, so a rejected call leaves the
// store untouched.
Status save_settings(Store& store, const config::Settings& wanted) {
  const std::string plugins(text::trim(wanted.plugins_dir));
  const std::string database(text::trim(wanted.database_path));
  if (plugins.empty() || database.empty())
    return invalid("Both the plugins folder and the database file are required");
  auto guard = store.lock();
  config::Settings& stored = guard->file().settings;
  // Only these two fields are copied from `wanted`, and the other stored settings keep their
  // values.
  stored.plugins_dir = plugins;
  stored.database_path = database;
  return guard->persist();
}

// When persist fails, the new value stays in the store's memory.
Status set_auto_fetch(Store& store, bool enabled) {
  auto guard = store.lock();
  guard->file().settings.auto_fetch_on_startup = enabled;
  return guard->persist();
}

Status set_auto_export(Store& store, bool enabled) {
  auto guard = store.lock();
  guard->file().settings.auto_export_after_sync = enabled;
  return guard->persist();
}

// The folder is trimmed before it is stored, so a blank one is stored as an empty string.
Status set_odk_folder(Store& store, const std::string& folder) {
  auto guard = store.lock();
  guard->file().settings.odk_folder = std::string(text::trim(folder));
  return guard->persist();
}

}  // namespace odk::workflow
