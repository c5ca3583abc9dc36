/*
 * Tests run_plugin, which reads every file of one parser plugin's types under a folder, stores the
 * rows in the statements database, applies the rule plugins and returns a RunReport with one
 * RunFile per file. The fixture writes plugin YAML under a temporary Plugins folder and statements
 * under "in", then calls run_plugin with a config store and secrets kept in memory. Each test runs
 * it one or more times and then checks the report together with what the database holds. The cases
 * cover a first run with no backup, later runs that back up and replace, repeats found by content,
 * files owned by another plugin, files that yield no rows, per-file read errors, and failures that
 * stop a run before any file is read.
 */
#include "workflow/parser_runs.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/config_store.h"
#include "parse/engine.h"
#include "parse/plugin_compile.h"
#include "store/backups.h"
#include "store/schema.h"
#include "store/store_fixture.h"
#include "support/files.h"
#include "support/memory_secrets.h"
#include "support/pdf_builder.h"
#include "support/qpdf.h"
#include "support/temp_dir.h"
#include "util/json.h"

namespace odk::workflow {

// Lets gtest print a RunFile as its JSON form when a vector comparison fails; it sits in RunFile's
// namespace so argument lookup finds it.
void PrintTo(const RunFile& file, std::ostream* out) { *out << Json(file).dump(); }

namespace {

namespace stdfs = std::filesystem;

// Both names get the same YAML in SetUp, so a file stored by one is fully readable by the other,
// which is what the ownership test needs.
constexpr const char* kBank = "bank-parser.yaml";
constexpr const char* kOther = "other-parser.yaml";
// Maps the Date, Text and Amount headings to the row fields; the balances pattern is
// tab-separated.
constexpr const char* kCsvPlugin = R"yaml(name: Bank
fileTypes: [csv]
dateFormats: ["%Y-%m-%d"]
table:
  columns: {date: Date, description: Text, amount: Amount}
balances:
  pattern: '^(?<date>\d{4}-\d\d-\d\d)\t(?<description>Pot balance)\t(?<balance>\d+)$'
)yaml";
// Day-only date format; rows are matched after the "Statement" marker.
constexpr const char* kPdfPlugin =
    "name: Card\nfileTypes: [pdf]\ndateFormats: ['%d']\n"
    "pdf: {start: Statement, pattern: '(?<date>\\d\\d) (?<description>\\w+) (?<amount>\\d+)'}\n";
// Only Salary and Pot have a rule, so Shop in kStatement stays uncategorised: this is where the 2
// categorised rows and the networth flag in the expected RunFiles come from.
constexpr const char* kRulePlugin = R"yaml(name: Main
rules:
- {kind: income, type: active, category: Job, match: {description: Salary}}
- {kind: asset, category: Savings, match: {description: Pot}}
)yaml";
// Income, an uncategorised shop and the balance of a savings pot.
constexpr const char* kStatement =
    "Date,Text,Amount\n2024-03-02,Salary,1000\n2024-03-03,Shop,-20\n2024-03-31,Pot balance,1500\n";
// Another institution's layout under the same headings: the Bank plugin reads none of its rows.
constexpr const char* kForeign = "Date,Text,Amount\n02.03.2024,Salary,1000\n03.03.2024,Shop,-20\n";

// Each test gets a fresh temporary folder holding the plugins, the statements under "in" and the
// database under "Statements".
class ParserRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    plugin(kBank, kCsvPlugin);
    plugin(kOther, kCsvPlugin);
    plugin("main-rules.yaml", kRulePlugin);
    // Its unknown kind must be reported as a rule problem without stopping the run or hiding
    // main-rules.yaml.
    plugin("broken-rules.yaml", "name: Broken\nrules: [{kind: sideways}]\n");
  }
  void plugin(const std::string& name, const std::string& text) {
    testing::put_file(dir_ / "Plugins" / name, text);
  }
  // Returns the full path because the expected RunFile.path and repeat_of hold full paths, while
  // relative holds the part under "in".
  stdfs::path statement(const std::string& relative, const std::string& content = kStatement) {
    const stdfs::path path = dir_ / "in" / relative;
    testing::put_file(path, content);
    return path;
  }
  // replace left unset and replace set to false both leave another plugin's statement alone, while
  // true takes it over; an empty where means the "in" folder.
  Result<RunReport> run(const std::string& plugin_name, std::optional<bool> replace = {},
                        const PasswordSource& source = PasswordSource::none(),
                        const stdfs::path& where = {}) {
    const stdfs::path path = where.empty() ? dir_ / "in" : where;
    return run_plugin(store_, secrets_, plugin_name, path.string(), source, replace);
  }
  // The path the report's database field and every query are checked against.
  stdfs::path db_path() const { return dir_ / "Statements" / "transactions.sqlite"; }
  // Opens a fresh connection for each query, so it sees only what a run committed; if opening
  // fails it records a test failure and returns an empty string.
  std::string query(const std::string& sql) {
    auto conn = store::open(db_path());
    EXPECT_TRUE(conn.ok());
    return conn.ok() ? testing::query_column(*conn, sql) : "";
  }
  // Builds an expected RunFile; the fields it leaves at their defaults (unmatched, error, skipped,
  // stored_by, repeat_of) are therefore also checked to be empty.
  static RunFile stored(const stdfs::path& path, const std::string& relative, uint64_t rows,
                        uint64_t categorised, bool networth) {
    RunFile f;
    f.path = path.string();
    f.relative = relative;
    f.transactions = rows;
    f.categorised = categorised;
    f.networth = networth;
    return f;
  }

  testing::TempDir dir_;
  // Declared after dir_ because members are constructed in order and the config path is built from
  // it.
  config::SharedStore store_{dir_ / "config.yaml", config::ConfigFile{}};
  testing::MemorySecretBackend backend_;
  // Holds a reference to backend_, so backend_ has to be declared, and therefore built, before it.
  config::Secrets secrets_{backend_};
};

// b.CSV has the same bytes as a.csv: it is reported as a repeat of a with no rows, and its
// upper-case extension still counts as csv. notes.pdf is not listed at all.
TEST_F(ParserRuns, FirstRunCreatesTheDatabaseWithoutBackup) {
  const stdfs::path a = statement("a.csv");
  const stdfs::path b = statement("sub/b.CSV");
  statement("notes.pdf", "%PDF-1.4 another type");
  auto report = run(kBank);
  ASSERT_TRUE(report.ok()) << report.error().display();
  EXPECT_EQ(report->database, db_path().string());
  // Expected to follow a.csv in files; a.csv carries the 4 rows, 2 categorised and the networth
  // flag.
  RunFile copy = stored(b, "sub/b.CSV", 0, 0, false);
  copy.repeat_of = a.string();
  EXPECT_EQ(report->files, (std::vector<RunFile>{stored(a, "a.csv", 4, 2, true), copy}));
  EXPECT_EQ(report->rule_files, std::vector<std::string>{"main-rules.yaml"});
  ASSERT_EQ(report->rule_problems.size(), 1u);
  EXPECT_TRUE(report->rule_problems[0].starts_with("broken-rules.yaml: "))
      << report->rule_problems[0];
  EXPECT_FALSE(report->backup.has_value());
  EXPECT_TRUE(store::list_backups(db_path()).empty());

  // The JSON keys are checked in order, and every RunFile field appears even when it is empty.
  const Json json = *report;
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"database", "files", "ruleFiles", "ruleProblems", "backup"}));
  keys.clear();
  for (const auto& [key, value] : json["files"][0].items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"path", "relative", "transactions", "categorised", "networth",
                                      "unmatched", "error", "skipped", "storedBy", "repeatOf"}));
  // No database existed before this run, so there is nothing to back up.
  EXPECT_TRUE(json["backup"].is_null());
}

// The second run over the same file makes one backup tagged "parser run" and replaces the
// statement, leaving 1 statement and 4 transactions rather than 2 and 8.
TEST_F(ParserRuns, RunningAgainReplacesAfterABackup) {
  const stdfs::path a = statement("a.csv");
  ASSERT_TRUE(run(kBank).ok());
  auto again = run(kBank);
  ASSERT_TRUE(again.ok()) << again.error().display();
  EXPECT_EQ(again->files, std::vector<RunFile>{stored(a, "a.csv", 4, 2, true)});
  const auto backups = store::list_backups(db_path());
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(backups[0].reason, "parser run");
  EXPECT_EQ(again->backup, backups[0].path);
  EXPECT_EQ(query("SELECT COUNT(*) FROM statements"), "1");
  EXPECT_EQ(query("SELECT COUNT(*) FROM transactions"), "4");
}

TEST_F(ParserRuns, SameContentUnderTwoNamesIsStoredOnce) {
  // What broke: the copy replaced the first file's statement and both reported their rows as
  // stored, so the report counted twice what the store held once.
  const stdfs::path a = statement("a.csv");
  const stdfs::path b = statement("b.csv");
  RunFile copy = stored(b, "b.csv", 0, 0, false);
  copy.repeat_of = a.string();
  // The second round checks that running again gives the same report and still keeps only a.csv
  // stored.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto report = run(kBank);
    ASSERT_TRUE(report.ok());
    EXPECT_EQ(report->files, (std::vector<RunFile>{stored(a, "a.csv", 4, 2, true), copy}));
    EXPECT_EQ(query("SELECT file_name FROM statements"), "a.csv");
  }
  // The same statement in other bytes is a repeat too, and is not stored beside it.
  const stdfs::path crlf = statement("c.csv",
                                     "Date,Text,Amount\r\n2024-03-02,SALARY,1000\r\n"
                                     "2024-03-03,shop,-20\r\n2024-03-31,Pot balance,1500\r\n");
  // a.csv and b.csv are read again too, so the CRLF copy comes third in files.
  auto report = run(kBank);
  ASSERT_TRUE(report.ok());
  ASSERT_EQ(report->files.size(), 3u);
  EXPECT_EQ(report->files[2].path, crlf.string());
  EXPECT_EQ(report->files[2].repeat_of, a.string());
  EXPECT_EQ(report->files[2].transactions, 0u);
  EXPECT_EQ(query("SELECT COUNT(*) FROM statements"), "1");
}

// a.csv is first stored by kBank; kOther then meets it as a file that belongs to another plugin.
TEST_F(ParserRuns, ContentOfAnotherPluginIsLeftAloneUnlessReplaced) {
  const stdfs::path a = statement("a.csv");
  ASSERT_TRUE(run(kBank).ok());
  // An unset replace and replace set to false must behave the same: the file is skipped, the owner
  // is named and the plugin column keeps kBank.
  for (std::optional<bool> replace : {std::optional<bool>(), std::optional<bool>(false)}) {
    auto skipped = run(kOther, replace);
    ASSERT_TRUE(skipped.ok());
    RunFile expected = stored(a, "a.csv", 0, 0, false);
    expected.skipped = "already read by bank-parser.yaml";
    expected.stored_by = kBank;
    EXPECT_EQ(skipped->files, std::vector<RunFile>{expected});
    EXPECT_EQ(query("SELECT plugin FROM statements"), kBank);
  }
  // With replace set to true the file is read again and the stored statement changes owner to
  // kOther.
  auto replaced = run(kOther, true);
  ASSERT_TRUE(replaced.ok());
  EXPECT_EQ(replaced->files, std::vector<RunFile>{stored(a, "a.csv", 4, 2, true)});
  EXPECT_EQ(query("SELECT plugin FROM statements"), kOther);
}

// kForeign's dotted dates don't fit "%Y-%m-%d", so the Bank plugin reads no rows from it.
TEST_F(ParserRuns, AStatementWithoutRowsChangesNothing) {
  const stdfs::path foreign = statement("foreign.csv", kForeign);
  auto report = run(kBank);
  ASSERT_TRUE(report.ok());
  ASSERT_EQ(report->files.size(), 1u);
  const RunFile& file = report->files[0];
  EXPECT_EQ(file.skipped, std::string(kReadNoRows));
  // The unmatched count is computed independently by reading the same text and running the
  // compiled plugin directly; the report must give the same number.
  auto content = read_with("foreign.csv", SharedText(kForeign), {std::nullopt}, std::nullopt);
  ASSERT_TRUE(content.ok());
  auto compiled = parse::compile_plugin_yaml(kCsvPlugin);
  const size_t unread = parse::run(std::get<parse::Compiled>(compiled), *content).unmatched.size();
  EXPECT_GT(unread, 0u);
  EXPECT_EQ(file.unmatched, unread);
  EXPECT_EQ(file.transactions, 0u);
  EXPECT_FALSE(file.error.has_value());
  // A file with no rows is skipped, not stored and not an error.
  EXPECT_EQ(query("SELECT COUNT(*) FROM statements"), "0");
}

// Per-file errors are written into each RunFile while the run itself still succeeds; files[0] is
// expected to be the encrypted file and files[1] the truncated one.
TEST_F(ParserRuns, FileProblemsAreReportedAndTheRunGoesOn) {
  plugin("card-parser.yaml", kPdfPlugin);
  const std::string plain = testing::text_pdf({"BT /F1 10 Tf 20 180 Td (Statement) Tj ET"});
  // qpdf takes the user and owner passwords followed by the key length, so "right" opens it and
  // the later "wrong" does not.
  statement("a-locked.pdf", testing::qpdf(plain, "--encrypt right owner 256 --"));
  statement("b-damaged.pdf", "%PDF-1.4 truncated");
  auto report = run("card-parser.yaml");
  ASSERT_TRUE(report.ok()) << report.error().display();
  ASSERT_EQ(report->files.size(), 2u);
  EXPECT_EQ(report->files[0].error, "the PDF is password-protected; choose a file password");
  ASSERT_TRUE(report->files[1].error.has_value());
  EXPECT_TRUE(report->files[1].error->starts_with("could not read PDF")) << *report->files[1].error;

  // A typed password that doesn't open the file gives its own message instead of the request to
  // choose one.
  auto typed = run("card-parser.yaml", {}, PasswordSource::typed("wrong"));
  ASSERT_TRUE(typed.ok());
  EXPECT_EQ(typed->files[0].error, "wrong statement file password");

  // Every later secret read fails, so a keyring password source cannot produce a password.
  backend_.fail(testing::MemorySecretBackend::Op::kRead);
  auto keyring = run("card-parser.yaml", {}, PasswordSource::sender("acc", "snd"));
  ASSERT_TRUE(keyring.ok());
  // Both files carry the keyring error, the truncated one too, so the password lookup happens
  // before either file's content is judged.
  for (const RunFile& file : keyring->files)
    EXPECT_EQ(file.error, "keyring error: Platform secure storage failure: the test store is down");
}

// Each of these fails the whole run before any database file is created.
TEST_F(ParserRuns, FailuresBeforeAnyFile) {
  statement("a.pdf", "%PDF-1.4");
  statement("b.txt", "not a statement");
  plugin("two-problems-parser.yaml",
         "name: Two\nfileTypes: [pdf]\ndateFormats: ['%d']\npdf: {start: '(', pattern: '('}\n");
  // "no file of its types" holds because "in" has only a.pdf and b.txt, and kBank reads csv.
  struct Case {
    const char* name;
    std::string plugin;
    stdfs::path where;
    std::string error;  // a prefix of the display text
  } cases[] = {
      {"bad name",
       "../bank-parser.yaml",
       {},
       "'../bank-parser.yaml' isn't a valid plugin file name"},
      {"missing plugin", "gone-parser.yaml", {}, "I/O error: No such file or directory"},
      {"missing folder", kBank, dir_ / "nowhere", (dir_ / "nowhere").string() + " doesn't exist"},
      {"no file of its types", kBank, {}, "No files of this plugin's types (fileTypes) were found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto report = run(c.plugin, {}, PasswordSource::none(), c.where);
    ASSERT_FALSE(report.ok());
    EXPECT_TRUE(report.error().display().starts_with(c.error)) << report.error().display();
    EXPECT_FALSE(stdfs::exists(db_path()));
  }

  // A plugin with several problems fails the run with all of them, one per line, in the order
  // compile_plugin_yaml lists them.
  auto problems = run("two-problems-parser.yaml");
  ASSERT_FALSE(problems.ok());
  const auto compiled = parse::compile_plugin_yaml(
      "name: Two\nfileTypes: [pdf]\ndateFormats: ['%d']\npdf: {start: '(', pattern: '('}\n");
  const auto& list = std::get<parse::Problems>(compiled);
  ASSERT_GE(list.size(), 2u);
  EXPECT_EQ(problems.error().display(), fmt::format("{}", fmt::join(list, "\n")));

  // Written before a csv file is added, so the run gets as far as opening the database and fails
  // there with the "database: " prefix.
  testing::put_file(db_path(), "this is not a database, only some text long enough to be read");
  statement("a.csv");
  auto bad_db = run(kBank);
  ASSERT_FALSE(bad_db.ok());
  EXPECT_TRUE(bad_db.error().display().starts_with("database: ")) << bad_db.error().display();
}

}  // namespace
}  // namespace odk::workflow
