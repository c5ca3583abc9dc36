// Reading records from JSON values the way the YAML record readers read mappings, with the same
// standard messages (util/record_messages.h): typed readers for one value, and Record for an
// object. Errors are Invalid errors carrying the message alone (a JSON value has no position).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/error.h"
#include "util/json.h"
#include "util/record_messages.h"

namespace odk::json {

// How a value is named in "invalid type" messages: null, boolean `true`, integer `5`,
// floating point `1.5`, string "x", sequence, map.
std::string describe(const Json& value);
// Invalid("invalid type: {describe(value)}, expected {expected}").
AppError invalid_type(const Json& value, std::string_view expected);

// A JSON string ("a string" expected).
Result<std::string> read_text(const Json& value);
// null is none, else read_text.
Result<std::optional<std::string>> read_optional_text(const Json& value);
// A JSON boolean ("a boolean" expected).
Result<bool> read_bool(const Json& value);
// A JSON integer within the type's range: a fraction is "invalid type: floating point `1.5`,
// expected u16", out of range "invalid value: integer `65536`, expected u16".
Result<uint16_t> read_u16(const Json& value);
Result<uint32_t> read_u32(const Json& value);
Result<uint64_t> read_u64(const Json& value);
Result<int64_t> read_i64(const Json& value);
// A calendar date written YYYY-MM-DD (month and day may have one digit), as a JSON string. Texts
// that are no such date: "premature end of input", "input contains invalid characters", "trailing
// input", "input is out of range" (a month or day that does not exist); a non-string expects "a
// formatted date string".
Result<std::chrono::year_month_day> read_date(const Json& value);
// One of the words, as a JSON string; its index, or "unknown variant `{}`, expected {}".
Result<size_t> read_variant(const Json& value, std::span<const std::string_view> words,
                            std::string_view what);
// Every element of an array through `reader` (const Json& -> Result<T>).
template <typename F>
auto read_list(const Json& value, F reader)
    -> Result<std::vector<std::decay_t<decltype(reader(value).value())>>> {
  using T = std::decay_t<decltype(reader(value).value())>;
  if (!value.is_array()) return invalid_type(value, "a sequence");
  std::vector<T> out;
  out.reserve(value.size());
  for (const Json& item : value) {
    auto element = reader(item);
    if (!element.ok()) return std::move(element).error();
    out.push_back(std::move(element).value());
  }
  return out;
}

// Reads one JSON object as a record. Keys not asked for are ignored. Problems are reported as a
// reader walking the keys in input order would: the first bad value in the object's order, else
// the first missing required key in the order the accessors were called. Accessors return a
// default on a problem; finish() returns the first one. A non-object is
// "invalid type: {describe}, expected {record}".
class Record {
 public:
  // `value` must outlive the Record.
  Record(const Json& value, std::string_view record);

  const Json* find(std::string_view key) const;

  template <typename F>
  auto required(std::string_view key, F reader) -> std::decay_t<decltype(reader(Json()).value())> {
    using T = std::decay_t<decltype(reader(Json()).value())>;
    const size_t i = index_of(key);
    if (i == kNpos) {
      note(missing_order_++, AppError::invalid(record::missing_field(key)));
      return T{};
    }
    return take(i, reader(*find(key)), T{});
  }

  // Absent gives `fallback`; present (null included) goes through `reader`.
  template <typename T, typename F>
  T value_or(std::string_view key, T fallback, F reader) {
    const size_t i = index_of(key);
    if (i == kNpos) return fallback;
    return take(i, reader(*find(key)), std::move(fallback));
  }

  // Absent or null gives none.
  template <typename F>
  auto optional(std::string_view key, F reader)
      -> std::optional<std::decay_t<decltype(reader(Json()).value())>> {
    using T = std::decay_t<decltype(reader(Json()).value())>;
    const size_t i = index_of(key);
    if (i == kNpos || find(key)->is_null()) return std::nullopt;
    auto value = reader(*find(key));
    if (!value.ok()) {
      note(i, std::move(value).error());
      return std::nullopt;
    }
    return std::optional<T>(std::move(value).value());
  }

  Status finish() const;

 private:
  static constexpr size_t kNpos = static_cast<size_t>(-1);
  size_t index_of(std::string_view key) const;
  void note(size_t order, AppError error);
  template <typename T, typename R>
  T take(size_t i, R&& result, T fallback) {
    if (!result.ok()) {
      note(i, std::forward<R>(result).error());
      return fallback;
    }
    return T(std::forward<R>(result).value());
  }

  const Json* value_;
  size_t missing_order_;
  std::optional<std::pair<size_t, AppError>> first_;
};

}  // namespace odk::json
