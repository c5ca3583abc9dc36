// The settings as every command uses them: copied under the store's lock, with the blank paths
// replaced by their defaults beside the configuration file.
#pragma once

#include "config/config_file.h"
#include "config/config_store.h"

namespace odk::config {

// The five settings copied under the lock, with a blank plugins folder or database file replaced
// by its default beside the configuration file ("Plugins", "Statements/transactions.sqlite"; both
// relative when the configuration path has no folder). Other values come back exactly as stored;
// the store itself never changes. Never fails.
Settings settings(SharedStore& store);

}  // namespace odk::config
