// Wording follows the usual serde forms, which plugin authors and their tools already know.
#include "util/record_messages.h"

#include "util/json.h"

namespace odk::record {

// Plain quoting joins the names with commas after "one of ", so ["a","b"] gives "one of a, b". An
// empty span gives a bare "one of " in either quoting, since the backtick branch also falls
// through to the list loop.
std::string one_of(std::span<const std::string_view> names, Quoting quoting) {
  std::string out;
  if (quoting == Quoting::kPlain) {
    out = "one of ";
    for (size_t i = 0; i < names.size(); ++i) {
      if (i > 0) out += ", ";
      out += names[i];
    }
    return out;
  }
  // One or two backticked names skip the "one of " prefix, so ["a","b"] gives "`a` or `b`"; three
  // or more use the comma list below.
  if (names.size() == 1) return "`" + std::string(names[0]) + "`";
  if (names.size() == 2)
    return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  out = "one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += "`" + std::string(names[i]) + "`";
  }
  return out;
}

std::string unknown_field(std::string_view key, std::span<const std::string_view> fields,
                          Quoting quoting) {
  // An empty list gets its own wording, which keeps one_of's bare "one of " out of the message.
  if (fields.empty()) return "unknown field `" + std::string(key) + "`, there are no fields";
  return "unknown field `" + std::string(key) + "`, expected " + one_of(fields, quoting);
}

std::string unknown_variant(std::string_view word, std::span<const std::string_view> variants,
                            Quoting quoting) {
  if (variants.empty()) return "unknown variant `" + std::string(word) + "`, there are no variants";
  return "unknown variant `" + std::string(word) + "`, expected " + one_of(variants, quoting);
}

std::string missing_field(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}

std::string duplicate_field(std::string_view key) {
  return "duplicate field `" + std::string(key) + "`";
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}

// The text goes through the JSON writer, so it appears in double quotes with quotes and control
// characters escaped.
std::string found_string(std::string_view text) {
  return "string " + json::dump(Json(std::string(text)));
}
// The digits are copied unparsed, so a value out of every integer range is still named as written.
std::string found_integer(std::string_view digits) {
  return "integer `" + std::string(digits) + "`";
}
std::string found_float(std::string_view digits) {
  return "floating point `" + std::string(digits) + "`";
}
std::string found_boolean(bool value) { return value ? "boolean `true`" : "boolean `false`"; }

}  // namespace odk::record
