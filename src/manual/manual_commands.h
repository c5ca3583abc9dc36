// The two commands of the settings screen's manual-items panel. Both run on the main thread and
// hold the configuration store's lock only while the settings are copied.
#pragma once

#include <string>

#include "config/shared_store.h"
#include "util/error.h"
#include "util/json_fwd.h"

namespace odk::manual {

// The manual-items file of the resolved plugins folder as of the current local month, in the JSON
// form of ManualInfo. Never fails.
Json manual_items_info(config::SharedStore& store);

// Writes the template into the resolved plugins folder unless the file exists; answers its path.
Result<std::string> create_manual_items_file(config::SharedStore& store);

}  // namespace odk::manual
