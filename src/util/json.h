// JSON values with key order kept as written (camelCase keys on both sides of the interface).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/error.h"
#include "util/json_fwd.h"

namespace odk::json {

// Parses one JSON text; a syntax error becomes an Invalid error with the parser's description.
Result<Json> parse(std::string_view text);

// As parse, but a key given twice in one object is refused ("duplicate field `{key}`"), for
// documents from outside whose records must not be read with a silently dropped value.
Result<Json> parse_unique_keys(std::string_view text);

// Compact text; invalid UTF-8 inside strings is replaced, never thrown on.
std::string dump(const Json& value);

// The value of an optional member of a reply: the value itself, or null when there is none.
template <typename T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace odk::json
