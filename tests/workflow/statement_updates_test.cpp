/*
 * Tests the workflow calls that bring statement files into the store: update_data over a range of
 * month folders followed by an optional manual step, reread_statements, which backs up and then
 * replaces, add_statements, which checks, saves and reads, and the JSON form of their results. The
 * fixture writes two parser plugins with the same CSV text and a rule plugin into Plugins, and
 * adds accounts that save under Statements/<id>. It places statement files in month folders with
 * the fetched-name prefix; the database lands at Statements/transactions.sqlite.
 */
#include "workflow/statement_updates.h"

#include <gtest/gtest.h>

#include <thread>

#include <filesystem>
#include <string>
#include <vector>

#include "config/config_store.h"
#include "store/backups.h"
#include "store/sqlite.h"
#include "store/store_fixture.h"
#include "support/files.h"
#include "support/memory_secrets.h"
#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/json.h"

namespace odk::workflow {

// GoogleTest calls PrintTo to show values in failure messages; it lives in the type's namespace so
// argument-dependent lookup finds it.
void PrintTo(const AccountUpdate& update, std::ostream* out) { *out << Json(update).dump(); }

namespace {

namespace stdfs = std::filesystem;
using config::SaveStatus;

// Two plugin names with identical text, so a stored statement can only be told apart by the plugin
// name recorded with it.
constexpr const char* kParser = "bank-parser.yaml";
constexpr const char* kOtherParser = "other-parser.yaml";
constexpr const char* kCsvPlugin = R"yaml(name: Bank
fileTypes: [csv]
dateFormats: ["%Y-%m-%d"]
table:
  columns: {date: Date, description: Text, amount: Amount}
)yaml";
// Salary becomes income and Shop an expense, so every row of kStatement and of the extra Shop and
// Salary rows is categorised.
constexpr const char* kRulePlugin = R"yaml(name: Main
rules:
- {kind: income, type: active, category: Job, match: {description: Salary}}
- {kind: expense, type: essential, category: Food, match: {description: Shop}}
)yaml";
// Two rows, both categorised.
constexpr const char* kStatement =
    "Date,Text,Amount\n2024-03-02,Salary,1000\n2024-03-03,Shop,-20\n";

// Fields not passed stay at their default, which is what equality against a real summary relies
// on.
PipelineSummary counts(uint64_t parsed, uint64_t already, uint64_t rows = 0,
                       uint64_t categorised = 0) {
  PipelineSummary s;
  s.parsed = parsed;
  s.already_parsed = already;
  s.rows = rows;
  s.categorised = categorised;
  return s;
}

// The plugin may be absent, empty or blank; the tests below show which of these count as having a
// parser.
config::WatchedSender sender(std::string id, std::string institution,
                             std::optional<std::string> plugin) {
  config::WatchedSender s;
  s.id = std::move(id);
  s.address = s.id + "@bank.example";
  s.institution = std::move(institution);
  s.parser_plugin = std::move(plugin);
  return s;
}

class StatementUpdates : public ::testing::Test {
 protected:
  void SetUp() override {
    plugin(kParser, kCsvPlugin);
    plugin(kOtherParser, kCsvPlugin);
    plugin("main-rules.yaml", kRulePlugin);
  }

  // Adds an account saving into Statements/<id>, with the label that names its files; answers a
  // copy.
  config::EmailAccount account(const std::string& id, const std::string& label,
                               std::vector<config::WatchedSender> senders) {
    config::EmailAccount a;
    a.id = id;
    a.label = label;
    a.email = id + "@example.com";
    // Each account saves into a folder of its own under Statements.
    a.save_path = (dir_ / "Statements" / id).string();
    a.senders = std::move(senders);
    // Only the config store is changed later; the returned copy keeps the state at the time it was
    // added.
    store_.lock()->file().accounts.push_back(a);
    return a;
  }
  void plugin(const std::string& name, const std::string& text) {
    testing::put_file(dir_ / "Plugins" / name, text);
  }
  // Saves a statement file in the sender folder's month folder, named as a fetched file.
  stdfs::path statement(const config::EmailAccount& a, const config::WatchedSender& s,
                        const std::string& month, const std::string& name,
                        const std::string& content = kStatement) {
    const stdfs::path path =
        config::sender_folder(a, s) / month / (config::file_prefix(a, s) + name);
    testing::put_file(path, content);
    return path;
  }
  std::vector<AccountUpdate> update(const std::optional<std::string>& from,
                                    const std::optional<std::string>& to,
                                    const ManualStep& manual = {}) {
    return update_data(store_, locks_, secrets_, manual, from, to);
  }
  Result<std::vector<AccountUpdate>> reread(const std::string& from, const std::string& to) {
    return reread_statements(store_, locks_, secrets_, from, to);
  }
  stdfs::path db_path() const { return dir_ / "Statements" / "transactions.sqlite"; }
  // One file_name=plugin pair per statement, ordered by file name; the expected text shows the
  // rows joined with "|".
  std::string stored_plugins() {
    auto conn = store::open(db_path());
    EXPECT_TRUE(conn.ok());
    if (!conn.ok()) return "";
    return testing::query_column(
        *conn, "SELECT file_name || '=' || plugin FROM statements ORDER BY file_name");
  }

  testing::TempDir dir_;
  // The configuration file sits in the temporary folder, so the defaults resolve inside it.
  config::SharedStore store_{dir_ / "config.yaml", config::ConfigFile{}};
  Locks locks_;
  testing::MemorySecretBackend backend_;
  config::Secrets secrets_{backend_};
};

TEST_F(StatementUpdates, JsonKeysInOrder) {
  // Keys come out in camelCase in a fixed order, with zero counts and empty lists written rather
  // than dropped.
  EXPECT_EQ(Json(AccountUpdate{"Me", counts(1, 2, 3, 4)}).dump(),
            R"({"account":"Me","summary":{"parsed":1,"alreadyParsed":2,"noParser":0,"rows":3,)"
            R"("categorised":4,"networth":0,"errors":[],"ruleProblems":[],"repeats":0,)"
            R"("repeatNotes":[]}})");
  AddStatementsReport report;
  report.files.emplace_back();
  report.files.back().file_name = "a.pdf";
  report.parser_linked = true;
  const Json json = report;
  // The first ten characters show that files is the first key.
  EXPECT_EQ(json.dump().substr(0, 10), R"({"files":[)");
  EXPECT_EQ(json["files"][0]["fileName"], "a.pdf");
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"files", "parserLinked", "summary"}));
  EXPECT_EQ(json["parserLinked"], true);
  EXPECT_EQ(json["summary"], workflow::to_json(PipelineSummary{}));
}

// The February file has 2 rows, the March file 3 and the undated one 4. One month reads only
// March: 1 file, 3 rows. A Jan to Dec range reads Feb and March, giving 2 files and 5 rows, while
// the undated folder is left out. A missing bound reads every folder, whatever the other bound is:
// 3 files, 2 + 3 + 4 = 9 rows. A start after the end reads nothing.
TEST_F(StatementUpdates, UpdateDataRangeSelectsMonthFolders) {
  const config::EmailAccount a = account("a", "Me", {sender("s1", "BankA", kParser)});
  statement(a, a.senders[0], "2024-02", "feb.csv");
  statement(a, a.senders[0], "2024-03", "mar.csv",
            std::string(kStatement) + "2024-03-04,Shop,-5\n");
  statement(a, a.senders[0], "undated", "undated.csv",
            std::string(kStatement) + "2024-03-05,Shop,-5\n2024-03-06,Shop,-6\n");
  struct Case {
    const char* name;
    std::optional<std::string> from, to;
    PipelineSummary summary;
  };
  // Each case runs on a fresh store, so every listed file is new.
  const Case cases[] = {
      {"one month", "2024-03", "2024-03", counts(1, 0, 3, 3)},
      {"both months, undated left out", "2024-01", "2024-12", counts(2, 0, 5, 5)},
      {"no from: every folder", std::nullopt, "2024-02", counts(3, 0, 9, 9)},
      {"no to: every folder", "2024-03", std::nullopt, counts(3, 0, 9, 9)},
      {"from after to finds nothing", "2024-03", "2024-02", counts(0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the database and the read-failures record makes each case start from an empty
    // store.
    stdfs::remove_all(db_path());
    stdfs::remove_all(dir_ / "Statements" / "read-failures.yaml");
    EXPECT_EQ(update(c.from, c.to), (std::vector<AccountUpdate>{{"Me", c.summary}}));
  }
  // A second run over stored files reads nothing again.
  update(std::nullopt, std::nullopt);
  // After a full run has stored all three files, the next run finds them all already parsed.
  EXPECT_EQ(update(std::nullopt, std::nullopt), (std::vector<AccountUpdate>{{"Me", counts(0, 3)}}));
}

// Listed are Plain, Off although it is disabled, the blank-labelled account named by its email
// because its blank-plugin sender still counts, and " Word " with its label untrimmed. Empty,
// whose senders have an empty or absent plugin, and None, with no senders, are left out.
TEST_F(StatementUpdates, UpdateDataKeepsAccountsWithAParserSender) {
  account("plain", "Plain", {sender("s1", "BankA", kParser)});
  account("off", "Off", {sender("s1", "BankA", kParser)});
  store_.lock()->file().accounts.back().enabled = false;
  account("empty", "Empty", {sender("s1", "BankA", ""), sender("s2", "BankB", std::nullopt)});
  account("spaces", "   ", {sender("s1", "BankA", std::nullopt), sender("s2", "BankB", "  ")});
  account("padded", " Word ", {sender("s1", "BankA", kParser)});
  account("none", "None", {});
  const std::vector<AccountUpdate> expected = {
      {"Plain", {}}, {"Off", {}}, {"spaces@example.com", {}}, {" Word ", {}}};
  EXPECT_EQ(update("2024-01", "2024-12"), expected);
  // With no statement files at all, no database file is created.
  EXPECT_FALSE(stdfs::exists(db_path())) << "no files, no database";
}

TEST_F(StatementUpdates, UpdateDataEndsWithTheManualItems) {
  account("a", "Me", {sender("s1", "BankA", kParser)});
  config::Settings seen;
  // The manual step receives the resolved settings and the mutex held for it; returning
  // std::nullopt adds no entry.
  const ManualStep nothing = [&](const config::Settings& s, Mutex&) {
    seen = s;
    return std::optional<PipelineSummary>();
  };
  EXPECT_EQ(update(std::nullopt, std::nullopt, nothing), (std::vector<AccountUpdate>{{"Me", {}}}));
  EXPECT_EQ(seen.plugins_dir, (dir_ / "Plugins").string()) << "the resolved settings";
  EXPECT_EQ(seen.database_path, db_path().string());

  const ManualStep two = [](const config::Settings&, Mutex&) {
    return std::optional<PipelineSummary>(counts(2, 0, 24));
  };
  // A summary from the manual step is added last, under "Manual items", after every account.
  EXPECT_EQ(update(std::nullopt, std::nullopt, two),
            (std::vector<AccountUpdate>{{"Me", {}}, {"Manual items", counts(2, 0, 24)}}));
  store_.lock()->file().accounts.clear();
  // Without accounts the manual step still runs and is the only entry; if it also answers nothing,
  // the result is empty.
  EXPECT_EQ(update(std::nullopt, std::nullopt, two),
            (std::vector<AccountUpdate>{{"Manual items", counts(2, 0, 24)}}));
  EXPECT_EQ(update(std::nullopt, std::nullopt, nothing), std::vector<AccountUpdate>{});
}

// Each account's run took the data update's lock for itself and the manual-items step wrote the
// store with none, so an import's swap could land between the accounts or under the manual items.
TEST_F(StatementUpdates, TheDataUpdateHoldsItsLockFromTheFirstAccountToTheManualItems) {
  const config::EmailAccount a = account("a", "Me", {sender("s1", "BankA", kParser)});
  statement(a, a.senders[0], "2024-03", "mar.csv");
  bool free_meanwhile = true;
  bool handed_down = false;
  // Runs as the manual step, while the data update is still holding its lock.
  const ManualStep probe = [&](const config::Settings&, Mutex& held) {
    handed_down = &held == &locks_.data_update;
    // A separate thread is used because the calling thread already holds the lock. free_meanwhile
    // is cleared first and set again only if try_lock succeeds, so it ends true only if the lock
    // was free.
    std::thread other([&] {
      free_meanwhile = false;
      if (locks_.data_update.try_lock()) {
        free_meanwhile = true;
        locks_.data_update.unlock();
      }
    });
    // Joined before returning, so the check happens while the update still holds the lock.
    other.join();
    return std::optional<PipelineSummary>();
  };
  EXPECT_EQ(update(std::nullopt, std::nullopt, probe),
            (std::vector<AccountUpdate>{{"Me", counts(1, 0, 2, 2)}}));
  EXPECT_TRUE(handed_down);
  EXPECT_FALSE(free_meanwhile);
}

// With no database yet, re-read reads the file as new and has nothing to back up.
TEST_F(StatementUpdates, RereadWithoutDatabaseReadsAsNewWithoutBackup) {
  const config::EmailAccount a = account("a", "Me", {sender("s1", "BankA", kParser)});
  statement(a, a.senders[0], "2024-03", "mar.csv");
  auto answer = reread("2024-03", "2024-03");
  ASSERT_TRUE(answer.ok()) << answer.error().display();
  EXPECT_EQ(*answer, (std::vector<AccountUpdate>{{"Me", counts(1, 0, 2, 2)}}));
  EXPECT_TRUE(store::list_backups(db_path()).empty());
}

TEST_F(StatementUpdates, RereadReplacesWhatTheSamePluginStoredAfterABackup) {
  const config::EmailAccount a =
      account("a", "Me", {sender("s1", "BankA", kParser), sender("s2", "BankB", kParser)});
  account("b", "Idle", {sender("s1", "BankA", std::nullopt)});
  // The folder month decides what re-read takes up, not the row dates, so this file stays out of a
  // March re-read.
  statement(a, a.senders[0], "2024-02", "feb.csv");  // its rows are dated March
  statement(a, a.senders[0], "2024-03", "mar.csv",
            std::string(kStatement) + "2024-03-04,Shop,-5\n");
  statement(a, a.senders[1], "2024-03", "other.csv",
            std::string(kStatement) + "2024-03-09,Salary,1\n");
  // Three files and 2 + 3 + 3 = 8 rows stored before the re-read.
  ASSERT_EQ(update(std::nullopt, std::nullopt)[0].summary, counts(3, 0, 8, 8));

  // The second sender now names another parser: its stored statement is left alone.
  store_.lock()->file().accounts[0].senders[1].parser_plugin = kOtherParser;
  // Only mar.csv is read again (3 rows); other.csv was stored by bank-parser.yaml, and its sender
  // now names another parser, so it counts as already parsed. Idle still appears, with zero
  // counts.
  auto answer = reread("2024-03", "2024-03");
  ASSERT_TRUE(answer.ok()) << answer.error().display();
  EXPECT_EQ(*answer,
            (std::vector<AccountUpdate>{{"Me", counts(1, 1, 3, 3)}, {"Idle", counts(0, 0)}}));
  const auto backups = store::list_backups(db_path());
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(backups[0].reason, "re-read");
  EXPECT_EQ(stored_plugins(),
            "Me - BankA - feb.csv=bank-parser.yaml|Me - BankA - mar.csv=bank-parser.yaml|"
            "Me - BankB - other.csv=bank-parser.yaml");
  auto conn = store::open(db_path());
  ASSERT_TRUE(conn.ok());
  // The count is unchanged at 8: the re-read March statement replaced its old rows.
  EXPECT_EQ(testing::query_column(*conn, "SELECT COUNT(*) FROM transactions"), "8")
      << "the March statement was replaced, not added twice";
}

TEST_F(StatementUpdates, RereadBacksUpEvenWithNothingToRead) {
  const config::EmailAccount a = account("a", "Me", {sender("s1", "BankA", kParser)});
  statement(a, a.senders[0], "2024-03", "mar.csv");
  update(std::nullopt, std::nullopt);
  // No folder falls in 2023, yet a backup is still made; a second re-read with no accounts at all
  // makes another, so there are two.
  auto answer = reread("2023-01", "2023-12");
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(*answer, (std::vector<AccountUpdate>{{"Me", {}}}));
  store_.lock()->file().accounts.clear();
  answer = reread("2024-03", "2024-03");
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(*answer, std::vector<AccountUpdate>{});
  EXPECT_EQ(store::list_backups(db_path()).size(), 2u);
}

TEST_F(StatementUpdates, RereadFailsBeforeReadingAnything) {
  const config::EmailAccount a = account("a", "Me", {sender("s1", "BankA", kParser)});
  const stdfs::path file = statement(a, a.senders[0], "2024-03", "mar.csv");

  // A text file where the database belongs makes opening it fail before any backup folder is
  // created.
  testing::put_file(db_path(), "this is not a database, only text that is long enough to tell");
  auto answer = reread("2024-03", "2024-03");
  ASSERT_FALSE(answer.ok());
  EXPECT_TRUE(answer.error().display().starts_with("database: ")) << answer.error().display();
  EXPECT_FALSE(stdfs::exists(store::backup_folder(db_path())));

  stdfs::remove(db_path());
  update(std::nullopt, std::nullopt);
  // A file where the backup folder belongs makes the backup fail.
  testing::put_file(store::backup_folder(db_path()), "in the way");
  stdfs::remove(file);
  // The file gains a third row, so a re-read would have had something to replace.
  testing::put_file(file, std::string(kStatement) + "2024-03-04,Shop,-5\n");
  answer = reread("2024-03", "2024-03");
  ASSERT_FALSE(answer.ok());
  EXPECT_TRUE(answer.error().display().starts_with("database backup: "))
      << answer.error().display();
  // Nothing was read again: the stored statement still has its two rows.
  EXPECT_EQ(update(std::nullopt, std::nullopt)[0].summary, counts(1, 0, 3, 3))
      << "the changed file is still new to the store";
}

// The month is checked first, and only for its YYYY-MM digits. Then at least one path is required,
// then the mailbox, then the institution. Each case fails on the first check it breaks, and the
// expected message names that check.
TEST_F(StatementUpdates, AddStatementsChecksInOrderAndTouchesNothing) {
  account("a", "Me", {sender("s1", "BankA", kParser)});
  const std::string local = (dir_ / "picked.csv").string();
  testing::put_file(local, kStatement);
  struct Case {
    const char* account;
    const char* sender;
    const char* month;
    std::vector<std::string> paths;
    const char* message;
  };
  const Case cases[] = {
      {"a", "s1", "2024-1", {local}, "Choose a month"},
      {"a", "s1", "2024/01", {local}, "Choose a month"},
      {"a", "s1", "24-01-01", {local}, "Choose a month"},
      {"a", "s1", "2024-0a", {local}, "Choose a month"},
      {"gone", "s1", "", {}, "Choose a month"},
      {"gone", "s1", "2024-01", {}, "Choose at least one statement file"},
      {"gone", "gone", "2024-01", {local}, "That mailbox no longer exists"},
      {"a", "gone", "2024-01", {local}, "That institution no longer exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.account) + " " + c.sender + " " + c.month);
    auto answer = add_statements(store_, locks_, secrets_, c.account, c.sender, c.month, c.paths);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().display(), c.message);
  }
  // No failing case creates any statement folder.
  EXPECT_FALSE(stdfs::exists(dir_ / "Statements"));
}

TEST_F(StatementUpdates, AddStatementsSavesAndReadsWithAParser) {
  const config::EmailAccount a = account("a", "Me", {sender("s1", "BankA", kParser)});
  const std::string good = (dir_ / "picked.csv").string();
  const std::string note = (dir_ / "note.txt").string();
  testing::put_file(good, kStatement);
  testing::put_file(note, "not a statement");
  const std::string missing = (dir_ / "missing.csv").string();

  auto answer =
      add_statements(store_, locks_, secrets_, "a", "s1", "2024-13", {good, missing, note});
  ASSERT_TRUE(answer.ok()) << answer.error().display();
  ASSERT_EQ(answer->files.size(), 3u);
  const stdfs::path saved =
      config::sender_folder(a, a.senders[0]) / "2024-13" / "Me - BankA - picked.csv";
  EXPECT_EQ(answer->files[0].path, saved.string());
  EXPECT_EQ(answer->files[0].save, SaveStatus::kSaved);
  EXPECT_EQ(answer->files[1].save, SaveStatus::kFailed);
  EXPECT_TRUE(answer->files[1].message->starts_with("Could not read it: "));
  EXPECT_EQ(answer->files[2].message, "Not a PDF, CSV or Excel file");
  EXPECT_TRUE(answer->parser_linked);
  // Only the good file is read: one statement with two categorised rows.
  EXPECT_EQ(answer->summary, counts(1, 0, 2, 2));

  // The same file again is already saved and already stored.
  answer = add_statements(store_, locks_, secrets_, "a", "s1", "2024-13", {good});
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer->files[0].save, SaveStatus::kAlreadySaved);
  EXPECT_EQ(answer->summary, counts(0, 1));
}

// An empty and an absent plugin both mean no parser: the file is saved, nothing is read and no
// database appears.
TEST_F(StatementUpdates, AddStatementsOnlySavesWithoutAParser) {
  const config::EmailAccount a =
      account("a", "Me", {sender("s1", "BankA", ""), sender("s2", "BankB", std::nullopt)});
  const std::string good = (dir_ / "picked.csv").string();
  testing::put_file(good, kStatement);
  for (const char* id : {"s1", "s2"}) {
    SCOPED_TRACE(id);
    auto answer = add_statements(store_, locks_, secrets_, "a", id, "2024-03", {good});
    ASSERT_TRUE(answer.ok()) << answer.error().display();
    ASSERT_EQ(answer->files.size(), 1u);
    EXPECT_EQ(answer->files[0].save, SaveStatus::kSaved);
    EXPECT_FALSE(answer->parser_linked);
    EXPECT_EQ(answer->summary, PipelineSummary{});
  }
  EXPECT_TRUE(stdfs::exists(config::sender_folder(a, a.senders[1]) / "2024-03" /
                            "Me - BankB - picked.csv"));
  EXPECT_FALSE(stdfs::exists(db_path()));
}

}  // namespace
}  // namespace odk::workflow
