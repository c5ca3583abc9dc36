/*
 * Tests compile_plugin and compile_plugin_yaml, which turn a ParserPlugin or its YAML text into
 * either a Compiled result or a list of Problems. Each case starts from a sound PDF or CSV plugin
 * and edits one part of it, so the problems reported come from that edit. The table of cases
 * checks the wording of each message, which names the key and list index at fault. It also checks
 * the order in which messages are reported. Other tests check that an automatic sign is resolved
 * from the groups and columns present while the plugin keeps its written value, and that a YAML
 * reading error is reported on its own.
 */
#include "parse/plugin_compile.h"

#include <gtest/gtest.h>

#include <functional>

namespace odk::parse {
namespace {

// A sound PDF plugin that each case changes a little.
ParserPlugin pdf_plugin() {
  // The pdf block has a start pattern, one end and one ignore pattern, and a line pattern naming
  // date, description and amount groups. With only an amount, the automatic sign resolves to
  // kSigned.
  ParserPlugin p;
  p.name = "Acme Bank savings";
  p.file_types = {FileType::kPdf};
  p.pdf = PdfRules{"^\\d{2}/\\d{2}/\\d{4}",
                   {"^Page total"},
                   {"^Statement of account"},
                   "^(?P<date>\\S+) (?P<description>.*?) (?P<amount>[\\d,.]+)$"};
  return p;
}

ParserPlugin csv_plugin() {
  ParserPlugin p;
  p.name = "Acme Bank card";
  p.file_types = {FileType::kCsv};
  // The first member is left unset and no header texts are given. The columns name date,
  // description and amount, so this plugin too has only amount evidence for its sign.
  p.table = TableRules{std::nullopt, {}, Columns{"Date", "Details", "Amount"}};
  return p;
}

// Gives an empty list when the plugin compiles, so a sound plugin compares equal to an expected
// empty Problems.
Problems problems_of(ParserPlugin plugin) {
  auto result = compile_plugin(std::move(plugin));
  if (auto* problems = std::get_if<Problems>(&result)) return *problems;
  return {};
}

TEST(PluginCompile, SoundPluginsCompile) {
  auto result = compile_plugin(pdf_plugin());
  // The failure message needs a second plugin, because the first one was passed to compile_plugin
  // as a temporary.
  ASSERT_TRUE(std::holds_alternative<Compiled>(result))
      << ::testing::PrintToString(problems_of(pdf_plugin()));
  const auto& compiled = std::get<Compiled>(result);
  ASSERT_TRUE(compiled.pdf);
  EXPECT_EQ(compiled.pdf->lines.end.size(), 1u);
  EXPECT_EQ(compiled.pdf->lines.ignore.size(), 1u);
  EXPECT_EQ(compiled.plugin.sign, Sign::kAuto);  // kept as written
  EXPECT_EQ(compiled.sign, Sign::kSigned);       // resolved
  EXPECT_TRUE(std::holds_alternative<Compiled>(compile_plugin(csv_plugin())));
}

TEST(PluginCompile, EveryProblemIsReportedWithItsPlace) {
  using Edit = std::function<void(ParserPlugin&)>;
  // Each case has a name for SCOPED_TRACE, a base plugin, an edit applied to that base, and the
  // problems expected in exact order.
  struct Case {
    const char* name;
    ParserPlugin base;
    Edit edit;
    // When a line pattern or start pattern fails to compile, its block is dropped. The sign check
    // then finds no amount evidence and adds "sign: needs an amount value", as several cases show.
    Problems expected;
  } cases[] = {
      {"bad regex in a list entry",
       pdf_plugin(),
       [](ParserPlugin& p) {
         // Only the bad entry is reported, with its index in brackets. Indices count from 0, so
         // the second entry is [1].
         p.pdf->end = {"ok", "(", "also ok"};
       },
       {"pdf.end[1]: invalid regex: missing ): ("}},
      {"library, field and missing block in step order",
       pdf_plugin(),
       [](ParserPlugin& p) {
         // Three faults in different parts show the order of the checks: library first, then
         // fields, then the blocks that fileTypes require.
         p.library = plugin::LibraryInfo{.updated = "yesterday"};
         p.fields = {{"account", "("}};
         p.pdf.reset();
       },
       {"library.updated: \"yesterday\" isn't a date like 2026-10-04",
        "fields.account: invalid regex: missing ): (",
        "pdf: required because fileTypes includes pdf"}},
      {"skip entries keep their positions",
       pdf_plugin(),
       [](ParserPlugin& p) {
         // Entries 0 and 2 fail for different reasons and entry 1 gives no message. The reported
         // indices keep each entry's written position.
         p.skip = {"[", "fine", "(?=x)"};
       },
       {"skip[0]: invalid regex: missing ]: [",
        "skip[2]: invalid regex: look-around, including look-ahead and look-behind, is not "
        "supported"}},
      {"fields in name order",
       pdf_plugin(),
       [](ParserPlugin& p) {
         // The fields are written b before a but reported a before b, so field problems follow
         // name order.
         p.fields = {{"b", "("}, {"a", "("}};
       },
       {"fields.a: invalid regex: missing ): (", "fields.b: invalid regex: missing ): ("}},
      {"opening balance",
       pdf_plugin(),
       [](ParserPlugin& p) { p.opening_balance = "(\\1)"; },
       {"openingBalance: invalid regex: back-references are not supported"}},
      {"pattern groups",
       pdf_plugin(),
       [](ParserPlugin& p) { p.pdf->pattern = "(?P<x>.*)"; },
       {"pdf.pattern: needs a (?P<date>...) group",
        "pdf.pattern: needs a (?P<description>...) group",
        "pdf.pattern: needs an amount, debit or credit group", "sign: needs an amount value"}},
      {"bad pdf pattern gives no group messages but loses its evidence",
       pdf_plugin(),
       [](ParserPlugin& p) { p.pdf->pattern = "(?P<date>"; },
       {"pdf.pattern: invalid regex: missing ): (?P<date>", "sign: needs an amount value"}},
      {"bad start drops the pdf block",
       pdf_plugin(),
       [](ParserPlugin& p) { p.pdf->start = "*"; },
       {"pdf.start: invalid regex: no argument for repetition operator: *",
        "sign: needs an amount value"}},
      {"blank name", pdf_plugin(), [](ParserPlugin& p) { p.name = " \t"; }, {"name: required"}},
      {"empty file types say nothing of blocks",
       pdf_plugin(),
       [](ParserPlugin& p) {
         // With no file types nothing requires a block, so the missing pdf block adds no message
         // beside the fileTypes one.
         p.file_types.clear();
         p.pdf.reset();
       },
       {"fileTypes: list at least one of pdf, csv, excel"}},
      {"both blocks missing",
       pdf_plugin(),
       [](ParserPlugin& p) {
         // kExcel requires the table block just as kCsv does, so both block messages appear, pdf
         // first.
         p.file_types = {FileType::kPdf, FileType::kExcel};
         p.pdf.reset();
       },
       {"pdf: required because fileTypes includes pdf",
        "table: required because fileTypes includes csv or excel"}},
      {"table without amount columns",
       csv_plugin(),
       [](ParserPlugin& p) { p.table->columns.amount.reset(); },
       {"table.columns: needs amount, debit or credit", "sign: needs an amount value"}},
      {"balances end without start",
       pdf_plugin(),
       [](ParserPlugin& p) {
         // BalanceRules holds the pattern, the start pattern, then the end and ignore lists. The
         // end entries are still checked as regexes, and then reported as unused because there is
         // no start.
         p.balances =
             BalanceRules{"(?P<description>.+) (?P<balance>[\\d.]+)", std::nullopt, {"(", "x"}};
       },
       {"balances.end[0]: invalid regex: missing ): (",
        "balances.end / balances.ignore: only used with balances.start"}},
      {"balances start on a csv plugin",
       csv_plugin(),
       [](ParserPlugin& p) {
         // The start pattern itself compiles here. It is rejected only because fileTypes lacks
         // pdf.
         p.balances = BalanceRules{"(?P<description>.+) (?P<balance>[\\d.]+)", "^Holding"};
       },
       {"balances.start: only works for PDF statements (fileTypes has no pdf)"}},
      {"balances groups",
       pdf_plugin(),
       [](ParserPlugin& p) { p.balances = BalanceRules{"(?P<amount>.+)"}; },
       {"balances.pattern: needs a (?P<description>...) group",
        "balances.pattern: needs a (?P<balance>...) group"}},
      {"bad balances pattern gives no group messages",
       pdf_plugin(),
       [](ParserPlugin& p) { p.balances = BalanceRules{"("}; },
       {"balances.pattern: invalid regex: missing ): ("}},
      {"balances patterns in their order",
       pdf_plugin(),
       [](ParserPlugin& p) {
         // Pattern "(", start "[", end "(?=a)" and ignore "\\1" are all bad. Their messages come
         // in the order end, ignore, start, pattern.
         p.balances = BalanceRules{"(", "[", {"(?=a)"}, {"\\1"}};
       },
       {"balances.end[0]: invalid regex: look-around, including look-ahead and look-behind, is not "
        "supported",
        "balances.ignore[0]: invalid regex: back-references are not supported",
        "balances.start: invalid regex: missing ]: [",
        "balances.pattern: invalid regex: missing ): ("}},
      {"date field differs in case",
       pdf_plugin(),
       [](ParserPlugin& p) {
         // The dateField lookup is case-sensitive: the field statementDate exists, but
         // statementdate does not match it.
         p.fields = {{"statementDate", "Date: (\\S+)"}};
         p.balances = BalanceRules{"(?P<description>.+) (?P<balance>[\\d.]+)"};
         p.balances->date_field = "statementdate";
       },
       {"balances.dateField: 'statementdate' isn't one of the fields"}},
      {"date field without fields",
       pdf_plugin(),
       [](ParserPlugin& p) {
         // With no fields at all, any dateField is reported as not being one of them.
         p.balances = BalanceRules{"(?P<description>.+) (?P<balance>[\\d.]+)"};
         p.balances->date_field = "date";
       },
       {"balances.dateField: 'date' isn't one of the fields"}},
      {"crDr without a type",
       pdf_plugin(),
       [](ParserPlugin& p) { p.sign = Sign::kCrDr; },
       {"sign: crDr needs a type value"}},
      {"crDr with a type but no amount",
       csv_plugin(),
       [](ParserPlugin& p) {
         // crDr's need for a type is met by the Cr/Dr column. Only the missing amount is reported,
         // once as a columns problem and once as a sign problem.
         p.sign = Sign::kCrDr;
         p.table->columns.amount.reset();
         p.table->columns.type = "Cr/Dr";
       },
       {"table.columns: needs amount, debit or credit", "sign: needs an amount value"}},
      {"debitCredit without debit or credit",
       csv_plugin(),
       [](ParserPlugin& p) { p.sign = Sign::kDebitCredit; },
       {"sign: debitCredit needs debit/credit values"}},
      {"balance without a balance",
       csv_plugin(),
       [](ParserPlugin& p) { p.sign = Sign::kBalance; },
       {"sign: balance needs a balance value"}},
      {"signed with only a debit column passes",
       csv_plugin(),
       [](ParserPlugin& p) {
         // kSigned accepts a debit column alone, with no amount or credit column.
         p.sign = Sign::kSigned;
         p.table->columns.amount.reset();
         p.table->columns.debit = "Withdrawal";
       },
       {}},
      {"no blocks, no sign message",
       pdf_plugin(),
       [](ParserPlugin& p) {
         // An unmet crDr sign adds no message once there are no file types and no blocks.
         p.file_types.clear();
         p.pdf.reset();
         p.sign = Sign::kCrDr;
       },
       {"fileTypes: list at least one of pdf, csv, excel"}},
  };
  // The range is not const because each edit changes its base plugin in place before that plugin
  // is compiled.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.edit(c.base);
    EXPECT_EQ(problems_of(c.base), c.expected);
  }
}

TEST(PluginCompile, AutoSignFollowsTheEvidence) {
  // The evidence maps to a sign like this: amount and type give kCrDr, debit, credit and type give
  // kDebitCredit, amount and balance give kBalance, and amount alone gives kSigned.
  struct Case {
    const char* name;
    const char* pattern;  // pdf.pattern
    // When set, csv is added to fileTypes and these columns are pooled with the PDF groups. An
    // amount group plus a table Debit column then resolve to kDebitCredit.
    std::optional<Columns> table;
    Sign sign;
  } cases[] = {
      {"amount and type", "(?P<date>.)(?P<description>.)(?P<amount>.)(?P<type>.)", std::nullopt,
       Sign::kCrDr},
      {"debit, credit and type",
       "(?P<date>.)(?P<description>.)(?P<debit>.)(?P<credit>.)(?P<type>.)", std::nullopt,
       Sign::kDebitCredit},
      {"amount and balance", "(?P<date>.)(?P<description>.)(?P<amount>.)(?P<balance>.)",
       std::nullopt, Sign::kBalance},
      {"amount only", "(?P<date>.)(?P<description>.)(?P<amount>.)", std::nullopt, Sign::kSigned},
      {"evidence of pdf and table joined", "(?P<date>.)(?P<description>.)(?P<amount>.)",
       Columns{"Date", "Details", std::nullopt, "Debit"}, Sign::kDebitCredit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto plugin = pdf_plugin();
    plugin.pdf->pattern = c.pattern;
    if (c.table) {
      plugin.file_types.push_back(FileType::kCsv);
      plugin.table = TableRules{std::nullopt, {}, *c.table};
    }
    auto result = compile_plugin(plugin);
    ASSERT_TRUE(std::holds_alternative<Compiled>(result))
        << ::testing::PrintToString(problems_of(plugin));
    EXPECT_EQ(std::get<Compiled>(result).sign, c.sign);
    // Every case keeps the written kAuto on the plugin; only Compiled::sign carries the resolved
    // choice.
    EXPECT_EQ(std::get<Compiled>(result).plugin.sign, Sign::kAuto);
  }
}

TEST(PluginCompile, NameKeepsItsSpacesAndBalancesKeepTheirLineGroups) {
  auto plugin = pdf_plugin();
  // The blank-name check looks past white space, yet the stored name keeps its spaces as written.
  plugin.name = "  Acme  ";
  plugin.balances =
      BalanceRules{"(?P<description>.+) (?P<balance>[\\d.]+)", "^[A-Z]{3}\\d", {"^Total"}};
  auto result = compile_plugin(plugin);
  ASSERT_TRUE(std::holds_alternative<Compiled>(result));
  const auto& compiled = std::get<Compiled>(result);
  EXPECT_EQ(compiled.plugin.name, "  Acme  ");
  // A start pattern gives the balances their line rules; here those rules hold the one end
  // pattern.
  ASSERT_TRUE(compiled.balances && compiled.balances->lines);
  EXPECT_EQ(compiled.balances->lines->end.size(), 1u);

  // end is cleared together with start because an end list without start is reported as unused.
  plugin.balances->start.reset();
  plugin.balances->end.clear();
  auto without_start = compile_plugin(plugin);
  ASSERT_TRUE(std::holds_alternative<Compiled>(without_start));
  EXPECT_FALSE(std::get<Compiled>(without_start).balances->lines);
}

TEST(PluginCompile, FromYamlText) {
  // A YAML reading error, such as an unknown key, is the one problem reported, and it carries its
  // line and column.
  struct Case {
    const char* name;
    const char* text;
    Problems expected;  // empty: compiles
  } cases[] = {
      {"reading error is the one problem",
       "name: a\nfileTypes: [pdf]\npdf:\n  start: s\n  patern: p\n",
       {"unknown field `patern`, expected one of start, end, ignore, pattern at line 5 column 3"}},
      {"problems of library, fields and blocks together",
       "name: a\nfileTypes: [pdf]\nfields: {account: '('}\nlibrary: {updated: 2026-13-01}\n",
       {"library.updated: \"2026-13-01\" isn't a date like 2026-10-04",
        "fields.account: invalid regex: missing ): (",
        "pdf: required because fileTypes includes pdf"}},
      {"minimal csv plugin lacks its table",
       "name: a\nfileTypes: [csv]\n",
       {"table: required because fileTypes includes csv or excel"}},
      {"sound plugin",
       "name: a\nfileTypes: [csv]\ntable: {columns: {date: D, description: X, amount: A}}\n",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = compile_plugin_yaml(c.text);
    auto* problems = std::get_if<Problems>(&result);
    // No Problems means the text compiled, and this is compared as an empty list.
    EXPECT_EQ(problems ? *problems : Problems{}, c.expected);
  }
}

}  // namespace
}  // namespace odk::parse
