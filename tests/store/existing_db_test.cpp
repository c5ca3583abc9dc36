/*
 * Tests open_existing_db, which opens the database named in the settings only when its file
 * exists. A missing file gives success with no connection and creates no folder. A file SQLite
 * cannot read gives an error starting with "database: ", and an empty file opens.
 */
#include "store/existing_db.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/files.h"
#include "support/temp_dir.h"

namespace odk::store {
namespace {

namespace stdfs = std::filesystem;

TEST(ExistingDb, OpenCreatesNothingAndWordsFailures) {
  testing::TempDir dir;
  config::Settings s;
  s.plugins_dir = "/p";
  s.database_path = (dir / "Statements" / "transactions.sqlite").string();
  auto none = open_existing_db(s);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  EXPECT_FALSE(stdfs::exists(dir / "Statements"));

  testing::put_file(dir / "not-a-db.sqlite", "this is not a database, just some text here");
  s.database_path = (dir / "not-a-db.sqlite").string();
  auto failed = open_existing_db(s);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().display().rfind("database: ", 0), 0u) << failed.error().display();

  s.database_path = (dir / "real.sqlite").string();
  // An empty file is accepted as a database with no content.
  testing::put_file(dir / "real.sqlite", "");
  auto opened = open_existing_db(s);
  ASSERT_TRUE(opened.ok()) << opened.error().display();
  EXPECT_TRUE(opened->has_value());
}

}  // namespace
}  // namespace odk::store
