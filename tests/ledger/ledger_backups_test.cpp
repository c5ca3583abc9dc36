#include "ledger/ledger_backups.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/files.h"
#include "support/temp_dir.h"
#include "util/fs.h"

namespace odk::ledger {
namespace {

using testing::put_file;
namespace stdfs = std::filesystem;

class LedgerBackups : public ::testing::Test {
 protected:
  stdfs::path data() const { return dir_ / "data"; }
  stdfs::path root() const { return backup_root(data()); }
  std::string content(const stdfs::path& p) const {
    auto read = fs::read_file(p);
    return read.ok() ? *read : "<missing>";
  }
  testing::TempDir dir_;
};

TEST_F(LedgerBackups, TakesOnlyExistingFilesAndNoFolderWithoutThem) {
  put_file(data() / "networth_a.csv", "n");
  auto none = take_backup(data(), "", {data() / "income_a.csv"});
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  EXPECT_FALSE(stdfs::exists(root()));

  auto taken = take_backup(data(), kEditBackupLabel, {data() / "networth_a.csv", data() / "x.csv"});
  ASSERT_TRUE(taken.ok()) << taken.error().display();
  ASSERT_TRUE(taken->has_value());
  const stdfs::path folder = **taken;
  EXPECT_EQ(folder.parent_path(), root());
  const std::string name = folder.filename().string();
  EXPECT_EQ(name.size(), 15 + kEditBackupLabel.size());
  EXPECT_TRUE(name.ends_with(" before ODK page edits"));
  EXPECT_EQ(content(folder / "networth_a.csv"), "n");
  EXPECT_FALSE(stdfs::exists(folder / "x.csv"));
}

TEST_F(LedgerBackups, NumberedBackupsNeverShareAFolder) {
  put_file(data() / "networth_a.csv", "first");
  auto first = take_backup(data(), "", {data() / "networth_a.csv"}, SameSecond::kNumbered);
  ASSERT_TRUE(first.ok() && first->has_value());
  put_file(data() / "networth_a.csv", "second");
  auto second = take_backup(data(), "", {data() / "networth_a.csv"}, SameSecond::kNumbered);
  ASSERT_TRUE(second.ok() && second->has_value());
  EXPECT_NE(**first, **second);
  EXPECT_EQ(content(**first / "networth_a.csv"), "first");
  EXPECT_EQ(content(**second / "networth_a.csv"), "second");
  const std::string name = (*second)->filename().string();
  if (name.size() > 15) {
    EXPECT_EQ(name.substr(15), " (2)");
  }
}

TEST_F(LedgerBackups, FailedCopyNamesTheFile) {
  stdfs::create_directories(data() / "income_a.csv");
  auto taken = take_backup(data(), "", {data() / "income_a.csv"});
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(
      taken.error().display().rfind("backup of " + (data() / "income_a.csv").string() + ": ", 0),
      0u)
      << taken.error().display();
}

TEST_F(LedgerBackups, ListsSubFoldersNewestFirst) {
  EXPECT_TRUE(backups(data()).empty());
  for (const char* name : {"20240101_000000", "20240101_000000 before ODK page edits",
                           "20240101_000000 before restore", "20231231_235959", "zz other"})
    stdfs::create_directories(root() / name);
  put_file(root() / "stray.csv", "x");
  const std::vector<std::string> expected = {
      (root() / "zz other").string(), (root() / "20240101_000000 before restore").string(),
      (root() / "20240101_000000 before ODK page edits").string(),
      (root() / "20240101_000000").string(), (root() / "20231231_235959").string()};
  EXPECT_EQ(backups(data()), expected);
}

TEST_F(LedgerBackups, RestoreRefusesPathsOutsideTheBackups) {
  const stdfs::path backup = root() / "20240101_000000";
  put_file(backup / "networth_a.csv", "old");
  put_file(dir_ / "elsewhere" / "networth_a.csv", "evil");
  stdfs::create_directory_symlink(dir_ / "elsewhere", root() / "link");
  const std::string cases[] = {
      (dir_ / "elsewhere").string(),
      (root() / "20240101_000000" / ".." / ".." / ".." / "elsewhere").string(),
      (root() / ".." / ".ondrake-rurarozida-backups" / "20240101_000000").string(),
      (backup / "networth_a.csv").string(),
      (root() / "missing").string(),
      (root() / "link").string(),
      "",
  };
  for (const std::string& path : cases) {
    SCOPED_TRACE(path);
    auto restored = restore(data(), path);
    ASSERT_FALSE(restored.ok());
    EXPECT_EQ(restored.error().display(), "not one of this folder's Ondrake backups");
  }
  EXPECT_FALSE(stdfs::exists(data() / "networth_a.csv"));
}

TEST_F(LedgerBackups, RestoreOfTheRootOrAnEmptyBackupHasNoFiles) {
  stdfs::create_directories(root() / "20240101_000000");
  put_file(root() / "20240101_000001" / "notes.txt", "x");
  put_file(root() / "20240101_000001" / "upper.CSV", "x");
  for (const stdfs::path& path : {root(), root() / "20240101_000000", root() / "20240101_000001"}) {
    SCOPED_TRACE(path);
    auto restored = restore(data(), path.string());
    ASSERT_FALSE(restored.ok());
    EXPECT_EQ(restored.error().display(), "the backup has no files");
  }
}

TEST_F(LedgerBackups, RestoreSavesCurrentFilesFirstAndLeavesOthersAlone) {
  const stdfs::path backup = root() / "20240101_000000 before ODK page edits";
  put_file(backup / "networth_a.csv", "old networth");
  put_file(backup / "goals_a.csv", "old goals");
  put_file(data() / "networth_a.csv", "new networth");
  put_file(data() / "ef_a.csv", "added since");
  auto restored = restore(data(), backup.string() + "/");
  ASSERT_TRUE(restored.ok()) << restored.error().display();
  const stdfs::path safety = *restored;
  EXPECT_TRUE(safety.filename().string().ends_with(" before restore"));
  EXPECT_EQ(content(safety / "networth_a.csv"), "new networth");
  EXPECT_FALSE(stdfs::exists(safety / "goals_a.csv"));
  EXPECT_EQ(content(data() / "networth_a.csv"), "old networth");
  EXPECT_EQ(content(data() / "goals_a.csv"), "old goals");
  EXPECT_EQ(content(data() / "ef_a.csv"), "added since");
}

}  // namespace
}  // namespace odk::ledger
