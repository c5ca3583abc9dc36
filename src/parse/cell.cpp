// Cell texts: number formatting and serial dates.
#include "parse/cell.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace odk::parse {
namespace {

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's civil_from_days).
CivilDate civil_from_days(std::int64_t z) {
  // Years in this count start on 1 March, so the leap day is a year's last day. The month step
  // below maps those months back to 3..12 and 1, 2, and the return adds one to the year of January
  // and February.
  z += 719468;
  // Negative counts round down rather than toward zero, so a day before an era's start lands in
  // the previous era.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

void append_padded(std::string& out, std::int64_t value, int width) {
  std::string digits = std::to_string(value);
  // Zeros go only in front; a value wider than `width` is written in full.
  if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
  out += digits;
}

}  // namespace

std::string number_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Fixed notation of a double needs at most 309 integer digits or 1074 fraction digits.
  char buf[1100];
  // Without a precision, fixed to_chars gives the shortest digits that read back as the same
  // double, e.g. 0.1 gives "0.1" and 1e20 gives "100000000000000000000".
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  // A failed conversion gives the empty text, never a partial one.
  if (ec != std::errc()) return {};
  return std::string(buf, end);
}

std::string serial_date_text(double serial, bool date1904) {
  if (!std::isfinite(serial)) return {};
  if (date1904) serial += 1462;
  // Example: serial 1 becomes 2, two days after 1899-12-30, which is 1900-01-01. Serial 45000 is
  // left alone and gives 2023-03-15.
  if (serial < 60) serial += 1;
  const double ms = std::round(serial * 86400000.0);
  // Keeps the arithmetic far from overflow; anything this far out is past year 9999 anyway.
  if (std::fabs(ms) > 1e15) return {};
  const auto total_ms = static_cast<std::int64_t>(ms);
  // Division truncates toward zero, so a negative total with a remainder steps back one more day:
  // serial -1.25 becomes -0.25, day 0 becomes day -1, and the date is 1899-12-29.
  std::int64_t days = total_ms / 86400000;
  if (total_ms % 86400000 < 0) --days;
  // 1899-12-30 is day -25569 counted from 1970-01-01.
  const CivilDate date = civil_from_days(days - 25569);
  // Checked after the conversion, so padding never sees a negative year or one wider than four
  // digits.
  if (date.year < 0 || date.year > 9999) return {};
  std::string out;
  out.reserve(10);
  append_padded(out, date.year, 4);
  out += '-';
  append_padded(out, date.month, 2);
  out += '-';
  append_padded(out, date.day, 2);
  return out;
}

std::string cell_text(const Cell& cell) {
  // There is one overload per alternative, because std::visit does not compile when an alternative
  // has none.
  struct Visitor {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(std::int64_t v) const { return std::to_string(v); }
    std::string operator()(double v) const { return number_text(v); }
    std::string operator()(const std::string& v) const { return v; }
    std::string operator()(bool v) const { return v ? "true" : "false"; }
    std::string operator()(const SerialDateTime& v) const {
      return serial_date_text(v.serial, v.date1904);
    }
    std::string operator()(const IsoDateTime& v) const { return v.text; }
    std::string operator()(const IsoDuration& v) const { return v.text; }
    std::string operator()(const CellError&) const { return {}; }
  };
  return std::visit(Visitor{}, cell);
}

}  // namespace odk::parse
