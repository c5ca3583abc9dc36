// The ods reader, driven through the spreadsheet branch with documents written by the tests.
#include "parse/ods_reader.h"

#include <gtest/gtest.h>

#include "parse/spreadsheet.h"
#include "support/table_result.h"
#include "util/zip.h"

namespace odk::parse {
namespace {

// Builds an ODS archive in memory: an optional mimetype entry first, then content.xml, which wraps
// the given tables in the spreadsheet body and declares the office, table, text and calcext
// namespaces. A failed write gives an empty string.
std::string ods_file(const std::string& tables, bool with_mimetype = true) {
  std::vector<zip::NewEntry> entries;
  if (with_mimetype)
    entries.push_back({"mimetype", "application/vnd.oasis.opendocument.spreadsheet"});
  entries.push_back(
      {"content.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
       "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
       "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
       "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
       "xmlns:calcext=\"urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0\">"
       "<office:body><office:spreadsheet>" +
           tables + "</office:spreadsheet></office:body></office:document-content>"});
  auto archive = zip::write(entries);
  return archive.ok() ? *archive : std::string();
}

// Wraps rows in a table element carrying the given sheet name.
std::string table(const std::string& name, const std::string& rows) {
  return "<table:table table:name=\"" + name + "\">" + rows + "</table:table>";
}

// One row repeated 1000000 times, each of 16384 empty cells; expanding it would mean billions of
// cells, so the reader has to handle it without expanding it.
const char* kEmptyRows =
    "<table:table-row table:number-rows-repeated=\"1000000\">"
    "<table:table-cell table:number-columns-repeated=\"16384\"/></table:table-row>";

// Each case is one sheet named S. Numbers, dates and times keep their value attributes as written,
// and an error cell gives its empty string-value rather than its shown text. In text, a plain
// space element is one space, text:c gives that many, tabs and line breaks become "\t" and "\n",
// paragraphs join with "\n", spans and links keep their text and notes are dropped. Leading empty
// rows and columns, trailing empty cells and empty rows after the data are trimmed, and covered
// cells keep their places as empty strings.
TEST(OdsReader, CellsRowsAndRepeats) {
  struct Case {
    const char* name;
    std::string rows;
    TableRows expected;
  } cases[] = {
      {"value types",
       "<table:table-row>"
       "<table:table-cell office:value-type=\"float\" office:value=\"1200\"/>"
       "<table:table-cell office:value-type=\"currency\" office:value=\"-12.5\"/>"
       "<table:table-cell office:value-type=\"percentage\" office:value=\"0.25\"/>"
       "<table:table-cell office:value-type=\"date\" office:date-value=\"2024-01-02T10:30:00\"/>"
       "<table:table-cell office:value-type=\"time\" office:time-value=\"PT12H30M\"/>"
       "<table:table-cell office:value-type=\"boolean\" office:boolean-value=\"true\"/>"
       "<table:table-cell office:value-type=\"boolean\" office:boolean-value=\"false\"/>"
       "<table:table-cell office:value-type=\"string\" office:string-value=\"\" "
       "calcext:value-type=\"error\">"
       "<text:p>#DIV/0!</text:p></table:table-cell>"
       "</table:table-row>",
       {{"1200", "-12.5", "0.25", "2024-01-02T10:30:00", "PT12H30M", "true", "false", ""}}},
      {"text with spaces, tabs, breaks and spans",
       "<table:table-row><table:table-cell office:value-type=\"string\">"
       "<text:p>a<text:s/>b<text:s text:c=\"3\"/>c<text:tab/>d<text:line-break/>e</text:p>"
       "<text:p><text:span>span "
       "<text:a>link</text:a></text:span><text:note><text:p>hidden</text:p></text:note></text:p>"
       "</table:table-cell></table:table-row>",
       {{"a b   c\td\ne\nspan link"}}},
      {"string value attribute wins over the shown text",
       "<table:table-row><table:table-cell office:value-type=\"string\" "
       "office:string-value=\"real\">"
       "<text:p>shown</text:p></table:table-cell></table:table-row>",
       {{"real"}}},
      {"offset used range",
       "<table:table-row table:number-rows-repeated=\"3\"><table:table-cell/></table:table-row>"
       "<table:table-row><table:table-cell table:number-columns-repeated=\"2\"/>"
       "<table:table-cell office:value-type=\"float\" office:value=\"1\"/><table:table-cell/>"
       "<table:table-cell office:value-type=\"float\" office:value=\"2\"/>"
       "<table:table-cell table:number-columns-repeated=\"1019\"/></table:table-row>",
       {{"1", "", "2"}}},
      {"repeated cells and rows with content",
       "<table:table-row table:number-rows-repeated=\"2\">"
       "<table:table-cell table:number-columns-repeated=\"3\" office:value-type=\"float\" "
       "office:value=\"7\"/>"
       "</table:table-row>",
       {{"7", "7", "7"}, {"7", "7", "7"}}},
      {"covered cells take their places",
       "<table:table-row><table:table-cell "
       "office:value-type=\"string\"><text:p>wide</text:p></table:table-cell>"
       "<table:covered-table-cell/><table:table-cell office:value-type=\"float\" "
       "office:value=\"3\"/></table:table-row>",
       {{"wide", "", "3"}}},
      {"rows inside groups and header rows",
       "<table:table-header-rows><table:table-row><table:table-cell "
       "office:value-type=\"string\"><text:p>h</text:p>"
       "</table:table-cell></table:table-row></table:table-header-rows>"
       "<table:table-row-group><table:table-row-group><table:table-row>"
       "<table:table-cell office:value-type=\"float\" "
       "office:value=\"1\"/></table:table-row></table:table-row-group>"
       "</table:table-row-group>",
       {{"h"}, {"1"}}},
      {"a million empty rows after the data",
       std::string("<table:table-row><table:table-cell office:value-type=\"float\" "
                   "office:value=\"5\"/></table:table-row>") +
           kEmptyRows,
       {{"5"}}},
      {"a million empty rows between data",
       std::string(
           "<table:table-row><table:table-cell office:value-type=\"float\" office:value=\"1\"/>"
           "<table:table-cell table:number-columns-repeated=\"16383\"/></table:table-row>") +
           kEmptyRows +
           "<table:table-row><table:table-cell office:value-type=\"float\" "
           "office:value=\"2\"/></table:table-row>",
       {}},
      {"text without a value type",
       "<table:table-row><table:table-cell><text:p>bare</text:p></"
       "table:table-cell><table:table-cell/></table:table-row>",
       {{"bare"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto content = read_spreadsheet(ods_file(table("S", c.rows)), std::nullopt);
    ASSERT_TRUE(content.ok()) << content.error().display();
    // The case with empty expected rows keeps the million filler rows because data follows them: 1
    // + 1000000 + 1 gives 1000002 rows, each filler row a single empty cell.
    if (c.expected.empty()) {
      ASSERT_EQ(content->rows.size(), 1000002u);
      EXPECT_EQ(content->rows.front(), std::vector<std::string>{"1"});
      EXPECT_EQ(content->rows[500000], std::vector<std::string>{""});
      EXPECT_EQ(content->rows.back(), std::vector<std::string>{"2"});
    } else {
      EXPECT_EQ(content->rows, c.expected);
    }
  }
}

// Each case gives the bytes, the sheet asked for, and either the expected content or the failure
// message, with the last flag telling which. Without a sheet the first is read; an unknown name, a
// book without sheets, a repeat count past the 4000000-cell cap, a number written with a comma or
// a non-spreadsheet OpenDocument kind each fail.
TEST(OdsReader, SheetsAndFailures) {
  const std::string book =
      ods_file(table("First",
                     "<table:table-row><table:table-cell office:value-type=\"float\" "
                     "office:value=\"1\"/></table:table-row>") +
               table("Second",
                     "<table:table-row><table:table-cell office:value-type=\"float\" "
                     "office:value=\"2\"/></table:table-row>"));
  // 4000000000 repeats of a row with content would be far more than the 4000000-cell cap.
  const std::string repeated_content =
      ods_file(table("S",
                     "<table:table-row table:number-rows-repeated=\"4000000000\"><table:table-cell "
                     "office:value-type=\"float\" "
                     "office:value=\"1\"/></table:table-row>"));
  // 99999999999 repeats do not fit in 32 bits and also exceed the cell cap.
  const std::string wide_content = ods_file(table(
      "S",
      "<table:table-row><table:table-cell table:number-columns-repeated=\"99999999999\" "
      "office:value-type=\"string\"><text:p>x</text:p></table:table-cell></table:table-row>"));
  // "1,5" is not accepted as a number, so the read fails instead of guessing a decimal comma.
  const std::string bad_number =
      ods_file(table("S",
                     "<table:table-row><table:table-cell office:value-type=\"float\" "
                     "office:value=\"1,5\"/></table:table-row>"));
  odk::testing::expect_sheet_cases({
      {"first sheet", book, std::nullopt, "1", true},
      {"named sheet", book, "Second", "2", true},
      {"without a mimetype entry", ods_file(table("S", ""), false), std::nullopt, "", true},
      {"missing sheet", book, "Third",
       "could not read sheet 'Third': the workbook has no sheet of that name", false},
      {"no sheets", ods_file(""), std::nullopt, "the workbook has no sheets", false},
      {"absurd row repeat with content", repeated_content, std::nullopt,
       "could not read sheet 'S': the sheet holds more than 4000000 cells", false},
      {"absurd column repeat with content", wide_content, std::nullopt,
       "could not read sheet 'S': the sheet holds more than 4000000 cells", false},
      {"bad number", bad_number, std::nullopt,
       "could not read sheet 'S': a number cell holds '1,5'", false},
      {"another OpenDocument kind",
       *zip::write({{"mimetype", "application/vnd.oasis.opendocument.text"},
                    {"content.xml", "<office:document-content/>"}}),
       std::nullopt, "could not read Excel file: Cannot detect file format", false},
  });
}

// A content part far larger than one inflated piece of the ZIP reader reads whole, with paragraphs,
// spans, spaces and notes cut at every kind of place between pieces.
TEST(OdsReader, LargeContentReadsWhole) {
  // 3000 rows, each with a two-paragraph string cell holding a span, a two-space element and an
  // annotation that is dropped, then a number, an empty cell and a boolean, so that cuts between
  // inflated pieces fall inside every kind of markup.
  std::string rows;
  TableRows expected;
  for (int r = 1; r <= 3000; ++r) {
    const std::string n = std::to_string(r);
    rows +=
        "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>row <text:span>" +
        n +
        "</text:span><text:s "
        "text:c=\"2\"/>end</text:p><text:p>second<office:annotation><text:p>note"
        "</text:p></office:annotation></text:p></table:table-cell>"
        "<table:table-cell office:value-type=\"float\" office:value=\"" +
        n +
        ".25\"/>"
        "<table:table-cell/><table:table-cell office:value-type=\"boolean\" "
        "office:boolean-value=\"true\"/>"
        "</table:table-row>";
    // The span keeps its text, the two-space element gives two spaces, and the annotation inside
    // the second paragraph adds nothing.
    expected.push_back({"row " + n + "  end\nsecond", n + ".25", "", "true"});
  }
  // An empty second table follows, so the large one must be read to its end before the sheet
  // closes; with no sheet named, the first table is the one returned.
  auto content = read_spreadsheet(ods_file(table("Big", rows) + table("After", "")), std::nullopt);
  ASSERT_TRUE(content.ok()) << content.error().display();
  EXPECT_EQ(content->rows, expected);
}

}  // namespace
}  // namespace odk::parse
