/*
 * Tests the backup helpers for the data folder. take_backup copies the listed files that exist
 * into a new timestamped folder under backup_root, and backups lists those folders newest first.
 * restore accepts only a real backup folder that holds CSV files, saves the current files it will
 * overwrite into a " before restore" backup, and then puts the backup's files in place. The last
 * test makes each filesystem call fail in turn and checks that, after complete_pending and temp
 * cleanup, the files are either all current or all restored.
 */
#include "ledger/ledger_backups.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ledger/ledger_csv.h"
#include "support/faulty_fs.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/mutex.h"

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
  Mutex folder_lock_;
};

TEST_F(LedgerBackups, TakesOnlyExistingFilesAndNoFolderWithoutThem) {
  put_file(data() / "networth_a.csv", "n");
  // When none of the listed files exists, no backup is taken and not even the backup root is
  // created.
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
  // 15 characters come from eight digits, an underscore and six digits, followed by the label. The
  // missing x.csv is simply skipped.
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
  // The two names clash only when both backups fall in the same second; the second then gets "
  // (2)" appended.
  if (name.size() > 15) {
    EXPECT_EQ(name.substr(15), " (2)");
  }
}

TEST_F(LedgerBackups, FailedCopyNamesTheFile) {
  // A folder where the file should be makes the copy fail, and the error names that file.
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
  // Only subfolders are listed (stray.csv is not), in descending name order, so a labelled name
  // sorts before the bare timestamp it starts with.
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
  // Each case names something that is not a backup folder under the root: an outside folder, a
  // path that climbs out through "..", a path that leaves the root and names another folder, a
  // file inside a backup, a missing folder, a symlink to an outside folder, and an empty string.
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
    auto restored = restore(data(), path, folder_lock_);
    ASSERT_FALSE(restored.ok());
    EXPECT_EQ(restored.error().display(), "not one of this folder's Ondrake backups");
  }
  // None of the rejected paths wrote anything into the data folder.
  EXPECT_FALSE(stdfs::exists(data() / "networth_a.csv"));
}

TEST_F(LedgerBackups, RestoreOfTheRootOrAnEmptyBackupHasNoFiles) {
  stdfs::create_directories(root() / "20240101_000000");
  // Only lower-case ".csv" names count as files to restore, so upper.CSV and notes.txt leave this
  // backup as empty as the one with no files at all.
  put_file(root() / "20240101_000001" / "notes.txt", "x");
  put_file(root() / "20240101_000001" / "upper.CSV", "x");
  for (const stdfs::path& path : {root(), root() / "20240101_000000", root() / "20240101_000001"}) {
    SCOPED_TRACE(path);
    auto restored = restore(data(), path.string(), folder_lock_);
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
  // A trailing slash on the backup path is accepted.
  auto restored = restore(data(), backup.string() + "/", folder_lock_);
  ASSERT_TRUE(restored.ok()) << restored.error().display();
  const stdfs::path safety = *restored;
  EXPECT_TRUE(safety.filename().string().ends_with(" before restore"));
  EXPECT_EQ(content(safety / "networth_a.csv"), "new networth");
  // The safety backup holds only current files that the restore replaces; goals_a.csv did not
  // exist before, so it is not saved.
  EXPECT_FALSE(stdfs::exists(safety / "goals_a.csv"));
  EXPECT_EQ(content(data() / "networth_a.csv"), "old networth");
  EXPECT_EQ(content(data() / "goals_a.csv"), "old goals");
  // ef_a.csv is not in the backup, so it stays as it was.
  EXPECT_EQ(content(data() / "ef_a.csv"), "added since");
}

// A restore copied each file in place (truncated, then written, never synced): a failure or a
// stop part-way left files cut short, and a mix of restored and current ones.
TEST_F(LedgerBackups, ARestoreFailingAtAnyCallLeavesTheCurrentFilesOrTheRestoredOnes) {
  const stdfs::path backup = root() / "20240101_000000 before ODK page edits";
  const std::vector<std::string> names = {"networth_a.csv", "income_a.csv", "expense_a.csv"};
  const auto files = [&] {
    std::vector<std::string> out;
    for (const std::string& name : names) out.push_back(content(data() / name));
    return out;
  };
  const std::vector<std::string> current = {"new networth\n", "new income\n", "new expense\n"};
  const std::vector<std::string> restored = {"old networth\n", "old income\n", "old expense\n"};
  // Each failure is either returned to the caller or stops the run there, followed by what the
  // next start does.
  for (bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped there, then the next start" : "failure answered");
    Result<std::string> outcome = std::string();
    const int points = testing::for_every_failure_point(
        "ledger backup restore", testing::kEveryFsCall, stop,
        [&] {
          stdfs::remove_all(data());
          for (size_t i = 0; i < names.size(); ++i) {
            put_file(backup / names[i], restored[i]);
            put_file(data() / names[i], current[i]);
          }
        },
        [&] { outcome = restore(data(), backup.string(), folder_lock_); },
        [&](int k) {
          SCOPED_TRACE("failure point " + std::to_string(k));
          // What the next start does in the data folder.
          ASSERT_TRUE(complete_pending(data()).ok());
          // Mirrors the start cleanup by removing stale temporaries of CSV files and of the
          // pending-files record.
          fs::remove_stale_temps(data(), [](std::string_view name) {
            return name.ends_with(".csv") || name == kPendingFiles;
          });
          const std::vector<std::string> now = files();
          // A reported success must leave all restored files; after a failure either whole set is
          // acceptable, but never a mix.
          if (outcome.ok()) {
            EXPECT_EQ(now, restored);
          } else {
            EXPECT_TRUE(now == current || now == restored) << ::testing::PrintToString(now);
          }
          // Apart from the backup root, no dot-named entry, such as a leftover temporary, may
          // remain.
          for (const auto& entry : stdfs::directory_iterator(data())) {
            if (entry.path() != root()) {
              EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
            }
          }
        });
    EXPECT_GE(points, 10);
  }
}

}  // namespace
}  // namespace odk::ledger
