// The application folder: where it is (location.yaml or the default "Ondrake Rurarozida" in the
// base folder), the one-time move of the older layout into it, and two file operations that other
// subsystems share: a checked copy that never overwrites, and a sorted listing of regular files.
// Every function takes its folders as parameters and keeps no state; any thread may call them.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace odk::config {

// Name of the default application folder inside the base folder.
inline constexpr std::string_view kAppFolderName = "Ondrake Rurarozida";

// The application folder: `appFolder` of `location.yaml` in the application configuration directory
// (trimmed, used as written), or base_folder / "Ondrake Rurarozida" when that file is missing,
// unreadable, invalid or blank. Never fails and reports nothing.
std::filesystem::path app_folder(const std::filesystem::path& config_dir,
                                 const std::filesystem::path& base_folder);

// Files moved by move_in(), those already at their target included.
struct MovedCounts {
  size_t plugin_files = 0;
  size_t statement_files = 0;
  bool operator==(const MovedCounts&) const = default;
};

// Moves the older layout (legacy config.yaml in the configuration directory, "ODK Plugins" and
// "ODK Statements" in the base folder) into the application folder. None when the application
// folder already has a config.yaml or the legacy file does not exist. Copies the folders that the
// legacy settings use (copy_checked), clears pluginsDir / databasePath when they named the old
// defaults, points account save paths in "ODK Statements" at the new Statements folder, and only
// then writes app_folder/config.yaml. Nothing is deleted; on any failure no new config.yaml exists.
Result<std::optional<MovedCounts>> move_in(const std::filesystem::path& app_folder,
                                           const std::filesystem::path& legacy_config,
                                           const std::filesystem::path& base_folder);

// Copies every regular file under `source` (list_files) to the same place under `target`, creating
// folders as needed; a file already at a target is left untouched. Then compares every pair's size:
// a difference fails with Invalid "copy of {source file} is incomplete ({target size} of {source
// size} bytes); nothing was switched over". Returns the number of listed files. An empty or missing
// source creates nothing and returns 0. Other failures are Io.
Result<size_t> copy_checked(const std::filesystem::path& source,
                            const std::filesystem::path& target);

// Paths (relative to `folder`) of all regular files under it, symbolic links and special files
// skipped (links are not followed), sorted component by component, each by its bytes (so "a/b"
// comes before "a-b"). A folder that is not a directory gives an empty list; a failure to list or
// inspect an entry gives Io.
Result<std::vector<std::filesystem::path>> list_files(const std::filesystem::path& folder);

// Whether a stored path text names `path`: false for a blank text; otherwise the trimmed text and
// the path are compared by components (repeated and trailing separators and "." components after
// the first do not matter; letter case does; links are not resolved).
bool same_path(std::string_view text, const std::filesystem::path& path);

}  // namespace odk::config
