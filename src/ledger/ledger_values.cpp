// Own-row ids, cent rounding and the amount text.
#include "ledger/ledger_values.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "util/hash.h"
#include "util/text.h"

namespace odk::ledger {

// The first 11 hex digits give at most 2^44 − 1, so the id always lands inside [kOwnIdBase,
// kOwnIdBase + kOwnIdSpan), the range `is_own_id` accepts.
int64_t odk_id(std::string_view key) {
  const std::string digest = hash::sha256_hex(key);
  // 11 hexadecimal digits are 44 bits.
  uint64_t bits = 0;
  std::from_chars(digest.data(), digest.data() + 11, bits, 16);
  return kOwnIdBase + static_cast<int64_t>(bits);
}

bool is_own_id(std::string_view cell) {
  std::string_view s = text::trim(cell);
  // A leading "+" is dropped because from_chars does not read one. The digit check below then
  // rejects a lone sign, spaces or letters.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  const std::string_view digits = s.front() == '-' ? s.substr(1) : s;
  if (digits.empty()) return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return false;
  // kOwnIdBase itself is accepted; kOwnIdBase + 2^44 is not.
  return value >= kOwnIdBase && value - kOwnIdBase < kOwnIdSpan;
}

double round_to_cents(double value) { return std::round(value * 100.0) / 100.0; }

int64_t cents(double value) {
  // std::round rounds halves away from zero: 0.125 scales to 12.5 and gives 13, and −0.125 gives
  // −13.
  const double scaled = std::round(value * 100.0);
  if (std::isnan(scaled)) return 0;
  // 2^63 is exactly representable; anything at or above it is out of range.
  if (scaled >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (scaled <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(scaled);
}

std::string amount_text(double value) {
  const double rounded = round_to_cents(value);
  char buffer[400];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, rounded, std::chars_format::fixed);
  // A failed conversion gives "0" rather than an error.
  if (ec != std::errc()) return "0";
  return std::string(buffer, end);
}

std::optional<double> parse_number(std::string_view cell) {
  std::string_view s = text::trim(cell);
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    // "+-5" is refused because the sign was already given.
    if (!s.empty() && s.front() == '-') return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  // from_chars also reads "inf" and "nan"; a ledger amount is a plain decimal.
  for (char c : s)
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == 'e' || c == 'E' || c == '+'))
      return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace odk::ledger
