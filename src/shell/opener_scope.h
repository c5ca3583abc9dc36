// What the opener may open: web, mailto: and tel: addresses, and paths in the home folder, the
// application folder and the folders the settings name.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace odk::shell {

// The address unchanged when its scheme (any letter case) is http or https with a host, mailto or
// tel; else Invalid "Not allowed to open {url}: only web, mailto: and tel: addresses can be
// opened".
Result<std::string> check_open_url(std::string_view url);

// The path with symbolic links and "." / ".." resolved as far as it exists, when that real path
// lies inside the real path of one of `roots` (empty roots are skipped); else Invalid "Not allowed
// to open {path}: only paths in the home folder, the application folder or a folder the settings
// name can be opened". A relative path is refused.
Result<std::filesystem::path> check_open_path(std::string_view path,
                                              const std::vector<std::filesystem::path>& roots);

}  // namespace odk::shell
