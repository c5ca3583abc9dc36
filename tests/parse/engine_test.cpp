/*
 * Checks the parse engine end to end. Plugins are compiled and run over PDF page text or CSV table
 * content. The tests compare the output's fields, rows, unmatched lines, warnings and skip count,
 * often as dumped JSON. Small builders make a PDF plugin for "DD/MM/YYYY description amount" lines
 * and a CSV plugin from column names. Each test then varies a few rules and traces how signs,
 * dates, descriptions and balance rows come out.
 */
#include "parse/engine.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "parse/extract.h"
#include "parse/statement_values.h"
#include "support/unicode_patterns.h"
#include "util/json.h"

namespace odk::parse {
namespace {

// Returns the compiled plugin, or reports the plugin's problems and aborts, since no test here can
// go on without a compiled plugin.
Compiled compiled(ParserPlugin plugin) {
  auto result = compile_plugin(std::move(plugin));
  if (auto* problems = std::get_if<Problems>(&result)) {
    ADD_FAILURE() << ::testing::PrintToString(*problems);
    std::abort();
  }
  return std::move(std::get<Compiled>(result));
}

// Makes PDF-typed content straight from page texts, without extraction.
Content pdf(std::vector<std::string> pages) {
  return Content{std::move(pages), {}, FileType::kPdf};
}

// A table's content as extraction gives it: the rows, and one page of tab-joined cells.
Content table(const TableRows& rows) { return table_content(rows, FileType::kCsv); }

// PDF lines "DD/MM/YYYY description amount [Cr|Dr] [balance]".
ParserPlugin pdf_plugin(Sign sign = Sign::kAuto) {
  ParserPlugin p;
  p.name = "Acme";
  p.file_types = {FileType::kPdf};
  // The first pattern marks lines that start a record. A line that doesn't is joined to the record
  // before it, as "Coffee" and "  shop  5.00" become one record in the golden test. The last
  // pattern holds the named groups the engine reads: date, description, amount, an optional type
  // and an optional balance.
  p.pdf = PdfRules{
      "^\\d\\d/\\d\\d/\\d{4} ",
      {"^Page total"},
      {"^Acme Bank"},
      "^(?P<date>\\S+) (?P<description>.+?) (?P<amount>-?[\\d,.]+)(?: (?P<type>Cr|Dr|DESCR))?"
      "(?: (?P<balance>[\\d,.]+))?$"};
  // With kAuto, compilation picks the sign from the rules, as the crDr and balance tests assert.
  p.sign = sign;
  return p;
}

// Columns are header names in the order date, details, amount, debit, credit, balance, type, as
// the calls below use them; nullopt leaves a column out.
ParserPlugin csv_plugin(Columns columns, Sign sign = Sign::kAuto) {
  ParserPlugin p;
  p.name = "Acme CSV";
  p.file_types = {FileType::kCsv};
  p.table = TableRules{std::nullopt, {}, std::move(columns)};
  p.sign = sign;
  return p;
}

// The signed amount of each row, in output order.
std::vector<double> amounts(const Output& out) {
  std::vector<double> result;
  for (const auto& row : out.rows) result.push_back(row.amount);
  return result;
}

// Fields are read from the page text whatever the content's type, but rows need rules for that
// type. A CSV plugin on PDF content therefore gives only its one field and two warnings, and its
// balance rules yield no rows either.
TEST(Engine, ContentWithoutMatchingRulesGivesOnlyFieldsAndAWarning) {
  auto plugin = csv_plugin(Columns{"Date", "Details", "Amount"});
  plugin.fields = {{"account", "Account (\\d+)"}, {"period", "Period (\\S+)"}};
  plugin.balances = BalanceRules{"(?P<description>Savings) (?P<balance>[\\d.]+)"};
  auto out = run(compiled(plugin), pdf({"Account 1234\nSavings 100.00\n01/04/2026 x 5"}));
  EXPECT_EQ(
      json::dump(to_json(out)),
      R"({"fields":[["account","1234"]],"rows":[],"unmatched":[],)"
      R"("warnings":["field 'period' not found","this plugin has no pdf rules"],"skipped":0})");

  auto pdf_only = run(compiled(pdf_plugin()), table({{"Date"}, {"01/04/2026"}}));
  EXPECT_EQ(pdf_only.warnings, (std::vector<std::string>{"this plugin has no table rules"}));
  EXPECT_TRUE(pdf_only.rows.empty());
}

TEST(Engine, PatternsFollowUnicode) {
  for (const auto& c : odk::testing::unicode_pattern_cases()) {
    SCOPED_TRACE(c.name);
    auto plugin = pdf_plugin();
    plugin.fields = {{"found", c.pattern}};
    auto out = run(compiled(plugin), pdf({c.text}));
    if (c.match) {
      ASSERT_EQ(out.fields.size(), 1u);
      // Field values are compared after collapse, as the engine stores them.
      EXPECT_EQ(out.fields[0].second, collapse(*c.match));
    } else {
      EXPECT_TRUE(out.fields.empty());
    }
  }
}

// Sign kSigned takes each amount's own sign: 5.00 is a credit and -2.50 a debit. "^OWN TRANSFER"
// skips a record that begins with a date, so skip patterns see the description, not the whole
// line. The impossible 31/04 date and the line the pattern can't read go to unmatched, and they
// are not listed in page order. The "Page total" line is neither joined to a record nor reported.
TEST(Engine, PdfRunGoldenOutput) {
  auto plugin = pdf_plugin(Sign::kSigned);
  plugin.fields = {{"account", "A/c No: (\\d+)"}};
  plugin.skip = {"^OWN TRANSFER"};
  auto out = run(compiled(plugin), pdf({"Acme Bank statement\nA/c No: 42\n01/04/2026 Coffee\n"
                                        "  shop  5.00\n02/04/2026 OWN TRANSFER 100.00\n",
                                        "31/04/2026 Bad date 1.00\n03/04/2026 No amount here\n"
                                        "Page total 6.00\n04/04/2026 Refund -2.50"}));
  EXPECT_EQ(
      json::dump(to_json(out)),
      R"({"fields":[["account","42"]],"rows":[)"
      R"({"seq":1,"rowType":"transaction","date":"2026-04-01","description":"Coffee shop","debit":null,)"
      R"("credit":5.0,"amount":5.0,"balance":null,"page":1},)"
      R"({"seq":2,"rowType":"transaction","date":"2026-04-04","description":"Refund","debit":2.5,)"
      R"("credit":null,"amount":-2.5,"balance":null,"page":2}],)"
      R"("unmatched":[{"page":2,"text":"03/04/2026 No amount here","reason":"pdf.pattern didn't match"},)"
      R"({"page":2,"text":"31/04/2026 Bad date 1.00","reason":"date '31/04/2026' not recognised"}],)"
      R"("warnings":[],"skipped":1})");
}

// The date is checked before the skip patterns, so an unreadable date is unmatched even when the
// description would be skipped. A skipped row takes no sequence number, which leaves B with seq 2.
TEST(Engine, UnreadableDateComesBeforeSkipAndSkippedRowsUseNoNumber) {
  auto plugin = pdf_plugin();
  plugin.skip = {"(?i)interest"};
  auto out = run(compiled(plugin),
                 pdf({"01/04/2026 A 1.00\n02/04/2026 INTEREST 3.00\n03/04/2026 B 4.00"}));
  ASSERT_EQ(out.rows.size(), 2u);
  EXPECT_EQ(out.rows[1].seq, 2u);
  EXPECT_EQ(out.rows[1].description, "B");
  EXPECT_EQ(out.skipped, 1u);
  EXPECT_TRUE(out.unmatched.empty());
  auto skipped_date = run(compiled(plugin), pdf({"01/13/2026 Interest 2.00"}));
  EXPECT_EQ(skipped_date.skipped, 0u);
  EXPECT_EQ(skipped_date.unmatched.at(0).reason, "date '01/13/2026' not recognised");
}

// With no amount column, the amount is credit minus debit, read with thousands separators: 30 - 10
// gives 20, and a credit of -20 still counts as 20 in. debit() and credit() come from that amount,
// not from the cells, so the first row shows only a credit of 20 and the equal row shows neither.
// A row whose debit and credit are both empty or zero is unmatched.
TEST(Engine, DebitCreditAmounts) {
  auto plugin = csv_plugin(Columns{"Date", "Details", std::nullopt, "Debit", "Credit", "Balance"});
  auto out = run(compiled(plugin), table({{"Date", "Details", "Debit", "Credit", "Balance"},
                                          {"01/04/2026", "both", "10", "30", ""},
                                          {"02/04/2026", "zero debit", "0.00", "", ""},
                                          {"03/04/2026", "debit", "1,500.00", "", "8,500.00"},
                                          {"04/04/2026", "credit", "", "-20", ""},
                                          {"05/04/2026", "equal", "5", "5", ""}}));
  EXPECT_EQ(amounts(out), (std::vector<double>{20, -1500, 20, 0}));
  EXPECT_EQ(out.rows[0].credit(), 20);
  EXPECT_EQ(out.rows[0].debit(), std::nullopt);
  EXPECT_EQ(out.rows[1].debit(), 1500);
  EXPECT_EQ(out.rows[1].balance, 8500);
  EXPECT_EQ(out.rows[3].debit(), std::nullopt);
  EXPECT_EQ(out.rows[3].credit(), std::nullopt);
  // A table row is shown as its cells joined with " | ", empty trailing cells included, and it has
  // no page.
  ASSERT_EQ(out.unmatched.size(), 1u);
  EXPECT_EQ(out.unmatched[0],
            (Unmatched{std::nullopt, "02/04/2026 | zero debit | 0.00 |  | ",
                       "no amount found: the debit and the credit are empty or zero"}));
}

// A table row that is not read is shown as its cells, unchanged, joined with " | ": the whole row,
// also the cells beyond the plugin's columns, and those of a row shorter than the header.
TEST(Engine, TableRowsThatAreNotReadKeepTheirCells) {
  auto plugin = csv_plugin(Columns{"Date", "Details", "Amount"});
  auto out = run(compiled(plugin), table({{"Date", "Details", "Amount", "Note"},
                                          {"01/04/2026", " Tea ", "5", "kept"},
                                          {"Total", "", " 5.00 ", "x"},
                                          {"02/04/2026", "Coffee"},
                                          {"03/04/2026", "Cake", "7"}}));
  EXPECT_EQ(amounts(out), (std::vector<double>{5, 7}));
  // The description is trimmed, while the unmatched text keeps the cells' blanks.
  EXPECT_EQ(out.rows[0].description, "Tea");
  EXPECT_EQ(out.unmatched,
            (std::vector<Unmatched>{
                {std::nullopt, "Total |  |  5.00  | x", "date 'Total' not recognised"},
                {std::nullopt, "02/04/2026 | Coffee",
                 "no amount found: the amount is empty or not a number"}}));
}

// Whether `text` lies within `bytes`.
bool lies_in(std::string_view text, std::string_view bytes) {
  // Compares addresses, so the result is true only when every byte of text sits inside the memory
  // of bytes; equal contents elsewhere give false.
  const auto at = reinterpret_cast<uintptr_t>(text.data());
  const auto from = reinterpret_cast<uintptr_t>(bytes.data());
  return at >= from && at + text.size() <= from + bytes.size();
}

// A CSV statement read from a shared text: a description that stands in the file as it is stored
// is a piece of the file's bytes; one that must change (undoubled quotes, white space collapsed,
// a quote inside it) is stored changed. The description is the last field, so that the line end
// follows it.
TEST(Engine, DescriptionsReadFromAFileAreStoredCollapsed) {
  struct Case {
    const char* name;
    std::string field;  // as written in the file
    std::string line_end;
    std::string description;
    bool in_file;  // whether the stored text is the file's own bytes
  };
  const Case cases[] = {
      {"plain", "Coffee shop", "\n", "Coffee shop", true},
      {"before CR LF", "Coffee shop", "\r\n", "Coffee shop", true},
      {"on the last line, without a line end", "Coffee shop", "", "Coffee shop", true},
      {"before a lone CR", "Coffee shop", "\r", "Coffee shop", true},
      {"quoted", "\"Coffee, shop\"", "\n", "Coffee, shop", true},
      {"with letters beyond ASCII", "Caf\u00e9 \u00fcber", "\n", "Caf\u00e9 \u00fcber", true},
      {"with blanks around it", "  Coffee shop \t", "\r\n", "Coffee shop", true},
      {"quoted with doubled quotes", "\"Joe\"\"s \"\"shop\"\"\"", "\n", "Joe\"s \"shop\"", false},
      {"with text after its closing quote", "\"Coffee\" shop", "\n", "Coffee shop", false},
      {"with a run of blanks", "Coffee   shop", "\n", "Coffee shop", false},
      {"with a tab", "Coffee\tshop", "\r\n", "Coffee shop", false},
      {"with blanks and tabs", "Coffee \t shop\t\tcorner", "", "Coffee shop corner", false},
      {"with a no-break space", "Coffee\u00a0shop", "\n", "Coffee shop", false},
      {"with an ideographic space", "Coffee\u3000 shop", "\n", "Coffee shop", false},
      {"quoted over two lines", "\"Coffee\r\nshop\"", "\r\n", "Coffee shop", false},
      {"quoted with blanks inside", "\" Coffee  shop \"", "\n", "Coffee shop", false},
  };
  const Compiled plugin = compiled(csv_plugin(Columns{"Date", "Details", "Amount"}));
  for (const Case& c : cases) {
    // The header must end even when the data line doesn't, so an empty line_end gives the header a
    // line feed.
    const std::string header_end = c.line_end.empty() ? "\n" : c.line_end;
    // The header lists Amount before Details, unlike the plugin's columns, so columns are found by
    // name. Details comes last so that its field is followed directly by line_end.
    const std::string file =
        "Date,Amount,Details" + header_end + "2024-01-02,5," + c.field + c.line_end;
    const SharedText bytes(file);
    auto content = extract::read("statement.csv", bytes, std::nullopt, std::nullopt);
    ASSERT_TRUE(content.ok()) << c.name;
    const Output out = run(plugin, *content);
    ASSERT_EQ(out.rows.size(), 1u) << c.name;
    EXPECT_EQ(out.rows[0].description, c.description) << c.name;
    // Trimming and unquoting alone leave a slice of the file, so blanks around the field or plain
    // quotes still give true. Undoubling quotes, joining text after a quote, or collapsing a blank
    // run or an unusual space stores a changed copy.
    EXPECT_EQ(lies_in(out.rows[0].description, bytes), c.in_file) << c.name;
    // The same bytes read without a shared text give the same row.
    auto viewed = extract::read("statement.csv", file, std::nullopt, std::nullopt);
    ASSERT_TRUE(viewed.ok()) << c.name;
    EXPECT_EQ(run(plugin, *viewed).rows, out.rows) << c.name;
  }
}

// Rows, and copies of them, keep the file's bytes their descriptions lie in after the content,
// the output and every other holder of the bytes are gone.
TEST(Engine, RowsOutliveTheFileTheirDescriptionsLieIn) {
  // Each holder is reset in turn, the shared bytes first, so the rows alone must keep their text
  // alive. "Coffee shop" lies in the file, while "Tea  room" is stored collapsed, so both kinds of
  // description are covered.
  std::vector<Row> kept;
  {
    std::string file = "Date,Details,Amount\n2024-01-02,Coffee shop,5\n2024-01-03,Tea  room,6\n";
    std::optional<SharedText> bytes = SharedText::adopt(std::move(file));
    auto read = extract::read("statement.csv", *bytes, std::nullopt, std::nullopt);
    ASSERT_TRUE(read.ok());
    std::optional<Content> content = std::move(*read);
    bytes.reset();
    std::optional<Output> out =
        run(compiled(csv_plugin(Columns{"Date", "Details", "Amount"})), *content);
    content.reset();
    kept = out->rows;
    out.reset();
  }
  // The copy is made and then the originals are cleared, so the copies must hold their own share
  // of the text.
  const std::vector<Row> copies = kept;
  kept.clear();
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(copies[0].description, "Coffee shop");
  EXPECT_EQ(copies[1].description, "Tea room");
}

// One plugin for a bank's PDF (debit and credit) and its CSV (one signed amount): the sign is
// decided over both sections, so the CSV's rows are read as debit/credit rows and find no amount.
// The reason says why, instead of only that no amount was found.
TEST(Engine, NoAmountNamesItsCause) {
  // Without an explicit sign, the debit and credit groups in the PDF pattern decide debitCredit
  // for the whole plugin. The CSV section's only amount column then can't be read.
  auto both = pdf_plugin();
  both.file_types = {FileType::kPdf, FileType::kCsv};
  both.pdf->pattern =
      "^(?P<date>\\S+) (?P<description>.+?) (?P<debit>[\\d,.]*) (?P<credit>[\\d,.]*)$";
  both.table = TableRules{std::nullopt, {}, Columns{"Date", "Details", "Amount"}};
  auto csv = run(compiled(both),
                 table({{"Date", "Details", "Amount"}, {"01/04/2026", "Shop", "-250.00"}}));
  ASSERT_EQ(csv.unmatched.size(), 1u);
  EXPECT_EQ(csv.unmatched[0].reason,
            "no amount found: the plugin's sign is debitCredit (decided over its pdf and table "
            "sections together), but its table columns have no debit or credit; one parser can't "
            "read both, so read this format with a parser of its own");

  // The reverse case: a signed plugin whose table columns are only debit and credit.
  auto signed_pdf = pdf_plugin(Sign::kSigned);
  signed_pdf.file_types = {FileType::kPdf, FileType::kCsv};
  signed_pdf.table =
      TableRules{std::nullopt, {}, Columns{"Date", "Details", std::nullopt, "Debit", "Credit"}};
  auto pdf_out =
      run(compiled(signed_pdf),
          table({{"Date", "Details", "Debit", "Credit"}, {"01/04/2026", "Shop", "5", ""}}));
  ASSERT_EQ(pdf_out.unmatched.size(), 1u);
  EXPECT_EQ(pdf_out.unmatched[0].reason,
            "no amount found: the plugin's sign is signed, but its table columns have no amount; "
            "one parser can't read both, so read this format with a parser of its own");

  // Without a conflicting section, the reason is the plain one.
  auto empty = run(compiled(csv_plugin(Columns{"Date", "Details", "Amount"})),
                   table({{"Date", "Details", "Amount"}, {"01/04/2026", "Shop", ""}}));
  ASSERT_EQ(empty.unmatched.size(), 1u);
  EXPECT_EQ(empty.unmatched[0].reason, "no amount found: the amount is empty or not a number");
}

// A Type column makes compilation choose kCrDr. The amount's own sign is dropped and the type
// decides it: a marker found anywhere in the type, compared without case, makes the amount money
// in, so "DESCR" counts through "cr". An empty type, or no markers at all, makes it money out.
TEST(Engine, CreditMarkersDecideTheDirection) {
  struct Case {
    const char* name;
    std::vector<std::string> markers;
    const char* type;
    double amount;
  } cases[] = {
      {"CR", {"cr", "credit"}, "CR", 100},
      {"Credit", {"cr", "credit"}, "Credit", 100},
      {"Dr", {"cr", "credit"}, "Dr", -100},
      {"contained marker", {"cr", "credit"}, "DESCR", 100},
      {"empty type is money out", {"cr", "credit"}, "", -100},
      {"markers compared without case", {"DEP"}, "deposit", 100},
      {"no markers", {}, "CR", -100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto plugin = csv_plugin(
        Columns{"Date", "Details", "Amount", std::nullopt, std::nullopt, std::nullopt, "Type"});
    plugin.credit_markers = c.markers;
    auto compiled_plugin = compiled(plugin);
    ASSERT_EQ(compiled_plugin.sign, Sign::kCrDr);
    auto out =
        run(compiled_plugin,
            table({{"Date", "Details", "Amount", "Type"}, {"01/04/2026", "x", "-100", c.type}}));
    EXPECT_EQ(amounts(out), std::vector<double>{c.amount});
  }
}

// A signed amount of zero is neither debit nor credit, and an amount in parentheses is negative.
TEST(Engine, SignedAmountOfZeroHasNeitherDebitNorCredit) {
  auto out = run(compiled(csv_plugin(Columns{"Date", "Details", "Amount"})),
                 table({{"Date", "Details", "Amount"},
                        {"01/04/2026", "x", "0.00"},
                        {"02/04/2026", "y", "(3)"}}));
  ASSERT_EQ(out.rows.size(), 2u);
  EXPECT_EQ(out.rows[0].debit(), std::nullopt);
  EXPECT_EQ(out.rows[0].credit(), std::nullopt);
  EXPECT_EQ(out.rows[1].amount, -3);
}

// With an opening balance pattern and a balance column, compilation chooses kBalance. Each amount
// is money in when the previous balance plus the amount gives the row's balance, and money out
// when the previous balance minus it does.
TEST(Engine, BalanceSignFollowsTheRunningBalance) {
  auto plugin =
      csv_plugin(Columns{"Date", "Details", "Amount", std::nullopt, std::nullopt, "Balance"});
  plugin.opening_balance = "Opening balance\\s+([\\d,.]+)";
  auto compiled_plugin = compiled(plugin);
  ASSERT_EQ(compiled_plugin.sign, Sign::kBalance);
  auto out =
      run(compiled_plugin, table({{"Opening balance", "1,000.00"},
                                  {"Date", "Details", "Amount", "Balance"},
                                  {"01/04/2026", "in", "200", "1200.00"},
                                  {"02/04/2026", "out", "200", "1000.00"},
                                  {"03/04/2026", "in within tolerance", "200", "1200.004"},
                                  {"04/04/2026", "unexplained", "200", "1500.00"},
                                  {"05/04/2026", "no balance", "200", ""},
                                  {"06/04/2026", "after gap", "300", "1800.00"},
                                  {"07/04/2026", "exactly at tolerance", "100", "1900.005"}}));
  // From 1000, a balance of 1200 makes +200, then 1000 makes -200, and 1200.004 is within
  // tolerance of 1200, so +200. 1500 fits neither 1400 nor 1000, and a blank balance explains
  // nothing, so both are money out with a warning. The next row starts from 1500, so 1800 is +300.
  // 1900.005 is 0.005 off 1900, which is not accepted, so the last row is -100.
  EXPECT_EQ(amounts(out), (std::vector<double>{200, -200, 200, -200, -200, 300, -100}));
  EXPECT_EQ(out.warnings,
            (std::vector<std::string>{
                "2026-04-04 unexplained: balance doesn't explain the amount; treated as money out",
                "2026-04-05 no balance: balance doesn't explain the amount; treated as money out",
                "2026-04-07 exactly at tolerance: balance doesn't explain the amount; treated as "
                "money out",
            }));
}

// With no opening balance, the first row has nothing to compare with and is taken as money out
// with a warning. The second row is then explained from 1200.
TEST(Engine, BalanceSignWithoutAKnownOpeningBalance) {
  auto plugin =
      csv_plugin(Columns{"Date", "Details", "Amount", std::nullopt, std::nullopt, "Balance"});
  auto rows = std::vector<std::vector<std::string>>{{"Date", "Details", "Amount", "Balance"},
                                                    {"01/04/2026", "first", "200", "1200.00"},
                                                    {"02/04/2026", "second", "50", "1250.00"}};
  auto out = run(compiled(plugin), table(rows));
  EXPECT_EQ(amounts(out), (std::vector<double>{-200, 50}));
  EXPECT_EQ(out.warnings,
            (std::vector<std::string>{
                "2026-04-01 first: balance doesn't explain the amount; treated as money out"}));

  // A pattern that finds nothing adds its own warning ahead of the first row's.
  plugin.opening_balance = "Opening balance ([\\d.]+)";
  auto missing = run(compiled(plugin), table(rows));
  EXPECT_EQ(missing.warnings.at(0),
            "openingBalance not found; the first transaction's sign is a guess");
  EXPECT_EQ(missing.warnings.size(), 2u);
}

// Balance lines are gathered after all ten transactions and numbered on from them as rows 11 and
// 12, each with amount 0 and the page it was on. "Loan n/a" matches but has no readable balance,
// so it goes to unmatched.
TEST(Engine, BalanceRowsFollowTheTransactions) {
  auto plugin = pdf_plugin();
  plugin.balances = BalanceRules{"^(?P<description>Savings|Deposit|Loan)\\s+(?P<balance>\\S+)$"};
  std::string transactions;
  // Days are zero-padded so each line begins with the two-digit date the start pattern expects.
  for (int day = 1; day <= 10; ++day)
    transactions += (day < 10 ? "0" : "") + std::to_string(day) + "/04/2026 t 1.00\n";
  transactions += "Page total 10.00\n";
  auto out =
      run(compiled(plugin), pdf({transactions, "Savings  12,000.00\nLoan n/a\nDeposit 500"}));
  ASSERT_EQ(out.rows.size(), 12u);
  for (size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(out.rows[i].seq, i + 1);
    EXPECT_EQ(out.rows[i].row_type, i < 10 ? RowType::kTransaction : RowType::kBalance);
  }
  const Row& savings = out.rows[10];
  EXPECT_EQ(savings.description, "Savings");
  EXPECT_EQ(savings.balance, 12000);
  EXPECT_EQ(savings.amount, 0);
  EXPECT_EQ(savings.page, 2u);
  EXPECT_EQ(format_date(savings.date), "2026-04-10");  // the last transaction's date
  EXPECT_EQ(
      out.unmatched,
      (std::vector<Unmatched>{{2, "Loan n/a", "balance row needs a description and a balance"}}));
}

// A balance row's date comes from its own date group when that group reads, else from the date
// field, else from the last transaction. With none of these the line is unmatched, and it then
// doesn't count as a match for the warning.
TEST(Engine, BalanceRowDates) {
  struct Case {
    const char* name;
    const char* date_field;  // nullptr: none
    const char* pages;
    std::optional<std::string> date;  // of the balance row; none: unmatched for want of a date
  } cases[] = {
      {"own date group", "asOn", "As on 30/06/2026\nSavings 10 31 Mar 2026", "2026-03-31"},
      {"date field", "asOn", "As on 30/06/2026\nSavings 10", "2026-06-30"},
      {"unreadable date group falls back to the field", "asOn",
       "As on 30/06/2026\nSavings 10 someday", "2026-06-30"},
      {"last transaction", nullptr, "01/04/2026 t 1.00\nSavings 10", "2026-04-01"},
      {"no date at all", nullptr, "Savings 10", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto plugin = pdf_plugin();
    plugin.date_formats = {"%d/%m/%Y"};  // the fallback to the default formats reads "31 Mar 2026"
    plugin.fields = {{"asOn", "As on (\\S+)"}};
    plugin.balances =
        BalanceRules{"^(?P<description>Savings) (?P<balance>\\d+)(?: (?P<date>.+))?$"};
    if (c.date_field) plugin.balances->date_field = c.date_field;
    auto out = run(compiled(plugin), pdf({c.pages}));
    // The last balance row found is kept; each case yields at most one.
    const Row* balance_row = nullptr;
    for (const auto& row : out.rows)
      if (row.row_type == RowType::kBalance) balance_row = &row;
    if (c.date) {
      ASSERT_TRUE(balance_row);
      EXPECT_EQ(format_date(balance_row->date), *c.date);
    } else {
      EXPECT_FALSE(balance_row);
      EXPECT_EQ(out.unmatched,
                (std::vector<Unmatched>{
                    {1, "Savings 10",
                     "balance row has no date (add a date group or balances.dateField)"}}));
      EXPECT_EQ(out.warnings.back(), "balances: the pattern matched no lines");
    }
  }
}

// The second pattern starts a balance record, and later lines join it with one space, so the fund
// name over two lines becomes one description. The record that started but lacks a value is
// unmatched, while the "ISIN" header, "Total" and the "stray" line after it are not reported.
TEST(Engine, GroupedBalanceRecordsFromAHoldingsTable) {
  auto plugin = pdf_plugin();
  plugin.fields = {{"asOn", "Holdings as on (\\S+)"}};
  plugin.balances = BalanceRules{"^(?P<description>.+?) (?P<balance>[\\d,]+\\.\\d\\d)$",
                                 "^INF\\w{9} ",
                                 {"^Total"},
                                 {"^ISIN"},
                                 "asOn"};
  auto out =
      run(compiled(plugin), pdf({"Holdings as on 30/06/2026\nISIN Name Value\n"
                                 "INF123456789 Acme Growth\n  Fund Direct 1,234.50\n"
                                 "INF987654321 Broken line without value\nTotal 1,234.50\nstray"}));
  ASSERT_EQ(out.rows.size(), 1u);
  EXPECT_EQ(out.rows[0].description, "INF123456789 Acme Growth Fund Direct");
  EXPECT_EQ(out.rows[0].balance, 1234.5);
  EXPECT_EQ(format_date(out.rows[0].date), "2026-06-30");
  EXPECT_EQ(out.unmatched, (std::vector<Unmatched>{{1, "INF987654321 Broken line without value",
                                                    "balances.pattern didn't match"}}));
}

// In a table, balance lines are matched against the tab-joined page text, so the pattern splits on
// tabs. The balance row has no page and takes the last transaction's date.
TEST(Engine, BalanceRowsFromATableHaveNoPage) {
  auto plugin = csv_plugin(Columns{"Date", "Details", "Amount"});
  plugin.balances = BalanceRules{"^Closing balance\\t(?P<balance>\\S+)\\t(?P<description>.+)$"};
  auto out = run(compiled(plugin), table({{"Date", "Details", "Amount"},
                                          {"01/04/2026", "x", "5"},
                                          {"Closing balance", "100.00", "Savings"}}));
  ASSERT_EQ(out.rows.size(), 2u);
  EXPECT_EQ(
      json::dump(to_json(out.rows[1])),
      R"({"seq":2,"rowType":"balance","date":"2026-04-01","description":"Savings","debit":null,)"
      R"("credit":null,"amount":0.0,"balance":100.0,"page":null})");
  // The closing line is also a table row whose date cannot be read.
  EXPECT_EQ(out.unmatched.at(0).reason, "date 'Closing balance' not recognised");
}

// With no start pattern, lines the balance pattern misses are not unmatched; only a warning says
// no line matched.
TEST(Engine, BalanceLinesThatDoNotMatchArePassedOverSilently) {
  auto plugin = pdf_plugin();
  plugin.balances = BalanceRules{"^(?P<description>Savings) (?P<balance>\\d+)$"};
  auto out = run(compiled(plugin), pdf({"01/04/2026 t 1.00\nPage total 1.00\nnothing here"}));
  EXPECT_TRUE(out.unmatched.empty());
  EXPECT_EQ(out.warnings, (std::vector<std::string>{"balances: the pattern matched no lines"}));
}

// Without a header row no transaction is read, and the warning names the columns looked for in
// lower case. Balance lines are still matched and take their date from the asOn field.
TEST(Engine, HeaderNotFoundStillReadsBalances) {
  auto plugin = csv_plugin(Columns{"Date", "Details", "Amount"});
  plugin.balances = BalanceRules{"^(?P<description>Savings)\\t(?P<balance>\\d+)$"};
  plugin.fields = {{"asOn", "as on (\\S+)"}};
  plugin.balances->date_field = "asOn";
  auto out = run(compiled(plugin), table({{"as on 2026-06-30"}, {"Savings", "10"}}));
  EXPECT_EQ(out.warnings,
            (std::vector<std::string>{"header row not found (looked for date, details)"}));
  ASSERT_EQ(out.rows.size(), 1u);
  EXPECT_EQ(out.rows[0].row_type, RowType::kBalance);
}

// The row is built directly rather than from a run. The infinite value passed in is written as
// null, since JSON has no number for it.
TEST(Engine, NonFiniteNumbersAreWrittenAsNull) {
  Output out;
  out.rows.push_back(transaction_row(1, std::chrono::year(2026) / 4 / 1, SharedText("x"), 5,
                                     std::numeric_limits<double>::infinity(), std::nullopt));
  EXPECT_EQ(
      json::dump(to_json(out.rows[0])),
      R"({"seq":1,"rowType":"transaction","date":"2026-04-01","description":"x","debit":null,)"
      R"("credit":5.0,"amount":5.0,"balance":null,"page":null})");
}

}  // namespace
}  // namespace odk::parse
