// The words and numbers of plain YAML scalars.
#include "util/yaml_scalars.h"

#include <charconv>
#include <limits>
#include <system_error>

namespace odk::yaml {

namespace {

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // 99 is at least every base, so the digit check below rejects this character.
  return 99;
}

}  // namespace

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_null_word(std::string_view s) { return s.empty() || s == "~" || ascii_lower(s) == "null"; }

std::optional<bool> bool_word(std::string_view s) {
  static const std::string_view kTrue[] = {"y",    "Y",    "yes", "Yes", "YES", "true",
                                           "True", "TRUE", "on",  "On",  "ON"};
  static const std::string_view kFalse[] = {"n",     "N",     "no",  "No",  "NO", "false",
                                            "False", "FALSE", "off", "Off", "OFF"};
  // Matching is exact and case-sensitive, so "tRue" is neither true nor false.
  for (auto w : kTrue)
    if (s == w) return true;
  for (auto w : kFalse)
    if (s == w) return false;
  return std::nullopt;
}

std::optional<IntValue> parse_int(std::string_view s) {
  IntValue v;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    v.negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  int base = 10;
  // A prefix needs at least one digit after it. "0x" alone falls to the leading-zero branch and is
  // rejected.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o' || s[1] == 'b')) {
    base = s[1] == 'x' ? 16 : s[1] == 'o' ? 8 : 2;
    s.remove_prefix(2);
  } else if (s.size() > 1 && s[0] == '0') {
    // For example, "012" is rejected while "0" is read as 0.
    return std::nullopt;  // a leading zero is not an integer
  }
  for (char c : s) {
    const int d = digit_value(c);
    // Letters that are hex digits are rejected here under base 10 or 8.
    if (d >= base) return std::nullopt;
    const auto b = static_cast<uint64_t>(base), dv = static_cast<uint64_t>(d);
    // Once the value would pass 2^64 - 1, overflow is set and magnitude stops growing. The
    // remaining digits are still checked, so "0x1G" fails even after an overflow.
    if (!v.overflow && v.magnitude > (std::numeric_limits<uint64_t>::max() - dv) / b)
      v.overflow = true;
    if (!v.overflow) v.magnitude = v.magnitude * b + dv;
  }
  return v;
}

std::optional<double> parse_float(std::string_view s) {
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body == ".inf" || body == ".Inf" || body == ".INF")
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  // The whole text is compared, so a signed nan such as "-.nan" is no float.
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return std::numeric_limits<double>::quiet_NaN();
  // [digits][.digits][e[+-]digits] with at least one digit in the mantissa.
  size_t i = 0, mantissa_digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++mantissa_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return std::nullopt;
  // Only a '.' or an exponent makes a float. Digits alone are left to parse_int.
  bool is_float = i > 0 && body.substr(0, i).find('.') != std::string_view::npos;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    is_float = true;
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    const size_t exp_start = i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i;
    if (i == exp_start) return std::nullopt;
  }
  // Digits alone are an integer or, with a leading zero, neither.
  if (i != body.size() || !is_float) return std::nullopt;
  double value = 0;
  std::string digits(body);
  // from_chars is fed "1" for "1.", and "0.5" for ".5" by the next step.
  if (!digits.empty() && digits.back() == '.') digits.pop_back();
  if (digits.front() == '.') digits.insert(digits.begin(), '0');
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // A value too large for a double reads as infinity. For example, 1e400 becomes +inf, and the
  // sign is applied below.
  if (ec == std::errc::result_out_of_range) {
    value = std::numeric_limits<double>::infinity();
  } else if (ec != std::errc() || ptr != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace odk::yaml
