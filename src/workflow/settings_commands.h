// The five settings commands of the interface.
#pragma once

#include <string>

#include "config/config_file.h"
#include "config/shared_store.h"
#include "util/error.h"

namespace odk::workflow {

// The resolved settings (config::settings).
config::Settings get_settings(config::SharedStore& store);
// Stores the trimmed plugins folder and database file (Invalid "Both the plugins folder and the
// database file are required" when either is blank; nothing is locked or written then), keeps the
// three other stored settings whatever the argument says, and writes the configuration file.
Status save_settings(config::SharedStore& store, const config::Settings& settings);
// Each stores its one setting (the folder trimmed; blank stored as "") and writes the file. The
// store keeps the new value in memory when the write fails.
Status set_auto_fetch(config::SharedStore& store, bool enabled);
Status set_auto_export(config::SharedStore& store, bool enabled);
Status set_odk_folder(config::SharedStore& store, const std::string& folder);

}  // namespace odk::workflow
