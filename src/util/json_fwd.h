// The JSON value type by name only, for headers that take it by reference or declare functions
// that take or return it. Code that builds, reads or prints JSON includes util/json.h instead.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace odk {

using Json = nlohmann::ordered_json;

}  // namespace odk
