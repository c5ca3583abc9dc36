// The settings commands.
#include "workflow/settings_commands.h"

#include "config/resolved_settings.h"
#include "util/text.h"

namespace odk::workflow {

config::Settings get_settings(config::SharedStore& store) { return config::settings(store); }

Status save_settings(config::SharedStore& store, const config::Settings& wanted) {
  const std::string plugins(text::trim(wanted.plugins_dir));
  const std::string database(text::trim(wanted.database_path));
  // The check runs on the trimmed text, so a value of only spaces counts as blank and is rejected
  // before the store is locked.
  if (plugins.empty() || database.empty())
    return AppError::invalid("Both the plugins folder and the database file are required");
  auto guard = store.lock();
  // Edits the stored file's settings in place rather than the resolved ones, so only these two
  // fields change; the guard holds the lock until persist returns.
  config::Settings& stored = guard->file().settings;
  stored.plugins_dir = plugins;
  stored.database_path = database;
  return guard->persist();
}

Status set_auto_fetch(config::SharedStore& store, bool enabled) {
  auto guard = store.lock();
  guard->file().settings.auto_fetch_on_startup = enabled;
  return guard->persist();
}

Status set_auto_export(config::SharedStore& store, bool enabled) {
  auto guard = store.lock();
  guard->file().settings.auto_export_after_sync = enabled;
  return guard->persist();
}

Status set_odk_folder(config::SharedStore& store, const std::string& folder) {
  auto guard = store.lock();
  // The trimmed view refers to the argument's text, so it is copied into an owned string before
  // being stored.
  guard->file().settings.odk_folder = std::string(text::trim(folder));
  return guard->persist();
}

}  // namespace odk::workflow
