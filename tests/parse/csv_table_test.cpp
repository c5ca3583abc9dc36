/*
 * Checks the CSV reader. Records become rows of text cells as written, and the page text joins
 * those cells with tabs and the rows with line feeds. Fields of many lengths must survive the
 * reader's multi-byte scan. Bytes that are not UTF-8 fail the whole read with a message naming the
 * record, its line and the field.
 */
#include "parse/csv_table.h"

#include <gtest/gtest.h>

#include "parse/table.h"

namespace odk::parse {
namespace {

// Quoting follows the doubled-quote rules, but the reader is lenient: a quote in an unquoted field
// is literal, text after a closing quote is appended, an unclosed quote runs to the end, and rows
// may differ in length. Empty lines under any terminator are dropped, while a line of spaces is a
// row.
TEST(CsvTable, RecordsBecomeRows) {
  struct Case {
    const char* name;
    std::string csv;
    TableRows rows;
  } cases[] = {
      {"header is an ordinary row",
       "Date,Amount\n2024-01-02,-5.00\n",
       {{"Date", "Amount"}, {"2024-01-02", "-5.00"}}},
      {"quoted comma", "a,\"b, c\",d\n", {{"a", "b, c", "d"}}},
      {"doubled quotes", "\"say \"\"hi\"\"\"\n", {{"say \"hi\""}}},
      {"quoted line break", "1,\"two\nlines\",3\n4\n", {{"1", "two\nlines", "3"}, {"4"}}},
      {"quoted CRLF kept", "\"a\r\nb\"\r\n", {{"a\r\nb"}}},
      {"flexible lengths", "a\nb,c,d\ne,f\n", {{"a"}, {"b", "c", "d"}, {"e", "f"}}},
      {"spaces kept", " a , b \n", {{" a ", " b "}}},
      {"byte-order mark skipped", "\xEF\xBB\xBFName,x\n", {{"Name", "x"}}},
      {"blank lines skipped", "\n\na\n\r\n\rb\n\n", {{"a"}, {"b"}}},
      {"only a comma", ",\n", {{"", ""}}},
      {"trailing comma", "a,\n", {{"a", ""}}},
      {"CR terminators", "a,b\rc\r", {{"a", "b"}, {"c"}}},
      {"CRLF terminators", "a,b\r\nc\r\n", {{"a", "b"}, {"c"}}},
      {"no final terminator", "a,b\nc", {{"a", "b"}, {"c"}}},
      {"semicolons are data", "a;b;c\n1;2;3\n", {{"a;b;c"}, {"1;2;3"}}},
      {"quote inside a field is literal", "ab\"c,d\n", {{"ab\"c", "d"}}},
      {"text after a closing quote", "\"ab\"c,d\n", {{"abc", "d"}}},
      {"empty quoted field", "\"\",x\n", {{"", "x"}}},
      {"unclosed quote runs to the end", "a,\"b\nc", {{"a", "b\nc"}}},
      {"a line of spaces is a row", "   \n", {{"   "}}},
      {"utf-8 text",
       "Caf\xC3\xA9,\xE2\x82\xAC"
       "5\n",
       {{"Caf\xC3\xA9",
         "\xE2\x82\xAC"
         "5"}}},
      {"empty file", "", {}},
      {"only blank lines", "\n\r\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto content = read_csv_table(c.csv);
    ASSERT_TRUE(content.ok()) << content.error().display();
    EXPECT_EQ(content->rows, c.rows);
    EXPECT_EQ(content->file_type, FileType::kCsv);
    // Reading must build the same page text that table_content builds from the parsed rows.
    EXPECT_EQ(content->page_texts(), table_content(c.rows, FileType::kCsv).page_texts());
  }
}

// A line break inside a quoted cell stays in the page text, so page lines need not match rows. An
// empty file still yields one empty page.
TEST(CsvTable, PageTextJoinsCellsWithTabsAndRowsWithLineFeeds) {
  struct Case {
    const char* name;
    std::string csv;
    const char* page;
  } cases[] = {
      {"two rows", "Date,Amount\n2024-01-02,-5.00\n", "Date\tAmount\n2024-01-02\t-5.00"},
      {"quoted line break breaks the line", "a,\"b\nc\"\n", "a\tb\nc"},
      {"empty cells", ",\n", "\t"},
      {"empty file", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto content = read_csv_table(c.csv);
    ASSERT_TRUE(content.ok()) << content.error().display();
    ASSERT_EQ(content->page_texts().size(), 1u);
    EXPECT_EQ(content->page_texts()[0], c.page);
  }
}

// The reader looks for the end of a field many bytes at a time: fields of every length around
// those steps, with separators, quotes and line breaks at every place, read as they were written.
TEST(CsvTable, FieldsOfEveryLengthReadBackAcrossTheScansSteps) {
  const char* terminators[] = {"\n", "\r\n", "\r"};
  for (const char* terminator : terminators) {
    SCOPED_TRACE(testing::PrintToString(std::string(terminator)));
    TableRows rows;
    std::string csv;
    // Lengths 0 to 69 put the end of each field on both sides of the scan's steps.
    for (size_t length = 0; length < 70; ++length) {
      std::vector<std::string> row;
      std::string plain(length, 'a');
      // Cycling letters make a byte taken from the wrong place show up as a wrong letter.
      for (size_t i = 0; i < length; ++i) plain[i] = static_cast<char>('a' + i % 26);
      row.push_back(plain);
      // The same length with a byte that needs quoting at one place in it.
      for (const char special : {',', '"', '\n', '\r'}) {
        std::string quoted = plain;
        // At length 0 nothing is replaced, so these become empty quoted fields.
        if (length > 0) quoted[length / 2] = special;
        row.push_back(quoted);
      }
      // A field of only quotes is written with each one doubled, so n quotes become 2n + 2 bytes.
      row.push_back(std::string(length, '"'));
      for (size_t i = 0; i < row.size(); ++i) {
        if (i > 0) csv += ',';
        // Only the first field is written bare; the rest are quoted, with inner quotes doubled.
        if (i == 0) {
          csv += row[i];
          continue;
        }
        csv += '"';
        for (char c : row[i]) csv += c == '"' ? std::string("\"\"") : std::string(1, c);
        csv += '"';
      }
      csv += terminator;
      rows.push_back(std::move(row));
    }
    // The empty first field of the first row makes a row that starts with a comma.
    auto content = read_csv_table(csv);
    ASSERT_TRUE(content.ok()) << content.error().display();
    EXPECT_EQ(content->rows, rows);
  }
}

// A record's line in the failure counts the breaks inside quoted fields before it, CR LF as one.
TEST(CsvTable, FailureNamesTheLineAfterBreaksInQuotedFields) {
  auto content = read_csv_table("\"a\r\nb\rc\nd\",x\r\n\r\ny,\"\xC3\"\n");
  ASSERT_FALSE(content.ok());
  EXPECT_EQ(content.error().display(),
            "could not read CSV: record 2 (line 6) is not valid UTF-8 in field 2");
}

TEST(CsvTable, InvalidUtf8FailsTheWholeRead) {
  struct Case {
    const char* name;
    std::string csv;
    const char* message;
  } cases[] = {
      {"latin-1 accent in the first record", "Caf\xE9,5\n",
       "could not read CSV: record 1 (line 1) is not valid UTF-8 in field 1"},
      {"after good records and a quoted break", "a,b\n\"x\ny\",ok\nz,\xFF\xFE\n",
       "could not read CSV: record 3 (line 4) is not valid UTF-8 in field 2"},
      {"a byte-order mark of another encoding", "\xFF\xFEN\0a\0",
       "could not read CSV: record 1 (line 1) is not valid UTF-8 in field 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto content = read_csv_table(c.csv);
    ASSERT_FALSE(content.ok());
    EXPECT_EQ(content.error().display(), c.message);
  }
}

}  // namespace
}  // namespace odk::parse
