// The context every statement workflow command starts from: the resolved settings, the error
// wrapper for foreign failures, and the five settings commands of the interface.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/config_file.h"
#include "config/config_store.h"
#include "store/sqlite.h"
#include "util/error.h"
#include "util/locked.h"

namespace odk::workflow {

// The configuration store behind its lock, as the command table hands it over.
using Store = Locked<config::ConfigStore>;

// The five settings copied under the lock, with a blank plugins folder or database file replaced
// by its default beside the configuration file ("Plugins", "Statements/transactions.sqlite"; both
// relative when the configuration path has no folder). Other values come back exactly as stored;
// the store itself never changes. Never fails; also the whole of `get_settings`.
config::Settings settings(Store& store);

// The statement store of the resolved settings, opened (and migrated) only when its file already
// exists: none when the file system cannot give the path's metadata, so that nothing is created.
// A failure to open an existing file is Invalid "database: {}" with the database's text.
Result<std::optional<store::Connection>> open_existing_db(const config::Settings& settings);

// The Invalid error carrying exactly the given text (an error's display text, or a message).
AppError invalid(const AppError& error);
AppError invalid(std::string_view message);
// The Invalid "database: {}" of a database error, with the error's display text.
AppError database_error(const AppError& error);

config::Settings get_settings(Store& store);
// Stores the trimmed plugins folder and database file (Invalid "Both the plugins folder and the
// database file are required" when either is blank; nothing is locked or written then), keeps the
// three other stored settings whatever the argument says, and writes the configuration file.
Status save_settings(Store& store, const config::Settings& settings);
// Each stores its one setting (the folder trimmed; blank stored as "") and writes the file. The
// store keeps the new value in memory when the write fails.
Status set_auto_fetch(Store& store, bool enabled);
Status set_auto_export(Store& store, bool enabled);
Status set_odk_folder(Store& store, const std::string& folder);

}  // namespace odk::workflow
