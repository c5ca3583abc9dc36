/*
 * Checks the plugin format guide text: its title, its headings and line ends, that it mentions
 * every key and sign word, and that its YAML samples compile and read the sample statements as
 * described. yaml_samples cuts out each fenced yaml block in order. sample compiles one block by
 * index and aborts the whole test process if it fails, so later tests can run the engine on a
 * known plugin.
 */
#include "parse/plugin_format_guide.h"

#include <gtest/gtest.h>

#include "parse/engine.h"
#include "parse/parser_plugin.h"
#include "parse/plugin_compile.h"
#include "util/json.h"

namespace odk::parse {
namespace {

std::vector<std::string> yaml_samples() {
  std::vector<std::string> samples;
  std::string_view guide = plugin_format_guide();
  size_t pos = 0;
  // A sample starts right after the 8-character opening fence line. It ends at the next closing
  // fence line, and pos then skips that 4-character fence so the search resumes after it.
  while ((pos = guide.find("```yaml\n", pos)) != std::string_view::npos) {
    pos += 8;
    size_t end = guide.find("```\n", pos);
    samples.emplace_back(guide.substr(pos, end - pos));
    pos = end + 4;
  }
  return samples;
}

Compiled sample(size_t index) {
  auto samples = yaml_samples();
  auto result = compile_plugin_yaml(samples.at(index));
  // abort is used instead of a gtest assertion because sample returns a value, and the ASSERT
  // macros can only be used in functions that return void.
  if (!std::holds_alternative<Compiled>(result)) std::abort();
  return std::move(std::get<Compiled>(result));
}

TEST(PluginFormatGuide, TitleSectionsAndLineEnds) {
  std::string_view guide = plugin_format_guide();
  EXPECT_TRUE(guide.starts_with("# ODK parser plugin format (version 1)\n"));
  EXPECT_TRUE(guide.ends_with("\n"));
  EXPECT_EQ(guide.find('\r'), std::string_view::npos);
  std::vector<std::string> headings;
  // The guide is split at newlines. It ends with a newline, so every line, the last included, is
  // followed by one.
  for (size_t pos = 0; pos < guide.size();) {
    size_t end = guide.find('\n', pos);
    std::string_view line = guide.substr(pos, end - pos);
    // Only second- and third-level headings are collected, in order, so the expected list fixes
    // both the sections and their order.
    if (line.starts_with("## ") || line.starts_with("### ")) headings.emplace_back(line);
    pos = end + 1;
  }
  EXPECT_EQ(headings, (std::vector<std::string>{
                          "## How the app reads a statement",
                          "## Keys",
                          "### Named groups in `pdf.pattern`",
                          "### Regex rules",
                          "### Balance rows",
                          "### Balances that wrap onto several lines",
                          "### Library metadata (only for plugins shared in the community library)",
                          "## Tips for writing a plugin",
                      }));
}

// A sender links one parser, and the sign is one for the whole plugin: the guide says that a bank
// whose PDF and CSV show amounts differently needs two parsers.
TEST(PluginFormatGuide, SaysOneParserCannotReadTwoFormatsThatSignApart) {
  std::string_view guide = plugin_format_guide();
  EXPECT_NE(
      guide.find("decided once for the whole plugin, over its `pdf` and `table` sections together"),
      std::string_view::npos);
  EXPECT_NE(guide.find("write one parser per format"), std::string_view::npos);
}

TEST(PluginFormatGuide, SamplePluginsCompileWithoutProblems) {
  auto samples = yaml_samples();
  // There are exactly three samples; index 0 is the keys sample and index 1 the holdings sample
  // used below.
  ASSERT_EQ(samples.size(), 3u);
  for (const auto& text : samples) {
    SCOPED_TRACE(text.substr(0, text.find('\n')));
    auto result = compile_plugin_yaml(text);
    auto* problems = std::get_if<Problems>(&result);
    EXPECT_EQ(problems, nullptr) << ::testing::PrintToString(*problems);
  }
}

TEST(PluginFormatGuide, EveryKeyIsDocumented) {
  std::string_view guide = plugin_format_guide();
  std::vector<std::string_view> keys;
  // The key lists of every part of the format are joined, and each key must appear followed by a
  // colon, as it would in YAML.
  for (auto list :
       {std::span<const std::string_view>(kPluginKeys), std::span<const std::string_view>(kPdfKeys),
        std::span<const std::string_view>(kTableKeys),
        std::span<const std::string_view>(kColumnsKeys),
        std::span<const std::string_view>(kBalancesKeys),
        std::span<const std::string_view>(plugin::kLibraryKeys),
        std::span<const std::string_view>(plugin::kAuthorKeys)})
    keys.insert(keys.end(), list.begin(), list.end());
  for (auto key : keys) {
    SCOPED_TRACE(key);
    EXPECT_NE(guide.find(std::string(key) + ":"), std::string_view::npos);
  }
  // A sign word only needs to appear somewhere in the guide.
  for (auto word : kSignWords) EXPECT_NE(guide.find(word), std::string_view::npos) << word;
}

// The guide teaches by example: its samples must read the statements they describe.
TEST(PluginFormatGuide, KeysSampleReadsAStatement) {
  // The keys sample takes its sign from the balance value.
  auto plugin = sample(0);
  EXPECT_EQ(plugin.sign, Sign::kBalance);
  // Expected: three rows. The second transaction wraps onto an indented line, which is joined to
  // its description with one blank. The balance falls from 6,000.00 to 5,749.50, so 250.50 comes
  // out as -250.5. The last line becomes a balance row dated by the statement date line.
  Content content{
      {"Acme Bank\nAccount No: 123456\nStatement date: 30/04/2026\nOpening balance 1,000.00\n"
       "Date Description Amount Balance\n"
       "01/04/2026 Salary April 5,000.00 6,000.00\n"
       "02/04/2026 Grocery Store\n  Market Road 250.50 5,749.50\n"
       "Page 1 of 1\nSavings Account 5,749.50\n"},
      {},
      FileType::kPdf};
  auto out = run(plugin, content);
  ASSERT_EQ(out.rows.size(), 3u) << json::dump(to_json(out));
  EXPECT_EQ(out.rows[0].amount, 5000);
  EXPECT_EQ(out.rows[1].amount, -250.5);
  EXPECT_EQ(out.rows[1].description, "Grocery Store Market Road");
  EXPECT_EQ(out.rows[2].row_type, RowType::kBalance);
  EXPECT_EQ(format_date(out.rows[2].date), "2026-04-30");
}

TEST(PluginFormatGuide, HoldingsSampleReadsWrappedNames) {
  auto plugin = sample(1);
  // Expected: two rows and none for Total. The first description keeps the space inside its
  // identifier. The second description stops before the numbers, without the words after them or
  // the wrapped line. Its balance is the value column, and its date comes from the header line.
  Content content{{"Holdings as on 30-06-2026\nISIN Security Units Price Value\n"
                   "INE 123A01016 Acme Industries 10 250.00 2,500.00\n"
                   "INF123K01AB1 Acme Flexi Cap 2025 Fund 12.5 40.00 500.00 Direct\n  Growth\n"
                   "Total 3,000.00\n"},
                  {},
                  FileType::kPdf};
  auto out = run(plugin, content);
  ASSERT_EQ(out.rows.size(), 2u) << json::dump(to_json(out));
  EXPECT_EQ(out.rows[0].description, "INE 123A01016 Acme Industries");
  EXPECT_EQ(out.rows[1].description, "INF123K01AB1 Acme Flexi Cap 2025 Fund");
  EXPECT_EQ(out.rows[1].balance, 500);
  EXPECT_EQ(format_date(out.rows[1].date), "2026-06-30");
}

}  // namespace
}  // namespace odk::parse
