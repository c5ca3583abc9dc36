// The standard texts with which the record readers (YAML and JSON forms alike) refuse a value:
// unknown and missing fields, unknown enumeration words, values of the wrong type or range.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace odk::record {

// How lists of accepted names are written. kBackticks is the serde form; kPlain is the form of
// the plugin formats, whose messages list the names without quotes.
enum class Quoting { kBackticks, kPlain };

// Names in backticks: "`a`" for one, "`a` or `b`" for two, "one of `a`, `b`, `c`" for more.
// kPlain: "one of a, b, c" whatever the count.
std::string one_of(std::span<const std::string_view> names, Quoting quoting = Quoting::kBackticks);

// "unknown field `{key}`, expected {one_of(fields)}" ("…, there are no fields" for an empty list).
std::string unknown_field(std::string_view key, std::span<const std::string_view> fields,
                          Quoting quoting = Quoting::kBackticks);
// "unknown variant `{word}`, expected {one_of(variants)}".
std::string unknown_variant(std::string_view word, std::span<const std::string_view> variants,
                            Quoting quoting = Quoting::kBackticks);
// "missing field `{key}`".
std::string missing_field(std::string_view key);
// "duplicate field `{key}`".
std::string duplicate_field(std::string_view key);
// "invalid type: {found}, expected {expected}", e.g. found "string \"x\"" and expected "u16".
std::string invalid_type(std::string_view found, std::string_view expected);
// "invalid value: {found}, expected {expected}", e.g. found "integer `65536`" and expected "u16".
std::string invalid_value(std::string_view found, std::string_view expected);

// How a found value is named in those texts.
std::string found_string(std::string_view text);     // string "text" (JSON-style escapes)
std::string found_integer(std::string_view digits);  // integer `5`
std::string found_float(std::string_view digits);    // floating point `1.5`
std::string found_boolean(bool value);               // boolean `true`
inline constexpr std::string_view kFoundNull = "null";
inline constexpr std::string_view kFoundSequence = "sequence";
inline constexpr std::string_view kFoundMap = "map";

}  // namespace odk::record
