/*
 * Tests how PDF page text is turned into records. group_lines splits each page into lines and
 * joins them into LineRecords, each starting at a line matching the start pattern and keeping the
 * page of that line; pdf_records then matches each record's text, with whitespace collapsed,
 * against a pattern with named groups and reports the records that don't match as Unmatched.
 * first_capture pulls one value out of a text by a pattern.
 */
#include "parse/line_records.h"

#include <gtest/gtest.h>

namespace odk::parse {
namespace {

// Takes the compiled pattern out of the result; every pattern in these tests has to compile.
regex::Regex re(std::string_view pattern) {
  return std::move(regex::Regex::compile(pattern)).value();
}

// LineGroups holds the start pattern, then the end patterns, then the ignore patterns.
LineGroups groups(std::string_view start, std::vector<std::string_view> end,
                  std::vector<std::string_view> ignore) {
  LineGroups g{re(start), {}, {}};
  for (auto p : end) g.end.push_back(re(p));
  for (auto p : ignore) g.ignore.push_back(re(p));
  return g;
}

// Each line is tested against ignore, then start, then end, and the first that matches decides. A
// continuation line is appended after one space with its own leading spaces kept: "5.00" plus "
// and cake" gives "5.00   and cake".
TEST(LineRecords, GroupingDecidesEachLineByTheFirstTestThatApplies) {
  // Records start at a date, "Page total" ends one, "Statement" lines are dropped.
  auto g = groups("^\\d\\d/\\d\\d", {"^Page total", "^\\d\\d/\\d\\d END"},
                  {"^Statement", "^\\d\\d/\\d\\d IGN"});
  struct Case {
    const char* name;
    std::vector<std::string> pages;
    std::vector<LineRecord> records;
  } cases[] = {
      {"lines before the first start belong to no record",
       {"Header\nmore header\n01/04 Coffee 5.00\n  and cake\n"},
       {{1, "01/04 Coffee 5.00   and cake"}}},
      {"ignore beats start", {"01/04 A\n02/04 IGN x\ntail"}, {{1, "01/04 A tail"}}},
      {"start beats end",
       {"01/04 A\n02/04 END B\ntail"},
       {{1, "01/04 A"}, {1, "02/04 END B tail"}}},
      {"end line closes and is dropped, lines after it belong to no record",
       {"01/04 A\nPage total 5.00\nstray\n02/04 B"},
       {{1, "01/04 A"}, {1, "02/04 B"}}},
      {"blank lines never end a record", {"01/04 A\n\n   \t\nB"}, {{1, "01/04 A B"}}},
      {"carriage return before line feed removed", {"01/04 A\r\nB\r\n"}, {{1, "01/04 A B"}}},
      {"a record spanning pages keeps the page of its start",
       {"intro\n01/04 A", "Statement of account\ncontinued\n02/04 B", "Page total\n03/04 C"},
       {{1, "01/04 A continued"}, {2, "02/04 B"}, {3, "03/04 C"}}},
      {"empty pages have no lines", {"", "01/04 A", ""}, {{2, "01/04 A"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // group_lines takes views, so the case's strings must outlive the call.
    const std::vector<std::string_view> pages(c.pages.begin(), c.pages.end());
    EXPECT_EQ(group_lines(g, pages), c.records);
  }
}

// Runs of spaces and tabs collapse to single spaces in both the row text and the captures, an
// optional group that took no part gives "", and a record the pattern rejects is listed with its
// page, its text and the reason.
TEST(LineRecords, PdfRecordsMatchTheCollapsedTextAndReportTheRest) {
  CompiledPdf pdf{
      groups("^\\d", {}, {}),
      re("^(?P<date>\\S+) (?P<description>.+?) (?P<amount>[\\d.,]+)(?: (?P<type>Cr|Dr))?$")};
  // The records are passed directly, so the grouping part of pdf plays no role here.
  std::vector<LineRecord> records = {{1, "01/04/2026   Coffee\tshop  5.00"},
                                     {2, "02/04/2026 Salary 1,000.00 Cr"},
                                     {3, "03/04/2026 no amount here"}};
  std::vector<Unmatched> unmatched;
  auto rows = pdf_records(pdf, records, unmatched);
  ASSERT_EQ(rows.size(), 2u);
  // The first field is the collapsed record text, followed by the date, description and amount
  // captures; the page is last.
  EXPECT_EQ(rows[0], (RawRow{"01/04/2026 Coffee shop 5.00", "01/04/2026", "Coffee shop", "5.00", "",
                             "", "", "", 1}));
  EXPECT_EQ(rows[1].type, "Cr");
  EXPECT_EQ(rows[1].page, 2u);
  EXPECT_EQ(unmatched,
            (std::vector<Unmatched>{{3, "03/04/2026 no amount here", "pdf.pattern didn't match"}}));
}

// Group 1, named or not, is the value when it took part, otherwise the whole match; whitespace
// runs collapse to one space, only the first match counts (the later "999" is never seen), and no
// match gives none.
TEST(LineRecords, FirstCaptureTakesGroupOneOrTheWholeMatch) {
  struct Case {
    const char* pattern;
    const char* text;
    std::optional<std::string> value;
  } cases[] = {
      {"Account No\\.?\\s*(\\d+)", "x Account No. 12345 y Account No 999", "12345"},
      {"Closing\\s+balance\\s+[\\d,.]+", "Closing   balance\n 1,200.00",
       "Closing balance 1,200.00"},
      {"Period:(?: (none))?\\s+\\S+", "Period:  April", "Period: April"},  // group took no part
      {"(?P<name>Mr\\.? [A-Z]\\w+)", "Dear Mr. Rao,", "Mr. Rao"},
      {"IFSC (\\w+)", "no code", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(first_capture(re(c.pattern), c.text), c.value);
  }
}

}  // namespace
}  // namespace odk::parse
