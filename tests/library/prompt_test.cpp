/*
 * Checks the prompt builders that ask an AI assistant to write plugins. prompt::build writes a
 * parser prompt and prompt::build_rules a rule prompt, both from plain input structs. build_prompt
 * and build_rule_prompt fill those structs from a request JSON, the config store, secrets, the
 * plugins folder and the transactions database. The builders are checked by exact substrings, so
 * headings, blank lines and separators are all part of what is tested. The PromptCommands fixture
 * gives each case a temporary folder, a config store, an in-memory secret backend and helpers to
 * write plugins and stored rows.
 */
#include "library/prompt.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "config/config_store.h"
#include "library/prompt_commands.h"
#include "plugin/plugin_files.h"
#include "store/schema.h"
#include "store/statements.h"
#include "store/store_fixture.h"
#include "support/files.h"
#include "support/memory_secrets.h"
#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/json.h"

namespace odk::library {
namespace {

namespace stdfs = std::filesystem;

// How many times `needle` stands in `text`.
size_t occurrences(const std::string& text, const std::string& needle) {
  // Restarting the search one byte after each hit means overlapping occurrences are counted too.
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    ++count;
  return count;
}

bool contains(const std::string& text, const std::string& needle) {
  return text.find(needle) != std::string::npos;
}

// cut keeps at most max characters, counting UTF-8 sequences rather than bytes, so the two-byte
// and four-byte sequences each count as one. An ellipsis is appended only when something was
// dropped, so a text of exactly max characters comes back unchanged.
TEST(PromptCut, KeepsShortTextsAndCutsOnCharacters) {
  struct Case {
    const char* text;
    size_t max;
    const char* cut;
  } cases[] = {
      {"abc", 3, "abc"},
      {"abcd", 3, "abc…"},
      {"", 1, ""},
      {"\xC3\xA9\xC3\xA8x", 2, "\xC3\xA9\xC3\xA8…"},
      {"\xC3\xA9", 1, "\xC3\xA9"},
      {"a\xF0\x9F\x98\x80"
       "b",
       2, "a\xF0\x9F\x98\x80…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(prompt::cut(c.text, c.max), c.cut);
  }
}

// With only the two paths set, the prompt starts with the Create wording and the task list, and
// every optional part is left out: no plugin name line and no current YAML. The format section
// appears under its own heading, while the separate format document's top heading does not.
TEST(ParserPrompt, NewPluginOpensWithTheTaskAndTheFixedBlocks) {
  prompt::PromptInput input;
  input.plugin_path = "/p/new-parser.yaml";
  input.statements_path = "/s";
  const std::string got = prompt::build(input);
  const std::string head =
      "Create a statement parser plugin for the \"Ondrake Rurarozida\" desktop app.\n\n## Task\n\n"
      "- Statements to support: `/s` (PDF, CSV or Excel files; the folder may have "
      "sub-folders).\n- Plugin file to create: `/p/new-parser.yaml`\n\n## How the app uses the "
      "plugin\n\n";
  EXPECT_EQ(got.substr(0, head.size()), head);
  EXPECT_TRUE(contains(got,
                       "4. Give the result in a form that can be copied and pasted into the "
                       "app (see Output below).\n\n## Output (required)\n\n"));
  EXPECT_TRUE(contains(got, "but still reply with the code block.\n\n## Plugin format\n\n"));
  EXPECT_FALSE(contains(got, "# ODK parser plugin format (version 1)"));
  EXPECT_FALSE(contains(got, "Plugin name:"));
  EXPECT_FALSE(contains(got, "## Current"));
  EXPECT_EQ(got.back(), '\n');
  // The text ends with exactly one newline, never with a blank line.
  EXPECT_NE(got.substr(got.size() - 2), "\n\n");
}

// new_name and request are trimmed before they are inserted. update changes the opening verb, the
// plugin-file line and the wording of the request line. password_note adds the line about
// protected PDFs, placed before the request line.
TEST(ParserPrompt, TaskLinesFollowTheInput) {
  prompt::PromptInput input;
  input.plugin_path = "/p/x-parser.yaml";
  input.statements_path = "/s";
  input.new_name = "  Acme Card ";
  input.request = " read the fees ";
  input.password_note = true;
  input.update = true;
  const std::string got = prompt::build(input);
  EXPECT_TRUE(got.starts_with("Update a statement parser plugin"));
  EXPECT_TRUE(contains(got,
                       "- Plugin file to update: `/p/x-parser.yaml`\n"
                       "- Plugin name: set `name:` to exactly \"Acme Card\".\n"
                       "- The PDFs are password-protected. The app unlocks them itself; if "
                       "you can't open them, work from the extracted text sample below. "
                       "Never put the password in the plugin.\n"
                       "- What to change: read the fees\n\n"));
  input.update = false;
  EXPECT_TRUE(contains(prompt::build(input), "- What the plugin should do: read the fees\n"));
}

// Covers the optional blocks in their order. Trailing blank lines and spaces are trimmed off the
// YAML, and newlines inside a problem become spaces. Preview totals are shown with two decimals.
// Warnings are cut to 300 characters each, and only the first 30 are listed, followed by a count
// of the rest. Backticks in unmatched record text become single quotes. The sample is cut to 15000
// characters and marked where it was cut.
TEST(ParserPrompt, YamlProblemsPreviewAndSample) {
  prompt::PreviewResults preview;
  preview.file = "march.pdf";
  preview.transactions = 3;
  preview.money_in = 12.5;
  preview.money_out = -4;
  preview.skipped = 2;
  for (int i = 0; i < 31; ++i) preview.warnings.push_back(fmt::format("w{}", i));
  preview.warnings[0] = std::string(301, 'x');
  // The first record has no page, so only its reason is shown in brackets; the second shows its
  // page and its reason.
  preview.unmatched = {{std::nullopt, "a `b` c", "no date"}, {2, "total", "ended"}};
  const std::vector<std::string> problems = {"pdf.pattern: first\nsecond"};
  const std::string sample(15001, 's');
  prompt::PromptInput input;
  input.plugin_path = "/p/x-parser.yaml";
  input.statements_path = "/s";
  input.yaml = "name: X\npdf: {}\n\n  ";
  input.problems = problems;
  // preview is held by pointer, and matches_current is still false here, which is what adds the
  // note that the results come from an earlier YAML.
  input.preview = &preview;
  input.sample = std::pair<std::string_view, std::string_view>("march.pdf", sample);
  const std::string got = prompt::build(input);
  EXPECT_TRUE(contains(got,
                       "\n\n## Current draft (not saved yet; improve it)\n\n```yaml\n"
                       "name: X\npdf: {}\n```\n\n## Problems the app found in this YAML (fix "
                       "all of them)\n\n- pdf.pattern: first second\n\n## Latest preview "
                       "results (the app ran the plugin on `march.pdf`)\n\n_These results are "
                       "from an earlier version of the YAML than the one above._\n\n"
                       "- Transactions read: 3; money in: 12.50; money out: -4.00; unmatched "
                       "records: 2; skipped by `skip`: 2\n- Fields found: none\n"));
  // Worked number: 301 characters become 300 followed by an ellipsis.
  EXPECT_TRUE(contains(got, "### Warnings\n\n- " + std::string(300, 'x') + "…\n- w1\n"));
  // There are 31 warnings: w0 to w29 are listed, and the 31st is reported as one more.
  EXPECT_TRUE(contains(got,
                       "- w29\n- … and 1 more\n\n### Unmatched records (record text as the "
                       "plugin saw it)\n\n- (no date) `a 'b' c`\n- (page 2, ended) `total`\n"));
  EXPECT_FALSE(contains(got, "- w30"));
  EXPECT_TRUE(
      got.ends_with("\n\n## Extracted text of `march.pdf` (exactly what the plugin "
                    "sees)\n\n```text\n" +
                    std::string(15000, 's') + "\n… (cut here)\n```\n"));

  // At exactly 15000 characters the sample is shown whole with no cut marker, so the limit is
  // inclusive.
  const std::string whole(15000, 's');
  input.sample = std::pair<std::string_view, std::string_view>("m.csv", whole);
  // Setting matches_current drops the earlier-version note. fields_found is joined with a comma
  // and a space; when it is empty, the line reads none.
  preview.matches_current = true;
  preview.fields_found = {"Account", "Period"};
  const std::string again = prompt::build(input);
  EXPECT_TRUE(again.ends_with("```text\n" + whole + "\n```\n"));
  EXPECT_FALSE(contains(again, "earlier version"));
  EXPECT_TRUE(contains(again, "- Fields found: Account, Period\n"));
}

// Each line is checked from its first character, so an indented or commented key does not count.
// Lines ending in CRLF and a last line with no newline are both handled, and empty text finds
// nothing.
TEST(PromptLines, SectionLinesAreFoundAtTheStartOfALine) {
  constexpr std::string_view kSections[] = {"pdf:", "table:"};
  struct Case {
    const char* text;
    bool found;
  } cases[] = {{"name: x\npdf:\n", true},
               {"name: x\r\ntable: {}", true},
               {"name: x\n  pdf:\n", false},
               {"", false},
               {"pdf:", true},
               {"# pdf:\n", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(prompt::has_line_starting_with(c.text, kSections), c.found);
  }
}

// At most 200 uncategorised rows are listed, with an "and N more" line for the rest. Categorised
// examples then fill the list up to 200 rows in all, with at most 100 examples. Worked numbers:
// 150 uncategorised and 500 categorised give 150 rows plus 50 examples; 10 and 500 give 10 plus
// 100; exactly 200 uncategorised leave no room for examples and need no "more" line.
TEST(RulePrompt, RowListsAreBounded) {
  struct Case {
    const char* name;
    size_t uncategorised, categorised;
    size_t row_lines;
    const char* more;  // the "more" line, or ""
    size_t examples;
  } cases[] = {
      {"over 200 uncategorised", 250, 10, 200, "- … and 50 more\n", 0},
      {"fills up to 200", 150, 500, 150, "", 50},
      {"none uncategorised", 0, 20, 0, "", 20},
      {"exactly 200", 200, 5, 200, "", 0},
      {"examples capped at 100", 10, 500, 10, "", 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<prompt::RulePromptTx> rows;
    // Categorised rows first and last, so that examples are taken from across the list.
    for (size_t i = 0; i < c.uncategorised + c.categorised; ++i) {
      prompt::RulePromptTx row;
      row.description = fmt::format("row{}", i);
      row.amount = -1;
      // For example, with 10 categorised and 250 uncategorised rows, rows 5 to 254 have no
      // category, while rows 0 to 4 and 255 to 259 do.
      const bool uncategorised = i >= c.categorised / 2 && i < c.categorised / 2 + c.uncategorised;
      if (!uncategorised) row.category = "expense";
      rows.push_back(row);
    }
    prompt::RulePromptInput input;
    input.plugin_path = "/p/r-rule.yaml";
    input.rows = &rows;
    const std::string got = prompt::build_rules(input);
    EXPECT_TRUE(contains(got, fmt::format("## Uncategorised rows ({} of {}; in/out/balance, "
                                          "amount, description)\n\n",
                                          c.uncategorised, rows.size())));
    // An amount of -1 prints as "out 1.00", and examples use the same row format followed by an
    // arrow and the category. This count therefore covers both listed rows and examples.
    EXPECT_EQ(occurrences(got, "\n- out 1.00 | row"), c.row_lines + c.examples);
    EXPECT_EQ(occurrences(got, " → expense\n"), c.examples);
    EXPECT_EQ(contains(got, "## Examples of categorised rows"), c.examples > 0);
    // With no uncategorised rows, the section body is the single word None.
    EXPECT_EQ(contains(got, "None.\n"), c.uncategorised == 0);
    if (*c.more != 0) {
      EXPECT_TRUE(got.ends_with(c.more));
    } else {
      EXPECT_FALSE(contains(got, "- … and "));
    }
  }
}

// When a row's fourth field is true, it prints as balance. Otherwise a negative amount prints as
// out and zero or a positive amount as in, always as the absolute value with two decimals.
// Descriptions are cut at 140 characters, so the trailing backtick in the last row never reaches
// the prompt.
TEST(RulePrompt, RowTextAndCurrentResult) {
  std::vector<prompt::RulePromptTx> rows = {
      {"Savings pot", -25.75, std::nullopt, true},
      {"Shop", -12, std::nullopt, false},
      {"Zero", 0, std::nullopt, false},
      {std::string(140, 'd') + "`x", 5, std::nullopt, false},
  };
  // Counts are listed in the order given, and their sum, 3 + 1 = 4, is reported against a total of
  // 8.
  const std::vector<std::pair<std::string, uint64_t>> counts = {{"expense · essential", 3},
                                                                {"income", 1}};
  const std::vector<std::string> parsers = {"a-parser.yaml", "b-parser.yaml"};
  prompt::RulePromptInput input;
  input.plugin_path = "/p/r-rule.yaml";
  input.rows = &rows;
  input.total = 8;
  input.category_counts = counts;
  input.parsers = parsers;
  const std::string got = prompt::build_rules(input);
  EXPECT_TRUE(contains(got,
                       "- Plugin file to create: `/p/r-rule.yaml`\n- Parser plugins that "
                       "exist (for `appliesTo.parsers`; leave it out to cover all): "
                       "`a-parser.yaml`, `b-parser.yaml`\n\n## How the app uses the plugin"));
  EXPECT_TRUE(contains(got,
                       "\n\n## Current result\n\n4 of 8 stored transactions are categorised "
                       "by the current rules.\n- expense · essential: 3\n- income: 1\n"));
  EXPECT_TRUE(contains(got,
                       "- balance 25.75 | Savings pot\n- out 12.00 | Shop\n- in 0.00 | Zero\n"
                       "- in 5.00 | " +
                           std::string(140, 'd') + "…\n"));
  EXPECT_FALSE(contains(got, "# ODK rule plugin format (version 1)"));
  EXPECT_TRUE(contains(got, "## Rule plugin format\n\n"));

  // A null rows pointer leaves the whole row section out, while an empty vector still prints "0 of
  // 0" and None. A total of zero drops the current result, and an empty parser list drops the
  // parser line.
  input.total = 0;
  input.rows = nullptr;
  input.parsers = {};
  const std::string empty = prompt::build_rules(input);
  EXPECT_FALSE(contains(empty, "## Current result"));
  EXPECT_FALSE(contains(empty, "## Uncategorised rows"));
  EXPECT_FALSE(contains(empty, "Parser plugins that exist"));
}

// The rule categorises both Shop rows saved by stored_rows and leaves Mystery uncategorised, which
// gives the 2 of 3 counts below.
constexpr const char* kRules = R"yaml(name: Mine
rules:
- {kind: expense, type: essential, category: Food, match: {description: Shop}}
)yaml";

// plugin() writes a file into the Plugins folder, stored_rows() saves three transactions, and the
// two prompt helpers turn a request JSON into a prompt through the real request parsers.
class PromptCommands : public ::testing::Test {
 protected:
  stdfs::path plugins() const { return dir_ / "Plugins"; }
  void plugin(const std::string& name, const std::string& text) {
    testing::put_file(plugins() / name, text);
  }
  // Saves three transactions from one statement file into the database under the Statements
  // folder, which is where build_rule_prompt reads counts and rows.
  void stored_rows() {
    auto conn = store::open(dir_ / "Statements" / "transactions.sqlite");
    ASSERT_TRUE(conn.ok()) << conn.error().display();
    auto saved = store::save(*conn, store::file_hash("s"), "/s/a.csv", "bank-parser.yaml",
                             testing::output_of({{"2024-03-02", "Shop", -20},
                                                 {"2024-03-01", "Mystery", -3},
                                                 {"2024-02-28", "Shop again", -4}}));
    ASSERT_TRUE(saved.ok()) << saved.error().display();
  }
  // Any failure is recorded as a test failure and yields an empty string, so the calling test
  // keeps running and fails on its own checks.
  std::string rule_prompt(const Json& req) {
    auto request = rule_prompt_request_from_json(req);
    EXPECT_TRUE(request.ok()) << request.error().display();
    auto got = build_rule_prompt(store_, *request);
    EXPECT_TRUE(got.ok()) << got.error().display();
    return got.value_or("");
  }
  // Returns the Result itself, so callers can check the error messages.
  Result<std::string> parser_prompt(const Json& req) {
    auto request = prompt_request_from_json(req);
    if (!request) return request.error();
    return build_prompt(store_, secrets_, *request);
  }

  testing::TempDir dir_;
  // Members are initialised in declaration order, so dir_ exists before store_ builds its path
  // from it, and backend_ exists before secrets_ is given it.
  config::SharedStore store_{dir_ / "config.yaml", config::ConfigFile{}};
  testing::MemorySecretBackend backend_;
  config::Secrets secrets_{backend_};
};

// With no database file, the prompt still builds, with an empty row list and no current result.
// The plugin file defaults to new-rule.yaml in the plugins folder, and building the prompt also
// writes RULE_FORMAT.md there.
TEST_F(PromptCommands, RulePromptWithoutADatabase) {
  const std::string got = rule_prompt({{"includeTransactions", true}});
  EXPECT_TRUE(got.starts_with("Create a categorisation rule plugin"));
  EXPECT_TRUE(contains(got, "`" + (plugins() / "new-rule.yaml").string() + "`"));
  EXPECT_FALSE(contains(got, "## Current result"));
  EXPECT_TRUE(contains(got,
                       "## Uncategorised rows (0 of 0; in/out/balance, amount, "
                       "description)\n\nNone.\n"));
  EXPECT_TRUE(fs::exists(plugins() / "RULE_FORMAT.md"));
}

// bank-parser.yaml does not parse, yet it is still listed as an existing parser, so that list
// comes from the file names alone.
TEST_F(PromptCommands, RulePromptCategorisesWithTheEditedPlugin) {
  stored_rows();
  plugin("mine-rule.yaml", kRules);
  plugin("bank-parser.yaml", "not: [valid");
  const Json base = {{"fileName", "mine-rule.yaml"}, {"includeTransactions", true}};

  std::string got = rule_prompt(base);
  EXPECT_TRUE(got.starts_with("Update a categorisation rule plugin"));
  EXPECT_TRUE(contains(got,
                       "(for `appliesTo.parsers`; leave it out to cover all): "
                       "`bank-parser.yaml`\n"));
  EXPECT_TRUE(contains(got,
                       "## Current plugin (keep what works; change what's needed)\n\n```yaml"
                       "\nname: Mine\n"));
  EXPECT_TRUE(contains(got,
                       "2 of 3 stored transactions are categorised by the current rules.\n"
                       "- expense · essential · Food: 2\n"));
  EXPECT_TRUE(contains(got,
                       "(1 of 3; in/out/balance, amount, description)\n\n- out 3.00 | "
                       "Mystery\n\n## Examples of categorised rows (to keep the same "
                       "categories)\n\n- out 20.00 | Shop → expense · essential · Food\n"
                       "- out 4.00 | Shop again → expense · essential · Food\n"));

  // A draft that does not compile: its problems are listed and neither it nor the saved file
  // categorises anything.
  Json broken = base;
  // The '(' pattern does not compile, so the draft's problems are listed and nothing is
  // categorised: neither the draft nor the saved file counts, giving 0 of 3.
  broken["currentYaml"] = "name: Mine\nrules:\n- {kind: expense, match: {description: '('}}\n";
  broken["includeTransactions"] = false;
  got = rule_prompt(broken);
  EXPECT_TRUE(contains(got, "## Problems the app found in this YAML (fix all of them)\n\n- "));
  EXPECT_TRUE(contains(got, "0 of 3 stored transactions are categorised"));
  EXPECT_FALSE(contains(got, "## Uncategorised rows"));

  // A new plugin's draft without a rules section is not shown; the saved files still count.
  got = rule_prompt({{"newName", "Other"},
                     {"currentYaml", "name: Other\n  rules:\n"},
                     {"includeTransactions", false}});
  // Because the rules key is indented, no rules section starts a line, so the draft is not shown
  // and the saved mine-rule.yaml still gives 2 of 3. The file name comes from newName, so Other
  // becomes other-rule.yaml.
  EXPECT_TRUE(contains(got, "- Plugin name: set `name:` to exactly \"Other\".\n"));
  EXPECT_TRUE(contains(got, "other-rule.yaml`"));
  EXPECT_FALSE(contains(got, "## Current draft"));
  EXPECT_FALSE(contains(got, "## Problems"));
  EXPECT_TRUE(contains(got, "2 of 3 stored transactions"));
}

// A saved file with a blank editor is shown as the current plugin under the Update wording. For a
// missing file, the draft is shown only when pdf or table starts a line, and the wording stays
// Create.
TEST_F(PromptCommands, ParserPromptPluginAndYamlChoice) {
  plugin("saved-parser.yaml", "name: Saved\npdf: {}\n");
  struct Case {
    const char* name;
    Json req;
    const char* first_word;
    const char* heading;  // "" when no YAML is shown
    const char* shown;
  } cases[] = {
      {"new, blank name", {{"newName", "  "}}, "Create", "", ""},
      {"missing file, draft without a reading section",
       {{"fileName", "gone-parser.yaml"}, {"currentYaml", "name: X\n  pdf: {}\n"}},
       "Create",
       "",
       ""},
      {"missing file, draft with one",
       {{"fileName", "gone-parser.yaml"}, {"currentYaml", "name: X\ntable: {}\n"}},
       "Create",
       "## Current draft (not saved yet; improve it)",
       "name: X\ntable: {}\n```"},
      {"saved file, blank editor",
       {{"fileName", "saved-parser.yaml"}, {"currentYaml", " \n "}},
       "Update",
       "## Current plugin (keep what works; change what's needed)",
       "name: Saved\npdf: {}\n```"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json req = c.req;
    // statementsPath is trimmed, as the expected task line shows. With includeSample false, the
    // nonexistent sampleFile causes no error and no extracted text appears.
    req["statementsPath"] = " /statements ";
    req["password"] = {{"kind", "none"}};
    req["includeSample"] = false;
    req["sampleFile"] = "/no/such/file.pdf";
    auto got = parser_prompt(req);
    ASSERT_TRUE(got.ok()) << got.error().display();
    EXPECT_TRUE(got->starts_with(c.first_word));
    EXPECT_TRUE(contains(*got, "- Statements to support: `/statements` "));
    const std::string file =
        req.contains("fileName") ? req["fileName"].get<std::string>() : "new-parser.yaml";
    EXPECT_TRUE(
        contains(*got, fmt::format("- Plugin file to {}: `{}`\n",
                                   std::string(c.first_word) == "Update" ? "update" : "create",
                                   (plugins() / file).string())));
    EXPECT_EQ(contains(*got, "## Current"), *c.heading != 0);
    if (*c.heading != 0) {
      EXPECT_TRUE(contains(*got, c.heading));
      EXPECT_TRUE(contains(*got, c.shown));
    }
    EXPECT_FALSE(contains(*got, "## Extracted text"));
  }
}

// A saved plugin far past the size of any real one went whole into the prompt.
TEST_F(PromptCommands, ASavedPluginOverTheSizeLimitIsRefused) {
  // The content is kMaxPluginBytes of padding plus the header lines, so the file is just over the
  // limit. The error names the file and states the limit.
  plugin("huge-parser.yaml", "name: Huge\npdf: {}\n" + std::string(plugin::kMaxPluginBytes, '#'));
  auto got = parser_prompt({{"fileName", "huge-parser.yaml"},
                            {"statementsPath", "/statements"},
                            {"password", {{"kind", "none"}}},
                            {"includeSample", false},
                            {"sampleFile", "/no/such/file.pdf"}});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().display(),
            "huge-parser.yaml is larger than the limit of 4 MiB for a plugin");
}

// Of two CSV files, a.csv is the one sampled, and its commas are shown as tabs in the extracted
// text. An empty typed password adds no note, while a non-empty one does.
TEST_F(PromptCommands, ParserPromptSampleAndPasswordNote) {
  testing::put_file(dir_ / "statements" / "b.csv", "Date,Text\n2024-01-02,Shop\n");
  testing::put_file(dir_ / "statements" / "a.csv", "Date,Amount\n2024-01-01,5\n");
  testing::put_file(dir_ / "empty" / "notes.txt", "x");
  const auto req = [&](const stdfs::path& folder, Json password) {
    return Json{{"statementsPath", folder.string()},
                {"password", std::move(password)},
                {"includeSample", true}};
  };
  auto got = parser_prompt(req(dir_ / "statements", {{"kind", "typed"}, {"password", ""}}));
  ASSERT_TRUE(got.ok()) << got.error().display();
  EXPECT_TRUE(
      got->ends_with("## Extracted text of `a.csv` (exactly what the plugin sees)\n\n"
                     "```text\nDate\tAmount\n2024-01-01\t5\n```\n"));
  EXPECT_FALSE(contains(*got, "- The PDFs are password-protected."));

  got = parser_prompt(req(dir_ / "statements", {{"kind", "typed"}, {"password", "pw"}}));
  ASSERT_TRUE(got.ok()) << got.error().display();
  EXPECT_TRUE(contains(*got, "- The PDFs are password-protected."));

  // When a sample is asked for and the folder holds no statement files, building the prompt fails.
  got = parser_prompt(req(dir_ / "empty", {{"kind", "none"}}));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().display(), "No PDF, CSV or Excel files found for the text sample");

  // A file name that leaves the plugins folder is refused before any prompt is built.
  got = parser_prompt({{"statementsPath", "/s"},
                       {"password", {{"kind", "none"}}},
                       {"includeSample", false},
                       {"fileName", "../x-parser.yaml"}});
  EXPECT_FALSE(got.ok());
}

}  // namespace
}  // namespace odk::library
