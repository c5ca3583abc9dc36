/*
 * Tests the file helpers. These are atomic writes that go through a temporary file and a rename,
 * and AtomicFile's begin, write and commit. Also covered are the removal of stale temporaries,
 * directory creation and size-limited reads. The failure-point test fails each filesystem call in
 * turn. It checks that the target then holds either the old or the new content and, when the
 * failure is returned, that no temporary remains.
 */
#include "util/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/faulty_fs.h"
#include "support/temp_dir.h"

namespace odk::fs {
namespace {

// Counts every entry, dot files included, so a leftover temporary shows up in the count.
size_t entry_count(const std::filesystem::path& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

TEST(Fs, AtomicWriteReplacesAndLeavesNoTemporaryFile) {
  testing::TempDir dir;
  const auto target = dir / "config.yaml";
  ASSERT_TRUE(write_atomic(target, "first").ok());
  ASSERT_TRUE(write_atomic(target, "second").ok());
  EXPECT_EQ(*read_file(target), "second");
  // One entry means the temporaries of both writes are gone.
  EXPECT_EQ(entry_count(dir.path()), 1u);
}

TEST(Fs, AtomicWriteKeepsTheOldContentWhenTheRenameFails) {
  testing::TempDir dir;
  // A non-empty folder at the target makes the final rename fail.
  const auto target = dir / "target";
  ASSERT_TRUE(create_dirs(target / "inside").ok());
  auto result = write_atomic(target, "new");
  ASSERT_FALSE(result.ok());
  // The failed rename is reported as an I/O error.
  EXPECT_EQ(result.error().kind(), AppError::Kind::kIo);
  EXPECT_TRUE(std::filesystem::is_directory(target / "inside"));
  // Only the target folder is left: the temporary was removed after the failure.
  EXPECT_EQ(entry_count(dir.path()), 1u);

  const auto file = dir / "file";
  ASSERT_TRUE(write_file(file, "old").ok());
  // Writing into a missing folder fails, and other files in the parent are not touched.
  ASSERT_FALSE(write_atomic(dir / "missing-folder" / "x", "new").ok());
  EXPECT_EQ(*read_file(file), "old");
}

TEST(Fs, AtomicWriteFailsInAReadOnlyFolderAndKeepsTheFile) {
  // Root bypasses folder permissions, so the write would not fail.
  if (geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  testing::TempDir dir;
  const auto file = dir / "file";
  // The chmod calls around the write remove and then restore write permission on the folder. The
  // temporary cannot be created, and the folder's contents can be removed afterwards.
  ASSERT_TRUE(write_file(file, "old").ok());
  ::chmod(dir.path().c_str(), 0500);
  EXPECT_FALSE(write_atomic(file, "new").ok());
  ::chmod(dir.path().c_str(), 0700);
  EXPECT_EQ(*read_file(file), "old");
}

TEST(Fs, AtomicWriteFailingAtAnyCallKeepsTheOldOrTheNewFileAndNoTemporary) {
  testing::TempDir dir;
  const auto target = dir / "config.yaml";
  const std::string big(200000, 'n');  // more than one write call may take
  // Runs the whole sweep twice: once with each failure returned to the caller and once stopped at
  // the failure.
  for (bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped at the failure" : "failure returned");
    Status outcome;
    // The check treats point 0 as the run in which no call fails. At least six failure points must
    // be found.
    const int points = testing::for_every_failure_point(
        "safe write", testing::kEveryFsCall, stop,
        [&] { ASSERT_TRUE(write_file(target, "old").ok()); },
        [&] { outcome = write_atomic(target, big); },
        [&](int k) {
          SCOPED_TRACE("failure point " + std::to_string(k));
          const std::string now = *read_file(target);
          // The target is never left half written: it holds "old" or all 200000 bytes.
          EXPECT_TRUE(now == "old" || now == big) << now.size();
          if (k == 0) {
            EXPECT_TRUE(outcome.ok());
          }
          // A reported failure must leave the old content in place.
          if (!outcome.ok()) {
            EXPECT_EQ(now, "old");
          }
          // A stopped run may leave its temporary behind, so the entry count is checked only when
          // the failure is returned.
          if (!stop) {
            EXPECT_EQ(entry_count(dir.path()), 1u);
          }
        });
    EXPECT_GE(points, 6);
  }
}

TEST(Fs, AtomicFileIsRemovedWhenNotCommitted) {
  testing::TempDir dir;
  const auto target = dir / "f.csv";
  {
    // kFixed gives the temporary the name "." + target name + ".tmp" in the target's folder.
    auto file = AtomicFile::begin(target, AtomicFile::TempName::kFixed);
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(file->temp(), dir / ".f.csv.tmp");
    ASSERT_TRUE(file->write("half").ok());
    // Moving the AtomicFile moves the temporary with it. The uncommitted file is removed when the
    // moved object goes out of scope, leaving the folder empty.
    AtomicFile moved = std::move(file).value();
    EXPECT_TRUE(std::filesystem::exists(moved.temp()));
  }
  EXPECT_EQ(entry_count(dir.path()), 0u);

  // With the default name, commit leaves just the target in the folder.
  auto file = AtomicFile::begin(target);
  ASSERT_TRUE(file.ok());
  ASSERT_TRUE(file->write("whole").ok());
  ASSERT_TRUE(file->commit().ok());
  EXPECT_EQ(*read_file(target), "whole");
  EXPECT_EQ(entry_count(dir.path()), 1u);
}

TEST(Fs, StaleTemporaryFilesGoByTheirKnownNamesOnly) {
  testing::TempDir dir;
  // Only the fixed name and a suffix of ten lower-case letters and digits count as stale. A short
  // or upper-case suffix, another target's name, a name without the leading dot, and a bare ".tmp"
  // are kept.
  const char* removed[] = {".config.yaml.tmp", ".config.yaml.tmp-a1b2c3d4e5"};
  const char* kept[] = {"config.yaml",     ".config.yaml.tmp-short",      ".other.yaml.tmp",
                        "config.yaml.tmp", ".config.yaml.tmp-A1B2C3D4E5", ".tmp"};
  for (const char* name : removed) ASSERT_TRUE(write_file(dir / name, "x").ok());
  for (const char* name : kept) ASSERT_TRUE(write_file(dir / name, "x").ok());
  ASSERT_TRUE(create_dirs(dir / ".config.yaml.tmp-0123456789").ok());  // not a file: stays
  // The predicate says which target names to clean for. The return value counts the removed files,
  // here 2.
  EXPECT_EQ(
      remove_stale_temps(dir.path(), [](std::string_view name) { return name == "config.yaml"; }),
      2u);
  for (const char* name : removed) EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
  for (const char* name : kept) EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
  EXPECT_TRUE(std::filesystem::is_directory(dir / ".config.yaml.tmp-0123456789"));
}

TEST(Fs, CreateDirsMakesEveryParentWithDefaultMode) {
  testing::TempDir dir;
  // A fixed umask makes the expected 0755 hold, and the old mask is restored right after the two
  // calls.
  const mode_t old_mask = ::umask(022);
  const auto deep = dir / "a" / "b" / "c";
  ASSERT_TRUE(create_dirs(deep).ok());
  // Creating a folder that already exists succeeds.
  ASSERT_TRUE(create_dirs(deep).ok());
  ::umask(old_mask);
  struct stat st {};
  ASSERT_EQ(::stat(deep.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  ASSERT_TRUE(write_file(dir / "plain", "x").ok());
  // A plain file in the path makes creation fail.
  EXPECT_FALSE(create_dirs(dir / "plain" / "sub").ok());
}

TEST(Fs, ReadingWithinALimitTellsALargerFileApart) {
  testing::TempDir dir;
  struct Case {
    std::string content;
    size_t limit;
    bool read;
  };
  const std::string large(200000, 'x');
  // A file exactly at the limit is read. One byte over gives success with an empty optional, so
  // the outer result stays ok and only has_value tells the two apart.
  const std::vector<Case> cases = {
      {"", 0, true},         {"", 5, true},          {"abcde", 5, true},      {"abcdef", 5, false},
      {large, 200000, true}, {large, 199999, false}, {large, SIZE_MAX, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.content.size()) + " bytes within " + std::to_string(c.limit));
    ASSERT_TRUE(write_file(dir / "f", c.content).ok());
    auto got = read_file_within(dir / "f", c.limit);
    ASSERT_TRUE(got.ok());
    ASSERT_EQ(got->has_value(), c.read);
    if (c.read) {
      EXPECT_EQ(**got, c.content);
    }
  }
}

TEST(Fs, AFileThatSaysNoSizeIsReadWholeAndStillHeldToTheLimit) {
  // The files of /proc say a size of 0 and hold more: what is read makes its own room.
  const std::filesystem::path maps = "/proc/self/maps";
  auto whole = read_file(maps);
  ASSERT_TRUE(whole.ok());
  // More than 4096 bytes shows the read did not stop at the first block.
  ASSERT_GT(whole->size(), 4096u);
  EXPECT_EQ(whole->back(), '\n');
  auto within = read_file_within(maps, 100);
  ASSERT_TRUE(within.ok());
  // The limit still holds for such a file: the answer is an empty optional, not a cut-off text.
  EXPECT_FALSE(within->has_value());
}

TEST(Fs, ReadingAFolderFails) {
  testing::TempDir dir;
  auto result = read_file(dir.path());
  ASSERT_FALSE(result.ok());
  // 21 is EISDIR on Linux; both read functions give the same error for a folder.
  EXPECT_EQ(result.error().display(), "I/O error: Is a directory (os error 21)");
  auto within = read_file_within(dir.path(), 10);
  ASSERT_FALSE(within.ok());
  EXPECT_EQ(within.error().display(), "I/O error: Is a directory (os error 21)");
  // A missing file is an error, not an empty optional.
  EXPECT_FALSE(read_file_within(dir / "missing", 10).ok());
}

}  // namespace
}  // namespace odk::fs
