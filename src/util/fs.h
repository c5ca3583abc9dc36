// File-system helpers: reading, writing in place, crash-safe replacement, and folder creation.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.h"

namespace odk::fs {

// Creates the folder and every missing parent (mode 0777 before the umask). An existing folder is fine.
Status create_dirs(const std::filesystem::path& dir);

// Reads the whole file.
Result<std::string> read_file(const std::filesystem::path& path);

// Writes the file in place (created or truncated).
Status write_file(const std::filesystem::path& path, std::string_view data);

// Writes through a temporary file in the same folder that is flushed to disk and then renamed
// over the target; the folder is synced too. On any failure the target keeps its old content and
// the temporary file is removed. The folder must exist.
Status write_atomic(const std::filesystem::path& path, std::string_view data);

// True when something (of any type) exists at the path; errors count as "exists" only if stat
// could not tell, in which case the error is returned.
Result<bool> exists(const std::filesystem::path& path);

// True when `path` lies below `folder`, compared component by component (so "/a/b-x" is not inside
// "/a/b"), and no component after the folder's is "..". Nothing is resolved on disk.
bool inside(const std::filesystem::path& folder, const std::filesystem::path& path);

}  // namespace odk::fs
