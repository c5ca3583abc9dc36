// What the opener may open: web, mailto: and tel: addresses, and paths under the home folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.h"

namespace odk::shell {

// The address unchanged when its scheme (any letter case) is http or https with a host, mailto or
// tel; else Invalid "Not allowed to open {url}: only web, mailto: and tel: addresses can be opened".
Result<std::string> check_open_url(std::string_view url);

// The path with symbolic links and "." / ".." resolved as far as it exists, when that lies inside
// `home` (also resolved); else Invalid "Not allowed to open {path}: only paths in the home folder
// can be opened". A relative path, or an empty home, is refused.
Result<std::filesystem::path> check_open_path(std::string_view path, const std::filesystem::path& home);

}  // namespace odk::shell
