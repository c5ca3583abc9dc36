/*
 * Tests startup: copying the folders under the former identifier in the configuration and data
 * bases to the new identifier; finding the documents folder from user-dirs.dirs; setup, which
 * picks the application folder, moves an older layout into it, removes what stopped writers left,
 * finishes a stopped ledger export and undoes a stopped import before config.yaml is read; and the
 * list of folders given to the opener. Each test builds an Environment that points into a
 * temporary folder, then checks what the calls leave on disk and what they write to the error
 * stream.
 */
#include "app/startup.h"

#include <gtest/gtest.h>

#include <sstream>

#include "ledger/ledger_csv.h"
#include "support/file_size_limit.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "util/fs.h"

namespace odk::app {
namespace {

namespace stdfs = std::filesystem;

// Lists every entry under root relative to root, marks symbolic links with "@", and sorts the list
// so the walk's order does not matter. A missing root gives an empty list, which is how the cases
// expect "no copy".
std::vector<std::string> tree(const stdfs::path& root) {
  std::vector<std::string> out;
  if (!stdfs::exists(root)) return out;
  for (const auto& e : stdfs::recursive_directory_iterator(root))
    out.push_back(stdfs::relative(e.path(), root).string() + (e.is_symlink() ? "@" : ""));
  std::sort(out.begin(), out.end());
  return out;
}

// A former-identifier folder with a file, a nested folder and a symbolic link.
void old_folder(const stdfs::path& base) {
  const stdfs::path old = base / "com.tarvo.odk-rurarozida";
  testing::put_file(old / "location.yaml", "appFolder: /x\n");
  testing::put_file(old / "nested" / "deep.txt", "deep");
  // The link is made after its target exists and points at location.yaml in the same folder.
  stdfs::create_symlink(old / "location.yaml", old / "link");
}

TEST(Startup, LegacyFolderMigration) {
  struct Case {
    const char* name;
    bool home, xdg_config, xdg_data;
    const char*
        prepare;  // where old folders are made: "config", "data", "both", "file", "new exists"
    std::vector<std::string> config_copy, data_copy;  // the new folders' trees
  };
  // The expected copy holds the file and the nested folder and its file but no "link" entry, so
  // the migration leaves symbolic links out.
  const std::vector<std::string> copied = {"location.yaml", "nested", "nested/deep.txt"};
  // With HOME only, the bases are HOME/.config and HOME/.local/share; the XDG variables replace
  // them; with neither set nothing is copied. An existing new folder blocks the copy, so only
  // "mine" is found there, and a file at the old path is not copied.
  const Case cases[] = {
      {"HOME only", true, false, false, "both", copied, copied},
      {"XDG variables", false, true, true, "both", copied, copied},
      {"nothing set", false, false, false, "both", {}, {}},
      {"new folder exists", true, false, false, "new exists", {"mine"}, {}},
      {"old path is a file", true, false, false, "file", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    Environment env;
    // Both bases default to places under HOME and are replaced below when the matching XDG
    // variable is set.
    stdfs::path config_base = dir / "home" / ".config", data_base = dir / "home" / ".local/share";
    if (c.home) env.home = (dir / "home").string();
    if (c.xdg_config) {
      config_base = dir / "xdg-config";
      env.xdg_config_home = config_base.string();
    }
    if (c.xdg_data) {
      data_base = dir / "xdg-data";
      env.xdg_data_home = data_base.string();
    }
    const std::string prepare = c.prepare;
    if (prepare == "both") {
      old_folder(config_base);
      old_folder(data_base);
    } else if (prepare == "new exists") {
      old_folder(config_base);
      // A new folder that already exists with its own file "mine" stops the config copy; the data
      // base has no old folder in this case, so its copy stays empty.
      testing::put_file(config_base / "com.tarvo.ondrake-rurarozida" / "mine", "");
    } else if (prepare == "file") {
      testing::put_file(config_base / "com.tarvo.odk-rurarozida", "not a folder");
    }
    std::ostringstream err;
    migrate_legacy_folders(env, err);
    // None of these cases is an error, skipped copies included, so nothing may be written to err.
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(tree(config_base / "com.tarvo.ondrake-rurarozida"), c.config_copy);
    EXPECT_EQ(tree(data_base / "com.tarvo.ondrake-rurarozida"), c.data_copy);
  }
}

// Both old folders hold a file larger than FileSizeLimit allows, so both copies fail. The second
// failure is still tried after the first, and each is reported as one line "copying <old> to
// <new>: <os error>".
TEST(Startup, AFailedLegacyCopyIsReportedAndStartUpGoesOn) {
  testing::TempDir dir;
  Environment env;
  env.xdg_config_home = (dir / "c").string();
  env.xdg_data_home = (dir / "d").string();
  testing::put_file(dir / "c" / "com.tarvo.odk-rurarozida" / "big", "more than eight bytes");
  testing::put_file(dir / "d" / "com.tarvo.odk-rurarozida" / "big", "more than eight bytes");
  std::ostringstream err;
  {
    // The limit holds only inside this block, so the later call runs without it.
    testing::FileSizeLimit limit;
    migrate_legacy_folders(env, err);
  }
  const std::string c = (dir / "c").string(), d = (dir / "d").string();
  EXPECT_EQ(err.str(), "copying " + c + "/com.tarvo.odk-rurarozida to " + c +
                           "/com.tarvo.ondrake-rurarozida: File too large (os error 27)\n"
                           "copying " +
                           d + "/com.tarvo.odk-rurarozida to " + d +
                           "/com.tarvo.ondrake-rurarozida: File too large (os error 27)\n");
  // The new folder now exists, so the next start copies nothing.
  std::ostringstream again;
  // The second run is unrestricted but copies nothing, because the failed attempt left the new
  // folders in place.
  migrate_legacy_folders(env, again);
  EXPECT_EQ(again.str(), "");
}

// documents_folder reads XDG_DOCUMENTS_DIR from HOME/.config/user-dirs.dirs, skipping comments and
// other keys. "$HOME" is replaced by HOME, "$HOME" alone gives HOME itself, absolute paths are
// kept, escaped quotes are unescaped, and a relative value or a missing file gives no folder.
TEST(Startup, FindsTheDocumentsFolder) {
  struct Case {
    const char* name;
    const char* user_dirs;  // nullptr: no file
    const char* expected;   // relative to HOME; nullptr: none
  };
  const Case cases[] = {
      {"no settings file", nullptr, nullptr},
      {"under HOME",
       "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
       "Dokumente"},
      {"HOME itself", "XDG_DOCUMENTS_DIR=\"$HOME\"\n", ""},
      {"absolute", "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n", "/srv/docs"},
      {"relative is ignored", "XDG_DOCUMENTS_DIR=\"docs\"\n", nullptr},
      {"escaped quote", "XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"\n", "My \"Docs\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    Environment env;
    env.home = dir.path().string();
    if (c.user_dirs) testing::put_file(dir / ".config" / "user-dirs.dirs", c.user_dirs);
    const auto found = documents_folder(env);
    if (c.expected == nullptr) {
      EXPECT_FALSE(found.has_value());
    } else {
      ASSERT_TRUE(found.has_value());
      // A leading "/" means an absolute path, an empty text means HOME itself, and anything else
      // is joined to HOME.
      EXPECT_EQ(*found, c.expected[0] == '/'              ? stdfs::path(c.expected)
                        : std::string(c.expected).empty() ? dir.path()
                                                          : dir / c.expected);
    }
  }
}

// A home folder with an XDG configuration base and a documents folder "Docs".
class Setup : public ::testing::Test {
 protected:
  // user-dirs.dirs names Docs under HOME, so the application folder app() lies inside Docs.
  Setup() {
    env_.home = dir_.path().string();
    testing::put_file(dir_ / ".config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
  }
  stdfs::path config_dir() const { return dir_ / ".config" / "com.tarvo.ondrake-rurarozida"; }
  stdfs::path docs() const { return dir_ / "Docs"; }
  stdfs::path app() const { return docs() / "Ondrake Rurarozida"; }

  Result<config::ConfigStore> run() { return setup(env_, err_); }

  testing::TempDir dir_;
  Environment env_;
  std::ostringstream err_;
};

// With nothing on disk, setup answers a default configuration whose path is inside the application
// folder, and it neither creates that folder nor prints anything.
TEST_F(Setup, AFirstStartLoadsAnEmptyConfigurationAndWritesNothing) {
  auto store = run();
  ASSERT_TRUE(store.ok()) << store.error().display();
  EXPECT_EQ(store->path(), app() / "config.yaml");
  EXPECT_EQ(store->file(), config::ConfigFile());
  EXPECT_FALSE(stdfs::exists(app()));
  EXPECT_EQ(err_.str(), "");
}

// The older layout has config.yaml in the configuration folder and two folders under Docs. Setup
// moves them into the application folder and reports one line with the counts, here one plugin
// file and one statement file.
TEST_F(Setup, MovesTheOlderLayoutAndReportsIt) {
  testing::put_file(config_dir() / "config.yaml", "settings: {pluginsDir: '', databasePath: ''}\n");
  testing::put_file(docs() / "ODK Plugins" / "p-parser.yaml", "x");
  testing::put_file(docs() / "ODK Statements" / "s.pdf", "y");
  auto store = run();
  ASSERT_TRUE(store.ok());
  EXPECT_EQ(store->path(), app() / "config.yaml");
  EXPECT_EQ(err_.str(), "moved into " + app().string() + ": 1 plugin files, 1 statement files\n");

  // The next start finds config.yaml in the application folder and prints nothing.
  std::ostringstream quiet;
  // A second setup finds config.yaml already in the application folder, moves nothing and stays
  // silent.
  ASSERT_TRUE(setup(env_, quiet).ok());
  EXPECT_EQ(quiet.str(), "");
}

TEST_F(Setup, LeftOversOfStoppedWritersGoAndAStoppedLedgerExportIsFinished) {
  const stdfs::path ledger = dir_ / "Ledger";
  // The configuration names the ledger folder, so setup knows where to finish a stopped export.
  testing::put_file(app() / "config.yaml", "settings: {odkFolder: " + ledger.string() + "}\n");
  // The stale names are hidden files carrying a writer's temporary suffix, the engine's side files
  // beside such copies, and the export staging folder.
  const char* stale[] = {
      ".config.yaml.tmp-0123456789", "Statements/.read-failures.yaml.tmp-abcdefghij",
      "Statements/.db-backups/.2024-01-01 10-00-00 x.sqlite.tmp",
      "Statements/Archive/.2023.zip.tmp", "Plugins/.bank-parser.yaml.tmp-zzzzzzzzzz",
      // a restore's copy rewritten to the live page size
      "Statements/.transactions.sqlite.restore-0f8fa0d4-6a5b-4c3e-9d2f-1a2b3c4d5e6f.tmp",
      // the database engine's own files beside a stopped copy
      "Statements/.db-backups/.2024-01-01 10-00-00 x.sqlite.tmp-journal",
      "Statements/.db-backups/.2024-01-01 10-00-00 y.sqlite.tmp-wal",
      "Statements/.db-backups/.2024-01-01 10-00-00 y.sqlite.tmp-shm",
      "Statements/.transactions.sqlite.restore-0f8fa0d4-6a5b-4c3e-9d2f-1a2b3c4d5e6f.tmp-journal",
      // a stopped export's staging area
      ".export-staging/archive.zip", ".export-staging/snapshot.sqlite-journal"};
  // Kept names look alike but differ: not hidden, a .tmp where no writer uses one, a restore tag
  // that is not an id, or the live database's own journal.
  const char* kept[] = {"notes.tmp",
                        "Plugins/.notes.txt.tmp",
                        "Statements/.db-backups/keep.tmp",
                        "Statements/.db-backups/2024-01-01 10-00-00 z.sqlite-journal",
                        "Statements/.transactions.sqlite.restore-notes.tmp",
                        "Statements/transactions.sqlite-journal"};
  for (const char* name : stale) testing::put_file(app() / name, "x");
  for (const char* name : kept) testing::put_file(app() / name, "x");
  // An export stopped while its files were put in place: one renamed, one still waiting.
  testing::put_file(ledger / "networth_a.csv", "new\n");
  testing::put_file(ledger / "income_a.csv", "old\n");
  testing::put_file(ledger / ".income_a.csv.tmp", "new\n");
  testing::put_file(ledger / ".expense_a.csv.tmp", "half");  // no marker names it: a left-over
  testing::put_file(ledger / std::string(ledger::kPendingFiles),
                    "files: [networth_a.csv, income_a.csv]\n");

  auto store = run();
  ASSERT_TRUE(store.ok()) << store.error().display();
  for (const char* name : stale) EXPECT_FALSE(stdfs::exists(app() / name)) << name;
  for (const char* name : kept) EXPECT_TRUE(stdfs::exists(app() / name)) << name;
  EXPECT_FALSE(stdfs::exists(app() / ".export-staging"));
  EXPECT_EQ(*fs::read_file(ledger / "income_a.csv"), "new\n");
  EXPECT_FALSE(stdfs::exists(ledger / ".income_a.csv.tmp"));
  EXPECT_FALSE(stdfs::exists(ledger / ".expense_a.csv.tmp"));
  EXPECT_FALSE(stdfs::exists(ledger / std::string(ledger::kPendingFiles)));
}

// The journal lists the safety folder and which items existed. Setup puts config.yaml back from
// the safety folder before loading it, so odk_folder reads "/before". Plugins is listed too but
// has no copy in the safety folder, and mine.yaml stays untouched. The staging folder, the journal
// and the safety folder are all removed, and nothing is printed.
TEST_F(Setup, AnImportStoppedDuringItsSwapIsUndoneBeforeTheConfigurationIsRead) {
  // The journal says config.yaml existed and was being replaced; the old one is in the safety
  // folder and the restored one in its place.
  const stdfs::path safety = app() / ".backups" / "20260101_000000";
  testing::put_file(safety / "config.yaml", "settings: {odkFolder: /before}\n");
  testing::put_file(app() / "config.yaml", "settings: {odkFolder: /restored}\n");
  testing::put_file(app() / "Plugins" / "mine.yaml", "untouched");
  testing::put_file(app() / ".import-staging" / "Plugins" / "bank.yaml", "staged");
  testing::put_file(app() / ".import-journal.yaml",
                    "safety: " + safety.string() +
                        "\nitems:\n  - {name: config.yaml, existed: true}\n"
                        "  - {name: Plugins, existed: true}\n");
  auto store = run();
  ASSERT_TRUE(store.ok()) << store.error().display();
  EXPECT_EQ(store->file().settings.odk_folder, "/before");
  EXPECT_EQ(*fs::read_file(app() / "Plugins" / "mine.yaml"), "untouched");
  EXPECT_FALSE(stdfs::exists(app() / ".import-staging"));
  EXPECT_FALSE(stdfs::exists(app() / ".import-journal.yaml"));
  EXPECT_FALSE(stdfs::exists(safety));
  EXPECT_EQ(err_.str(), "");
}

// The application folder already holds p-parser.yaml with 3 bytes ("two"), while the source has 4
// ("four"). Setup treats it as an incomplete copy, switches nothing over, reports this, and
// carries on with the legacy config.yaml.
TEST_F(Setup, AFailedMoveIsReportedAndTheLegacyFileIsUsed) {
  testing::put_file(config_dir() / "config.yaml", "settings: {odkFolder: /ledger}\n");
  testing::put_file(docs() / "ODK Plugins" / "p-parser.yaml", "four");
  testing::put_file(app() / "Plugins" / "p-parser.yaml", "two");
  auto store = run();
  ASSERT_TRUE(store.ok());
  EXPECT_EQ(store->path(), config_dir() / "config.yaml");
  EXPECT_EQ(store->file().settings.odk_folder, "/ledger");
  EXPECT_EQ(err_.str(), "could not move into " + app().string() + ": copy of " +
                            (docs() / "ODK Plugins" / "p-parser.yaml").string() +
                            " is incomplete (3 of 4 bytes); nothing was switched over\n");
}

// An appFolder in location.yaml overrides the folder under Docs; its config.yaml wins over the
// legacy one, and nothing is moved or printed.
TEST_F(Setup, TheApplicationFolderComesFromLocationYaml) {
  testing::put_file(config_dir() / "location.yaml",
                    "appFolder: " + (dir_ / "elsewhere").string() + "\n");
  testing::put_file(dir_ / "elsewhere" / "config.yaml", "settings: {odkFolder: /here}\n");
  testing::put_file(config_dir() / "config.yaml", "settings: {odkFolder: /legacy}\n");
  auto store = run();
  ASSERT_TRUE(store.ok());
  EXPECT_EQ(store->path(), dir_ / "elsewhere" / "config.yaml");
  EXPECT_EQ(store->file().settings.odk_folder, "/here");
  EXPECT_EQ(err_.str(), "");
}

// Without user-dirs.dirs the application folder sits directly in HOME.
TEST_F(Setup, WithoutADocumentsSettingTheHomeFolderIsTheBase) {
  stdfs::remove(dir_ / ".config" / "user-dirs.dirs");
  auto store = run();
  ASSERT_TRUE(store.ok());
  EXPECT_EQ(store->path(), dir_ / "Ondrake Rurarozida" / "config.yaml");
}

TEST_F(Setup, Failures) {
  testing::put_file(app() / "config.yaml", "settings:\n  pluginsDir: a\n  pluginsDir: b\n");
  auto bad = run();
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(setup_failure_text(bad.error()),
            "Failed to setup app: error encountered during setup hook: could not read YAML: "
            "duplicate key `pluginsDir` at line 3 column 3");

  std::ostringstream err;
  auto unknown = setup(Environment{}, err);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(setup_failure_text(unknown.error()),
            "Failed to setup app: error encountered during setup hook: unknown path");
}

// The list is the application folder, the configuration file's folder and its Statements folder,
// the trimmed plugins folder, the database's parent folder, the ledger folder, and each account's
// save path, with blank save paths skipped. With defaults the configuration folder is the
// application folder, so that path appears twice; duplicates stay in the list.
TEST(Startup, OpenerFoldersAreTheAppFolderAndTheConfiguredOnes) {
  config::ConfigFile file;
  file.settings.plugins_dir = " /data/plugins ";
  file.settings.database_path = "/data/db/transactions.sqlite";
  file.settings.odk_folder = "/sync/ODK";
  config::EmailAccount saved;
  saved.save_path = "/mail/HDFC";
  config::EmailAccount blank;
  blank.save_path = "  ";
  file.accounts = {saved, blank};
  const config::ConfigStore store("/home/me/.config/app/config.yaml", file);
  EXPECT_EQ(opener_folders("/home/me/Documents/App", store),
            (std::vector<std::filesystem::path>{"/home/me/Documents/App", "/home/me/.config/app",
                                                "/home/me/.config/app/Statements", "/data/plugins",
                                                "/data/db", "/sync/ODK", "/mail/HDFC"}));
  const config::ConfigStore defaults("/home/me/Documents/App/config.yaml", config::ConfigFile{});
  EXPECT_EQ(opener_folders("/home/me/Documents/App", defaults),
            (std::vector<std::filesystem::path>{"/home/me/Documents/App", "/home/me/Documents/App",
                                                "/home/me/Documents/App/Statements"}));
}

}  // namespace
}  // namespace odk::app
