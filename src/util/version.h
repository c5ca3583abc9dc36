// The program's version. It lives in one generated source (version.cpp.in), so that a new version
// recompiles that file alone and relinks.
#pragma once

#include <string_view>

namespace odk {

// The version the build was configured with, "major.minor.patch" (the project version in
// CMakeLists.txt).
std::string_view version();

}  // namespace odk
