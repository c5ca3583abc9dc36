// Manual-items commands over the resolved settings.
#include "manual/manual_commands.h"

#include "manual/manual_info.h"
#include "util/text.h"

namespace odk::manual {

Json manual_items_info(workflow::Store& store) {
  const config::Settings settings = workflow::settings(store);
  return to_json(info(settings.plugins_dir, text::local_time_now("%Y-%m")));
}

Result<std::string> create_manual_items_file(workflow::Store& store) {
  return create_file(workflow::settings(store).plugins_dir);
}

}  // namespace odk::manual
