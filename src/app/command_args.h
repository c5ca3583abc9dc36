// Reading command arguments from the request's JSON object, strictly and one key at a time.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/json.h"
#include "util/json_record.h"

namespace odk::app {

// The arguments of one request as the interface sent them.
class Args {
 public:
  // An empty body counts as `{}`; a body that is not JSON text counts as a raw bytes payload, for
  // which every argument read fails. JSON that is not an object has no keys.
  static Args from_body(std::string_view body);

  bool is_bytes() const { return bytes_; }
  // The value under `key`, or nullptr when the key is missing.
  const Json* find(std::string_view key) const;

 private:
  Args(Json value, bool bytes) : value_(std::move(value)), bytes_(bytes) {}
  Json value_;
  bool bytes_;
};

// nlohmann's exception text without its "[json.exception.…] " prefix.
std::string json_error_text(const std::exception& e);

// Reads one argument value of type T from its JSON form: the value, or an Invalid error whose
// text describes the mismatch. Records normally come with a reader of their own (see JsonArgFrom
// below). The general form, for the rest (Json itself, for one), uses nlohmann's conversion: a
// `from_json(const odk::Json&, T&)` found by argument-dependent lookup, which may throw and must
// refuse what is not the type's JSON form rather than fill in defaults.
template <typename T>
struct JsonArg {
  static Result<T> read(const Json& value) {
    try {
      return value.get<T>();
    } catch (const std::exception& e) {
      return AppError::invalid(json_error_text(e));
    }
  }
};

// A JsonArg that reads through a subsystem's own reader (const Json& -> Result<T>). A subsystem
// whose records have such readers gives them to the table in one header of its own, included by
// every rows file that needs them, one line per type:
//   template <> struct JsonArg<config::EmailAccount> : JsonArgFrom<&config::account_from_json> {};
template <auto Reader>
struct JsonArgFrom {
  static auto read(const Json& value) { return Reader(value); }
};

// `null` is none; anything else is read as T.
template <typename T>
struct JsonArg<std::optional<T>> {
  static Result<std::optional<T>> read(const Json& value) {
    if (value.is_null()) return std::optional<T>();
    ODK_ASSIGN_OR_RETURN(T inner, JsonArg<T>::read(value));
    return std::optional<T>(std::move(inner));
  }
};

// Texts, flags and integers are read strictly, with the standard record messages: a number is not
// text, `null` is not a required value, a fraction or a number out of range is not an integer.
template <>
struct JsonArg<std::string> : JsonArgFrom<&json::read_text> {};
template <>
struct JsonArg<bool> : JsonArgFrom<&json::read_bool> {};
template <>
struct JsonArg<std::int64_t> : JsonArgFrom<&json::read_i64> {};
template <>
struct JsonArg<std::uint32_t> : JsonArgFrom<&json::read_u32> {};

template <typename T>
struct JsonArg<std::vector<T>> {
  static Result<std::vector<T>> read(const Json& value) {
    return json::read_list(value, &JsonArg<T>::read);
  }
};

namespace detail {

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// "invalid args `key` for command `command`: message"
AppError invalid_args(std::string_view key, std::string_view command, std::string_view message);
// The failure, already wrapped as above, of every read from a request whose payload was raw bytes.
AppError bytes_payload(std::string_view command, std::string_view key);
// The failure, already wrapped as above, of a required key that the request does not hold.
AppError missing_key(std::string_view command, std::string_view key);

}  // namespace detail

// Reads the argument `key` of `command` as a T. A missing key is none for an optional T and an
// error otherwise; every failure comes back already worded as the reply the interface receives.
template <typename T>
Result<T> read_arg(std::string_view command, std::string_view key, const Args& args) {
  if (args.is_bytes()) return detail::bytes_payload(command, key);
  const Json* value = args.find(key);
  if (value == nullptr) {
    if constexpr (detail::IsOptional<T>::value)
      return T();
    else
      return detail::missing_key(command, key);
  }
  Result<T> read = JsonArg<T>::read(*value);
  if (!read.ok()) return detail::invalid_args(key, command, read.error().display());
  return read;
}

}  // namespace odk::app
