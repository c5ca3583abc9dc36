/*
 * Checks how cells become display text: one table gives a cell of each listed kind with its
 * expected text, and another gives spreadsheet serial dates read in both the 1900 and the 1904
 * date systems.
 */
#include "parse/cell.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace odk::parse {
namespace {

// Doubles print in shortest round-trip form and never with an exponent, so 1e21 gives all 22
// digits and 1e-7 gives seven places. A whole value drops its fraction, and negative zero keeps
// its sign. Text keeps its blanks and tab, and an error cell gives empty text.
TEST(Cell, TextOfEveryKind) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    Cell cell;
    const char* text;
  } cases[] = {
      {"empty", std::monostate{}, ""},
      {"integer", std::int64_t{42}, "42"},
      {"negative integer", std::int64_t{-5}, "-5"},
      {"largest integer", std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
      {"whole float", 1200.0, "1200"},
      {"fraction", 1234.5, "1234.5"},
      {"shortest round trip", 0.1 + 0.2, "0.30000000000000004"},
      {"large, no exponent", 1e21, "1000000000000000000000"},
      {"small, no exponent", 1e-7, "0.0000001"},
      {"negative zero", -0.0, "-0"},
      {"negative fraction", -12.75, "-12.75"},
      {"not a number", std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {"infinity", inf, "inf"},
      {"negative infinity", -inf, "-inf"},
      {"text", std::string(" Coffee\tshop "), " Coffee\tshop "},
      {"true", true, "true"},
      {"false", false, "false"},
      {"date", SerialDateTime{45292, false}, "2024-01-01"},
      {"iso date-time", IsoDateTime{"2024-01-02T10:00:00"}, "2024-01-02T10:00:00"},
      {"iso duration", IsoDuration{"PT12H30M"}, "PT12H30M"},
      {"error", CellError{"#DIV/0!"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cell_text(c.cell), c.text);
  }
}

// The same day is serial 45292 in the 1900 system and 43830 in the 1904 system, 1462 apart. A
// fraction of a day is dropped. Serials 59 and 60 both give 1900-02-28. 2958465 is the last serial
// that gives a date; larger, hugely negative or non-finite serials give empty text.
TEST(Cell, SerialDatesInBothDateSystems) {
  struct Case {
    double serial;
    bool date1904;
    const char* date;
  } cases[] = {
      {45292, false, "2024-01-01"},
      {43830, true, "2024-01-01"},
      {45292.75, false, "2024-01-01"},
      {45292.999999999, false, "2024-01-02"},  // less than half a millisecond to midnight
      {45293, false, "2024-01-02"},
      {1, false, "1900-01-01"},
      {59, false, "1900-02-28"},
      {60, false, "1900-02-28"},
      {61, false, "1900-03-01"},
      {0, false, "1899-12-31"},
      {0.5, false, "1899-12-31"},
      {-1, false, "1899-12-30"},
      {0, true, "1904-01-01"},
      {2958465, false, "9999-12-31"},
      {2958466, false, ""},
      {-1e300, false, ""},
      {1e300, false, ""},
      {std::nan(""), false, ""},
      {std::numeric_limits<double>::infinity(), true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.serial << (c.date1904 ? " (1904)" : " (1900)"));
    EXPECT_EQ(serial_date_text(c.serial, c.date1904), c.date);
    // A date cell must give the same text as the bare conversion.
    EXPECT_EQ(cell_text(SerialDateTime{c.serial, c.date1904}), c.date);
  }
}

}  // namespace
}  // namespace odk::parse
