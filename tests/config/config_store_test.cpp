/*
 * Tests ConfigStore, which keeps a ConfigFile in memory together with the path it came from or
 * will be saved to. load gives a default store for a missing file without creating anything, and
 * it reports I/O and YAML errors by kind. persist, upsert, remove and save_as write the whole
 * file. A failed write leaves the previous file and no temporary file behind, while the change
 * stays in memory.
 */
#include "config/config_store.h"

#include <gtest/gtest.h>

#include "support/file_size_limit.h"
#include "support/temp_dir.h"
#include "util/fs.h"

namespace odk::config {
namespace {

// Sorted because directory_iterator gives no fixed order.
std::vector<std::string> folder_entries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

EmailAccount account(std::string id, std::string label) {
  EmailAccount a;
  a.id = std::move(id);
  a.label = std::move(label);
  return a;
}

// "id=label" strings show both the accounts and their order in one comparison.
std::vector<std::string> labels(const ConfigStore& store) {
  std::vector<std::string> out;
  for (const auto& a : store.file().accounts) out.push_back(a.id + "=" + a.label);
  return out;
}

TEST(ConfigStore, LoadingAMissingFileCreatesNothing) {
  testing::TempDir dir;
  auto store = ConfigStore::load(dir / "missing" / "config.yaml");
  ASSERT_TRUE(store.ok());
  EXPECT_EQ(store->file(), ConfigFile());
  EXPECT_EQ(store->path(), dir / "missing" / "config.yaml");
  EXPECT_TRUE(folder_entries(dir.path()).empty());
}

TEST(ConfigStore, LoadFailures) {
  testing::TempDir dir;
  ASSERT_TRUE(fs::create_dirs(dir / "folder.yaml").ok());
  // The lone 0xE9 byte is not valid UTF-8, so the read fails as kIo before any YAML is parsed.
  ASSERT_TRUE(fs::write_file(dir / "latin1.yaml", "settings: {odkFolder: caf\xE9}\n").ok());
  // An account without a label is a YAML error that points at the account's position.
  ASSERT_TRUE(fs::write_file(dir / "bad.yaml", "accounts:\n  - id: a\n").ok());
  struct Case {
    const char* file;
    AppError::Kind kind;
    const char* display;
  };
  const Case cases[] = {
      {"folder.yaml", AppError::Kind::kIo, "I/O error: Is a directory (os error 21)"},
      {"latin1.yaml", AppError::Kind::kIo, "I/O error: stream did not contain valid UTF-8"},
      {"bad.yaml", AppError::Kind::kYamlRead,
       "could not read YAML: missing field `label` at line 2 column 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto r = ConfigStore::load(dir / c.file);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), c.kind);
    EXPECT_EQ(r.error().display(), c.display);
  }
}

TEST(ConfigStore, PersistCreatesTheFolderAndLeavesNoTemporaryFile) {
  testing::TempDir dir;
  const auto path = dir / "a" / "b" / "config.yaml";
  ConfigStore store(path, ConfigFile());
  store.file().settings.odk_folder = "/data";
  ASSERT_TRUE(store.persist().ok());
  // Only config.yaml remains, so the temporary file written first is gone after the save.
  EXPECT_EQ(folder_entries(dir / "a" / "b"), std::vector<std::string>{"config.yaml"});
  auto back = ConfigStore::load(path);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->file(), store.file());
}

TEST(ConfigStore, AFailedSaveKeepsThePreviousFile) {
  testing::TempDir dir;
  const auto path = dir / "config.yaml";
  ConfigStore store(path, ConfigFile());
  ASSERT_TRUE(store.persist().ok());
  const std::string before = *fs::read_file(path);
  {
    // The size limit makes the write fail, and it is lifted when this block ends, before the file
    // is checked.
    testing::FileSizeLimit limit;
    const Status saved = store.upsert(account("a1", "Bank"));
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().kind(), AppError::Kind::kIo);
  }
  EXPECT_EQ(*fs::read_file(path), before);
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"config.yaml"});
  // The change stays in memory.
  EXPECT_EQ(labels(store), std::vector<std::string>{"a1=Bank"});

  // A folder in the way of the rename: the folder stays as it was.
  ConfigStore blocked(dir / "taken", ConfigFile());
  ASSERT_TRUE(fs::create_dirs(dir / "taken" / "inside").ok());
  // The target path is a non-empty folder, so the save fails. The folder and its contents stay,
  // and no temporary file is left next to them.
  EXPECT_FALSE(blocked.persist().ok());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "taken" / "inside"));
  EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"config.yaml", "taken"}));
}

TEST(ConfigStore, UpsertAndRemoveActOnTheFirstMatchingId) {
  testing::TempDir dir;
  ConfigStore store(dir / "config.yaml", ConfigFile());
  ASSERT_TRUE(store.upsert(account("a", "1")).ok());
  ASSERT_TRUE(store.upsert(account("b", "2")).ok());
  // An upsert with a known id replaces that account in its place instead of appending.
  ASSERT_TRUE(store.upsert(account("a", "edited")).ok());
  EXPECT_EQ(labels(store), (std::vector<std::string>{"a=edited", "b=2"}));

  // A second "b" added behind the store's back; upsert replaces only the first match and leaves
  // the twin.
  store.file().accounts.push_back(account("b", "twin"));
  ASSERT_TRUE(store.upsert(account("b", "first")).ok());
  EXPECT_EQ(labels(store), (std::vector<std::string>{"a=edited", "b=first", "b=twin"}));

  // remove also acts on the first match and hands back the account it removed; the file on disk
  // then equals memory.
  auto removed = store.remove("b");
  ASSERT_TRUE(removed.ok());
  ASSERT_TRUE(removed->has_value());
  EXPECT_EQ((*removed)->label, "first");
  EXPECT_EQ(labels(store), (std::vector<std::string>{"a=edited", "b=twin"}));
  EXPECT_EQ(labels(*ConfigStore::load(store.path())), labels(store));

  // Removing an unknown id still rewrites the file.
  ASSERT_TRUE(fs::write_file(store.path(), "accounts: []\n").ok());
  auto none = store.remove("B");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(labels(*ConfigStore::load(store.path())), labels(store));
}

TEST(ConfigStore, SaveAsMovesToTheNewPath) {
  testing::TempDir dir;
  ConfigStore store(dir / "config.yaml", ConfigFile());
  ASSERT_TRUE(store.persist().ok());
  const std::string old_text = *fs::read_file(dir / "config.yaml");
  store.file().settings.plugins_dir = "/p";
  // save_as creates the missing folders and switches path() to the new file. The old file keeps
  // its earlier text without the "/p" change.
  ASSERT_TRUE(store.save_as(dir / "new" / "place" / "config.yaml").ok());
  EXPECT_EQ(store.path(), dir / "new" / "place" / "config.yaml");
  EXPECT_EQ(ConfigStore::load(store.path())->file().settings.plugins_dir, "/p");
  EXPECT_EQ(*fs::read_file(dir / "config.yaml"), old_text);
}

}  // namespace
}  // namespace odk::config
