// The xlsb reader, driven through the spreadsheet branch with hand-made packages.
#include "parse/xlsb_reader.h"

#include <gtest/gtest.h>

#include "parse/spreadsheet.h"
#include "support/table_result.h"
#include "support/xlsb_builder.h"

namespace odk::parse {
namespace {

namespace xlsb = odk::testing::xlsb;

// Only the date serial depends on the date system, 45292 for 1900 and 43830 for 1904, so one
// expected table serves both.
xlsb::Book statement_book(bool date1904) {
  xlsb::Book b;
  b.strings = {"Date", "Amount", "Coffee"};
  b.formats = {{164, "dd/mm/yyyy"}};
  // Style index 0, 1 and 2 map to formats 0, 14 and 164. The last argument of real and rk picks
  // the style, so real(2, date, 1) gets the built-in date and the rk with style 2 gets dd/mm/yyyy,
  // yet both print as ISO dates.
  b.cell_xf_formats = {0, 14, 164};
  b.date1904 = date1904;
  const double date = date1904 ? 43830 : 45292;
  // Cells carry only a column, and each row record sets the row for the cells after it. Summary
  // comes first and holds just 1, which the default case reads.
  b.sheets = {
      {"Summary", xlsb::row(0) + xlsb::real(0, 1)},
      {"Data",
       xlsb::row(3) + xlsb::shared(2, 0) + xlsb::shared(3, 1) + xlsb::inline_text(4, "Note") +
           xlsb::blank(6, 1) + xlsb::row(4) + xlsb::real(2, date, 1) +
           xlsb::rk(3, (12345u << 2) | 3) + xlsb::boolean(4, true) + xlsb::error(5, 7) +
           xlsb::row(5) + xlsb::rk(2, ((static_cast<std::uint32_t>(date) + 1) << 2) | 2, 2) +
           xlsb::real(3, 0.1 + 0.2) + xlsb::boolean(4, false) +
           xlsb::rk(5, (static_cast<std::uint32_t>(-5) << 2) | 2) + xlsb::row(6) +
           xlsb::real(3, 1200) + xlsb::rk(4, 0x40934000u)},  // 1232.0 as a double's high bits
  };
  return b;
}

TEST(XlsbReader, CellKindsDatesAndOffsets) {
  // The first used cell is row 3, column 2. The styled blank at column 6 does not widen the range
  // past column 5. 12345 << 2 | 3 is an integer divided by 100, 123.45, and the error cell gives
  // empty text.
  const TableRows expected = {
      {"Date", "Amount", "Note", ""},
      {"2024-01-01", "123.45", "true", ""},
      {"2024-01-02", "0.30000000000000004", "false", "-5"},
      {"", "1200", "1232", ""},
  };
  for (bool date1904 : {false, true}) {
    SCOPED_TRACE(date1904 ? "1904" : "1900");
    auto content = read_spreadsheet(xlsb::file(statement_book(date1904)), std::string("Data"));
    ASSERT_TRUE(content.ok()) << content.error().display();
    EXPECT_EQ(content->rows, expected);
    EXPECT_EQ(content->file_type, FileType::kExcel);
  }
}

TEST(XlsbReader, SheetChoiceAndFailures) {
  const std::string bytes = xlsb::file(statement_book(false));
  xlsb::Book no_sheets;
  xlsb::Book bad_index;
  // The book sets no strings, so index 9 names none.
  bad_index.sheets = {{"S", xlsb::row(0) + xlsb::shared(0, 9)}};
  xlsb::Book truncated;
  // Five zero bytes under a cell record type, too short for it.
  truncated.sheets = {{"S", xlsb::row(0) + xlsb::record(0x0005, std::string(5, '\0'))}};
  // Only the sheet part loses its last 12 bytes, so a record's stated length runs past the part's
  // end while the other parts stay whole.
  auto cut = xlsb::entries({{{"S", xlsb::row(0) + xlsb::real(0, 1)}}});
  for (auto& e : cut)
    if (e.name == "xl/worksheets/sheet1.bin") e.data.resize(e.data.size() - 12);
  // Unlike the other errors, the no-sheets error names no sheet.
  odk::testing::expect_sheet_cases({
      {"first sheet by default", bytes, std::nullopt, "1", true},
      {"missing sheet", bytes, "X",
       "could not read sheet 'X': the workbook has no sheet of that name", false},
      {"no sheets", xlsb::file(no_sheets), std::nullopt, "the workbook has no sheets", false},
      {"missing shared string", xlsb::file(bad_index), std::nullopt,
       "could not read sheet 'S': a cell names the missing shared string '9'", false},
      {"cell record too short", xlsb::file(truncated), std::nullopt,
       "could not read sheet 'S': the part 'xl/worksheets/sheet1.bin' holds a damaged record",
       false},
      {"part cut short", *zip::write(cut), std::nullopt,
       "could not read sheet 'S': a record runs past the end of its part", false},
  });
}

}  // namespace
}  // namespace odk::parse
