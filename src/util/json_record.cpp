// JSON record readers; numbers are checked by their JSON kind so that nothing is truncated.
#include "util/json_record.h"

#include <limits>

namespace odk::json {

namespace {

// Stands in for a non-object given to Record, so later lookups find nothing instead of iterating a
// value that is not an object.
const Json& empty_object() {
  static const Json kEmpty = Json::object();
  return kEmpty;
}

// Numbers print with their JSON spelling, e.g. 65536 or 1.5, for use in the messages.
std::string number_text(const Json& value) { return value.dump(); }

}  // namespace

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return std::string(record::kFoundNull);
    case Json::value_t::boolean: return record::found_boolean(value.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return record::found_integer(number_text(value));
    case Json::value_t::number_float: return record::found_float(number_text(value));
    case Json::value_t::string: return record::found_string(value.get_ref<const std::string&>());
    case Json::value_t::array: return std::string(record::kFoundSequence);
    case Json::value_t::object: return std::string(record::kFoundMap);
    default: return "value";
  }
}

AppError invalid_type(const Json& value, std::string_view expected) {
  return AppError::invalid(record::invalid_type(describe(value), expected));
}

Result<std::string> read_text(const Json& value) {
  if (!value.is_string()) return invalid_type(value, "a string");
  return value.get<std::string>();
}

Result<std::optional<std::string>> read_optional_text(const Json& value) {
  if (value.is_null()) return std::optional<std::string>();
  ODK_ASSIGN_OR_RETURN(std::string text, read_text(value));
  return std::optional<std::string>(std::move(text));
}

Result<bool> read_bool(const Json& value) {
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  return value.get<bool>();
}

namespace {

// Accepts both integer kinds. The parser gives non-negative literals as number_unsigned and
// negative ones as number_integer. Floats and all other kinds get an invalid-type error naming
// `name`.
Result<int64_t> read_ranged(const Json& value, int64_t min, uint64_t max, std::string_view name) {
  const auto out_of_range = [&] {
    return AppError::invalid(
        record::invalid_value(record::found_integer(number_text(value)), name));
  };
  if (value.is_number_unsigned()) {
    const auto n = value.get<uint64_t>();
    if (n > max) return out_of_range();
    return static_cast<int64_t>(n);
  }
  if (value.is_number_integer()) {
    const auto n = value.get<int64_t>();
    // The cast to uint64_t is applied only to a positive n, so the comparison with max never sees
    // a wrapped negative. For example, read_u16 of -1 fails on min 0.
    if (n < min || (n > 0 && static_cast<uint64_t>(n) > max)) return out_of_range();
    return n;
  }
  return invalid_type(value, name);
}

}  // namespace

Result<uint16_t> read_u16(const Json& value) {
  ODK_ASSIGN_OR_RETURN(int64_t n, read_ranged(value, 0, 65535, "u16"));
  return static_cast<uint16_t>(n);
}

Result<uint32_t> read_u32(const Json& value) {
  ODK_ASSIGN_OR_RETURN(int64_t n, read_ranged(value, 0, 4294967295u, "u32"));
  return static_cast<uint32_t>(n);
}

Result<uint64_t> read_u64(const Json& value) {
  // Any unsigned number fits. A signed one fits only when it is not negative, so -3 gives an
  // invalid value.
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer()) {
    const auto n = value.get<int64_t>();
    if (n >= 0) return static_cast<uint64_t>(n);
    return AppError::invalid(
        record::invalid_value(record::found_integer(number_text(value)), "u64"));
  }
  return invalid_type(value, "u64");
}

Result<int64_t> read_i64(const Json& value) {
  return read_ranged(value, std::numeric_limits<int64_t>::min(),
                     static_cast<uint64_t>(std::numeric_limits<int64_t>::max()), "i64");
}

namespace {

// Reads one run of between `min` and `max` ASCII digits at `pos`.
Result<unsigned> date_number(std::string_view text, size_t& pos, size_t min, size_t max) {
  unsigned n = 0;
  size_t count = 0;
  // Stops at max digits even if more follow. A fifth year digit, as in "20245-1-1", is then
  // reported by date_dash as an invalid character. With at most four digits, n cannot overflow.
  while (count < max && pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    n = n * 10 + static_cast<unsigned>(text[pos++] - '0');
    ++count;
  }
  // Too few digits: the message depends on whether the text ran out or a non-digit stopped the
  // run, e.g. "2024-" versus "2024-x".
  if (count >= min) return n;
  if (pos >= text.size()) return AppError::invalid("premature end of input");
  return AppError::invalid("input contains invalid characters");
}

Status date_dash(std::string_view text, size_t& pos) {
  if (pos >= text.size()) return AppError::invalid("premature end of input");
  if (text[pos] != '-') return AppError::invalid("input contains invalid characters");
  ++pos;
  return {};
}

}  // namespace

Result<std::chrono::year_month_day> read_date(const Json& value) {
  if (!value.is_string()) return invalid_type(value, "a formatted date string");
  const std::string_view text = value.get_ref<const std::string&>();
  size_t pos = 0;
  ODK_ASSIGN_OR_RETURN(unsigned year, date_number(text, pos, 4, 4));
  ODK_TRY(date_dash(text, pos));
  ODK_ASSIGN_OR_RETURN(unsigned month, date_number(text, pos, 1, 2));
  ODK_TRY(date_dash(text, pos));
  ODK_ASSIGN_OR_RETURN(unsigned day, date_number(text, pos, 1, 2));
  // Catches text left after the day, e.g. "2024-01-015" reads day 01 and then finds "5".
  if (pos != text.size()) return AppError::invalid("trailing input");
  const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(year)),
                                         std::chrono::month(month), std::chrono::day(day)};
  // The digits parsed, but the calendar rejects them, e.g. 2023-02-29 or month 13.
  if (!date.ok()) return AppError::invalid("input is out of range");
  return date;
}

Result<size_t> read_variant(const Json& value, std::span<const std::string_view> words,
                            std::string_view what) {
  if (!value.is_string()) return invalid_type(value, what);
  const auto& word = value.get_ref<const std::string&>();
  for (size_t i = 0; i < words.size(); ++i)
    if (words[i] == word) return i;
  return AppError::invalid(record::unknown_variant(word, words));
}

// missing_order_ starts at the key count, so every missing-field problem ranks after any bad
// value, whose order is its key position.
Record::Record(const Json& value, std::string_view record) : value_(&value), missing_order_(0) {
  if (!value.is_object()) {
    // A non-object yields one type error at order 0. The empty object makes every later accessor
    // see absent keys, and missing_order_ 1 ranks their missing-field notes after that error.
    note(0, invalid_type(value, record));
    value_ = &empty_object();
    missing_order_ = 1;
    return;
  }
  missing_order_ = value.size();
}

size_t Record::index_of(std::string_view key) const {
  size_t i = 0;
  // The position follows the object's order, which ordered_json keeps as written. Bad values are
  // ranked by this order.
  for (auto it = value_->begin(); it != value_->end(); ++it, ++i)
    if (it.key() == key) return i;
  return kNpos;
}

const Json* Record::find(std::string_view key) const {
  // The templates call this only after index_of has found the key, so their dereference of the
  // result is never null.
  const auto it = value_->find(std::string(key));
  return it == value_->end() ? nullptr : &*it;
}

void Record::note(size_t order, AppError error) {
  // Keeps only the problem with the lowest order. On an equal order, the one noted first stays.
  if (!first_ || order < first_->first) first_.emplace(order, std::move(error));
}

Status Record::finish() const {
  if (first_) return first_->second;
  return {};
}

}  // namespace odk::json
