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

namespace odk::app {

// The arguments of one request as the interface sent them.
class Args {
 public:
  // An empty body counts as `{}`; a body that is not JSON text counts as a raw bytes payload, for
  // which every argument read fails. JSON that is not an object has no keys.
  static Args from_body(std::string_view body);
  static Args from_json(Json value) { return Args(std::move(value), false); }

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
// text describes the mismatch. The general form uses nlohmann's conversion, so a record type
// needs a `from_json(const odk::Json&, T&)` found by argument-dependent lookup; it may throw, and
// must refuse what is not the record's JSON form (unknown enumeration values, missing required
// fields) rather than fill in defaults. Specialize JsonArg for a type that needs more (see
// JsonArgFrom below).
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

// Integers are read strictly: a fraction, a text or a number outside the signed 64-bit range fails
// (nlohmann's own conversion would truncate or wrap).
template <>
struct JsonArg<std::int64_t> {
  static Result<std::int64_t> read(const Json& value);
};

template <typename T>
struct JsonArg<std::vector<T>> {
  static Result<std::vector<T>> read(const Json& value) {
    if (!value.is_array())
      return AppError::invalid(std::string("type must be array, but is ") + value.type_name());
    std::vector<T> out;
    out.reserve(value.size());
    for (const Json& item : value) {
      ODK_ASSIGN_OR_RETURN(T element, JsonArg<T>::read(item));
      out.push_back(std::move(element));
    }
    return out;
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
    if constexpr (detail::IsOptional<T>::value) return T();
    else return detail::missing_key(command, key);
  }
  Result<T> read = JsonArg<T>::read(*value);
  if (!read.ok()) return detail::invalid_args(key, command, read.error().display());
  return read;
}

}  // namespace odk::app
