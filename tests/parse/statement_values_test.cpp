/*
 * Tests the readers of values in statement text: parse_amount, parse_date with its default formats
 * or a plugin's own list, and collapse. Each test is a table of input text and expected result,
 * where nullopt means the text is not read as a value. Each case is traced by its text or name.
 */
#include "parse/statement_values.h"

#include <gtest/gtest.h>

namespace odk::parse {
namespace {

TEST(StatementValues, AmountsAsStatementsWriteThem) {
  // Commas are dropped, so 1,19,906.77 reads as 119906.77. Parentheses or a trailing minus make a
  // value negative, while Cr and Dr leave the sign alone. In 12-34 the minus is taken as a sign
  // and the digits are joined, giving -1234.
  struct Case {
    const char* text;
    // nullopt when no number can be read: empty, blank or punctuation-only text, or two decimal
    // points. Zero is a real value.
    std::optional<double> amount;
  } cases[] = {
      {"1,19,906.77", 119906.77},
      {"(120.00)", -120},
      {"120.00-", -120},
      {"-120", -120},
      {"  500.00  ", 500},
      {"\xE2\x82\xB9 1,000", 1000},  // rupee sign
      {"Rs. 1,000", 0.1},            // the full stop after Rs stays
      {"12-34", -1234},
      {"1,500.00 Cr", 1500},
      {"250.75 Dr", 250.75},
      {"\xE2\x88\x92"
       "5",
       5},                    // the Unicode minus sign is not a minus
      {"1.234,56", 1.23456},  // a comma is never a decimal separator
      {"1 234,56", 123456},
      {"5.", 5},
      {".5", 0.5},
      {"0.00", 0},
      {".", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"1.2.3", std::nullopt},
      {"n/a", std::nullopt},
      {"()", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // 1.234,56 gives 1.23456 because the comma goes and the dot stays the decimal point. 1 234,56
    // gives 123456 because the blank and the comma both go.
    EXPECT_EQ(parse_amount(c.text), c.amount);
  }
}

TEST(StatementValues, DatesWithTheDefaultFormats) {
  using namespace std::chrono;
  struct Case {
    const char* text;
    // Two-digit years 00 to 69 fall in the 2000s and 70 to 99 in the 1900s, as the cases for 99,
    // 69 and 70 show.
    std::optional<Date> date;
  } cases[] = {
      {"2026-08-31", 2026y / August / 31},
      {"31 Aug, 2026", 2026y / August / 31},
      {"Aug 31, 2026", 2026y / August / 31},
      {"August 31 2026", 2026y / August / 31},
      {"31 January 2026", 2026y / January / 31},
      {"31-aug-2026", 2026y / August / 31},
      {"31.08.2026", 2026y / August / 31},
      {"31-08-26", 2026y / August / 31},
      {"31/12/99", 1999y / December / 31},
      {"01/01/69", 2069y / January / 1},
      {"01/01/70", 1970y / January / 1},
      {"05/01/2024", 2024y / January / 5},  // day first
      {"05/01/24", 2024y / January / 5},    // year 24 is passed over, then %y reads it
      {"5 Aug 26", 2026y / August / 5},
      {"2 0 2 6 -0 6 -3 0", 2026y / June / 30},  // spaced-out PDF text
      {"  31   Aug   2026 ", 2026y / August / 31},
      {"29/02/2024", 2024y / February / 29},
      {"29/02/2023", std::nullopt},
      {"31/02/2026", std::nullopt},
      {"5 Sept 2026", std::nullopt},
      {"31/08/2026 extra", std::nullopt},
      {"01/01/1899", std::nullopt},
      {"", std::nullopt},
      {"Opening balance", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Slash dates are day first. February 29 is read only in a leap year, and an impossible day
    // gives nullopt. Sept is not an accepted month abbreviation, trailing words make the whole
    // text fail, and years before 1900 give nullopt.
    EXPECT_EQ(parse_date(c.text, {}), c.date);
  }
}

TEST(StatementValues, DatesWithThePluginsFormats) {
  using namespace std::chrono;
  struct Case {
    const char* name;
    // An empty list means the defaults. A non-empty list replaces them entirely and is tried in
    // order, and the first format that reads wins, as in the month-first case.
    std::vector<std::string> formats;
    const char* text;
    std::optional<Date> date;
  } cases[] = {
      {"own formats replace the defaults", {"%d-%m-%Y"}, "2026-08-31", std::nullopt},
      {"own format reads", {"%d-%m-%Y"}, "31-08-2026", 2026y / August / 31},
      {"formats tried in order", {"%m/%d/%Y", "%d/%m/%Y"}, "04/05/2026", 2026y / April / 5},
      {"year before 1900 is no result", {"%d/%m/%Y"}, "05/01/24", std::nullopt},
      {"blank matches no white space", {"%d %b %Y"}, "31Aug2026", 2026y / August / 31},
      {"other characters must match", {"%d/%m/%Y"}, "31-08-2026", std::nullopt},
      {"full or short month name", {"%B %d %Y"}, "sep 3 2026", 2026y / September / 3},
      {"time of day read and ignored",
       {"%d/%m/%Y %H:%M:%S"},
       "31/08/2026 23:15:00",
       2026y / August / 31},
      {"weekday", {"%a %d %b %Y"}, "Mon, 31 Aug 2026", 2026y / August / 31},
      {"day of the year", {"%Y-%j"}, "2026-243", 2026y / August / 31},
      {"ISO shorthand", {"%F"}, "2026-08-31", 2026y / August / 31},
      {"unknown directive reads nothing", {"%Q %d/%m/%Y"}, "x 31/08/2026", std::nullopt},
      {"month missing", {"%d %Y"}, "31 2026", std::nullopt},
      // A date as tables mostly hold it, and the same with what the reading takes away first.
      {"plain text", {"%Y-%m-%d"}, "2026-08-31", 2026y / August / 31},
      {"white space around it", {"%Y-%m-%d"}, "\t2026-08-31 ", 2026y / August / 31},
      {"no-break spaces around it",
       {"%Y-%m-%d"},
       "\xC2\xA0"
       "2026-08-31\xC2\xA0",
       2026y / August / 31},
      {"a comma after it", {"%Y-%m-%d"}, "2026-08-31,", 2026y / August / 31},
      {"spaced out", {"%Y-%m-%d"}, "2026 -08- 31", 2026y / August / 31},
      {"a control character is no white space", {"%Y-%m-%d"}, "2026-08-31\x01", std::nullopt},
      {"a letter beyond ASCII", {"%Y-%m-%d"}, "2026-08-31\xC3\xA9", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Surrounding white space, no-break spaces and a trailing comma are taken away, and blanks
    // between parts are tolerated. A control character or a non-ASCII letter makes the text
    // unreadable.
    EXPECT_EQ(parse_date(c.text, c.formats), c.date);
  }
}

TEST(StatementValues, CollapseJoinsWordsWithOneBlank) {
  struct Case {
    const char* text;
    // Any run of white space, ASCII or Unicode, becomes one blank, and both ends are trimmed.
    // Invalid UTF-8 bytes and a multibyte sequence cut short at the end are kept unchanged.
    const char* collapsed;
  } cases[] = {
      {"  a \t b\n\nc  ", "a b c"},
      {"a\xC2\xA0\xE3\x80\x80"
       "b",
       "a b"},  // no-break and ideographic spaces
      {" \t\n ", ""},
      {"", ""},
      {"one", "one"},
      {"\va\fb\r", "a b"},  // every ASCII white space
      {"a\xC2\x85"
       "b\xE2\x80\x82"
       "c",
       "a b c"},                                                  // next-line and en space
      {"caf\xC3\xA9  cr\xC3\xA8me", "caf\xC3\xA9 cr\xC3\xA8me"},  // letters beyond ASCII stay
      {" a\xFF  \x85"
       "b ",
       "a\xFF \x85"
       "b"},                       // bad bytes are no white space and stay as they are
      {"x\xE3\x80", "x\xE3\x80"},  // a sequence cut short at the end
      // ASCII that is collapsed already, and ASCII one blank or byte away from it
      {"Card payment, shop 12", "Card payment, shop 12"},
      {"a  b", "a b"},
      {" a b", "a b"},
      {"a b ", "a b"},
      {"a\tb", "a b"},
      {"a b\xC2\xA0", "a b"},
      {" ", ""},
      // the same past sixteen bytes, and across their boundary
      {"Card payment at the shop 12", "Card payment at the shop 12"},
      {"0123456789abcde  f", "0123456789abcde f"},
      {"Card payment at the shop\tnumber 12", "Card payment at the shop number 12"},
      {"Card payment at the shop  number 12", "Card payment at the shop number 12"},
      {"Card payment at the shop 12 ", "Card payment at the shop 12"},
      {"Card payment at the caf\xC3\xA9\xC2\xA0now", "Card payment at the caf\xC3\xA9 now"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // In 0123456789abcde  f the two blanks sit at bytes 15 and 16, one on each side of the
    // sixteen-byte boundary, and they still become one.
    EXPECT_EQ(collapse(c.text), c.collapsed);
  }
}

}  // namespace
}  // namespace odk::parse
