// One spreadsheet cell as the readers report it, and the text a table holds for it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace odk::parse {

// A number shown with a date or time format: a serial day count in the workbook's date system.
struct SerialDateTime {
  double serial = 0;
  bool date1904 = false;
};
// A date-time or a duration the file itself writes as ISO 8601 text.
struct IsoDateTime {
  std::string text;
};
struct IsoDuration {
  std::string text;
};
// An error value such as #DIV/0!; the code is kept only for debugging.
struct CellError {
  std::string code;
};

using Cell = std::variant<std::monostate, std::int64_t, double, std::string, bool, SerialDateTime,
                          IsoDateTime, IsoDuration, CellError>;

// The cell's text in a table: integers in decimal; floating-point numbers in the shortest form that
// reads back as the same value, never with an exponent and without ".0" when whole ("NaN", "inf",
// "-inf" for the special values); booleans "true"/"false"; serial dates as YYYY-MM-DD; ISO texts
// and plain texts unchanged; empty and error cells as the empty text. Never fails.
std::string cell_text(const Cell& cell);

// The shortest round-trip decimal form of a double without exponent, as cell_text writes it.
std::string number_text(double value);

// The calendar date (YYYY-MM-DD) of a serial day count: 1904 serials are moved by 1462 days,
// serials below 60 by one more (the 1900 system counts a 29 February 1900 that never was), and the
// result is taken from 1899-12-30, with the time of day dropped. Empty when the value names no date
// of the years 0 to 9999.
std::string serial_date_text(double serial, bool date1904);

}  // namespace odk::parse
