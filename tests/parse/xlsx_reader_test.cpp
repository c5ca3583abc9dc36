// The xlsx reader, driven through the spreadsheet branch with packages written by the tests.
#include "parse/xlsx_reader.h"

#include <gtest/gtest.h>

#include "parse/spreadsheet.h"
#include "support/xlsx_builder.h"
#include "support/zip_builder.h"

namespace odk::parse {
namespace {

using odk::testing::xlsx_entries;
using odk::testing::xlsx_file;
using odk::testing::XlsxBook;
using odk::testing::XlsxSheet;

// Reads the whole file through the spreadsheet entry point; with no sheet named, the first
// worksheet is taken.
Result<Content> read(const std::string& bytes, std::optional<std::string> sheet = std::nullopt) {
  return read_spreadsheet(bytes, sheet);
}

TEST(XlsxReader, CellKindsBecomeTexts) {
  XlsxBook book;
  // Rich-text runs join into one string and the phonetic rPh text is dropped. xml:space keeps the
  // surrounding spaces, and _x0009_ decodes to a tab.
  book.shared_strings = {"<t>Date</t>",
                         "<r><t>Coffee </t></r><r><t>shop</t></r><rPh><t>x</t></rPh>",
                         "<t xml:space=\"preserve\"> kept </t>", "<t>tab_x0009_here</t>"};
  book.num_fmts =
      "<numFmt numFmtId=\"164\" formatCode=\"dd/mm/yyyy\"/>"
      "<numFmt numFmtId=\"165\" formatCode=\"#,##0.00&quot; kr&quot;\"/>";
  // The cell attribute s indexes this list: s=1 is the built-in date 14, s=2 the custom date 164,
  // s=3 the number format 165, and s=4 format 22.
  book.cell_xf_formats = {0, 14, 164, 165, 22};
  book.sheets = {
      {"Statement",
       "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
       "<c r=\"C1\" t=\"s\"><v>2</v></c><c r=\"D1\" t=\"s\"><v>3</v></c></row>"
       "<row r=\"2\"><c r=\"A2\" s=\"1\"><v>45292</v></c><c r=\"B2\" s=\"2\"><v>45293.5</v></c>"
       "<c r=\"C2\" s=\"3\"><v>1200</v></c><c r=\"D2\" s=\"4\"><v>0.75</v></c></row>"
       "<row r=\"3\"><c r=\"A3\"><v>0.30000000000000004</v></c><c r=\"B3\" t=\"b\"><v>1</v></c>"
       "<c r=\"C3\" t=\"b\"><v>0</v></c><c r=\"D3\" t=\"e\"><v>#DIV/0!</v></c></row>"
       "<row r=\"4\"><c r=\"A4\" t=\"inlineStr\"><is><t>inline</t></is></c>"
       "<c r=\"B4\" t=\"str\"><f>A4</f><v>formula</v></c><c r=\"C4\" "
       "t=\"d\"><v>2024-01-02T00:00:00</v></c>"
       "<c r=\"D4\"><v>-1e-7</v></c></row>"}};
  auto content = read(xlsx_file(book));
  ASSERT_TRUE(content.ok()) << content.error().display();
  // Date formats print ISO dates with the time dropped, so 45293.5 gives 2024-01-02, and 0.75
  // under format 22 gives 1899-12-31. Format 165's separator and suffix are not applied, so 1200
  // stays 1200. The error cell is empty, a t="d" cell keeps its own text, and -1e-7 prints without
  // an exponent.
  const TableRows expected = {
      {"Date", "Coffee shop", " kept ", "tab\there"},
      {"2024-01-01", "2024-01-02", "1200", "1899-12-31"},
      {"0.30000000000000004", "true", "false", ""},
      {"inline", "formula", "2024-01-02T00:00:00", "-0.0000001"},
  };
  EXPECT_EQ(content->rows, expected);
  EXPECT_EQ(content->file_type, FileType::kExcel);
  // All rows go into one page, with cells joined by tabs and rows by newlines, so the first 40
  // bytes end inside the second row's date.
  ASSERT_EQ(content->page_texts().size(), 1u);
  EXPECT_EQ(content->page_texts()[0].substr(0, 40),
            "Date\tCoffee shop\t kept \ttab\there\n2024-01");
}

TEST(XlsxReader, UsedRangeStartsAtTheFirstUsedCell) {
  XlsxBook book;
  // A2 has a style but no value, so the range runs from C4 to E6: 3 rows by 3 columns, with row 5
  // all empty.
  book.sheets = {
      {"S",
       "<row r=\"2\"><c r=\"A2\" s=\"0\"/></row>"  // a styled cell without a value is empty
       "<row r=\"4\"><c r=\"C4\"><v>1</v></c><c r=\"E4\"><v>3</v></c></row>"
       "<row r=\"6\"><c r=\"D6\"><v>4</v></c></row>"}};
  auto content = read(xlsx_file(book));
  ASSERT_TRUE(content.ok()) << content.error().display();
  EXPECT_EQ(content->rows, (TableRows{{"1", "", "3"}, {"", "", ""}, {"", "4", ""}}));
  // Empty cells still take their tab, so every line has exactly two tabs.
  EXPECT_EQ(content->page_texts()[0], "1\t\t3\n\t\t\n\t4\t");
}

TEST(XlsxReader, CellsWithoutReferencesFollowEachOther) {
  XlsxBook book;
  // A cell without r takes the column after the cell before it, and a row without r takes the next
  // row. B2 sets the column, so the next cell lands in C2 and the width grows to 3.
  book.sheets = {{"S",
                  "<row><c><v>1</v></c><c><v>2</v></c></row><row><c "
                  "r=\"B2\"><v>3</v></c><c><v>4</v></c></row>"}};
  auto content = read(xlsx_file(book));
  ASSERT_TRUE(content.ok()) << content.error().display();
  EXPECT_EQ(content->rows, (TableRows{{"1", "2", ""}, {"", "3", "4"}}));
}

TEST(XlsxReader, Date1904Workbook) {
  XlsxBook book;
  book.date1904 = true;
  // In the 1904 system, 43830 under format 14 is 2024-01-01; the unstyled B1 keeps the plain
  // number.
  book.cell_xf_formats = {0, 14};
  book.sheets = {
      {"S", "<row r=\"1\"><c r=\"A1\" s=\"1\"><v>43830</v></c><c r=\"B1\"><v>43830</v></c></row>"}};
  auto content = read(xlsx_file(book));
  ASSERT_TRUE(content.ok()) << content.error().display();
  EXPECT_EQ(content->rows, (TableRows{{"2024-01-01", "43830"}}));
}

TEST(XlsxReader, SheetChoice) {
  XlsxBook book;
  // The third field marks Chart as a chart sheet, and Empty holds no rows at all.
  book.sheets = {{"Summary", "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"},
                 {"Chart", "", true},
                 {"Transactions", "<row r=\"1\"><c r=\"A1\"><v>2</v></c></row>"},
                 {"Empty", ""}};
  const std::string bytes = xlsx_file(book);
  struct Case {
    const char* name;
    std::optional<std::string> sheet;
    TableRows rows;
    const char* error;
  } cases[] = {
      {"first sheet by default", std::nullopt, {{"1"}}, nullptr},
      {"named sheet", "Transactions", {{"2"}}, nullptr},
      {"empty sheet", "Empty", {}, nullptr},
      {"names match exactly",
       "transactions",
       {},
       "could not read sheet 'transactions': the workbook has no sheet of that name"},
      {"missing sheet",
       "X",
       {},
       "could not read sheet 'X': the workbook has no sheet of that name"},
      {"chart sheet", "Chart", {}, "could not read sheet 'Chart': it is not a worksheet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto content = read(bytes, c.sheet);
    if (c.error) {
      ASSERT_FALSE(content.ok());
      EXPECT_EQ(content.error().display(), c.error);
    } else {
      ASSERT_TRUE(content.ok()) << content.error().display();
      EXPECT_EQ(content->rows, c.rows);
      // On success, the page text must equal what table_content makes of the expected rows, so an
      // empty sheet gives the pages of an empty table.
      EXPECT_EQ(content->page_texts(), table_content(c.rows, FileType::kExcel).page_texts());
    }
  }
}

TEST(XlsxReader, WorkbookFailures) {
  XlsxBook no_sheets;
  XlsxBook bad_string;
  bad_string.sheets = {{"S", "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>7</v></c></row>"}};
  XlsxBook bad_number;
  // A comma is not taken as a decimal point, so the number is refused.
  bad_number.sheets = {{"S", "<row r=\"1\"><c r=\"A1\"><v>12,5</v></c></row>"}};
  // Only two cells, but at A1 and XFD1048576 the used range spans 1048576 × 16384 cells, far past
  // 4000000; the limit applies to the range, not the cell count.
  XlsxBook far_corners;
  far_corners.sheets = {{"S",
                         "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"
                         "<row r=\"1048576\"><c r=\"XFD1048576\"><v>2</v></c></row>"}};
  auto broken_sheet = xlsx_entries({{{"S", "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"}}});
  broken_sheet.back().data = "<worksheet><sheetData><row>";
  // The row is opened but never closed. The mismatch is reported at byte 29, the name inside
  // </sheetData>, whose '<' sits at byte 27.
  for (auto& e : broken_sheet)
    if (e.name == "xl/worksheets/sheet1.xml") e.data = "<worksheet><sheetData><row></sheetData>";
  // 3000 bytes from a fixed formula, the same on every run, which the reader must not detect as
  // any format.
  std::string random(3000, '\0');
  for (size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>((i * 7919 + 13) % 251);

  // Errors met before any sheet is chosen start with "could not read Excel file", and errors
  // inside a sheet's part name the sheet.
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"random bytes", random, "could not read Excel file: Cannot detect file format"},
      {"empty file", "", "could not read Excel file: Cannot detect file format"},
      {"a zip of something else", *zip::write({{"notes.txt", "hello"}}),
       "could not read Excel file: Cannot detect file format"},
      {"no sheets", xlsx_file(no_sheets), "the workbook has no sheets"},
      {"missing shared string", xlsx_file(bad_string),
       "could not read sheet 'S': a cell names the missing shared string '7'"},
      {"number that is not one", xlsx_file(bad_number),
       "could not read sheet 'S': a number cell holds '12,5'"},
      {"used range too large", xlsx_file(far_corners),
       "could not read sheet 'S': the used range of 1048576 rows by 16384 columns is larger than "
       "the limit "
       "of 4000000 cells"},
      {"malformed sheet part", *zip::write(broken_sheet),
       "could not read sheet 'S': the part 'xl/worksheets/sheet1.xml' is not well-formed XML: "
       "Start-end tags "
       "mismatch at byte 29"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto content = read(c.bytes);
    ASSERT_FALSE(content.ok());
    EXPECT_EQ(content.error().display(), c.error);
  }
}

TEST(XlsxReader, PartsThatInflatePastTheCapAreRefused) {
  // A statement arriving by mail may be a ZIP bomb: a few kilobytes that inflate to gigabytes. The
  // ZIP reader's own tests show the cap holding while inflating; here the part declares its size.
  auto entries = xlsx_entries({{{"S", "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"}}});
  // Every entry is rebuilt as a raw entry so that its declared size can be set. Only the shared
  // strings part overstates its size, one byte past kMaxPartBytes, which the message shows as
  // 67108864.
  std::vector<odk::testing::RawEntry> raw;
  for (const auto& e : entries) {
    raw.push_back(odk::testing::zstd_entry(e.name, e.data));
    if (e.name == "xl/sharedStrings.xml") raw.back().declared_size = kMaxPartBytes + 1;
  }
  // The refusal comes before any sheet is read, so the message names the file and not the sheet.
  auto content = read(odk::testing::build_zip(raw));
  ASSERT_FALSE(content.ok());
  EXPECT_EQ(content.error().display(),
            "could not read Excel file: the ZIP entry 'xl/sharedStrings.xml' is larger than the "
            "limit of 67108864 "
            "bytes");
}

TEST(XlsxReader, DeeplyNestedXmlDoesNotExhaustTheStack) {
  // 200000 r elements are opened and then closed inside the inline string, and the t comes after
  // them, directly under is; only that t's text counts.
  std::string deep;
  for (int i = 0; i < 200000; ++i) deep += "<r>";
  for (int i = 0; i < 200000; ++i) deep += "</r>";
  XlsxBook book;
  book.sheets = {
      {"S", "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is>" + deep + "<t>x</t></is></c></row>"}};
  auto content = read(xlsx_file(book));
  ASSERT_TRUE(content.ok()) << content.error().display();
  EXPECT_EQ(content->rows, (TableRows{{"x"}}));
}

// The declared used range only sizes the reservations: whatever a sheet declares, or when it
// declares nothing, the same cells give the same rows.
TEST(XlsxReader, DeclaredRangesAndMergedCellsLeaveTheRowsAlone) {
  // The cells span B2:E5. C2's plain t and its run join to "inline", and D5 is an empty element.
  const std::string data =
      "<row r=\"2\"><c r=\"B2\" t=\"s\"><v>0</v></c><c r=\"C2\" "
      "t=\"inlineStr\"><is><t>in</t><r><t>line</t></r></is></c>"
      "<c r=\"E2\" s=\"1\"><v>45292</v></c></row>"
      "<row r=\"4\"><c r=\"C4\" t=\"s\"><v>1</v></c></row>"
      "<row r=\"5\"><c r=\"B5\"><v>-5</v></c><c r=\"D5\"/><c r=\"E5\" t=\"b\"><v>1</v></c></row>";
  const TableRows expected = {{"Opening", "inline", "", "2024-01-01"},
                              {"", "", "", ""},
                              {"", "Coffee", "", ""},
                              {"-5", "", "", "true"}};
  // Each declared dimension must give the same rows: right, absent, too small, too large, not a
  // reference at all, or beyond a sheet's size. A1:XFD1048576 must not trip the 4000000-cell
  // limit, which applies to the cells found. The merge of B2:C2 neither copies "Opening" into C2
  // nor blanks it.
  struct Case {
    const char* name;
    std::string dimension;
    std::string after;
  } cases[] = {
      {"exact", "B2:E5", ""},
      {"none", "", ""},
      {"a single cell", "B2", ""},
      {"too small", "B2:C3", ""},
      {"too large", "A1:Z100", ""},
      {"larger than a sheet may be", "A1:XFD1048576", ""},
      {"malformed", "nonsense", ""},
      {"merged cells", "B2:E5", "<mergeCells count=\"1\"><mergeCell ref=\"B2:C2\"/></mergeCells>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    XlsxBook book;
    book.shared_strings = {"<t>Opening</t>", "<t>Coffee</t>"};
    book.cell_xf_formats = {0, 14};
    // The third field false marks a worksheet, the fourth is the declared dimension, and the fifth
    // is markup placed after the cell data.
    book.sheets = {{"S", data, false, c.dimension, c.after}};
    auto content = read(xlsx_file(book));
    ASSERT_TRUE(content.ok()) << content.error().display();
    EXPECT_EQ(content->rows, expected);
  }
}

// A sheet and shared strings far larger than one inflated piece of the ZIP reader read whole, with
// cells and strings cut at every kind of place between pieces.
TEST(XlsxReader, LargePartsReadWhole) {
  XlsxBook book;
  book.cell_xf_formats = {0, 14};
  std::string data;
  TableRows expected;
  // 4000 rows, each with a shared string holding an entity, an inline string, a date, and a number
  // in every row but every third one.
  for (int r = 1; r <= 4000; ++r) {
    const std::string n = std::to_string(r);
    book.shared_strings.push_back("<t>shared &amp; " + n + "</t>");
    data += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"s\"><v>" + std::to_string(r - 1) +
            "</v></c>" + "<c r=\"B" + n + "\" t=\"inlineStr\"><is><t>inline " + n +
            "</t></is></c>" + "<c r=\"C" + n + "\" s=\"1\"><v>" + std::to_string(45291 + r) +
            "</v></c>" + (r % 3 == 0 ? "" : "<c r=\"D" + n + "\"><v>" + n + ".5</v></c>") +
            "</row>";
    expected.push_back({"shared & " + n, "inline " + n, "", r % 3 == 0 ? "" : n + ".5"});
  }
  book.sheets = {{"S", data}};
  auto content = read(xlsx_file(book));
  ASSERT_TRUE(content.ok()) << content.error().display();
  ASSERT_EQ(content->rows.size(), expected.size());
  EXPECT_EQ(content->rows[0][2], "2024-01-01");
  // Row r holds the serial 45291 + r: 45292 for the first row and 49291 for the 4000th.
  EXPECT_EQ(content->rows[3999][2], "2034-12-13");
  TableRows rows = content->rows.rows();
  // The rows are copied out so that the date column can be blanked before the whole comparison.
  for (auto& row : rows) row[2] = "";  // the dates, checked above
  EXPECT_EQ(rows, expected);
}

}  // namespace
}  // namespace odk::parse
