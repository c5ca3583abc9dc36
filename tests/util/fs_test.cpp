#include "util/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace odk::fs {
namespace {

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
  EXPECT_EQ(entry_count(dir.path()), 1u);
}

TEST(Fs, AtomicWriteKeepsTheOldContentWhenTheRenameFails) {
  testing::TempDir dir;
  // A non-empty folder at the target makes the final rename fail.
  const auto target = dir / "target";
  ASSERT_TRUE(create_dirs(target / "inside").ok());
  auto result = write_atomic(target, "new");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), AppError::Kind::kIo);
  EXPECT_TRUE(std::filesystem::is_directory(target / "inside"));
  EXPECT_EQ(entry_count(dir.path()), 1u);

  const auto file = dir / "file";
  ASSERT_TRUE(write_file(file, "old").ok());
  ASSERT_FALSE(write_atomic(dir / "missing-folder" / "x", "new").ok());
  EXPECT_EQ(*read_file(file), "old");
}

TEST(Fs, AtomicWriteFailsInAReadOnlyFolderAndKeepsTheFile) {
  if (geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  testing::TempDir dir;
  const auto file = dir / "file";
  ASSERT_TRUE(write_file(file, "old").ok());
  ::chmod(dir.path().c_str(), 0500);
  EXPECT_FALSE(write_atomic(file, "new").ok());
  ::chmod(dir.path().c_str(), 0700);
  EXPECT_EQ(*read_file(file), "old");
}

TEST(Fs, CreateDirsMakesEveryParentWithDefaultMode) {
  testing::TempDir dir;
  const mode_t old_mask = ::umask(022);
  const auto deep = dir / "a" / "b" / "c";
  ASSERT_TRUE(create_dirs(deep).ok());
  ASSERT_TRUE(create_dirs(deep).ok());
  ::umask(old_mask);
  struct stat st {};
  ASSERT_EQ(::stat(deep.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  ASSERT_TRUE(write_file(dir / "plain", "x").ok());
  EXPECT_FALSE(create_dirs(dir / "plain" / "sub").ok());
}

TEST(Fs, ReadingAFolderFails) {
  testing::TempDir dir;
  auto result = read_file(dir.path());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().display(), "I/O error: Is a directory (os error 21)");
}

}  // namespace
}  // namespace odk::fs
