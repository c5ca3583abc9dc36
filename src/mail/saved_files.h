// Saving statement files: the one routine that stores a file without ever overwriting different
// content, and the copy of a local file into its sender's month folder. The layout and the names
// are config/statement_layout.h.
#pragma once

#include <filesystem>
#include <string_view>

#include "config/account.h"
#include "config/statement_layout.h"
#include "util/error.h"

namespace odk::mail::fetch {

struct SavedPath {
  std::filesystem::path path;
  bool already = false;  // identical bytes were already stored there; nothing was written
};

// Stores `bytes` in `folder` (created with its parents) under `name`, or under the first numbered
// name "stem (n).ext" that nothing occupies, stopping early at a plain file that already holds
// exactly these bytes. Any other entry at a name (a file with other bytes, a link whether it
// resolves or not, a folder) takes it; nothing is written through a link, and an existing entry is
// never replaced, also when another writer creates it at the same moment. A name that is not one
// path component is made one first (one_component), and the result always lies directly inside
// `folder`. I/O errors: a folder that cannot be made, a candidate that cannot be looked at or read
// (no permission), a failed write, no free name left.
Result<SavedPath> save_file(const std::filesystem::path& folder, std::string_view name,
                            std::string_view bytes);

// Copies a local file into the sender's month folder as if it had been fetched. Never fails: the
// record says "Not a PDF, CSV or Excel file", "Could not read it: {}" or "Could not save: {}".
config::FetchedFile add_file(const config::EmailAccount& account,
                             const config::WatchedSender& sender, std::string_view month,
                             const std::filesystem::path& local_path);

}  // namespace odk::mail::fetch
