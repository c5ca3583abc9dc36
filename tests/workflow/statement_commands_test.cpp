#include "workflow/statement_commands.h"

#include <gtest/gtest.h>

#include "mail/saved_files.h"
#include "store/schema.h"
#include "store/statements.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "store/store_fixture.h"
#include "util/text.h"

namespace odk::workflow {
namespace {

namespace stdfs = std::filesystem;
using store::statements::EntryStatus;

// A configuration whose one account keeps its statements and its database under the temporary
// folder, with one file saved in the current month.
class StatementOverviewCommandTest : public ::testing::Test {
 protected:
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
    file_ = mail::fetch::sender_folder(account_, sender) / month_ /
            (mail::fetch::file_prefix(account_, sender) + "statement.pdf");
    testing::put_file(file_, "statement bytes");

    config::ConfigFile config;
    config.settings.database_path = text::path_text(db_);
    config.accounts.push_back(account_);
    store_.emplace(dir_ / "config.yaml", config);
  }

  testing::TempDir dir_;
  const std::string month_ = text::local_time_now("%Y-%m");
  const stdfs::path db_ = dir_ / "Statements" / "transactions.sqlite";
  config::EmailAccount account_;
  stdfs::path file_;
  std::optional<Store> store_;
};

TEST_F(StatementOverviewCommandTest, WithoutADatabaseShowsFilesAndFailuresAndCreatesNothing) {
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

TEST_F(StatementOverviewCommandTest, UnopenableDatabaseIsADatabaseError) {
  testing::put_file(db_, std::string(4096, 'x'));
  auto entries = statement_overview(*store_);
  ASSERT_FALSE(entries.ok());
  EXPECT_EQ(entries.error().display(), "database: file is not a database");
}

}  // namespace
}  // namespace odk::workflow
