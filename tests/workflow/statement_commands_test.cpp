/*
 * Tests the statement commands on a ledger database reached through the fixture's store_. It
 * covers listing stored statements and unclassified months, and removing statements by id, by
 * month or by file path after a named database backup. It also covers deleting saved files only
 * inside statement folders and restoring backups only from the backup folder. The last group
 * builds the statement overview from saved files, read failures and the database. add_saved
 * inserts a statement row with raw SQL plus one transaction per date, and stored_ids and failure
 * turn command results into plain values that compare directly. StatementOverviewCommandTest sets
 * up its own configuration: one account, one sender and one file saved in the current month.
 */
#include "workflow/statement_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "config/statement_layout.h"
#include "ledger/ledger_fixture.h"
#include "store/read_failures.h"
#include "store/schema.h"
#include "store/statements.h"
#include "store/store_fixture.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/text.h"

namespace odk::workflow {
namespace {

namespace stdfs = std::filesystem;

class StatementCommands : public testing::LedgerFixture {
 protected:
  // A statement whose saved file is at `file_path`, with one transaction row per date.
  void add_saved(int64_t id, const std::string& file_name, const std::string& file_path,
                 const std::vector<std::string>& dates) {
    // Each statement gets the hash "h" followed by its id, so rows never clash; the plugin and
    // parse time are fixed because no test checks them.
    sql("INSERT INTO statements (id, file_hash, file_path, file_name, plugin, parsed_at) VALUES (" +
        std::to_string(id) + ", 'h" + std::to_string(id) + "', " + quoted(file_path) + ", " +
        quoted(file_name) + ", 'p.yaml', 'now')");
    for (const std::string& date : dates)
      add_tx({.statement = id, .uuid = "u" + std::to_string(id) + date, .date = date});
  }
  // Ids come back in the order stored_statements lists them; a listing failure is recorded and
  // gives an empty list.
  std::vector<int64_t> stored_ids() {
    auto listed = stored_statements(store_);
    EXPECT_TRUE(listed.ok()) << listed.error().display();
    std::vector<int64_t> ids;
    if (listed.ok())
      for (const store::StoredStatement& s : *listed) ids.push_back(s.id);
    return ids;
  }
  // Reduces a result to "<ok>" or its error text, so one EXPECT_EQ checks both the outcome and the
  // message.
  template <typename T>
  static std::string failure(const Result<T>& answer) {
    return answer.ok() ? "<ok>" : answer.error().display();
  }
  // Default statements folder under the app folder; backups are expected in its .db-backups
  // subfolder.
  stdfs::path statements_folder() const { return app_folder() / "Statements"; }
};

// Without a database file, both listings are empty rather than errors, and removals fail with
// messages instead of creating a database.
TEST_F(StatementCommands, WithoutADatabaseFileNothingIsCreated) {
  auto listed = stored_statements(store_);
  ASSERT_TRUE(listed.ok());
  EXPECT_TRUE(listed->empty());
  auto months = unclassified_months(store_);
  ASSERT_TRUE(months.ok());
  EXPECT_TRUE(months->empty());
  EXPECT_TRUE(list_db_backups(store_).empty());

  struct Case {
    const char* name;
    Result<RemoveMonthsReport> answer;
    const char* message;
  };
  // Every command runs while the array is built; the loop below only checks the answers.
  const Case cases[] = {
      {"no ids", remove_statements(store_, {}, true), "Nothing to remove"},
      {"no months", remove_statement_months(store_, {}, true), "Choose at least one month"},
      {"ids, no database", remove_statements(store_, {1}, false), "No parsed statements yet"},
      {"months, no database", remove_statement_months(store_, {"2024-01"}, false),
       "No parsed statements yet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.answer.ok());
    EXPECT_EQ(c.answer.error().display(), c.message);
  }
  // No command above, failed or not, created the default statements folder.
  EXPECT_FALSE(stdfs::exists(app_folder() / "Statements"));
}

TEST_F(StatementCommands, EmptyArgumentsAreRefusedBeforeTheDatabase) {
  // A database with a statement exists, yet empty ids or months are still refused, no backup is
  // taken and statement 1 stays.
  add_saved(1, "a.pdf", "/x/a.pdf", {"2024-01-02"});
  EXPECT_EQ(failure(remove_statements(store_, {}, false)), "Nothing to remove");
  EXPECT_EQ(failure(remove_statement_months(store_, {}, false)), "Choose at least one month");
  EXPECT_TRUE(list_db_backups(store_).empty());
  EXPECT_EQ(stored_ids(), std::vector<int64_t>{1});
}

TEST_F(StatementCommands, AFileThatIsNoDatabaseIsADatabaseError) {
  // Text in place of the database file makes both listing and removal fail with an error prefixed
  // "database: ".
  testing::put_file(db_path(), "not a database, just some text that is long enough to matter");
  auto listed = stored_statements(store_);
  ASSERT_FALSE(listed.ok());
  EXPECT_TRUE(listed.error().display().starts_with("database: ")) << listed.error().display();
  auto removed = remove_statements(store_, {1}, false);
  ASSERT_FALSE(removed.ok());
  EXPECT_TRUE(removed.error().display().starts_with("database: "));
}

TEST_F(StatementCommands, StoredStatementsLeaveOutStatementsWithoutRows) {
  add_saved(1, "b.pdf", "/x/b.pdf", {"2024-01-05", "2024-02-01"});
  add_saved(2, "a.pdf", "/x/a.pdf", {"2024-02-03"});
  // Statement 3 has no transaction rows, so the listing leaves it out.
  add_saved(3, "empty.pdf", "/x/empty.pdf", {});
  auto listed = stored_statements(store_);
  ASSERT_TRUE(listed.ok()) << listed.error().display();
  ASSERT_EQ(listed->size(), 2u);
  // Each entry carries its latest transaction month and its row count: b.pdf spans January and
  // February, so it shows "2024-02" with 2 rows.
  EXPECT_EQ((*listed)[0], (store::StoredStatement{2, "2024-02", "a.pdf", "/x/a.pdf", "p.yaml", 1}));
  EXPECT_EQ((*listed)[1], (store::StoredStatement{1, "2024-02", "b.pdf", "/x/b.pdf", "p.yaml", 2}));
}

TEST_F(StatementCommands, UnclassifiedMonthsCountEveryUncategorisedTransaction) {
  add_statement(1, "a.pdf");
  for (const char* date : {"2024-03-01", "2024-03-09", "2024-03-30", "2024-04-02"})
    add_tx({.uuid = std::string("t") + date, .date = date});
  add_tx({.uuid = "classified", .date = "2024-03-04", .kind = "expense"});
  add_tx({.uuid = "balance", .date = "2024-03-05", .row_type = "balance", .balance = 10});
  auto months = unclassified_months(store_);
  ASSERT_TRUE(months.ok()) << months.error().display();
  std::vector<std::string> sorted = *months;
  std::sort(sorted.begin(), sorted.end());
  // A month appears once per uncategorised transaction (three for March, one for April); the
  // expense row and the balance row are not counted. Sorting first keeps the check independent of
  // the listing's order.
  EXPECT_EQ(sorted, (std::vector<std::string>{"2024-03", "2024-03", "2024-03", "2024-04"}));
}

TEST_F(StatementCommands, RemovalsTakeANamedBackupFirst) {
  add_saved(1, "jan.pdf", "/x/jan.pdf", {"2024-01-10", "2024-01-11"});
  add_saved(2, "span.pdf", "/x/span.pdf", {"2024-01-30", "2024-02-02"});
  add_saved(3, "mar.pdf", "/x/mar.pdf", {"2024-03-01"});

  // A statement spanning two months belongs to the later one.
  auto by_month = remove_statement_months(store_, {"2024-01"}, false);
  ASSERT_TRUE(by_month.ok()) << by_month.error().display();
  ASSERT_EQ(by_month->statements.size(), 1u);
  EXPECT_EQ(by_month->statements[0].id, 1);
  EXPECT_EQ(by_month->rows, 2u);
  EXPECT_EQ(by_month->files_deleted, 0u);
  // Only statement 1 went; statement 2 has a February row, so it counts as February and stays.
  EXPECT_EQ(stored_ids(), (std::vector<int64_t>{3, 2}));

  // Id 99 does not exist and is skipped; statements 3 and 2 together hold 1 + 2 = 3 rows.
  auto by_id = remove_statements(store_, {3, 2, 99}, false);
  ASSERT_TRUE(by_id.ok()) << by_id.error().display();
  ASSERT_EQ(by_id->statements.size(), 2u);
  EXPECT_EQ(by_id->statements[0].file_name, "mar.pdf");  // the store's order, not the ids'
  EXPECT_EQ(by_id->rows, 3u);
  EXPECT_TRUE(stored_ids().empty());

  // A removal that matches nothing still succeeds and still takes a backup, making three backups
  // in all.
  auto none = remove_statements(store_, {42}, false);
  ASSERT_TRUE(none.ok()) << none.error().display();
  EXPECT_TRUE(none->statements.empty());
  EXPECT_EQ(none->rows, 0u);

  const std::vector<store::DbBackup> backups = list_db_backups(store_);
  ASSERT_EQ(backups.size(), 3u);
  std::vector<std::string> reasons;
  for (const store::DbBackup& b : backups) reasons.push_back(b.reason);
  std::sort(reasons.begin(), reasons.end());
  // Several backups may share one second; the clash counter stays part of the reason.
  EXPECT_TRUE(reasons[0].starts_with("remove month")) << reasons[0];
  EXPECT_NE(std::find_if(reasons.begin(), reasons.end(),
                         [](const std::string& r) { return r.starts_with("remove months"); }),
            reasons.end());
  // Every report, including the empty one, names a regular backup file inside
  // Statements/.db-backups.
  for (const auto& report : {*by_month, *by_id, *none}) {
    SCOPED_TRACE(report.backup);
    EXPECT_TRUE(stdfs::is_regular_file(report.backup));
    EXPECT_EQ(stdfs::path(report.backup).parent_path(), statements_folder() / ".db-backups");
  }
}

TEST_F(StatementCommands, AFailedBackupRemovesNothing) {
  add_saved(1, "a.pdf", "/x/a.pdf", {"2024-01-02"});
  // A regular file at .db-backups makes creating the backup folder fail.
  testing::put_file(statements_folder() / ".db-backups", "a file where the folder should be");
  struct Case {
    const char* name;
    Result<RemoveMonthsReport> answer;
  };
  const Case cases[] = {
      {"by id", remove_statements(store_, {1}, true)},
      {"by month", remove_statement_months(store_, {"2024-01"}, true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.answer.ok());
    EXPECT_TRUE(c.answer.error().display().starts_with("database backup: "))
        << c.answer.error().display();
  }
  // Both removals stopped at the failed backup, so statement 1 is still stored.
  EXPECT_EQ(stored_ids(), std::vector<int64_t>{1});
}

TEST_F(StatementCommands, DeletingFilesStaysInsideTheStatementFolders) {
  const stdfs::path saves = dir_ / "saves";
  {
    config::EmailAccount account;
    account.id = "a1";
    // The surrounding spaces in the save path do not stop this folder from counting as a
    // statements folder.
    account.save_path = "  " + text::path_text(saves) + " ";
    store_.lock()->file().accounts.push_back(account);
  }
  const stdfs::path outside = dir_ / "elsewhere" / "mine.pdf";
  testing::put_file(outside, "user's own file");

  struct Case {
    const char* name;
    stdfs::path path;
    bool make_file;
    bool deleted;
  };
  // Only existing regular files with a statement extension inside the default folder or an
  // account's save folder are deleted; the ".CSV" case shows the extension is matched regardless
  // of case. A sibling folder whose name merely starts with "saves" does not count.
  const Case cases[] = {
      {"default folder", statements_folder() / "Bank" / "2024-01" / "a.pdf", true, true},
      {"account's save folder", saves / "Bank" / "2024-01" / "b.CSV", true, true},
      {"outside every folder", outside, false, false},
      {"climbing out with ..", saves / ".." / "elsewhere" / "mine.pdf", false, false},
      {"beside the folder's name", dir_ / "saves-x" / "c.pdf", true, false},
      {"not a statement file", statements_folder() / "notes.txt", true, false},
      {"moved away meanwhile", statements_folder() / "gone.pdf", false, false},
      {"a folder", statements_folder() / "folder.pdf", false, false},
  };
  // A directory with a statement-like name, so the removal meets a path that exists but is not a
  // file.
  stdfs::create_directories(statements_folder() / "folder.pdf");
  int64_t id = 0;
  for (const Case& c : cases) {
    if (c.make_file) testing::put_file(c.path, "statement");
    // Each case gets its own statement with a January row, so one month removal covers them all.
    add_saved(++id, c.path.filename().string(), c.path.string(), {"2024-01-02"});
  }
  // A link inside a statements folder is deleted as itself; what it points to stays.
  const stdfs::path link = saves / "link.pdf";
  stdfs::create_symlink(outside, link);
  add_saved(++id, "link.pdf", link.string(), {"2024-01-03"});

  auto report = remove_statement_months(store_, {"2024-01"}, true);
  ASSERT_TRUE(report.ok()) << report.error().display();
  EXPECT_EQ(report->statements.size(), std::size(cases) + 1);
  // Three deletions: the two files inside statement folders, plus the link.
  EXPECT_EQ(report->files_deleted, 3u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.make_file) {
      EXPECT_EQ(stdfs::exists(c.path), !c.deleted);
    }
  }
  EXPECT_TRUE(stdfs::exists(outside));
  // symlink_status inspects the link itself, because exists would follow it to `outside`, which
  // remains.
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(link)));
  EXPECT_TRUE(stdfs::is_directory(statements_folder() / "folder.pdf"));
  EXPECT_TRUE(stored_ids().empty());
}

TEST_F(StatementCommands, KeepingFilesDeletesNone) {
  const stdfs::path file = statements_folder() / "Bank" / "2024-01" / "a.pdf";
  testing::put_file(file, "statement");
  add_saved(1, "a.pdf", file.string(), {"2024-01-02"});
  // Passing false keeps every file, even one inside the default statements folder.
  auto report = remove_statements(store_, {1}, false);
  ASSERT_TRUE(report.ok()) << report.error().display();
  EXPECT_EQ(report->files_deleted, 0u);
  EXPECT_TRUE(stdfs::exists(file));
}

TEST_F(StatementCommands, ReportJsonForm) {
  RemoveMonthsReport report;
  report.statements.push_back({7, "2024-02", "a.pdf", "/s/a.pdf", "p.yaml", 3});
  report.rows = 3;
  report.files_deleted = 1;
  report.backup = "/s/.db-backups/b.sqlite";
  // Field names are camelCase, and each statement's fields appear in the order id, month,
  // fileName, filePath, plugin, rows.
  EXPECT_EQ(json::dump(Json(report)),
            R"({"statements":[{"id":7,"month":"2024-02","fileName":"a.pdf","filePath":"/s/a.pdf",)"
            R"("plugin":"p.yaml","rows":3}],"rows":3,"filesDeleted":1,)"
            R"("backup":"/s/.db-backups/b.sqlite"})");
}

TEST_F(StatementCommands, RestoreBringsRemovedStatementsBack) {
  add_saved(1, "a.pdf", "/x/a.pdf", {"2024-01-02"});
  add_saved(2, "b.pdf", "/x/b.pdf", {"2024-02-02"});
  auto removed = remove_statements(store_, {1, 2}, false);
  ASSERT_TRUE(removed.ok()) << removed.error().display();
  db_.reset();  // the fixture's own connection

  // The restore first saves the current database as a separate backup whose name contains "before
  // restore" and returns that path; both removed statements then reappear.
  auto safety = restore_db_backup(store_, removed->backup);
  ASSERT_TRUE(safety.ok()) << safety.error().display();
  EXPECT_NE(*safety, removed->backup);
  EXPECT_TRUE(stdfs::is_regular_file(*safety));
  EXPECT_TRUE(stdfs::path(*safety).filename().string().find("before restore") != std::string::npos)
      << *safety;
  EXPECT_EQ(stored_ids(), (std::vector<int64_t>{2, 1}));
}

TEST_F(StatementCommands, RestoreRefusesPathsOutsideTheBackupFolder) {
  add_saved(1, "a.pdf", "/x/a.pdf", {"2024-01-02"});
  auto removed = remove_statements(store_, {1}, false);
  ASSERT_TRUE(removed.ok()) << removed.error().display();
  const stdfs::path elsewhere = dir_ / "other.sqlite";
  stdfs::copy_file(removed->backup, elsewhere);
  const stdfs::path backups = statements_folder() / ".db-backups";

  // Cases: a copy outside the folder, a path that climbs out with "..", a missing file inside the
  // folder, and the folder itself.
  const std::string cases[] = {
      elsewhere.string(),
      (backups / ".." / ".." / ".." / "other.sqlite").string(),
      (backups / "missing.sqlite").string(),
      backups.string(),
  };
  for (const std::string& path : cases) {
    SCOPED_TRACE(path);
    auto answer = restore_db_backup(store_, path);
    ASSERT_FALSE(answer.ok());
    // The error repeats the path exactly as given.
    EXPECT_EQ(answer.error().display(), "restore: Invalid path: " + path);
  }
  // No refused restore took a safety backup or brought statement 1 back.
  EXPECT_EQ(list_db_backups(store_).size(), 1u);
  EXPECT_TRUE(stored_ids().empty());
}

// A configuration whose one account keeps its statements and its database under the temporary
// folder, with one file saved in the current month.
class StatementOverviewCommandTest : public ::testing::Test {
 protected:
  // The saved file's path is built from the sender folder, the current month and the file prefix,
  // so the overview files it under month_.
  StatementOverviewCommandTest() {
    config::WatchedSender sender;
    sender.id = "s1";
    sender.address = "statements@bank.example";
    sender.institution = "First Bank";
    sender.parser_plugin = "bank-parser.yaml";
    account_.id = "acc";
    account_.label = "Personal";
    account_.save_path = text::path_text(dir_ / "Statements");
    account_.senders.push_back(sender);
    file_ = config::sender_folder(account_, sender) / month_ /
            (config::file_prefix(account_, sender) + "statement.pdf");
    testing::put_file(file_, "statement bytes");

    config::ConfigFile config;
    config.settings.database_path = text::path_text(db_);
    config.accounts.push_back(account_);
    // The store is emplaced last, once the configuration holds the database path and the account.
    store_.emplace(dir_ / "config.yaml", config);
  }

  testing::TempDir dir_;
  // Read from the local clock, so the saved file always falls in the current month.
  const std::string month_ = text::local_time_now("%Y-%m");
  const stdfs::path db_ = dir_ / "Statements" / "transactions.sqlite";
  config::EmailAccount account_;
  stdfs::path file_;
  std::optional<config::SharedStore> store_;
};

TEST_F(StatementOverviewCommandTest, WithoutADatabaseShowsFilesAndFailuresAndCreatesNothing) {
  // The read-failures file sits beside the database and is keyed by the file's path relative to
  // the save folder; its note becomes the entry's note.
  testing::put_file(db_.parent_path() / "read-failures.yaml",
                    "First Bank/" + month_ + "/Personal - First Bank - statement.pdf: bad page\n");

  auto entries = statement_overview(*store_);
  ASSERT_TRUE(entries.ok()) << entries.error().display();
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ(entries->at(0).month, month_);
  EXPECT_EQ(entries->at(0).status, EntryStatus::kFailed);
  EXPECT_EQ(entries->at(0).note, "bad page");
  EXPECT_FALSE(stdfs::exists(db_));
}

TEST_F(StatementOverviewCommandTest, StoredStatementShowsAsRead) {
  {
    auto conn = store::open(db_);
    ASSERT_TRUE(conn.ok());
    // One transaction on the first of the month is stored for file_, so the entry shows as read
    // with 1 row.
    ASSERT_TRUE(store::save(*conn, testing::hash_of('a'), file_, "bank-parser.yaml",
                            testing::output_of({{month_ + "-01", "pay", -3.0}}))
                    .ok());
  }
  auto entries = statement_overview(*store_);
  ASSERT_TRUE(entries.ok()) << entries.error().display();
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ(entries->at(0).status, EntryStatus::kRead);
  EXPECT_EQ(entries->at(0).rows, 1u);
}

// A hand-added file that could not be read is cleared without a database: the file goes, its
// read failure with it, and the overview no longer reports it. A path outside the statement
// folders is neither deleted nor forgotten.
TEST_F(StatementOverviewCommandTest, RemovingAFailedFileForgetsItsReadFailure) {
  const stdfs::path failures = db_.parent_path() / "read-failures.yaml";
  const stdfs::path outside = dir_ / "elsewhere" / "Bank" / month_ / "own.pdf";
  testing::put_file(outside, "user's own file");
  const std::string key = store::pipeline::failure_key(file_);
  const std::string outside_key = store::pipeline::failure_key(outside);
  // Both failures are written under the keys failure_key gives for their paths.
  testing::put_file(failures, key + ": bad header\n" + outside_key + ": bad page\n");
  ASSERT_EQ(statement_overview(*store_)->at(0).status, EntryStatus::kFailed);

  // No ids, only file paths; with no database there is nothing to back up, so the backup path
  // stays empty.
  auto report =
      remove_statements(*store_, {}, false, {text::path_text(file_), text::path_text(outside)});
  ASSERT_TRUE(report.ok()) << report.error().display();
  EXPECT_TRUE(report->statements.empty());
  EXPECT_EQ(report->files_deleted, 1u);
  EXPECT_EQ(report->backup, "");
  EXPECT_FALSE(stdfs::exists(file_));
  EXPECT_TRUE(stdfs::exists(outside));
  EXPECT_FALSE(stdfs::exists(db_));

  auto left = fs::read_file(failures);
  ASSERT_TRUE(left.ok());
  // Only the failure of the deleted file is dropped; the one for the file outside the statement
  // folders stays.
  EXPECT_EQ(store::pipeline::parse_failures(*left),
            (store::pipeline::FailureMap{{outside_key, "bad page"}}));
  auto entries = statement_overview(*store_);
  ASSERT_TRUE(entries.ok()) << entries.error().display();
  for (const StatementEntry& entry : *entries)
    EXPECT_NE(entry.status, EntryStatus::kFailed) << entry.month;
}

TEST_F(StatementOverviewCommandTest, UnopenableDatabaseIsADatabaseError) {
  // 4096 bytes of 'x' cannot be opened as a database; the error carries the "database: " prefix
  // and the open's message.
  testing::put_file(db_, std::string(4096, 'x'));
  auto entries = statement_overview(*store_);
  ASSERT_FALSE(entries.ok());
  EXPECT_EQ(entries.error().display(), "database: file is not a database");
}

}  // namespace
}  // namespace odk::workflow
