/*
 * Tests the application-data helpers. app_folder picks the application folder from an optional
 * location.yaml, and same_path compares typed path text with a path. list_files walks a tree,
 * copy_checked copies without overwriting and checks sizes, and move_in carries an older layout
 * into the application folder. Each test builds its files in its own TempDir, so no case sees
 * another's files. The LayoutMove fixture writes the old base folder and the legacy config.yaml.
 * Its tests then call move() once or twice and check the files and rewritten settings that are
 * left.
 */
#include "config/appdata.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "config/config_store.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "util/fs.h"

namespace odk::config {
namespace {

namespace stdfs = std::filesystem;

// Turns paths into strings so EXPECT_EQ can compare them with string literals and print readable
// lists when a check fails.
std::vector<std::string> texts(const std::vector<stdfs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.string());
  return out;
}

TEST(AppData, AppFolderFromLocationFile) {
  struct Case {
    const char* name;
    const char* location;  // nullptr: no file
    const char* expected;  // relative to the temp folder, or absolute
  };
  // Only a single, non-blank string under appFolder is taken, with its spaces and tabs trimmed.
  // Every other shape falls back to "Ondrake Rurarozida" under the base folder. That includes a
  // missing file, a blank value, another key, a repeated key, a list and broken YAML. A bad
  // location file is never an error here.
  const Case cases[] = {
      {"no file", nullptr, "base/Ondrake Rurarozida"},
      {"set", "appFolder: /srv/odk\n", "/srv/odk"},
      {"trimmed, other keys ignored", "theme: x\nappFolder: '  /srv/odk \t'\nmore: [1]\n",
       "/srv/odk"},
      {"blank", "appFolder: '   '\n", "base/Ondrake Rurarozida"},
      {"missing key", "folder: /srv/odk\n", "base/Ondrake Rurarozida"},
      {"repeated key", "appFolder: /a\nappFolder: /b\n", "base/Ondrake Rurarozida"},
      {"a list", "appFolder: [/a]\n", "base/Ondrake Rurarozida"},
      {"not YAML", "appFolder: [\n", "base/Ondrake Rurarozida"},
      {"relative stays relative", "appFolder: ~/odk\n", "~/odk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new TempDir per case, so a location.yaml written for one case is gone before the next.
    testing::TempDir dir;
    if (c.location) testing::put_file(dir / "config" / "location.yaml", c.location);
    // Expected values starting with '/' or '~' are compared as written, and the rest are joined to
    // the temp folder. The '~/odk' case therefore shows that app_folder returns the text
    // unexpanded.
    const stdfs::path expected =
        c.expected[0] == '/' || c.expected[0] == '~' ? stdfs::path(c.expected) : dir / c.expected;
    // The first argument is the configuration folder holding location.yaml, and the second is the
    // base folder used for the fallback.
    EXPECT_EQ(app_folder(dir / "config", dir / "base"), expected);
  }
}

TEST(AppData, SamePath) {
  struct Case {
    const char* text;
    const char* path;
    bool same;
  };
  // Traced outcomes: "  /home//u/./ODK Statements/ " matches, so outer spaces, doubled slashes,
  // inner "." and a trailing slash are ignored. Case still counts, and ".." is not resolved. Empty
  // or blank text matches nothing, not even "/". "./a" against "a" is false, while "a/./b" against
  // "a/b" is true.
  const Case cases[] = {
      {"/home/u/ODK Statements", "/home/u/ODK Statements", true},
      {"  /home//u/./ODK Statements/ ", "/home/u/ODK Statements", true},
      {"/home/u/odk statements", "/home/u/ODK Statements", false},
      {"/home/u/x/../ODK Statements", "/home/u/ODK Statements", false},
      {"", "", false},
      {"   ", "/", false},
      {"./a", "a", false},
      {"a/./b", "a/b", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " vs " + c.path);
    EXPECT_EQ(same_path(c.text, c.path), c.same);
  }
}

TEST(AppData, ListFilesSortsByComponentsAndSkipsLinks) {
  testing::TempDir dir;
  testing::put_file(dir / "f" / "a-b", "1");
  testing::put_file(dir / "f" / "a" / "b", "2");
  testing::put_file(dir / "f" / "z", "3");
  testing::put_file(dir / "f" / "a" / "c" / "d", "4");
  // A file link, a folder link and a FIFO inside the tree. None of them appears in the listing
  // below, which holds only regular files reached without following links.
  stdfs::create_symlink(dir / "f" / "z", dir / "f" / "link");
  stdfs::create_directory_symlink(dir / "f" / "a", dir / "f" / "dirlink");
  ::mkfifo((dir / "f" / "pipe").c_str(), 0600);
  auto files = list_files(dir / "f");
  ASSERT_TRUE(files.ok());
  // Sorting is by path component, not by raw string. In byte order "a-b" comes before "a/b", since
  // '-' is below '/'. Component order compares "a" with "a-b" first, and the shorter "a" wins, so
  // "a/b" and "a/c/d" come first. Paths are relative to the listed folder.
  EXPECT_EQ(texts(*files), (std::vector<std::string>{"a/b", "a/c/d", "a-b", "z"}));

  // A missing folder and a plain file both give an ok, empty list rather than an error; the ->
  // here relies on the result being ok.
  EXPECT_TRUE(list_files(dir / "missing")->empty());
  EXPECT_TRUE(list_files(dir / "f" / "z")->empty());
  // A link to a folder counts as the folder when it is the one listed.
  EXPECT_EQ(texts(*list_files(dir / "f" / "dirlink")), (std::vector<std::string>{"b", "c/d"}));
}

TEST(AppData, CopyCheckedNeverOverwritesAndComparesSizes) {
  testing::TempDir dir;
  testing::put_file(dir / "src" / "one", "11");
  testing::put_file(dir / "src" / "sub" / "two", "222");
  ::chmod((dir / "src" / "one").c_str(), 0640);
  testing::put_file(dir / "dst" / "sub" / "two", "xyz");  // same size: counted, left as it is
  auto copied = copy_checked(dir / "src", dir / "dst");
  ASSERT_TRUE(copied.ok()) << copied.error().display();
  // Two counts the newly copied "one" plus the existing same-size "sub/two", which is left with
  // its own bytes "xyz".
  EXPECT_EQ(*copied, 2u);
  EXPECT_EQ(*fs::read_file(dir / "dst" / "one"), "11");
  EXPECT_EQ(*fs::read_file(dir / "dst" / "sub" / "two"), "xyz");
  struct stat st {};
  ::stat((dir / "dst" / "one").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // A destination file of a different size stops the copy with kInvalid. The message reads "2 of 3
  // bytes": 2 is the size already in place ("22") and 3 is the size of the source ("222").
  testing::put_file(dir / "other" / "sub" / "two", "22");
  auto failed = copy_checked(dir / "src", dir / "other");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), AppError::Kind::kInvalid);
  EXPECT_EQ(failed.error().display(),
            "copy of " + (dir / "src" / "sub" / "two").string() +
                " is incomplete (2 of 3 bytes); nothing was switched over");

  // An empty source copies nothing, returns 0 and does not create the destination folder.
  ASSERT_TRUE(fs::create_dirs(dir / "empty").ok());
  EXPECT_EQ(*copy_checked(dir / "empty", dir / "nothing"), 0u);
  EXPECT_FALSE(stdfs::exists(dir / "nothing"));
}

// An older layout in a temporary tree: base folder with "ODK Plugins" / "ODK Statements" and the
// legacy config.yaml in the configuration directory.
class LayoutMove : public ::testing::Test {
 protected:
  // The old base folder, the application folder inside it, and the legacy config.yaml in a
  // separate configuration folder; all three sit under dir_.
  stdfs::path base() const { return dir_ / "Documents"; }
  stdfs::path app() const { return base() / "Ondrake Rurarozida"; }
  stdfs::path legacy() const { return dir_ / "config" / "config.yaml"; }

  // Two plugin files and three statement files, which is where the MovedCounts{2, 3} in the tests
  // below comes from.
  void old_layout() {
    testing::put_file(base() / "ODK Plugins" / "bank-parser.yaml", "name: x\n");
    testing::put_file(base() / "ODK Plugins" / "rules.yaml", "rules: []\n");
    testing::put_file(base() / "ODK Statements" / "transactions.sqlite", "db");
    testing::put_file(base() / "ODK Statements" / "Bank" / "2024-01" / "a.pdf", "pdf-a");
    testing::put_file(base() / "ODK Statements" / "Bank" / "2024-02" / "b.pdf", "pdf-bb");
  }

  // Writes the legacy config with the given plugins folder, database path and first account's save
  // path. The second account always saves to "/elsewhere", so tests can see that only matching
  // save paths are rewritten. As the later checks show, the first two Settings fields are the
  // plugins folder and the database path.
  void legacy_config(const std::string& plugins, const std::string& database,
                     const std::string& save) {
    ConfigStore store(legacy(), ConfigFile());
    store.file().settings = {plugins, database, true, "/ledger", false};
    EmailAccount a;
    a.id = "a1";
    a.save_path = save;
    EmailAccount b = a;
    b.id = "a2";
    b.save_path = "/elsewhere";
    store.file().accounts = {a, b};
    ASSERT_TRUE(store.persist().ok());
  }

  // move_in returns an empty optional when there is nothing to move, otherwise the counts of
  // plugin and statement files copied.
  Result<std::optional<MovedCounts>> move() { return move_in(app(), legacy(), base()); }

  testing::TempDir dir_;
};

TEST_F(LayoutMove, MovesTheOldDefaultsAndRewritesSavePaths) {
  old_layout();
  // An empty plugins folder and a blank database path both count as the old defaults. The save
  // path ends in "/", yet it still matches the old statements folder.
  legacy_config("", " ", (base() / "ODK Statements").string() + "/");
  const std::string legacy_text = *fs::read_file(legacy());
  auto moved = move();
  ASSERT_TRUE(moved.ok()) << moved.error().display();
  ASSERT_TRUE(moved->has_value());
  EXPECT_EQ(**moved, (MovedCounts{2, 3}));

  auto store = ConfigStore::load(app() / "config.yaml");
  ASSERT_TRUE(store.ok());
  const ConfigFile& f = store->file();
  // The blank database path comes back as "", while the other settings keep their values.
  EXPECT_EQ(f.settings, (Settings{"", "", true, "/ledger", false}));
  EXPECT_EQ(f.accounts[0].save_path, (app() / "Statements").string());
  EXPECT_EQ(f.accounts[1].save_path, "/elsewhere");
  EXPECT_EQ(*fs::read_file(app() / "Statements" / "Bank" / "2024-02" / "b.pdf"), "pdf-bb");
  EXPECT_EQ(*fs::read_file(app() / "Plugins" / "rules.yaml"), "rules: []\n");
  // Nothing old is touched.
  EXPECT_EQ(*fs::read_file(legacy()), legacy_text);
  // The old folder still holds its three files, so the move copies and never deletes.
  EXPECT_EQ(list_files(base() / "ODK Statements")->size(), 3u);

  // Once config.yaml exists in the application folder there is nothing to move.
  auto again = move();
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->has_value());
}

TEST_F(LayoutMove, KeepsFoldersTheSettingsDoNotUse) {
  old_layout();
  // Every setting points away from the old folders. Nothing is copied and no new folders are made,
  // but config.yaml is still written with the settings kept.
  legacy_config("/my/plugins", "/my/db.sqlite", "/my/statements");
  auto moved = move();
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(**moved, (MovedCounts{0, 0}));
  EXPECT_FALSE(stdfs::exists(app() / "Statements"));
  EXPECT_FALSE(stdfs::exists(app() / "Plugins"));
  const Settings s = ConfigStore::load(app() / "config.yaml")->file().settings;
  EXPECT_EQ(s.plugins_dir, "/my/plugins");
  EXPECT_EQ(s.database_path, "/my/db.sqlite");
}

TEST_F(LayoutMove, AnAccountSavingIntoTheOldFolderMovesItButKeepsTheDatabasePath) {
  old_layout();
  // A plugins folder that names the old default explicitly is cleared to "" and its files copied.
  // The statements are copied because an account saves there, even though the database path stays
  // "/my/db.sqlite".
  legacy_config((base() / "ODK Plugins").string(), "/my/db.sqlite",
                (base() / "ODK Statements").string());
  auto moved = move();
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(**moved, (MovedCounts{2, 3}));
  const ConfigFile f = ConfigStore::load(app() / "config.yaml")->file();
  EXPECT_EQ(f.settings.plugins_dir, "");
  EXPECT_EQ(f.settings.database_path, "/my/db.sqlite");
}

TEST_F(LayoutMove, WithoutOldFoldersTheCountsAreZeroAndTheConfigIsWritten) {
  legacy_config("", "", "/x");
  auto moved = move();
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(**moved, (MovedCounts{0, 0}));
  EXPECT_TRUE(stdfs::exists(app() / "config.yaml"));
}

TEST_F(LayoutMove, AnIncompleteCopyWritesNoConfiguration) {
  old_layout();
  legacy_config("", "", "/x");
  // A file already at the destination with a different size: "old" is 3 bytes against "pdf-a" at
  // 5. The move fails, the existing file is untouched, and no config.yaml is written.
  testing::put_file(app() / "Statements" / "Bank" / "2024-01" / "a.pdf", "old");
  auto moved = move();
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error().display(),
            "copy of " + (base() / "ODK Statements" / "Bank" / "2024-01" / "a.pdf").string() +
                " is incomplete (3 of 5 bytes); nothing was switched over");
  EXPECT_EQ(*fs::read_file(app() / "Statements" / "Bank" / "2024-01" / "a.pdf"), "old");
  EXPECT_FALSE(stdfs::exists(app() / "config.yaml"));
}

TEST_F(LayoutMove, NothingToMove) {
  // No legacy file.
  auto none = move();
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  // An unreadable legacy file is the load error.
  testing::put_file(legacy(), "settings: [\n");
  auto bad = move();
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind(), AppError::Kind::kYamlRead);
  // With config.yaml in both places nothing happens.
  testing::put_file(app() / "config.yaml", "{}\n");
  auto both = move();
  ASSERT_TRUE(both.ok());
  EXPECT_FALSE(both->has_value());
}

}  // namespace
}  // namespace odk::config
