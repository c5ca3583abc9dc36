// Settings resolution.
#include "config/resolved_settings.h"

#include <filesystem>

#include "util/text.h"

namespace odk::config {

// The settings are copied before the blanks are filled in, so the fills never reach the store, and
// the folder is read under the same lock, so both describe one state.
Settings settings(SharedStore& store) {
  auto guard = store.lock();
  Settings out = guard->file().settings;
  const std::filesystem::path folder = guard->folder();
  if (text::is_blank(out.plugins_dir)) out.plugins_dir = text::path_text(folder / "Plugins");
  if (text::is_blank(out.database_path))
    out.database_path = text::path_text(folder / "Statements" / "transactions.sqlite");
  return out;
}

}  // namespace odk::config
