/*
 * Tests table_records, which finds a table's header row and maps the plugin's columns to header
 * cells. It turns each data row below the header into a RawRow of raw text and column values, and
 * adds a warning for anything it cannot find. records wraps rows of plain text in a Table, rules
 * builds TableRules from columns and optional header texts, and table_with_header_at puts the
 * header after a given number of filler rows. The cases cover the header search limit, column
 * matching by name, cell trimming and blank rows.
 */
#include "parse/table_records.h"

#include <gtest/gtest.h>

namespace odk::parse {
namespace {

// The rows as the engine reads them, from rows written as separate texts.
std::vector<RawRow> records(const TableRules& rules, const TableRows& rows,
                            std::vector<std::string>& warnings) {
  return table_records(rules, Table(rows), warnings);
}

TableRules rules(Columns columns, std::vector<std::string> header_contains = {}) {
  return TableRules{std::nullopt, std::move(header_contains), std::move(columns)};
}

// `before` rows of account details, then the header and one data row.
TableRows table_with_header_at(size_t before) {
  // Each filler row has two cells, the second one empty.
  TableRows table;
  for (size_t i = 0; i < before; ++i) table.push_back({"Account detail " + std::to_string(i), ""});
  table.push_back({"Txn Date", "Narration", "Amount"});
  table.push_back({"01/04/2026", "UPI-123", "500.00"});
  return table;
}

TEST(TableRecords, HeaderIsSoughtInTheFirstFiftyRows) {
  auto r = rules(Columns{"Txn Date", "Narration", "Amount"});
  std::vector<std::string> warnings;
  // A header at index 49, the fiftieth row, is found.
  EXPECT_EQ(records(r, table_with_header_at(49), warnings).size(), 1u);
  EXPECT_TRUE(warnings.empty());

  // warnings is reused here; the first call left it empty, so now it holds only this call's
  // warning.
  EXPECT_TRUE(records(r, table_with_header_at(50), warnings).empty());
  // With no header texts, the search looks for the date and description column names, lowercased.
  EXPECT_EQ(warnings,
            (std::vector<std::string>{"header row not found (looked for txn date, narration)"}));

  std::vector<std::string> listed;
  // Given header texts replace the column names in the search and are listed trimmed, collapsed
  // and lowercased. The header lacks Closing Balance, so it is not found.
  auto with_needles =
      rules(Columns{"Date", "Narration", "Amount"}, {"  Txn  DATE ", "Closing Balance"});
  EXPECT_TRUE(records(with_needles, table_with_header_at(0), listed).empty());
  EXPECT_EQ(
      listed,
      (std::vector<std::string>{"header row not found (looked for txn date, closing balance)"}));
}

TEST(TableRecords, ColumnsAreFoundByNameEqualCellFirst) {
  struct Case {
    const char* name;
    std::vector<std::string> header;
    Columns columns;
    std::vector<std::string> row;
    // RawRow lists the text, then date, description, amount, debit, credit, balance and type. The
    // text joins the raw cells with " | " untrimmed, while the column values are trimmed.
    RawRow expected;
    std::vector<std::string> warnings;
  } cases[] = {
      {"case and white space ignored",
       {"TXN   DATE", "Details", "Amount"},
       {"Txn Date", "details", "amount"},
       {"01/04/2026", " Tea ", "5"},
       {"01/04/2026 |  Tea  | 5", "01/04/2026", "Tea", "5"},
       {}},
      {"equal cell beats a containing one",
       {"Date", "Details", "Amount (INR)", "Amount"},
       {"Date", "Details", "Amount"},
       {"d", "x", "1", "2"},
       {"d | x | 1 | 2", "d", "x", "2"},
       {}},
      {"containing cell when none is equal",
       {"Date", "Details", "Amount (INR)"},
       {"Date", "Details", "Amount"},
       {"d", "x", "1"},
       {"d | x | 1", "d", "x", "1"},
       {}},
      {"first equal cell wins",
       {"Date", "Details", "Balance", "Closing Balance"},
       {"Date", "Details", "x", std::nullopt, std::nullopt, "Balance"},
       {"d", "x", "1", "2"},
       {"d | x | 1 | 2", "d", "x", "", "", "", "1"},
       {"table.columns.amount: no header cell named 'x'"}},
      {"name picks the longer cell",
       {"Date", "Details", "Balance", "Closing Balance"},
       {"Date", "Details", "Balance", std::nullopt, std::nullopt, "closing balance"},
       {"d", "x", "1", "2"},
       {"d | x | 1 | 2", "d", "x", "1", "", "", "2"},
       {}},
      {"missing column reads empty and warns",
       {"Date", "Details", "Withdrawal", "Deposit"},
       {"Date", "Details", std::nullopt, "Debit", "Deposit", std::nullopt, "Type  Code"},
       {"d", "x", "1", "2"},
       {"d | x | 1 | 2", "d", "x", "", "", "2"},
       {"table.columns.debit: no header cell named 'debit'",
        "table.columns.type: no header cell named 'type code'"}},
      {"short rows give empty cells",
       {"Date", "Details", "Debit", "Credit", "Balance"},
       {"Date", "Details", std::nullopt, "Debit", "Credit", "Balance"},
       {"d", "x"},
       {"d | x", "d", "x"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> warnings;
    // Names match header cells without regard to case, with white space collapsed, and an equal
    // cell is preferred over one containing the name. A missing column reads empty and warns with
    // its lowercased, collapsed name, so Type  Code appears as 'type code'.
    auto rows = records(rules(c.columns), {c.header, c.row}, warnings);
    ASSERT_EQ(rows.size(), 1u);
    // A row shorter than the header gives empty values for its missing columns, and its text holds
    // only the cells present.
    EXPECT_EQ(rows[0], c.expected);
    EXPECT_EQ(warnings, c.warnings);
  }
}

TEST(TableRecords, RowsBelowTheHeaderKeepTheirCells) {
  TableRows table = {{"Statement for A/c 1234"},
                     {},
                     {"Date", "Narration", "Debit", "Credit", "Balance"},
                     {"01/04/2026", "UPI-123", "500.00", "", "12,000.00"},
                     {" ", "", "\t"},
                     {},
                     {"Total", "", "500.00", "", ""}};
  std::vector<std::string> warnings;
  auto rows =
      records(rules(Columns{"Date", "Narration", std::nullopt, "Debit", "Credit", "Balance"}),
              table, warnings);
  ASSERT_EQ(rows.size(),
            2u);  // the blank rows produce nothing; the total is judged later, by its date
  EXPECT_EQ(rows[0].text, "01/04/2026 | UPI-123 | 500.00 |  | 12,000.00");
  EXPECT_EQ(rows[0].balance, "12,000.00");
  EXPECT_EQ(rows[1].date, "Total");
  // Rows read from a table carry no page.
  EXPECT_FALSE(rows[0].page);
}

TEST(TableRecords, CellsAreTrimmedOfUnicodeWhiteSpace) {
  struct Case {
    const char* name;
    std::string cell;
    // Cells are trimmed of Unicode white space at both ends for the description only. White space
    // inside is kept, and the text keeps the cell exactly as written.
    std::string read;
  } cases[] = {
      {"plain", "Tea", "Tea"},
      {"blanks and tabs", " \tTea\t ", "Tea"},
      {"no-break spaces", "\xC2\xA0Tea\xC2\xA0", "Tea"},
      {"ideographic space at the end only", "Tea\xE3\x80\x80", "Tea"},
      {"next-line at the start only", "\xC2\x85Tea", "Tea"},
      {"letters beyond ASCII at both ends", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"white space inside stays", "Green  Tea", "Green  Tea"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> warnings;
    auto rows = records(rules(Columns{"Date", "Details", "Amount"}),
                        {{"Date", "Details", "Amount"}, {"01/04/2026", c.cell, "5"}}, warnings);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].description, c.read);
    EXPECT_EQ(rows[0].text, "01/04/2026 | " + c.cell + " | 5");
  }
}

TEST(TableRecords, RowsOfUnicodeWhiteSpaceAreBlank) {
  std::vector<std::string> warnings;
  // A row whose cells are all white space is skipped, while a real row reads an all-white amount
  // cell as empty.
  auto rows = records(rules(Columns{"Date", "Details", "Amount"}),
                      {{"Date", "Details", "Amount"},
                       {"\xC2\xA0", "\xE3\x80\x80 ", "\t"},
                       {"01/04/2026", "Tea", "\xC2\xA0"}},
                      warnings);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].date, "01/04/2026");
  EXPECT_EQ(rows[0].amount, "");
  EXPECT_TRUE(warnings.empty());

  std::vector<std::string> only_blank;
  // When every row below the header is blank there are no records and one warning.
  EXPECT_TRUE(records(rules(Columns{"Date", "Details", "Amount"}),
                      {{"Date", "Details", "Amount"}, {"\xC2\xA0", "", " "}}, only_blank)
                  .empty());
  EXPECT_EQ(only_blank, (std::vector<std::string>{"the table has a header row and no rows"}));
}

TEST(TableRecords, MissingDateColumnReadsNoRows) {
  std::vector<std::string> warnings;
  // The header is found by narration, but no cell equals or contains value date. A missing date
  // column reads no rows at all, unlike the other columns, which only read empty.
  auto r = rules(Columns{"Value Date", "Narration", "Amount"}, {"narration"});
  EXPECT_TRUE(records(r, {{"Date", "Narration", "Amount"}, {"1", "2", "3"}}, warnings).empty());
  EXPECT_EQ(warnings,
            (std::vector<std::string>{"table.columns.date: no header cell named 'value date'"}));
}

}  // namespace
}  // namespace odk::parse
