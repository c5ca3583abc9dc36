// The spreadsheet branch over files that LibreOffice wrote from statement-book.fods (see the
// fixtures' README), one per format, and format detection.
#include "parse/spreadsheet.h"

#include <gtest/gtest.h>

#include "parse/table.h"
#include "util/fs.h"

namespace odk::parse {
namespace {

// A failed read is recorded as a test failure and gives an empty string, so the case goes on and
// then fails on reading.
std::string fixture(const char* name) {
  auto bytes = fs::read_file(std::string(ODK_FIXTURES_DIR) + "/parse/" + name);
  EXPECT_TRUE(bytes.ok()) << name;
  return bytes.ok() ? *bytes : std::string();
}

TEST(Spreadsheet, FilesWrittenByLibreOffice) {
  // These are the Transactions sheet as text. Numbers keep no trailing zeros, as -5 and 1234.5
  // show, booleans read as true and false, and an empty cell reads as an empty string.
  const TableRows binary = {
      {"Date", "Description", "Amount", "Flag", "Check"},
      {"2024-01-01", "Coffee, shop", "-5", "true", ""},
      {"2024-01-02", "Salary  two\nlines", "1234.5", "false", "0.30000000000000004"},
      {"Caf\xC3\xA9 \xE2\x82\xAC", "", "1200", "100000", "0.0000001"},
  };
  TableRows rounded = binary;
  rounded[2][4] = "0.3";  // in XML LibreOffice writes the formula's result rounded to 15 digits
  struct Case {
    const char* file;
    const TableRows& rows;
  } cases[] = {
      {"statement-book.xls", binary},
      {"statement-book-1904.xls", binary},
      {"statement-book.xlsx", rounded},
      {"statement-book.ods", rounded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string bytes = fixture(c.file);
    // With no sheet name the first sheet is read. The first and last sheets each hold one cell, so
    // each result shows which sheet was read.
    auto first = read_spreadsheet(bytes, std::nullopt);
    ASSERT_TRUE(first.ok()) << first.error().display();
    EXPECT_EQ(first->rows, (TableRows{{"first sheet"}}));
    auto last = read_spreadsheet(bytes, std::string("Last"));
    ASSERT_TRUE(last.ok()) << last.error().display();
    EXPECT_EQ(last->rows, (TableRows{{"3"}}));
    auto data = read_spreadsheet(bytes, std::string("Transactions"));
    ASSERT_TRUE(data.ok()) << data.error().display();
    EXPECT_EQ(data->rows, c.rows);
    EXPECT_EQ(data->file_type, FileType::kExcel);
    // The Content from the file gives the same page texts as table_content built from the expected
    // rows.
    EXPECT_EQ(data->page_texts(), table_content(c.rows, FileType::kExcel).page_texts());
    // An unknown sheet name is an error, not an empty table.
    auto missing = read_spreadsheet(bytes, std::string("X"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().display(),
              "could not read sheet 'X': the workbook has no sheet of that name");
  }
}

}  // namespace
}  // namespace odk::parse
