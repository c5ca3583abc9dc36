/*
 * Checks that parse_plugin turns YAML text into a ParserPlugin. It covers the defaults for absent
 * keys, the reading of every key, what null values do, merge keys and aliases, and the exact
 * wording, line and column of reading errors. The helper must_parse records a failure but still
 * returns a plugin, so the later expectations run. The helper read_error returns a marker when
 * reading succeeds; otherwise it requires the error kind kYamlRead and returns the detail, which
 * the table-driven test compares whole.
 */
#include "parse/parser_plugin.h"

#include <gtest/gtest.h>

namespace odk::parse {
namespace {

// On failure this returns a default-constructed plugin, so callers' comparisons fail on content
// instead of crashing. The failure message carries both the input text and the error detail.
ParserPlugin must_parse(std::string_view text) {
  auto plugin = parse_plugin(text);
  EXPECT_TRUE(plugin.ok()) << text << "\n" << (plugin.ok() ? "" : plugin.error().detail());
  return plugin.ok() ? std::move(plugin).value() : ParserPlugin{};
}

// Success gives "<read>" rather than an empty string, so a case expecting a message sees a
// mismatch and a case expecting only failure can tell success apart.
std::string read_error(std::string_view text) {
  auto plugin = parse_plugin(text);
  if (plugin.ok()) return "<read>";
  EXPECT_EQ(plugin.error().kind(), AppError::Kind::kYamlRead);
  return plugin.error().detail();
}

// Only name and fileTypes are written. Comparing with a default ParserPlugin that has just those
// two set shows every other member takes its default. The lines after it pin the defaults that
// matter: version 1, automatic sign, credit markers cr and credit, and no optional blocks.
TEST(ParserPlugin, MinimalPluginTakesEveryDefault) {
  auto p = must_parse("name: Acme\nfileTypes: [csv]\n");
  ParserPlugin expected;
  expected.name = "Acme";
  expected.file_types = {FileType::kCsv};
  EXPECT_EQ(p, expected);
  EXPECT_EQ(p.version, 1u);
  EXPECT_EQ(p.sign, Sign::kAuto);
  EXPECT_EQ(p.credit_markers, (std::vector<std::string>{"cr", "credit"}));
  EXPECT_FALSE(p.pdf || p.table || p.balances || p.opening_balance || p.library);
}

// A single plugin writes every root key. It shows that the name keeps its surrounding spaces, that
// 0x10 is read as 16, that duplicate file types stay in order, that a numeric sheet becomes text,
// that the tagged sign value gives crDr, and that an explicit empty creditMarkers list replaces
// the default.
TEST(ParserPlugin, EveryKeyIsRead) {
  auto p = must_parse(R"(
name: "  Acme Bank  "
description: Savings account
version: 0x10
fileTypes: [pdf, excel, pdf]
dateFormats: ['%d/%m/%Y']
fields:
  zeta: 'z(\d+)'
  alpha: a
  mid: m
openingBalance: 'Opening (\S+)'
pdf:
  start: '^\d'
  end: ['^Total']
  pattern: '(?P<date>\S+)'
table:
  sheet: 2024
  headerContains: [Date]
  columns:
    date: Date
    description: Details
    debit: Withdrawal
    credit: ''
sign: !crDr
creditMarkers: []
skip: [x]
balances:
  pattern: p
  end: ~
  dateField: zeta
library:
  country: India
  author: {name: Asha}
)");
  EXPECT_EQ(p.name, "  Acme Bank  ");
  EXPECT_EQ(p.version, 16u);
  EXPECT_EQ(p.file_types,
            (std::vector<FileType>{FileType::kPdf, FileType::kExcel, FileType::kPdf}));
  std::vector<std::string> names;
  for (const auto& [name, pattern] : p.fields) names.push_back(name);
  // The fields are iterated in sorted key order (alpha, mid, zeta), not in the order written in
  // the text.
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "mid", "zeta"}));
  EXPECT_EQ(p.fields.at("zeta"), "z(\\d+)");
  // PdfRules is built positionally as start, end, ignore, pattern. The ignore key was not written,
  // so it comes out empty.
  EXPECT_EQ(p.pdf, (PdfRules{"^\\d", {"^Total"}, {}, "(?P<date>\\S+)"}));
  ASSERT_TRUE(p.table);
  // The YAML integer 2024 is accepted for a text field and kept as its digits.
  EXPECT_EQ(p.table->sheet, "2024");
  EXPECT_EQ(p.table->columns.credit, "");  // present and empty, not absent
  EXPECT_EQ(p.table->columns.amount, std::nullopt);
  EXPECT_EQ(p.sign, Sign::kCrDr);
  EXPECT_TRUE(p.credit_markers.empty());  // an explicit empty list stays empty
  ASSERT_TRUE(p.balances);
  // Writing `end: ~` yields an empty list rather than an error.
  EXPECT_TRUE(p.balances->end.empty());
  EXPECT_EQ(p.balances->date_field, "zeta");
  ASSERT_TRUE(p.library && p.library->author);
  EXPECT_EQ(p.library->author->name, "Asha");
}

// Every optional key is written as empty, ~, null or NULL. Lists come out empty, and creditMarkers
// loses its default as well. Blocks stay absent.
TEST(ParserPlugin, NullsMeanAbsentOrEmpty) {
  auto p = must_parse(
      "name: a\nfileTypes:\ndateFormats: ~\nfields: null\nopeningBalance:\npdf:\ntable: ~\n"
      "creditMarkers:\nskip:\nbalances: NULL\nlibrary:\n");
  EXPECT_TRUE(p.file_types.empty());
  EXPECT_TRUE(p.credit_markers.empty());
  EXPECT_FALSE(p.pdf || p.table || p.balances || p.opening_balance || p.library);
}

// The pdf block merges an anchored mapping and then overrides pattern. The balances block merges
// the same mapping again through its alias.
TEST(ParserPlugin, MergeKeysAndAliasesWork) {
  auto p = must_parse(R"(
name: a
fileTypes: [pdf]
pdf:
  <<: &shared {start: merged, pattern: merged, end: ['^Total']}
  pattern: own
balances:
  <<: *shared
)");
  ASSERT_TRUE(p.pdf);
  EXPECT_EQ(p.pdf->start, "merged");
  EXPECT_EQ(p.pdf->pattern, "own");  // the key written in the block wins
  EXPECT_EQ(p.pdf->end, (std::vector<std::string>{"^Total"}));
  ASSERT_TRUE(p.balances);
  EXPECT_EQ(p.balances->pattern, "merged");
}

TEST(ParserPlugin, ReadingFailsWithTheReadersMessage) {
  // These are the root keys in the order the reader lists them in an unknown-field message.
  const std::string kRootKeys =
      "name, description, version, fileTypes, dateFormats, fields, openingBalance, pdf, table, "
      "sign, "
      "creditMarkers, skip, balances, library";
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  } cases[] = {
      {"misspelt root key", "name: a\nfileType: [pdf]\n",
       "unknown field `fileType`, expected one of " + kRootKeys + " at line 2 column 1"},
      {"capital Name", "Name: a\n",
       "unknown field `Name`, expected one of " + kRootKeys + " at line 1 column 1"},
      {"misspelt pdf key", "name: a\nfileTypes: [pdf]\npdf:\n  start: s\n  patern: p\n",
       "unknown field `patern`, expected one of start, end, ignore, pattern at line 5 column 3"},
      {"misspelt columns key", "name: a\nfileTypes: [csv]\ntable:\n  columns: {Date: d}\n",
       "unknown field `Date`, expected one of date, description, amount, debit, credit, balance, "
       "type at line 4 "
       "column 13"},
      {"misspelt table key", "name: a\nfileTypes: [csv]\ntable: {sheets: x}\n",
       "unknown field `sheets`, expected one of sheet, headerContains, columns at line 3 column 9"},
      {"misspelt balances key", "name: a\nfileTypes: [pdf]\nbalances: {pattern: p, datefield: d}\n",
       "unknown field `datefield`, expected one of pattern, start, end, ignore, dateField at line "
       "3 column 24"},
      {"misspelt library key", "name: a\nfileTypes: [pdf]\nlibrary: {county: x}\n",
       "unknown field `county`, expected one of country, institution, statementType, emailDomains, "
       "author, "
       "maintainer, updated at line 3 column 11"},
      {"author without name", "name: a\nfileTypes: [pdf]\nlibrary: {author: {link: x}}\n",
       "missing field `name` at line 3 column 19"},
      {"missing name", "fileTypes: [pdf]\n", "missing field `name` at line 1 column 1"},
      {"missing both reports name", "description: x\n", "missing field `name` at line 1 column 1"},
      {"missing file types", "name: a\n", "missing field `fileTypes` at line 1 column 1"},
      {"only a tilde", "~\n", "missing field `name` at line 1 column 1"},
      {"only null", "null", "missing field `name` at line 1 column 1"},
      {"pdf without start or pattern", "name: a\nfileTypes: [pdf]\npdf: {end: [x]}\n",
       "missing field `start` at line 3 column 6"},
      {"table without columns", "name: a\nfileTypes: [csv]\ntable: {sheet: x}\n",
       "missing field `columns` at line 3 column 8"},
      {"columns with nothing after it", "name: a\nfileTypes: [csv]\ntable:\n  columns:\n",
       "missing field `date` at line 4 column 3"},
      {"sign DebitCredit", "name: a\nfileTypes: [pdf]\nsign: DebitCredit\n",
       "unknown variant `DebitCredit`, expected one of auto, debitCredit, signed, crDr, balance at "
       "line 3 column 7"},
      {"sign Auto", "name: a\nfileTypes: [pdf]\nsign: Auto\n",
       "unknown variant `Auto`, expected one of auto, debitCredit, signed, crDr, balance at line 3 "
       "column 7"},
      {"file type xlsx", "name: a\nfileTypes: [xlsx]\n",
       "unknown variant `xlsx`, expected one of pdf, csv, excel at line 2 column 13"},
      {"file type PDF", "name: a\nfileTypes: [pdf, PDF]\n",
       "unknown variant `PDF`, expected one of pdf, csv, excel at line 2 column 18"},
      {"file types as one word", "name: a\nfileTypes: pdf\n",
       "invalid type: string \"pdf\", expected a sequence at line 2 column 12"},
      {"block as a scalar", "name: a\nfileTypes: [pdf]\npdf: yes\n",
       "invalid type: boolean `true`, expected struct PdfRules at line 3 column 6"},
      {"end as one text", "name: a\nfileTypes: [pdf]\npdf: {start: s, pattern: p, end: x}\n",
       "invalid type: string \"x\", expected a sequence at line 3 column 34"},
      {"list for a text", "name: [a]\nfileTypes: [pdf]\n",
       "invalid type: sequence, expected a string at line 1 column 7"},
      {"null name", "name:\nfileTypes: [pdf]\n",
       "invalid type: null, expected a string at line 1 column 1"},
      {"version -1", "name: a\nversion: -1\nfileTypes: [pdf]\n",
       "invalid value: integer `-1`, expected u32 at line 2 column 10"},
      {"version too large", "name: a\nversion: 4294967296\nfileTypes: [pdf]\n",
       "invalid value: integer `4294967296`, expected u32 at line 2 column 10"},
      {"version not a number", "name: a\nversion: two\nfileTypes: [pdf]\n",
       "invalid type: string \"two\", expected u32 at line 2 column 10"},
      {"name twice", "name: a\nname: b\nfileTypes: [pdf]\n",
       "duplicate key `name` at line 2 column 1"},
      {"field twice, once quoted", "name: a\nfileTypes: [pdf]\nfields:\n  x: a\n  'x': b\n",
       "duplicate key `x` at line 5 column 3"},
      {"second document", "name: a\nfileTypes: [pdf]\n---\nname: b\n", ""},
      {"empty text", "", ""},
      {"root a list", "- a\n",
       "invalid type: sequence, expected struct ParserPlugin at line 1 column 1"},
  };
  // SCOPED_TRACE puts the case label on every failure inside this iteration.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error = read_error(c.text);
    // The "second document" and "empty text" cases must fail, but they have no fixed message.
    if (c.message.empty())
      EXPECT_NE(error, "<read>");
    else
      EXPECT_EQ(error, c.message);
  }
}

// Both ends of the u32 range, 0 and 4294967295, are accepted. The value one past the top is
// rejected in the error cases above.
TEST(ParserPlugin, VersionBoundsAndByteOrderMark) {
  EXPECT_EQ(must_parse("name: a\nversion: 0\nfileTypes: [pdf]\n").version, 0u);
  EXPECT_EQ(must_parse("name: a\nversion: 4294967295\nfileTypes: [pdf]\n").version, 4294967295u);
  // A leading byte order mark is skipped, so the first key is still read as name.
  EXPECT_EQ(must_parse("\xEF\xBB\xBFname: a\nfileTypes: [pdf]\n").name, "a");
}

}  // namespace
}  // namespace odk::parse
