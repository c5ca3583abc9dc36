// Manual-items commands over the resolved settings.
#include "manual/manual_commands.h"

#include "config/resolved_settings.h"
#include "manual/manual_info.h"
#include "util/json.h"
#include "util/text.h"

namespace odk::manual {

// The settings are copied through config::settings first; the month key is the current local month
// as "%Y-%m", for example "2026-04", which sets each item's `current`.
Json manual_items_info(config::SharedStore& store) {
  const config::Settings settings = config::settings(store);
  return to_json(info(settings.plugins_dir, text::local_time_now("%Y-%m")));
}

// Errors from create_file pass through as they are, and an existing file only yields its path.
Result<std::string> create_manual_items_file(config::SharedStore& store) {
  return create_file(config::settings(store).plugins_dir);
}

}  // namespace odk::manual
