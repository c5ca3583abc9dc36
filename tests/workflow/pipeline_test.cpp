/*
 * Tests process_with and saved_files. process_with takes the files a fetch saved for an email
 * account, picks each file's parser plugin through its sender, reads and stores the statements in
 * the SQLite database named in Settings, and applies the rule plugins. It also keeps a failures
 * list beside the database, keyed by each file's path relative to the save folder, and returns a
 * PipelineSummary of counts, error lines and notes about repeated statements. saved_files lists
 * the statements already on disk for an account. The fixture builds Settings and an account with
 * one sender s1 (BankA, bank-parser.yaml), writes plugins and statements under a temporary folder,
 * and runs the pipeline while holding the mutex it passes in. Later tests cover repeats, the
 * failures list, refused or failing database writes and a killed run.
 */
#include "workflow/pipeline.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "config/secrets.h"
#include "store/schema.h"
#include "store/statements.h"
#include "store/store_fixture.h"
#include "support/faulty_vfs.h"
#include "support/files.h"
#include "support/kill_child.h"
#include "support/memory_secrets.h"
#include "support/pdf_builder.h"
#include "support/qpdf.h"
#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/json.h"
#include "workflow/overview.h"

namespace odk::workflow {

// Failures show the summary as its JSON form.
void PrintTo(const PipelineSummary& summary, std::ostream* out) { *out << to_json(summary).dump(); }

namespace {

namespace stdfs = std::filesystem;
using config::FetchedFile;
using config::SaveStatus;

// Sender s1's parser plugin, the name that error lines and the plugin column show.
constexpr const char* kParser = "bank-parser.yaml";
constexpr const char* kCsvPlugin = R"yaml(name: Bank
fileTypes: [csv]
dateFormats: ["%Y-%m-%d"]
table:
  columns: {date: Date, description: Text, amount: Amount}
balances:
  pattern: '^(?<date>\d{4}-\d\d-\d\d)\t(?<description>Pot balance)\t(?<balance>\d+)$'
)yaml";
// Salary, Shop and Pot each match a rule, so kStatement gives 3 categorised rows, one each in
// income, expenses and networth, next to its 4 stored rows.
constexpr const char* kRulePlugin = R"yaml(name: Main
rules:
- {kind: income, type: active, category: Job, match: {description: Salary}}
- {kind: expense, type: essential, category: Food, match: {description: Shop}}
- {kind: asset, category: Savings, match: {description: Pot}}
)yaml";
constexpr const char* kStatement =
    "Date,Text,Amount\n2024-05-02,Salary,1000\n2024-05-03,Shop,-20\n2024-05-31,Pot balance,1500\n";
constexpr const char* kPdfPlugin =
    "name: Card\nfileTypes: [pdf]\ndateFormats: ['%d']\n"
    "pdf: {start: Statement, pattern: '(?<date>\\d\\d) (?<description>\\w+) (?<amount>\\d+)'}\n";

// The address is built from the id, which is what saved_files falls back to when the institution
// is blank; an empty plugin and std::nullopt are both used to stand for no parser.
config::WatchedSender sender(std::string id, std::string institution,
                             std::optional<std::string> plugin) {
  config::WatchedSender s;
  s.id = std::move(id);
  s.address = s.id + "@bank.example";
  s.institution = std::move(institution);
  s.parser_plugin = std::move(plugin);
  return s;
}

class Pipeline : public ::testing::Test {
 protected:
  // The database lives under the save folder; the label "Me" and institution "BankA" make the "Me
  // - BankA - " prefix that saved_files looks for.
  void SetUp() override {
    settings_.plugins_dir = (dir_ / "Plugins").string();
    settings_.database_path = (dir_ / "Statements" / "transactions.sqlite").string();
    account_.id = "acc";
    account_.label = "Me";
    account_.email = "me@example.com";
    account_.save_path = (dir_ / "Statements").string();
    account_.senders = {sender("s1", "BankA", kParser)};
    plugin(kParser, kCsvPlugin);
    plugin("main-rules.yaml", kRulePlugin);
  }

  void plugin(const std::string& name, const std::string& text) {
    testing::put_file(dir_ / "Plugins" / name, text);
  }
  // Saves a statement file in the first sender's month folder, named with the account's prefix.
  FetchedFile statement(const std::string& month, const std::string& name,
                        const std::string& content = kStatement,
                        const std::string& sender_id = "s1") {
    const stdfs::path path = dir_ / "Statements" / "BankA" / month / ("Me - BankA - " + name);
    testing::put_file(path, content);
    return file_at(path, sender_id);
  }
  // Marks the file as saved in this fetch; files saved as failed, or with no path, are ignored by
  // process_with.
  static FetchedFile file_at(const stdfs::path& path, const std::string& sender_id = "s1") {
    FetchedFile file;
    file.sender_id = sender_id;
    file.file_name = path.filename().string();
    file.path = path.string();
    file.save = SaveStatus::kSaved;
    return file;
  }
  // The same mutex is locked here and handed to process_with, so runs from several threads take
  // turns.
  PipelineSummary run(const std::vector<FetchedFile>& files, bool reread = false) {
    MutexLock held(turn_);
    return process_with(settings_, account_, files, reread, secrets_, turn_);
  }
  stdfs::path db_path() const { return settings_.database_path; }
  // The failures list's path is derived from the database path, so it sits beside the database.
  stdfs::path failures_file() const {
    return store::pipeline::failures_path(settings_.database_path);
  }
  store::pipeline::FailureMap failures() const { return store::pipeline::load_failures(settings_); }
  // Opening creates the database and its tables when they are missing, so tests can add rows or
  // triggers before the first run.
  store::Connection db() {
    auto conn = store::open(db_path());
    EXPECT_TRUE(conn.ok());
    return std::move(conn).value();
  }
  // Returns the stored paths sorted, so a file whose stored path moved shows here.
  std::string stored_paths() {
    store::Connection conn = db();
    return testing::query_column(conn, "SELECT file_path FROM statements ORDER BY file_path");
  }
  // Failure keys are derived from the path only, e.g. "BankA/2024-05/Me - BankA - may.csv".
  static std::string key_of(const FetchedFile& file) {
    return store::pipeline::failure_key(*file.path);
  }

  testing::TempDir dir_;
  config::Settings settings_;
  config::EmailAccount account_;
  testing::MemorySecretBackend backend_;
  config::Secrets secrets_{backend_};
  Mutex turn_;
};

// Arguments follow the summary's field order; rule_problems, repeats and repeat_notes are left
// empty, so comparing with counts also checks they stayed empty.
PipelineSummary counts(uint64_t parsed, uint64_t already, uint64_t no_parser, uint64_t rows = 0,
                       uint64_t categorised = 0, uint64_t networth = 0,
                       std::vector<std::string> errors = {}) {
  PipelineSummary s;
  s.parsed = parsed;
  s.already_parsed = already;
  s.no_parser = no_parser;
  s.rows = rows;
  s.categorised = categorised;
  s.networth = networth;
  s.errors = std::move(errors);
  return s;
}

// Pins the JSON key order, including the empty list and zero fields that counts leaves at their
// defaults.
TEST(PipelineSummaryJson, KeysInOrder) {
  EXPECT_EQ(to_json(counts(1, 2, 3, 4, 5, 6, {"a: b"})).dump(),
            R"({"parsed":1,"alreadyParsed":2,"noParser":3,"rows":4,"categorised":5,)"
            R"("networth":6,"errors":["a: b"],"ruleProblems":[],"repeats":0,"repeatNotes":[]})");
}

TEST_F(Pipeline, ReadsStoresAndCategorises) {
  const FetchedFile file = statement("2024-05", "may.csv");
  EXPECT_EQ(run({file}), counts(1, 0, 0, 4, 3, 1));
  store::Connection conn = db();
  EXPECT_EQ(testing::query_text(conn, "SELECT plugin FROM statements"), kParser);
  EXPECT_EQ(testing::query_count(conn, "SELECT COUNT(*) FROM income"), 1);
  EXPECT_EQ(testing::query_count(conn, "SELECT COUNT(*) FROM expenses"), 1);
  EXPECT_EQ(testing::query_count(conn, "SELECT COUNT(*) FROM networth"), 1);
  // A run with no failures doesn't create the list.
  EXPECT_FALSE(stdfs::exists(failures_file()));
}

// The net-worth rows whose transaction is gone are removed for the whole run, before it commits;
// those of the stored rows stay.
TEST_F(Pipeline, NetWorthRowsWithoutTheirTransactionGoBeforeTheRunCommits) {
  EXPECT_EQ(run({statement("2024-05", "may.csv")}), counts(1, 0, 0, 4, 3, 1));
  {
    store::Connection conn = db();
    // A networth row that no transaction produced.
    ASSERT_TRUE(conn.exec("INSERT INTO networth (id, type, category, description, amount, "
                          "monthYear) VALUES ('gone', 'asset', '', 'x', 1, '2024-01')")
                    .ok());
  }
  // The extra Shop line makes this a different statement from May's, so it is stored rather than
  // taken as a repeat: 5 rows, 4 of them categorised.
  const FetchedFile june =
      statement("2024-06", "june.csv", std::string(kStatement) + "2024-06-01,Shop,-5\n");
  EXPECT_EQ(run({june}), counts(1, 0, 0, 5, 4, 1));
  store::Connection conn = db();
  EXPECT_EQ(testing::query_count(conn, "SELECT COUNT(*) FROM networth WHERE id = 'gone'"), 0);
  // One networth row from each month's Pot line remains, and the orphan is gone.
  EXPECT_EQ(testing::query_count(conn, "SELECT COUNT(*) FROM networth"), 2);
}

TEST_F(Pipeline, RulePluginsThatCannotBeReadAreListedOnceByARunThatCategorises) {
  // What broke: a broken rule file was skipped without a word, and its rows took the next match.
  plugin("broken-rule.yaml", "name: [unclosed\n");
  const FetchedFile may = statement("2024-05", "may.csv");
  const FetchedFile june =
      statement("2024-06", "june.csv", std::string(kStatement) + "2024-06-01,Shop,-5\n");
  // May gives 4 rows with 3 categorised and June 5 with 4, so 9 and 7, with one networth row each;
  // the broken rule file is named once for the run, not once per file.
  PipelineSummary expected = counts(2, 0, 0, 9, 7, 2);
  expected.rule_problems = {"broken-rule.yaml: 1 problem(s), skipped"};
  EXPECT_EQ(run({may, june}), expected);
  // A run that only recognises stored files categorises nothing: it loads no rules, so it has
  // none to list.
  EXPECT_EQ(run({may, june}), counts(0, 2, 0));
}

// Whatever the input, no database is created and the old failures list is left byte for byte.
TEST_F(Pipeline, NothingToProcessTouchesNothing) {
  FetchedFile no_path = statement("2024-05", "a.csv");
  no_path.path.reset();
  FetchedFile failed = statement("2024-05", "b.csv");
  failed.save = SaveStatus::kFailed;
  testing::put_file(failures_file(), "k/m/x.csv: old\n");
  struct Case {
    const char* name;
    std::vector<FetchedFile> files;
  } cases[] = {{"empty list", {}}, {"no path", {no_path}}, {"saved as failed", {failed}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.files), PipelineSummary{});
    EXPECT_FALSE(stdfs::exists(db_path()));
    EXPECT_EQ(fs::read_file(failures_file()).value_or(""), "k/m/x.csv: old\n");
  }
}

// 4096 'x' bytes make a file that is not a database; two files still give a single error line and
// no per-file failures.
TEST_F(Pipeline, UnopenableDatabaseIsTheOnlyLine) {
  const FetchedFile file = statement("2024-05", "may.csv");
  testing::put_file(db_path(), std::string(4096, 'x'));
  EXPECT_EQ(run({file, file}), counts(0, 0, 0, 0, 0, 0, {"database: file is not a database"}));
  EXPECT_FALSE(stdfs::exists(failures_file()));

  stdfs::remove(db_path());
  // A directory where the database should be fails differently, so only the "database: " prefix is
  // checked; apart from that line the summary must be empty.
  stdfs::create_directories(db_path());
  PipelineSummary summary = run({file});
  ASSERT_EQ(summary.errors.size(), 1u);
  EXPECT_TRUE(summary.errors[0].starts_with("database: ")) << summary.errors[0];
  summary.errors.clear();
  EXPECT_EQ(summary, PipelineSummary{});
}

// An unknown sender id, an empty plugin name and no plugin are each counted as no_parser, and none
// of them is remembered as a failure.
TEST_F(Pipeline, FilesWithoutParserAreCounted) {
  account_.senders.push_back(sender("s2", "BankB", ""));
  account_.senders.push_back(sender("s3", "BankC", std::nullopt));
  const FetchedFile unknown = statement("2024-05", "a.csv", kStatement, "nobody");
  const FetchedFile empty_plugin = statement("2024-05", "b.csv", kStatement, "s2");
  const FetchedFile no_plugin = statement("2024-05", "c.csv", kStatement, "s3");
  EXPECT_EQ(run({unknown, empty_plugin, no_plugin}), counts(0, 0, 3));
  EXPECT_FALSE(stdfs::exists(failures_file()));
}

// Counts the times the plugin file is opened while `body` runs.
template <typename F>
int opens_of(const stdfs::path& file, F body) {
  // Non-blocking, so once every queued event has been read, read returns -1 and the loop stops
  // instead of waiting.
  const int fd = inotify_init1(IN_NONBLOCK);
  EXPECT_GE(fd, 0);
  EXPECT_GE(inotify_add_watch(fd, file.c_str(), IN_OPEN), 0);
  body();
  int opens = 0;
  // Aligned so the event headers can be cast in place.
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->mask & IN_OPEN) ++opens;
      // Each event is its header plus a name of len bytes, so this steps to the next event in the
      // same read.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  ::close(fd);
  return opens;
}

// Two files of the same sender must share one parse of the broken plugin; each still gets its own
// error line, and plugin problems are not remembered as file failures.
TEST_F(Pipeline, PluginWithProblemsIsReadOnceAndNamedPerFile) {
  // Three problems: an empty name pattern, an unknown column reference and a bad regex.
  plugin(kParser,
         "name: Bank\nfileTypes: [csv]\nfields: {a: '(', b: '[', c: '(?<x'}\n"
         "table:\n  columns: {date: Date, description: Text, amount: Amount}\n");
  const FetchedFile a = statement("2024-05", "a.csv");
  const FetchedFile b = statement("2024-06", "b.csv");
  PipelineSummary summary;
  const int opens = opens_of(dir_ / "Plugins" / kParser, [&] { summary = run({a, b}); });
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(
      summary,
      counts(0, 0, 0, 0, 0, 0,
             {a.file_name + ": bank-parser.yaml has 3 problem(s); fix it on the Parser page",
              b.file_name + ": bank-parser.yaml has 3 problem(s); fix it on the Parser page"}));
  EXPECT_FALSE(stdfs::exists(failures_file()));
}

// A bad plugin name or a missing plugin file becomes the file's error line; the failures list
// stays absent, so these are not remembered per file.
TEST_F(Pipeline, UnusablePluginReasons) {
  struct Case {
    const char* plugin;
    const char* reason;
  } cases[] = {
      {"bank.txt",
       "'bank.txt' isn't a valid plugin file name: it must end in .yaml and contain 'parser' or "
       "'rule'"},
      {"../bank-parser.yaml",
       "'../bank-parser.yaml' isn't a valid plugin file name: it must end in .yaml and contain "
       "'parser' or 'rule'"},
      {"gone-parser.yaml", "can't read gone-parser.yaml: No such file or directory (os error 2)"},
  };
  const FetchedFile file = statement("2024-05", "a.csv");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plugin);
    account_.senders[0].parser_plugin = c.plugin;
    EXPECT_EQ(run({file}), counts(0, 0, 0, 0, 0, 0, {file.file_name + ": " + c.reason}));
    EXPECT_FALSE(stdfs::exists(failures_file()));
  }
}

// The csv plugin doesn't read .txt or .pdf, so neither file counts anywhere and nothing is
// remembered.
TEST_F(Pipeline, FileTypesThePluginDoesNotReadAreSkippedSilently) {
  const FetchedFile text = statement("2024-05", "notes.txt");
  const FetchedFile pdf = statement("2024-05", "may.pdf", "%PDF-1.4 not really");
  EXPECT_EQ(run({text, pdf}), PipelineSummary{});
  EXPECT_FALSE(stdfs::exists(failures_file()));
}

TEST_F(Pipeline, FileStoredByAnotherPluginIsLeftAlone) {
  const FetchedFile file = statement("2024-05", "may.csv");
  {
    store::Connection conn = db();
    // Stores a statement whose hash equals kStatement's, under another path and another plugin, so
    // the new file has the same bytes as one it doesn't own.
    ASSERT_TRUE(store::save(conn, store::file_hash(kStatement), "/old/place.csv",
                            "other-parser.yaml", testing::output_of({{"2024-05-01", "x", 1}}))
                    .ok());
  }
  // Even with reread set, a file owned by another plugin counts as already parsed and its stored
  // path stays where it was.
  for (bool reread : {false, true}) {
    SCOPED_TRACE(reread);
    EXPECT_EQ(run({file}, reread), counts(0, 1, 0));
    EXPECT_EQ(stored_paths(), "/old/place.csv");
  }
}

TEST_F(Pipeline, FileStoredBySamePluginFollowsItsPathOrIsReadAgain) {
  const FetchedFile first = statement("2024-05", "may.csv");
  ASSERT_EQ(run({first}), counts(1, 0, 0, 4, 3, 1));
  // Same bytes in another month's folder; once the first path is gone the stored row moves to the
  // new path without reading it again.
  const FetchedFile moved = statement("2024-06", "may.csv");
  stdfs::remove(*first.path);
  EXPECT_EQ(run({moved}), counts(0, 1, 0));
  EXPECT_EQ(stored_paths(), *moved.path);
  // A reread replaces the statement: still 1 statement and 4 transactions afterwards.
  EXPECT_EQ(run({moved}, true), counts(1, 0, 0, 4, 3, 1));
  store::Connection conn = db();
  EXPECT_EQ(testing::query_count(conn, "SELECT COUNT(*) FROM statements"), 1);
  EXPECT_EQ(testing::query_count(conn, "SELECT COUNT(*) FROM transactions"), 4);
}

TEST_F(Pipeline, ZeroRowsIsAFailureUntilALaterSuccess) {
  const FetchedFile empty = statement("2024-05", "may.csv", "Date,Text,Amount\n");
  const std::string message =
      "bank-parser.yaml read no rows from it (the table has a header row and no rows; balances: "
      "the pattern matched no lines); nothing was "
      "stored";
  EXPECT_EQ(run({empty}), counts(0, 0, 0, 0, 0, 0, {empty.file_name + ": " + message}));
  // The key is the path relative to the save folder and the value is the message without the file
  // name.
  EXPECT_EQ(failures(),
            (store::pipeline::FailureMap{{"BankA/2024-05/Me - BankA - may.csv", message}}));
  EXPECT_EQ(stored_paths(), "");

  const FetchedFile fixed = statement("2024-05", "may.csv");
  EXPECT_EQ(run({fixed}), counts(1, 0, 0, 4, 3, 1));
  // After the success the list file remains but no longer holds the entry.
  EXPECT_TRUE(stdfs::exists(failures_file()));
  EXPECT_EQ(failures(), store::pipeline::FailureMap{});
}

TEST_F(Pipeline, NoRowsFailureCarriesTheReason) {
  // What broke: the summary and the remembered failure said only "read no rows", and the reason
  // showed only in the parser preview.
  plugin(kParser,
         "name: Bank\nfileTypes: [csv]\ntable:\n  columns: {date: Date, description: Text, "
         "amount: Amount}\n");
  const std::string pdf = testing::text_pdf({"BT /F1 10 Tf 10 150 Td (Statement) Tj ET"});
  struct Case {
    const char* name;
    FetchedFile file;
    std::string message;
  } cases[] = {
      {"a csv without its header row",
       statement("2024-05", "noheader.csv", "2024-05-02,Salary,1000\n"),
       "bank-parser.yaml read no rows from it (header row not found (looked for date, text)); "
       "nothing was stored"},
      {"a pdf handed to the csv plugin", statement("2024-05", "may.csv", pdf),
       "could not read CSV: record 2 (line 2) is not valid UTF-8 in field 1"},
      {"a header and no rows", statement("2024-05", "empty.csv", "Date,Text,Amount\n"),
       "bank-parser.yaml read no rows from it (the table has a header row and no rows); nothing "
       "was stored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run({c.file}), counts(0, 0, 0, 0, 0, 0, {c.file.file_name + ": " + c.message}));
    EXPECT_EQ(failures().at(key_of(c.file)), c.message);
  }
}

// A statement file that says the same as kStatement in other bytes.
std::string with_crlf(std::string text) {
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2))
    text.replace(at, 1, "\r\n");
  return text;
}

// Adds a card sender s2 whose PDFs need a file password, with "pw" stored under its secret key, so
// encrypted copies can be opened.
class PipelineRepeats : public Pipeline {
 protected:
  void SetUp() override {
    Pipeline::SetUp();
    plugin("card-parser.yaml",
           "name: Card\nfileTypes: [pdf]\ndateFormats: ['%Y-%m-%d']\npdf: {start: Statement, "
           "pattern: '(?<date>\\d{4}-\\d\\d-\\d\\d) (?<description>\\w+) (?<amount>\\d+)'}\n");
    account_.senders.push_back(sender("s2", "CardCo", "card-parser.yaml"));
    account_.senders.back().has_file_password = true;
    backend_.put(config::kSecretService, config::statement_secret_key("acc", "s2"), "pw");
  }
  FetchedFile card(const std::string& name, const std::string& content) {
    const stdfs::path path = dir_ / "Statements" / "CardCo" / "2024-05" / ("Me - CardCo - " + name);
    testing::put_file(path, content);
    return file_at(path, "s2");
  }
  // The summary line for a repeat: the copy's file name followed by the note that names the
  // original's key.
  std::string repeat_line(const FetchedFile& copy, const FetchedFile& original) {
    return copy.file_name + ": " + store::pipeline::repeat_note(key_of(original));
  }
  std::vector<StatementEntry> entries() {
    store::Connection conn = db();
    auto listed = overview({account_}, &conn, failures(), "2024-06");
    EXPECT_TRUE(listed.ok());
    return listed.ok() ? *listed : std::vector<StatementEntry>{};
  }
  // Finds a listed entry by path when the entry has one, otherwise by file name; on a miss it adds
  // a test failure and returns the first entry.
  const StatementEntry& entry_of(const std::vector<StatementEntry>& all, const FetchedFile& file) {
    for (const StatementEntry& e : all)
      if (e.path ? e.path == file.path : e.file_name == file.file_name) return e;
    ADD_FAILURE() << "no entry for " << file.file_name;
    return all.front();
  }
};

TEST_F(PipelineRepeats, AStatementInTwoFilesIsStoredOnce) {
  // What broke: the same statement arriving twice (by hand and by mail, or as a plain and a
  // password-protected PDF) was stored twice and its income and expenses counted twice.
  const std::string pdf = testing::text_pdf(
      {"BT /F1 10 Tf 10 150 Td (Statement) Tj 0 -12 Td (2024-05-02 Salary 700) Tj ET"});
  struct Case {
    const char* name;
    FetchedFile original;
    FetchedFile copy;
  } cases[] = {
      {"a csv and the same rows added by hand to another month", statement("2024-05", "may.csv"),
       statement("2024-06", "may-again.csv", with_crlf(kStatement))},
      {"a pdf and its encrypted copy", card("may.pdf", pdf),
       card("may-locked.pdf", testing::qpdf(pdf, "--encrypt pw pw 256 --"))},
  };
  // The database is not reset between cases, so each case adds one statement and one income row.
  int64_t stored = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PipelineSummary summary = run({c.original, c.copy});
    EXPECT_EQ(summary.parsed, 1u);
    // A repeat is a note of its own, not a problem.
    EXPECT_EQ(summary.errors, std::vector<std::string>{});
    EXPECT_EQ(summary.repeats, 1u);
    EXPECT_EQ(summary.repeat_notes, std::vector<std::string>{repeat_line(c.copy, c.original)});
    // The repeat is also remembered in the failures list under the copy's key, with the same note
    // as the summary.
    EXPECT_EQ(failures().at(key_of(c.copy)), store::pipeline::repeat_note(key_of(c.original)));
    store::Connection conn = db();
    EXPECT_EQ(testing::query_count(conn, "SELECT COUNT(*) FROM statements"), ++stored);
    EXPECT_EQ(testing::query_count(conn, "SELECT COUNT(*) FROM income"), stored);

    const std::vector<StatementEntry> all = entries();
    // In the overview the copy reads as read, with the note, no statement id and no rows of its
    // own.
    const StatementEntry& copy = entry_of(all, c.copy);
    EXPECT_EQ(copy.status, EntryStatus::kRead);
    EXPECT_EQ(copy.note, store::pipeline::repeat_note(key_of(c.original)));
    EXPECT_EQ(copy.statement_id, std::nullopt);
    EXPECT_EQ(copy.rows, 0u);
    EXPECT_TRUE(entry_of(all, c.original).statement_id.has_value());
  }
}

// A different sender's folder with the same rows, and statements with one row more, one row less
// or another amount, are all separate statements: 5 stored and no repeat.
TEST_F(PipelineRepeats, OnlyTheSameSenderAndTheSameRowsRepeat) {
  account_.senders.push_back(sender("s3", "BankB", kParser));
  const FetchedFile original = statement("2024-05", "may.csv");
  const stdfs::path other_bank = dir_ / "Statements" / "BankB" / "2024-05" / "Me - BankB - may.csv";
  testing::put_file(other_bank, with_crlf(kStatement));
  const FetchedFile one_row_more =
      statement("2024-05", "longer.csv", std::string(kStatement) + "2024-05-31,Shop,-1\n");
  const FetchedFile one_row_less =
      statement("2024-05", "shorter.csv", "Date,Text,Amount\n2024-05-02,Salary,1000\n");
  const FetchedFile other_amount = statement("2024-05", "amount.csv",
                                             "Date,Text,Amount\n2024-05-02,Salary,1000\n2024-05-03,"
                                             "Shop,-21\n2024-05-31,Pot balance,1500\n");
  const PipelineSummary summary =
      run({original, file_at(other_bank, "s3"), one_row_more, one_row_less, other_amount});
  EXPECT_EQ(summary.parsed, 5u);
  EXPECT_EQ(summary.errors, std::vector<std::string>{});
}

TEST_F(PipelineRepeats, StatementsOfTwoAccountsWithEqualRowsAreBothStored) {
  // What broke: only the rows were compared, so the second of two accounts' statements with equal
  // rows (a yearly fee, a dormant account's interest) was dropped as "the same statement".
  plugin(kParser, std::string(kCsvPlugin) + "fields: {accountNumber: 'Account (\\d+)'}\n");
  const std::string rows = "Date,Text,Amount\n2024-05-02,Salary,1000\n2024-05-03,Shop,-20\n";
  const std::string fee = "Date,Text,Amount\n2024-05-31,Yearly fee,-12\n";
  struct Case {
    const char* name;
    std::string first, second;
    uint64_t stored;
  } cases[] = {
      {"two accounts", "Account 1111\n" + rows, "Account 2222\n" + rows, 2},
      {"two accounts' one-row statements", "Account 1111\n" + fee, "Account 2222\n" + fee, 2},
      {"one account", "Account 1111\n" + rows, with_crlf("Account 1111\n" + rows), 1},
      {"no account field", rows, with_crlf(rows), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty store and an empty list, so only its two files are compared.
    stdfs::remove(db_path());
    stdfs::remove(failures_file());
    const PipelineSummary summary = run(
        {statement("2024-05", "first.csv", c.first), statement("2024-05", "second.csv", c.second)});
    EXPECT_EQ(summary.errors, std::vector<std::string>{});
    EXPECT_EQ(summary.parsed, c.stored);
    // Whatever is not stored must have been counted as a repeat, so the two always add up to 2.
    EXPECT_EQ(summary.repeats, 2 - c.stored);
    store::Connection conn = db();
    EXPECT_EQ(testing::query_count(conn, "SELECT COUNT(*) FROM statements"),
              static_cast<int64_t>(c.stored));
  }
}

// may and june have the same bytes; may is handed first, so it stays the stored file.
TEST_F(PipelineRepeats, ByteCopiesInTwoMonthsKeepOneStableState) {
  // What broke: the copy took over the stored statement's path, so the two files flipped between
  // "read" and "arrived" on every run, and "Read now" answered "1 already read".
  const FetchedFile may = statement("2024-05", "statement.csv");
  const FetchedFile june = statement("2024-06", "statement.csv");
  const std::vector<std::vector<FetchedFile>> runs = {{may, june}, {june}, {may, june}, {june}};
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(i);
    const PipelineSummary summary = run(runs[i]);
    EXPECT_EQ(summary.errors, std::vector<std::string>{});
    // The copy never counts as parsed or already parsed, hence one less than the files handed in,
    // and it keeps its repeat note even on runs where only june is given.
    EXPECT_EQ(summary.parsed + summary.already_parsed, runs[i].size() - 1);
    EXPECT_EQ(summary.repeat_notes, std::vector<std::string>{repeat_line(june, may)});
    EXPECT_EQ(stored_paths(), *may.path);
    const std::vector<StatementEntry> all = entries();
    EXPECT_EQ(entry_of(all, may).status, EntryStatus::kRead);
    EXPECT_TRUE(entry_of(all, may).statement_id.has_value());
    const StatementEntry& copy = entry_of(all, june);
    EXPECT_EQ(copy.status, EntryStatus::kRead);
    EXPECT_EQ(copy.note, store::pipeline::repeat_note(key_of(may)));
  }
}

TEST_F(PipelineRepeats, RereadAndRemovalKeepOneCopyCounted) {
  const FetchedFile original = statement("2024-05", "may.csv");
  const FetchedFile copy = statement("2024-05", "may-again.csv", with_crlf(kStatement));
  // The CRLF copy is recognised as a repeat, so only the original is stored.
  ASSERT_EQ(run({original, copy}).parsed, 1u);

  // A re-read in either order keeps one statement: a copy found stored beside its original goes.
  for (bool copy_first : {false, true}) {
    SCOPED_TRACE(copy_first);
    const PipelineSummary summary =
        run(copy_first ? std::vector{copy, original} : std::vector{original, copy}, true);
    EXPECT_EQ(summary.parsed, 1u);
    store::Connection conn = db();
    EXPECT_EQ(testing::query_count(conn, "SELECT COUNT(*) FROM statements"), 1);
    EXPECT_EQ(testing::query_count(conn, "SELECT COUNT(*) FROM income"), 1);
  }
  {
    // A store that holds both copies from before they were recognised: a re-read of the copy
    // takes it out.
    store::Connection conn = db();
    // Adds a second statement for the copy's path and copies every stored transaction to it with
    // "copy-" uuids, as if the copy had been stored before repeats were recognised.
    ASSERT_TRUE(conn.exec("INSERT INTO statements (file_hash, file_path, file_name, plugin, "
                          "parsed_at) VALUES ('" +
                          store::file_hash(with_crlf(kStatement)) + "', '" + *copy.path + "', '" +
                          copy.file_name + "', '" + kParser +
                          "', 'x'); "
                          "INSERT INTO transactions (statement_id, seq, date, description, "
                          "amount, balance, uuid, row_type) SELECT last_insert_rowid(), seq, date, "
                          "description, amount, balance, 'copy-' || uuid, row_type FROM "
                          "transactions")
                    .ok());
    ASSERT_EQ(testing::query_count(conn, "SELECT COUNT(*) FROM statements"), 2);
  }
  // Rereading the copy finds the original stored beside it, removes the copy's statement and
  // reports the repeat.
  EXPECT_EQ(run({copy}, true).repeat_notes, std::vector<std::string>{repeat_line(copy, original)});
  {
    store::Connection conn = db();
    EXPECT_EQ(testing::query_column(conn, "SELECT file_name FROM statements"), original.file_name);
  }

  // Removing the stored statement lets the copy be read at the next run.
  {
    store::Connection conn = db();
    // With the original's statement removed the copy shows as arrived, the next run stores it, and
    // its repeat entry leaves the failures list.
    ASSERT_TRUE(store::remove_statement_of(conn, store::file_hash(kStatement)).ok());
  }
  EXPECT_EQ(entry_of(entries(), copy).status, EntryStatus::kArrived);
  EXPECT_EQ(run({copy}).parsed, 1u);
  EXPECT_EQ(failures().count(key_of(copy)), 0u);
  EXPECT_EQ(entry_of(entries(), copy).status, EntryStatus::kRead);
}

// The same failure on a second run must leave the list untouched.
TEST_F(Pipeline, RepeatedFailuresDoNotRewriteTheList) {
  const FetchedFile empty = statement("2024-05", "may.csv", "Date,Text,Amount\n");
  run({empty});
  struct stat before {};
  ASSERT_EQ(::stat(failures_file().c_str(), &before), 0);
  run({empty});
  struct stat after {};
  ASSERT_EQ(::stat(failures_file().c_str(), &after), 0);
  // The list is replaced by a rename, so a rewrite would show as another inode.
  EXPECT_EQ(before.st_ino, after.st_ino);
}

// The other file's line survives and this file's older reason is replaced by the new one.
TEST_F(Pipeline, EntriesOfOtherFilesStayAndMessagesAreReplaced) {
  testing::put_file(failures_file(),
                    "Other/2024-01/x.pdf: wrong statement file password\n"
                    "BankA/2024-05/Me - BankA - may.csv: an older reason\n");
  const FetchedFile empty = statement("2024-05", "may.csv", "Date,Text,Amount\n");
  run({empty});
  EXPECT_EQ(failures(), (store::pipeline::FailureMap{
                            {"BankA/2024-05/Me - BankA - may.csv",
                             "bank-parser.yaml read no rows from it (the table has a "
                             "header row and no rows; balances: the "
                             "pattern matched no lines); nothing was stored"},
                            {"Other/2024-01/x.pdf", "wrong statement file password"}}));
}

// Sender s2 saves into the BankA folder too and needs a file password that the failing backend
// can't give.
TEST_F(Pipeline, ReadFailuresAreLinesAndEntries) {
  plugin("card-parser.yaml", kPdfPlugin);
  account_.senders.push_back(sender("s2", "BankA", "card-parser.yaml"));
  account_.senders.back().has_file_password = true;
  backend_.fail(testing::MemorySecretBackend::Op::kRead);

  // A directory at the statement's path makes reading it fail with the OS error.
  const FetchedFile folder = statement("2024-05", "dir.csv");
  stdfs::remove(*folder.path);
  stdfs::create_directories(*folder.path);
  const FetchedFile locked = statement("2024-05", "card.pdf", "%PDF-1.4", "s2");
  struct Case {
    const FetchedFile* file;
    const char* message;
  } cases[] = {
      {&folder, "Is a directory (os error 21)"},
      {&locked, "keyring error: Platform secure storage failure: the test store is down"},
  };
  PipelineSummary summary = run({folder, locked});
  ASSERT_EQ(summary.errors.size(), std::size(cases));
  const store::pipeline::FailureMap listed = failures();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].message);
    EXPECT_EQ(summary.errors[i], cases[i].file->file_name + ": " + cases[i].message);
    EXPECT_EQ(listed.at(key_of(*cases[i].file)), cases[i].message);
  }
  // Exactly the two failed files are remembered, and nothing else is counted in the summary.
  EXPECT_EQ(listed.size(), std::size(cases));
  summary.errors.clear();
  EXPECT_EQ(summary, PipelineSummary{});
}

TEST_F(Pipeline, ExtractionFailureIsRemembered) {
  plugin("card-parser.yaml", kPdfPlugin);
  account_.senders[0].parser_plugin = "card-parser.yaml";
  const FetchedFile broken = statement("2024-05", "may.pdf", "%PDF-1.4 truncated");
  PipelineSummary summary = run({broken});
  ASSERT_EQ(summary.errors.size(), 1u);
  EXPECT_TRUE(summary.errors[0].starts_with(broken.file_name + ": could not read PDF: "))
      << summary.errors[0];
  // Strips the file name and the ": " after it, since the list stores only the message.
  EXPECT_EQ(failures().at(key_of(broken)), summary.errors[0].substr(broken.file_name.size() + 2));
  EXPECT_EQ(summary.parsed, 0u);
}

TEST_F(Pipeline, StatementWhoseRulesFailStaysAFailureUntilTheyApply) {
  // What broke: a statement stored before its rules failed counted as already parsed in every
  // later run, so it stayed without its income and expense rows with nothing left to say so.
  {
    store::Connection conn = db();
    // Every income insert is refused, so the statement is stored but its rules can't be applied.
    ASSERT_TRUE(conn.exec("CREATE TRIGGER no_income BEFORE INSERT ON income "
                          "BEGIN SELECT RAISE(ABORT, 'income is refused'); END")
                    .ok());
  }
  const FetchedFile file = statement("2024-05", "may.csv");
  const std::string message = std::string(kRulesNotApplied) + "income is refused";
  // A stored statement whose rules failed is not counted as already parsed; each run tries again,
  // reports it again and keeps its entry.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_EQ(run({file}), counts(0, 0, 0, 0, 0, 0, {file.file_name + ": " + message}));
    EXPECT_EQ(failures(), (store::pipeline::FailureMap{{key_of(file), message}}));
    EXPECT_EQ(stored_paths(), *file.path);
  }
  {
    store::Connection conn = db();
    ASSERT_TRUE(conn.exec("DROP TRIGGER no_income").ok());
  }
  // Once the rules apply, the file counts as already parsed with its 3 categorised rows and 1
  // networth row, and its failure is cleared.
  EXPECT_EQ(run({file}), counts(0, 1, 0, 0, 3, 1));
  EXPECT_EQ(failures(), store::pipeline::FailureMap{});
  store::Connection conn = db();
  EXPECT_EQ(testing::query_count(conn, "SELECT COUNT(*) FROM income"), 1);
  // Once applied, later runs only recognise the file.
  EXPECT_EQ(run({file}), counts(0, 1, 0));
}

TEST_F(Pipeline, OtherReasonsOfStoredFilesAreNotRetried) {
  const FetchedFile file = statement("2024-05", "may.csv");
  ASSERT_EQ(run({file}).parsed, 1u);
  // The key is quoted because it contains spaces; the list reads back the same map.
  testing::put_file(failures_file(), "\"" + key_of(file) + "\": wrong statement file password\n");
  // A stored file with a remembered reason other than unapplied rules is only recognised, and the
  // reason stays.
  EXPECT_EQ(run({file}), counts(0, 1, 0));
  EXPECT_EQ(failures(),
            (store::pipeline::FailureMap{{key_of(file), "wrong statement file password"}}));
}

TEST_F(Pipeline, ConcurrentRunsKeepEveryFailure) {
  constexpr int kRuns = 8;
  std::vector<FetchedFile> files;
  for (int i = 0; i < kRuns; ++i)
    files.push_back(
        statement("2024-05", "empty" + std::to_string(i) + ".csv", "Date,Text,Amount\n"));
  std::vector<std::thread> threads;
  // Each thread runs one empty file; the mutex makes them take turns, and every run must keep the
  // entries earlier runs added.
  for (int i = 0; i < kRuns; ++i) threads.emplace_back([&, i] { run({files[i]}); });
  for (std::thread& t : threads) t.join();
  const store::pipeline::FailureMap listed = failures();
  EXPECT_EQ(listed.size(), static_cast<size_t>(kRuns));
  for (const FetchedFile& file : files) EXPECT_EQ(listed.count(key_of(file)), 1u) << key_of(file);
}

// A statement of its own: rows that no other generated statement has.
std::string numbered_statement(int number, int extra_rows = 0) {
  // The salary of 1000 plus the number makes each statement's rows unique, e.g. number 2 gives
  // 1002, which the income trigger below matches; extra rows add "Shop r" lines of -(r+1).
  std::string csv =
      fmt::format("Date,Text,Amount\n2024-05-02,Salary,{}\n2024-05-03,Shop,-20\n", 1000 + number);
  for (int r = 0; r < extra_rows; ++r) csv += fmt::format("2024-05-04,Shop {},-{}\n", r, r + 1);
  return csv;
}

// first and last have 2 rows each, both categorised and with no Pot line, hence 4 rows, 4
// categorised and 0 networth in every case.
TEST_F(Pipeline, AFailedStatementInABatchLeavesTheOthersStored) {
  const FetchedFile first = statement("2024-05", "a.csv", numbered_statement(1));
  // A file that fails before it writes anything, inside the same batch: its line and its read
  // failure stay once whatever happens to the batch around it.
  const FetchedFile empty = statement("2024-05", "e.csv", "Date,Text,Amount\n");
  const std::string no_rows =
      empty.file_name +
      ": bank-parser.yaml read no rows from it (the table has a header row and no rows; "
      "balances: the pattern matched no lines); nothing "
      "was stored";
  const FetchedFile middle = statement(
      "2024-05", "b.csv", numbered_statement(2) + "2024-05-20,Middle,-1\n2024-05-21,Boom,-1\n");
  const FetchedFile last = statement("2024-05", "c.csv", numbered_statement(3));
  struct Case {
    const char* name;
    const char* trigger;  // how the middle statement is refused
    PipelineSummary summary;
    int64_t middle_rows;  // the middle statement's rows left in the store
  } cases[] = {
      // The middle statement's rows are undone; the batch goes on.
      {"one statement fails",
       "BEFORE INSERT ON transactions WHEN NEW.description = 'Boom' BEGIN SELECT RAISE(ABORT, "
       "'refused'); END",
       counts(2, 0, 0, 4, 4, 0, {no_rows, middle.file_name + ": refused"}), 0},
      // Its rows go in but its income row does not: it stays stored without its derived rows.
      {"its derived rows fail",
       "BEFORE INSERT ON income WHEN NEW.amount = 1002 BEGIN SELECT RAISE(ABORT, 'refused'); END",
       counts(2, 0, 0, 4, 4, 0,
              {no_rows, middle.file_name + ": " + std::string(kRulesNotApplied) + "refused"}),
       4},
      // A failure that undoes the whole transaction took the batch's earlier statement with it,
      // reported "not stored" and never run again: now it runs again and stays.
      {"the transaction is undone",
       "BEFORE INSERT ON transactions WHEN NEW.description = 'Boom' BEGIN SELECT "
       "RAISE(ROLLBACK, 'refused'); END",
       counts(2, 0, 0, 4, 4, 0, {no_rows, middle.file_name + ": refused"}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove(db_path());
    stdfs::remove(failures_file());
    {
      store::Connection conn = db();
      ASSERT_TRUE(conn.exec(std::string("CREATE TRIGGER boom ") + c.trigger).ok());
    }
    // empty and middle are in the middle of the batch, so the run has to carry on past both.
    EXPECT_EQ(run({first, empty, middle, last}), c.summary);
    store::Connection conn = db();
    EXPECT_EQ(testing::query_count(conn,
                                   "SELECT COUNT(*) FROM transactions t JOIN statements s ON "
                                   "s.id = t.statement_id WHERE s.file_name = '" +
                                       middle.file_name + "'"),
              c.middle_rows);
    // A middle statement kept without its derived rows adds one statement that the parsed count
    // does not include.
    EXPECT_EQ(testing::query_count(conn, "SELECT COUNT(*) FROM statements"),
              static_cast<int64_t>(c.summary.parsed) + (c.middle_rows > 0 ? 1 : 0));
    // Only first and last get income rows in every case.
    EXPECT_EQ(testing::query_count(conn, "SELECT COUNT(*) FROM income"),
              static_cast<int64_t>(c.summary.parsed));
    const store::pipeline::FailureMap listed = failures();
    EXPECT_EQ(listed.count(key_of(middle)), 1u);
    EXPECT_EQ(listed.count(key_of(empty)), 1u);
    // last was stored, so it has no failure entry, while empty and middle each keep one.
    EXPECT_EQ(listed.count(key_of(last)), 0u);
  }
}

// The database's own writes failing under a run (the disk full or failing while the statements
// are saved and classified): the store stays whole and holds exactly what the run reports stored,
// and a failure answered once loses no statement, the batch running again.
TEST_F(Pipeline, AFailedWriteOfTheDatabaseLosesNoStatementItReportsStored) {
  std::vector<FetchedFile> files;
  for (int i = 0; i < 3; ++i)
    files.push_back(statement("2024-05", fmt::format("s{}.csv", i), numbered_statement(i)));
  for (bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped there" : "failure answered");
    PipelineSummary summary;
    testing::for_every_db_failure_point(
        "pipeline save and classify", testing::kEveryDbCall, stop,
        [&] {
          stdfs::remove(db_path());
          stdfs::remove(failures_file());
          (void)db();  // the store exists before the run
        },
        [&] { summary = run(files); },
        [&](int k) {
          SCOPED_TRACE("failure point " + std::to_string(k));
          store::Connection conn = db();
          // At every injected failure point the database must pass its integrity check and hold
          // exactly the statements and income rows the summary counts.
          EXPECT_EQ(testing::query_column(conn, "PRAGMA integrity_check"), "ok");
          EXPECT_EQ(testing::query_count(conn, "SELECT COUNT(*) FROM statements"),
                    static_cast<int64_t>(summary.parsed));
          EXPECT_EQ(testing::query_count(conn, "SELECT COUNT(*) FROM income"),
                    static_cast<int64_t>(summary.parsed));
          // When the failure is answered rather than stopping the run, all three files must end up
          // stored.
          if (!stop) {
            EXPECT_EQ(summary.parsed, files.size()) << ::testing::PrintToString(summary.errors);
          }
        },
        2);
  }
}

TEST_F(Pipeline, AKilledRunLeavesWholeStatementsOnly) {
  constexpr int kFiles = 600;
  // Two base rows plus 60 extra Shop rows, so every whole statement has 62 transactions.
  constexpr int kRows = 2 + 60;
  std::vector<FetchedFile> files;
  for (int i = 0; i < kFiles; ++i)
    files.push_back(
        statement("2024-05", fmt::format("s{:03}.csv", i), numbered_statement(i, kRows - 2)));
  // Kill the run as soon as its first commit shows, or after 30 s.
  testing::run_killed(
      [&] { run(files); },
      [&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
          if (stdfs::exists(db_path())) {
            auto reader = store::Connection::open_read_only(db_path());
            if (reader.ok() && testing::query_count(*reader, "SELECT COUNT(*) FROM statements") > 0)
              break;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      });
  // If the run could not be killed as planned there is nothing to check.
  if (HasFailure()) return;

  store::Connection conn = db();
  EXPECT_EQ(testing::query_text(conn, "PRAGMA integrity_check"), "ok");
  const int64_t stored = testing::query_count(conn, "SELECT COUNT(*) FROM statements");
  EXPECT_GT(stored, 0);
  // Counts statements whose transaction count is not 62; a statement cut off halfway would show up
  // here.
  EXPECT_EQ(testing::query_count(conn, fmt::format("SELECT COUNT(*) FROM statements s WHERE "
                                                   "(SELECT COUNT(*) FROM transactions t WHERE "
                                                   "t.statement_id = s.id) <> {}",
                                                   kRows)),
            0);
  EXPECT_EQ(testing::query_count(conn, "SELECT COUNT(*) FROM income"), stored);
  // The next run reads what the killed one did not keep.
  const PipelineSummary again = run(files);
  // The same connection sees the new run's commits: the second run stores whatever the killed run
  // had not kept, so every file ends up parsed or already parsed.
  EXPECT_EQ(again.parsed + again.already_parsed, static_cast<uint64_t>(kFiles));
  EXPECT_EQ(testing::query_count(conn, "SELECT COUNT(*) FROM statements"), kFiles);
}

class PipelineSavedFiles : public Pipeline {};

// Files are listed only one folder below a sender's institution folder and only with the account's
// prefix; other.pdf, the flat file and the deeper file are left out, and so is the file in BankB,
// whose sender s2 has no parser plugin.
TEST_F(PipelineSavedFiles, ListsPrefixedFilesOneMonthFolderDeep) {
  account_.senders.push_back(sender("s2", "BankB", std::nullopt));
  const stdfs::path bank = dir_ / "Statements" / "BankA";
  for (const char* rel :
       {"2024-04/Me - BankA - a.pdf", "2024-05/Me - BankA - b.csv", "2024-05/Me - BankA - c.xlsx",
        "2024-06/Me - BankA - d.pdf", "undated/Me - BankA - e.pdf", "2024-05/other.pdf",
        "Me - BankA - flat.pdf", "2024-05/deep/Me - BankA - f.pdf"})
    testing::put_file(bank / rel, "x");
  testing::put_file(dir_ / "Statements" / "BankB" / "2024-05" / "Me - BankB - g.pdf", "x");

  struct Case {
    const char* name;
    std::optional<MonthRange> months;
    std::vector<std::string> listed;
  } cases[] = {
      {"all months",
       std::nullopt,
       {"2024-04/Me - BankA - a.pdf", "2024-05/Me - BankA - b.csv", "2024-05/Me - BankA - c.xlsx",
        "2024-06/Me - BankA - d.pdf", "undated/Me - BankA - e.pdf"}},
      {"a range",
       MonthRange{"2024-05", "2024-06"},
       {"2024-05/Me - BankA - b.csv", "2024-05/Me - BankA - c.xlsx", "2024-06/Me - BankA - d.pdf"}},
      {"one month", MonthRange{"2024-04", "2024-04"}, {"2024-04/Me - BankA - a.pdf"}},
      {"a wide range leaves undated out",
       MonthRange{"0000-00", "9999-99"},
       {"2024-04/Me - BankA - a.pdf", "2024-05/Me - BankA - b.csv", "2024-05/Me - BankA - c.xlsx",
        "2024-06/Me - BankA - d.pdf"}},
      {"an empty range", MonthRange{"2024-06", "2024-05"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> listed;
    for (const FetchedFile& file : saved_files(account_, c.months)) {
      listed.push_back(stdfs::path(*file.path).lexically_relative(bank).string());
      EXPECT_EQ(file.file_name, stdfs::path(*file.path).filename().string());
      EXPECT_EQ(file.sender_id, "s1");
      EXPECT_EQ(file.sender, "s1@bank.example");
      EXPECT_EQ(file.institution, "BankA");
      EXPECT_EQ(file.save, SaveStatus::kAlreadySaved);
      EXPECT_FALSE(file.received || file.message);
      EXPECT_EQ(file.subject, "");
    }
    EXPECT_EQ(listed, c.listed);
  }
}

TEST_F(PipelineSavedFiles, SendersInOrderAndLabels) {
  // The surrounding spaces in the save path are trimmed before the folders are searched.
  account_.save_path = "  " + account_.save_path + " ";
  // A blank institution falls back to the sender's address, and "Bank/A" is looked up as folder
  // Bank_A while the file still reports "Bank/A"; files come in the senders' order.
  account_.senders = {sender("s2", "  ", kParser), sender("s1", "Bank/A", kParser)};
  testing::put_file(dir_ / "Statements" / "Bank_A" / "2024-05" / "Me - Bank_A - a.pdf", "x");
  testing::put_file(
      dir_ / "Statements" / "s2@bank.example" / "2024-05" / "Me - s2@bank.example - b.pdf", "x");
  const auto files = saved_files(account_, std::nullopt);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].sender_id, "s2");
  EXPECT_EQ(files[0].institution, "s2@bank.example");
  EXPECT_EQ(files[1].sender_id, "s1");
  EXPECT_EQ(files[1].institution, "Bank/A");
  EXPECT_EQ(*files[1].path,
            (dir_ / "Statements" / "Bank_A" / "2024-05" / "Me - Bank_A - a.pdf").string());
}

TEST_F(PipelineSavedFiles, ListedFilesRunThroughThePipeline) {
  statement("2024-05", "may.csv");
  statement("2024-06", "june.csv", std::string(kStatement) + "2024-06-01,Shop,-5\n");
  EXPECT_EQ(run(saved_files(account_, std::nullopt)), counts(2, 0, 0, 9, 7, 2));
  // The June-only listing yields June's file, which the first run already stored.
  EXPECT_EQ(run(saved_files(account_, MonthRange{"2024-06", "2024-06"})), counts(0, 1, 0));
}

}  // namespace
}  // namespace odk::workflow
