/*
 * Tests the backup import end to end: checking an archive's manifest, cleaning entry names, moving
 * folder paths from the source folder into the application folder, and restoring files,
 * configuration and passwords while the current items move into a safety folder under .backups.
 * The fixture builds zip archives, foreign databases and configurations in the temporary folder. A
 * derived fixture resets the application folder to a fixed current state and builds a matching
 * archive, so tests can compare the whole folder tree before and after an import. The
 * all-or-nothing tests fail file-system or database-engine calls one by one, or stop the import
 * after a delay, then run recover_import as the next start would and require the tree to be
 * exactly the old one or the new one.
 */
#include "backup/backup_import.h"

#include <gtest/gtest.h>

#include "backup/backup_fixture.h"
#include "backup/passwords.h"
#include "plugin/plugin_files.h"
#include "store/statements.h"
#include "store/store_fixture.h"
#include "support/faulty_fs.h"
#include "support/faulty_vfs.h"
#include "support/kill_child.h"

#include <chrono>
#include <map>

#include <fmt/format.h>

namespace odk::backup {
namespace {

// Defaults give a version-1 manifest for the expected program with statements declared and source
// folder /old/App, the prefix restored_config uses, so the rewrite checks can see those paths move
// into the application folder.
std::string manifest_text(std::string app = "Ondrake Rurarozida", int version = 1,
                          bool statements = true, std::string source = "/old/App") {
  Manifest m{std::move(app),
             static_cast<uint32_t>(version),
             "2026-01-01T00:00:00+00:00",
             std::move(source),
             statements,
             false};
  return *yaml::write(to_yaml(m));
}

class BackupImportTest : public ::testing::Test, public BackupFixture {
 protected:
  // Every call writes the same in.zip, replacing the previous archive, so a caller must use the
  // returned path before building another.
  std::string write_zip(const std::vector<zip::NewEntry>& entries) {
    const auto path = dir_ / "in.zip";
    EXPECT_TRUE(fs::write_file(path, *zip::write(entries)).ok());
    return path.string();
  }
  // A whole database without the store's tables.
  std::string other_database() {
    // The file exists only long enough to take its bytes; the import case that uses them expects a
    // database lacking the store's tables to be refused as not this program's.
    const auto path = dir_ / "other.sqlite";
    {
      auto conn = store::Connection::open_plain(path);
      EXPECT_TRUE(conn.ok());
      if (conn.ok()) (void)conn->exec("CREATE TABLE notes (v TEXT)");
    }
    // Read only after the inner block has closed the connection, so the bytes are those of the
    // finished file.
    std::string bytes = *fs::read_file(path);
    std::filesystem::remove(path);
    return bytes;
  }
  // Only the account's save path, the plugins folder and database_path are rewritten by an import;
  // the restore test expects odk_folder kept as /old/App/Ledger although it also lies under the
  // source folder.
  std::string restored_config(const std::string& save_path, const std::string& plugins) {
    config::ConfigFile file;
    config::EmailAccount account;
    account.id = "a1";
    account.label = "Restored";
    account.save_path = save_path;
    file.accounts.push_back(account);
    file.settings.plugins_dir = plugins;
    file.settings.database_path = "/old/App/Statements/transactions.sqlite";
    file.settings.odk_folder = "/old/App/Ledger";
    return *config::render_config(file);
  }
};

// Each case writes its bytes to x.zip and expects a kInvalid error, so a foreign program's name
// and an unknown format version are both refused at inspection.
TEST_F(BackupImportTest, InspectNamesWhatIsWrong) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"not a zip", "plain text", "not a backup zip: "},
      {"no manifest", *zip::write({{"config.yaml", ""}}),
       "not a Ondrake Rurarozida backup (no manifest.yaml)"},
      {"format version 2", *zip::write({{"manifest.yaml", manifest_text("Ondrake Rurarozida", 2)}}),
       "unsupported backup: Ondrake Rurarozida version 2"},
      {"another program", *zip::write({{"manifest.yaml", manifest_text("Other", 1)}}),
       "unsupported backup: Other version 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fs::write_file(dir_ / "x.zip", c.bytes).ok());
    auto m = inspect_backup((dir_ / "x.zip").string());
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error().kind(), AppError::Kind::kInvalid);
    EXPECT_EQ(m.error().display().substr(0, c.message.size()), c.message);
    // A non-zip input's message carries the zip reader's own detail after the prefix, so only that
    // case is checked by prefix; the others must match whole.
    if (c.message != "not a backup zip: ") {
      EXPECT_EQ(m.error().display(), c.message);
    }
  }
  auto good = inspect_backup(write_zip({{"manifest.yaml", manifest_text()}}));
  ASSERT_TRUE(good.ok()) << good.error().display();
  EXPECT_EQ(good->source_folder, "/old/App");
}

// The cases show roots, drive letters and server prefixes dropped, backslashes turned into
// slashes, "." removed, and ".." resolved inside the archive, with nullopt once it would climb
// above the archive's top, as in "Plugins/../../etc/passwd".
TEST(BackupImport, SafeEntryPaths) {
  struct Case {
    const char* name;
    std::optional<std::string> expected;
  } cases[] = {
      {"Plugins/a.yaml", "Plugins/a.yaml"},
      {"/Plugins/a.yaml", "Plugins/a.yaml"},
      {"Plugins\\sub\\a.yaml", "Plugins/sub/a.yaml"},
      {"C:\\Plugins\\a.yaml", "Plugins/a.yaml"},
      {"\\\\server\\share\\Plugins\\a", "Plugins/a"},
      {"./Plugins/./a", "Plugins/a"},
      {"Plugins/../config.yaml", "config.yaml"},
      {"Plugins/../../etc/passwd", std::nullopt},
      {"../x", std::nullopt},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = safe_entry_path(c.name);
    if (!c.expected) {
      EXPECT_FALSE(got.has_value());
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->generic_string(), *c.expected);
    }
  }
}

// A value moves only when it is the source folder or lies below it on a folder boundary:
// "/old/Apps/x" shares the text prefix but stays. Spaces are trimmed from a value that moves,
// while a blank value comes back unchanged.
TEST(BackupImport, RewritesPathsThatLayInTheSourceFolder) {
  struct Case {
    const char* value;
    const char* expected;
  } cases[] = {
      {"/old/App/Statements/Bank", "/new/App/Statements/Bank"},
      {"  /old/App/Plugins ", "/new/App/Plugins"},
      {"/old/App", "/new/App"},
      {"/old/Apps/x", "/old/Apps/x"},
      {"/elsewhere", "/elsewhere"},
      {"  ", "  "},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(rewrite_path(c.value, "/old/App", "/new/App"), c.expected);
  }
}

TEST_F(BackupImportTest, RestoresFilesConfigurationAndSecrets) {
  put("Plugins/mine.yaml", "current plugin");
  put("Statements/transactions.sqlite", "current db");
  // The third name, other:x, is decrypted and counted but not stored, as the backend checks at the
  // end show.
  auto sealed =
      encrypt({{"imap:a1", "pw"}, {"statement:a1:s1", "fpw"}, {"other:x", "skip"}}, "passphrase");
  ASSERT_TRUE(sealed.ok());
  // Besides valid entries, the archive holds a bare folder entry, a name that climbs out of the
  // archive, a rooted name, a name that resolves to the top level and an unknown top-level file,
  // none of which may land outside Plugins and Statements.
  const std::string path = write_zip({
      {"manifest.yaml", manifest_text()},
      {"config.yaml", restored_config("/old/App/Statements/Bank", "/old/App/Plugins")},
      {"Plugins/bank.yaml", "restored plugin"},
      {"Plugins/", ""},
      {"Statements/Bank/2025-01/a.pdf", "pdf"},
      {"Plugins/../../escape.txt", "no"},
      {"/Plugins/rooted.yaml", "rooted"},
      {"Plugins/../top.txt", "no"},
      {"other.txt", "no"},
      {"passwords.yaml", *yaml::write(to_yaml(*sealed))},
  });
  auto summary = import_backup(store_, locks_, secrets_, path, std::string("passphrase"));
  ASSERT_TRUE(summary.ok()) << summary.error().display();
  // passwords counts all three decrypted names, including the one not stored.
  EXPECT_EQ(summary->files, 4u);
  EXPECT_EQ(summary->passwords, 3u);

  EXPECT_EQ(*fs::read_file(app() / "Plugins/bank.yaml"), "restored plugin");
  EXPECT_EQ(*fs::read_file(app() / "Plugins/rooted.yaml"), "rooted");
  EXPECT_EQ(*fs::read_file(app() / "Statements/Bank/2025-01/a.pdf"), "pdf");
  // The current Plugins folder is replaced as a whole rather than merged, so mine.yaml survives
  // only in the safety copy.
  EXPECT_FALSE(std::filesystem::exists(app() / "Plugins/mine.yaml"));
  EXPECT_FALSE(std::filesystem::exists(app() / "top.txt"));
  EXPECT_FALSE(std::filesystem::exists(app() / "other.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "escape.txt"));
  EXPECT_FALSE(std::filesystem::exists(app() / "manifest.yaml"));

  // The safety folder is a child of .backups holding the previous Plugins, Statements and
  // config.yaml.
  const std::filesystem::path safety = summary->backup;
  EXPECT_EQ(safety.parent_path(), app() / ".backups");
  EXPECT_EQ(*fs::read_file(safety / "Plugins/mine.yaml"), "current plugin");
  EXPECT_EQ(*fs::read_file(safety / "Statements/transactions.sqlite"), "current db");
  EXPECT_TRUE(std::filesystem::exists(safety / "config.yaml"));

  // The three rewritten paths now point into the application folder.
  auto guard = store_.lock();
  ASSERT_EQ(guard->file().accounts.size(), 1u);
  EXPECT_EQ(guard->file().accounts[0].label, "Restored");
  EXPECT_EQ(guard->file().accounts[0].save_path, (app() / "Statements/Bank").string());
  EXPECT_EQ(guard->file().settings.plugins_dir, (app() / "Plugins").string());
  EXPECT_EQ(guard->file().settings.database_path,
            (app() / "Statements/transactions.sqlite").string());
  EXPECT_EQ(guard->file().settings.odk_folder, "/old/App/Ledger");
  EXPECT_EQ(backend_.peek(config::kSecretService, "imap:a1"), "pw");
  EXPECT_EQ(backend_.peek(config::kSecretService, "statement:a1:s1"), "fpw");
  EXPECT_EQ(backend_.peek(config::kSecretService, "other:x"), std::nullopt);
}

TEST_F(BackupImportTest, FailuresBeforeTheSafetyFolderChangeNothing) {
  auto sealed = encrypt({{"imap:a1", "pw"}}, "passphrase");
  struct Case {
    const char* name;
    std::vector<zip::NewEntry> entries;
    std::optional<std::string> passphrase;
    std::string message;
  } cases[] = {
      {"wrong passphrase",
       {{"manifest.yaml", manifest_text()},
        {"config.yaml", ""},
        {"passwords.yaml", *yaml::write(to_yaml(*sealed))}},
       "not the passphrase",
       "Wrong passphrase: the passwords couldn't be unlocked."},
      {"no config.yaml",
       {{"manifest.yaml", manifest_text()}},
       std::nullopt,
       "the backup has no config.yaml"},
  };
  // The existing plugin is the sign that nothing was moved aside or overwritten.
  put("Plugins/mine.yaml", "current");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The no-config case passes no passphrase, so the config check alone must stop it.
    auto summary = import_backup(store_, locks_, secrets_, write_zip(c.entries), c.passphrase);
    ASSERT_FALSE(summary.ok());
    EXPECT_EQ(summary.error().display(), c.message);
    // Both failures come before the safety folder is created, so .backups must not exist.
    EXPECT_FALSE(std::filesystem::exists(app() / ".backups"));
    EXPECT_EQ(*fs::read_file(app() / "Plugins/mine.yaml"), "current");
  }
}

TEST_F(BackupImportTest, ArchiveWithoutStatementsLeavesThemInPlace) {
  put("Statements/transactions.sqlite", "current db");
  auto sealed = encrypt({{"imap:a1", "pw"}}, "passphrase");
  const std::string path =
      write_zip({{"manifest.yaml", manifest_text("Ondrake Rurarozida", 1, false)},
                 {"config.yaml", ""},
                 {"Statements/transactions.sqlite", "from backup"},
                 {"passwords.yaml", *yaml::write(to_yaml(*sealed))}});
  // Without a passphrase the passwords.yaml entry is left alone: no error, zero passwords and an
  // empty backend.
  auto summary = import_backup(store_, locks_, secrets_, path, std::nullopt);
  ASSERT_TRUE(summary.ok()) << summary.error().display();
  // With the manifest saying there are no statements, the archive's database entry is not restored
  // and not counted.
  EXPECT_EQ(summary->files, 1u);
  EXPECT_EQ(summary->passwords, 0u);
  EXPECT_EQ(*fs::read_file(app() / "Statements/transactions.sqlite"), "current db");
  EXPECT_TRUE(backend_.empty());
}

TEST_F(BackupImportTest, DeclaredStatementsWithoutEntriesStillMoveTheFolderAside) {
  put("Statements/transactions.sqlite", "current db");
  // The manifest declares statements but the archive holds none.
  const std::string path = write_zip({{"manifest.yaml", manifest_text()}, {"config.yaml", ""}});
  auto first = import_backup(store_, locks_, secrets_, path, std::nullopt);
  ASSERT_TRUE(first.ok()) << first.error().display();
  // The current Statements folder still moves into the safety folder, leaving none in place.
  EXPECT_FALSE(std::filesystem::exists(app() / "Statements"));
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(first->backup) /
                                      "Statements/transactions.sqlite"));
  // A second import within the same second gets a folder of its own.
  auto second = import_backup(store_, locks_, secrets_, path, std::nullopt);
  ASSERT_TRUE(second.ok());
  // Safety folders are not reused, so the first one keeps its config.yaml after the second import.
  EXPECT_NE(second->backup, first->backup);
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(first->backup) / "config.yaml"));
}

// Every file below the application folder with its content, the safety copies left out.
std::map<std::string, std::string> tree(const std::filesystem::path& folder) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  // An error from the walk ends it quietly, so a missing folder yields an empty map.
  for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string rel = it->path().lexically_relative(folder).string();
    // The prefix test also skips any name beginning with .backups; disable_recursion_pending keeps
    // the walk from entering the folder.
    if (rel.starts_with(".backups")) {
      it.disable_recursion_pending();
      continue;
    }
    // Folders are recorded too, so an empty folder left behind makes two trees differ.
    out[rel] = it->is_regular_file() ? *fs::read_file(it->path()) : "<folder>";
  }
  return out;
}

class BackupImportAllOrNothing : public BackupImportTest {
 protected:
  // Clearing the application folder first also removes the fixture's saved config.yaml and any
  // .backups from an earlier case, so each case starts from the same tree.
  void current() {
    std::filesystem::remove_all(app());
    put("config.yaml", restored_config("/current/Bank", ""));
    put("Plugins/mine.yaml", "current plugin");
    put("Statements/transactions.sqlite", "current db");
    put("Statements/Bank/2024-01/old.pdf", "old pdf");
  }
  // The archive differs from current() in every restored item: config, plugin, database and
  // statement files.
  std::string archive() {
    return write_zip({
        {"manifest.yaml", manifest_text()},
        {"config.yaml", restored_config("/old/App/Statements/Bank", "/old/App/Plugins")},
        {"Plugins/bank.yaml", "restored plugin"},
        {"Statements/transactions.sqlite", restored_db_},
        {"Statements/Bank/2025-01/a.pdf", "pdf"},
    });
  }
  // Built once at construction; version 2 marks this database's bytes as the restored copy.
  const std::string restored_db_ = store_database(2);
};

TEST_F(BackupImportAllOrNothing, AnArchiveThatFailsItsChecksChangesNothing) {
  struct Case {
    const char* name;
    std::vector<zip::NewEntry> entries;
  } cases[] = {
      {"a config.yaml that does not read",
       {{"manifest.yaml", manifest_text()},
        {"config.yaml", "accounts: [\n"},
        {"Plugins/bank.yaml", "restored plugin"}}},
      {"a config.yaml that is not a configuration",
       {{"manifest.yaml", manifest_text()},
        {"config.yaml", "accounts: 7\n"},
        {"Plugins/bank.yaml", "restored plugin"}}},
      // An archive whose database was only zeros imported "successfully" and left every
      // database command failing.
      {"a database of zeros",
       {{"manifest.yaml", manifest_text()},
        {"config.yaml", restored_config("/old/App/Statements/Bank", "/old/App/Plugins")},
        {"Statements/transactions.sqlite", std::string(1 << 16, '\0')}}},
      {"a database that is text",
       {{"manifest.yaml", manifest_text()},
        {"config.yaml", restored_config("/old/App/Statements/Bank", "/old/App/Plugins")},
        {"Statements/transactions.sqlite", "restored db"}}},
      {"a database cut short",
       {{"manifest.yaml", manifest_text()},
        {"config.yaml", restored_config("/old/App/Statements/Bank", "/old/App/Plugins")},
        {"Statements/transactions.sqlite", store_database(2).substr(0, 3 * 4096)}}},
      {"a database of another program, where the configuration leaves the path blank",
       {{"manifest.yaml", manifest_text()},
        {"config.yaml", ""},
        {"Statements/transactions.sqlite", other_database()}}},
  };
  // current() runs before each case so the tree and .backups checks judge that case alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    current();
    const auto before = tree(app());
    auto summary = import_backup(store_, locks_, secrets_, write_zip(c.entries), std::nullopt);
    ASSERT_FALSE(summary.ok());
    // Only the database cases share one message; the config cases are checked just for changing
    // nothing.
    if (std::string_view(c.name).find("database") != std::string_view::npos) {
      EXPECT_EQ(summary.error().display(),
                "the backup's Statements/transactions.sqlite is not a whole database of "
                "this program; nothing was changed.");
    }
    // Every case is refused after reading the whole archive, leaving the tree and .backups
    // untouched.
    EXPECT_EQ(tree(app()), before);
    EXPECT_FALSE(std::filesystem::exists(app() / ".backups"));
  }
}

TEST_F(BackupImportAllOrNothing, APluginOverTheLimitIsRefusedAndChangesNothing) {
  // One byte over the limit; the expected messages give that limit as 4 MiB.
  const std::string huge(plugin::kMaxPluginBytes + 1, 'x');
  struct Case {
    const char* entry;
    std::string message;
  } cases[] = {
      {"Plugins/huge-parser.yaml",
       "the backup's plugin huge-parser.yaml is larger than the limit of 4 MiB for a plugin; "
       "nothing was changed."},
      {"Plugins/Huge-Rule.yml",
       "the backup's plugin Huge-Rule.yml is larger than the limit of 4 MiB for a plugin; "
       "nothing was changed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    current();
    const auto before = tree(app());
    const std::string path = write_zip({
        {"manifest.yaml", manifest_text()},
        {"config.yaml", restored_config("/old/App/Statements/Bank", "/old/App/Plugins")},
        {"Plugins/bank-parser.yaml", "restored plugin"},
        {c.entry, huge},
    });
    auto summary = import_backup(store_, locks_, secrets_, path, std::nullopt);
    ASSERT_FALSE(summary.ok());
    // The message names the plugin by its file name alone, keeping its case, for both .yaml and
    // .yml.
    EXPECT_EQ(summary.error().display(), c.message);
    EXPECT_EQ(tree(app()), before);
    EXPECT_FALSE(std::filesystem::exists(app() / ".backups"));
  }
}

TEST_F(BackupImportAllOrNothing, AFailureAtAnyCallLeavesTheOldOrTheNewFiles) {
  // First the outcome of an import that succeeds.
  current();
  // Taken before the unfaulted import below, which sets the expected new tree.
  const auto before = tree(app());
  {
    // import_into works on an opened archive directly, without the configuration store or secrets.
    auto opened = open(archive());
    ASSERT_TRUE(opened.ok());
    std::filesystem::path safety;
    ASSERT_TRUE(import_into(app(), *opened, safety, locks_.backup_import).ok());
  }
  const auto after = tree(app());
  ASSERT_NE(after, before);

  // false answers one call with a failure and lets the rest succeed; true fails every call from
  // there on, as a crash would, so recovery must finish the job.
  for (bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped there, then started again" : "failure answered");
    Result<uint64_t> outcome = uint64_t{0};
    std::string zip_path;
    // The first lambda resets the folder and archive before each point, the second runs the
    // import, the third judges the result at point k.
    const int points = testing::for_every_failure_point(
        "backup import", testing::kEveryFsCall, stop,
        [&] {
          current();
          zip_path = archive();
        },
        [&] {
          auto opened = open(zip_path);
          ASSERT_TRUE(opened.ok());
          std::filesystem::path safety;
          outcome = import_into(app(), *opened, safety, locks_.backup_import);
        },
        [&](int k) {
          SCOPED_TRACE("failure point " + std::to_string(k));
          if (stop) {
            // A stopped run is judged only after recover_import, as the next start would run it;
            // an answered failure must already have undone itself.
            ASSERT_TRUE(recover_import(app()).ok());
          }
          const auto now = tree(app());
          // Success must give exactly the new tree, failure exactly the old one: never a mix.
          if (outcome.ok()) {
            EXPECT_EQ(now, after);
          } else {
            EXPECT_EQ(now, before) << outcome.error().display();
          }
        });
    // At least ten file-system calls must have been failed, so the loop exercised the import's
    // calls.
    EXPECT_GE(points, 10);
  }
}

TEST_F(BackupImportAllOrNothing, AStartAfterAStoppedSwapPutsTheOldItemsBack) {
  current();
  const auto before = tree(app());
  // Stopped at the second rename of the swap (the first writes the journal): the old config.yaml
  // has gone into the safety folder and the restored one has not come yet.
  {
    const std::string zip_path = archive();
    // The third argument stops every call from the failing one on, leaving the journal in place as
    // a crash would.
    testing::FaultyFileSystem faulty({testing::FsCall::kRename}, 3, true);
    fs::FileSystemOverride use(faulty);
    auto opened = open(zip_path);
    ASSERT_TRUE(opened.ok());
    std::filesystem::path safety;
    EXPECT_FALSE(import_into(app(), *opened, safety, locks_.backup_import).ok());
  }
  // The journal surviving the stopped import is what tells recover_import to undo the swap.
  EXPECT_TRUE(std::filesystem::exists(app() / std::string(kImportJournal)));
  // Recovery puts the old items back and clears the journal and staging folder.
  ASSERT_TRUE(recover_import(app()).ok());
  EXPECT_EQ(tree(app()), before);
  EXPECT_FALSE(std::filesystem::exists(app() / std::string(kImportJournal)));
  EXPECT_FALSE(std::filesystem::exists(app() / std::string(kImportStaging)));
}

TEST_F(BackupImportAllOrNothing, AnImportKilledAtAnyMomentIsUndoneOrCompletedByTheNextStart) {
  // Enough statement files that writing them takes a while.
  std::vector<zip::NewEntry> entries = {
      {"manifest.yaml", manifest_text()},
      {"config.yaml", restored_config("/old/App/Statements/Bank", "/old/App/Plugins")},
      {"Plugins/bank.yaml", "restored plugin"},
      {"Statements/transactions.sqlite", store_database(2)}};
  // Forty 8 KiB files named s000 to s039, each filled with one letter cycling through a to z; s027
  // holds 'b', since 27 % 26 is 1.
  for (int i = 0; i < 40; ++i)
    entries.push_back({fmt::format("Statements/Bank/2025-01/s{:03}.pdf", i),
                       std::string(8192, static_cast<char>('a' + i % 26))});
  current();
  const std::string zip_path = write_zip(entries);
  const auto before = tree(app());
  // The outcome, and the time, of an import that nothing stops.
  const auto start = std::chrono::steady_clock::now();
  // The unstopped run gives the new tree and the duration that the kill delays are spread across.
  auto whole_run = import_backup(store_, locks_, secrets_, zip_path, std::nullopt);
  ASSERT_TRUE(whole_run.ok()) << whole_run.error().display();
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  const auto after = tree(app());

  int killed = 0;
  // Each delay gets a fresh current folder, so every kill starts from the same old tree.
  for (const auto delay : testing::kill_delays(whole, 10)) {
    SCOPED_TRACE(fmt::format("killed after {} µs", delay.count()));
    current();
    // Only a run ending as kKilled is counted; a run that finished before its delay still has to
    // pass the checks.
    const testing::ChildEnd end = testing::run_killed_after(
        [&] { (void)import_backup(store_, locks_, secrets_, zip_path, std::nullopt); }, delay);
    if (end == testing::ChildEnd::kKilled) ++killed;
    // What the next start does before it reads the configuration.
    ASSERT_TRUE(recover_import(app()).ok());
    // Whatever moment the stop came, recovery must leave the old tree or the new, with no journal
    // left.
    const auto now = tree(app());
    EXPECT_TRUE(now == before || now == after) << now.size() << " files";
    EXPECT_FALSE(std::filesystem::exists(app() / std::string(kImportJournal)));
  }
  // At least one run must really have been stopped mid-import, or the test proved nothing.
  EXPECT_GT(killed, 0);
}

// The bytes of a store database holding one row described `description`. `older` gives it the
// layout of an earlier version (a rollback journal, no derived tables, no account column of the
// net-worth rows), which its first opening brings up to date by writing to it.
std::string database_with(const std::filesystem::path& scratch, const std::string& description,
                          bool older) {
  {
    // store::open creates the current layout before the row is saved, so the older layout is made
    // afterwards by dropping.
    auto conn = store::open(scratch);
    EXPECT_TRUE(conn.ok()) << conn.error().display();
    if (!conn.ok()) return "";
    EXPECT_TRUE(store::save(*conn, testing::hash_of('a'), "/a.pdf", "p.yaml",
                            testing::output_of({{"2024-03-01", description, 1}}))
                    .ok());
    // Done after the save, so the row survives in a file that the next store::open must migrate,
    // and that migration is the writing the test below fails.
    if (older) {
      EXPECT_TRUE(conn->exec("DROP TABLE income; DROP TABLE expenses; "
                             "ALTER TABLE networth DROP COLUMN account; "
                             "PRAGMA journal_mode = DELETE")
                      .ok());
    }
  }
  // Returns an empty string when the database could not be opened.
  std::string bytes = fs::read_file(scratch).value_or(std::string());
  std::filesystem::remove(scratch);
  return bytes;
}

// The import itself writes nothing through the database engine: the staged database is checked
// through a connection that cannot write, and the live one moves into the safety folder by a
// rename. What the engine does write is the first opening of the imported database, which brings
// an older one up to date: failing any of those writes (that one failure answered, or every write
// from there on, as a crash would) leaves the imported rows whole for the next opening, and the
// safety copy of the database it replaced untouched.
TEST_F(BackupImportAllOrNothing, TheImportedDatabaseIsWholeWhereverTheDatabaseEngineFails) {
  // Both databases go through the same scratch path in turn; database_with removes it, so the
  // second starts from nothing.
  const std::string live = database_with(dir_ / "scratch.sqlite", "Live", false);
  const std::string imported = database_with(dir_ / "scratch.sqlite", "Imported", true);
  const std::string zip_path =
      write_zip({{"manifest.yaml", manifest_text()},
                 {"config.yaml", restored_config("/old/App/Statements/Bank", "/old/App/Plugins")},
                 {"Plugins/bank.yaml", "restored plugin"},
                 {"Statements/transactions.sqlite", imported}});
  const auto database = app() / "Statements" / "transactions.sqlite";
  const auto prepare = [&] {
    current();
    put("Statements/transactions.sqlite", live);
  };
  // A read-only connection, so reading the safety copy cannot bring it up to date or otherwise
  // change it.
  auto rows = [](const std::filesystem::path& path) {
    auto conn = store::Connection::open_read_only(path);
    EXPECT_TRUE(conn.ok()) << path;
    return conn.ok() ? testing::query_column(*conn, "SELECT description FROM transactions")
                     : std::string();
  };

  // What the engine writes during the import alone: nothing.
  prepare();
  {
    // A count of 0 means the import made no calls through the database engine.
    testing::FaultyVfs counting(testing::kEveryDbCall, 0);
    auto summary = import_backup(store_, locks_, secrets_, zip_path, std::nullopt);
    ASSERT_TRUE(summary.ok()) << summary.error().display();
    EXPECT_EQ(counting.count(), 0);
  }

  for (bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped there, then started again" : "failure answered");
    // Seeded with an error so a point where the import never ran cannot pass as success.
    Result<ImportSummary> outcome = AppError::invalid("not run");
    Status opened;
    // prepare resets the folder with the live database before each point; the action imports and
    // then makes the first opening, whose migration writes are the ones failed.
    const int points = testing::for_every_db_failure_point(
        "backup import and first opening", testing::kEveryDbCall, stop, prepare,
        [&] {
          opened = Status();
          outcome = import_backup(store_, locks_, secrets_, zip_path, std::nullopt);
          if (!outcome.ok()) return;
          auto conn = store::open(database);
          opened = conn.ok() ? Status() : Status(std::move(conn).error());
        },
        [&](int k) {
          SCOPED_TRACE("failure point " + std::to_string(k));
          // The import itself must succeed at every point, since it makes no engine calls to fail.
          ASSERT_TRUE(outcome.ok()) << outcome.error().display();
          // Point 0 must open cleanly; at later points the first opening may fail, but only with a
          // message.
          if (k == 0) {
            EXPECT_TRUE(opened.ok()) << opened.error().display();
          } else if (!opened.ok()) {
            EXPECT_FALSE(opened.error().display().empty());
          }
          // The next start, then the next opening.
          ASSERT_TRUE(recover_import(app()).ok());
          {
            // After recovery the next opening must migrate fully: intact file, the imported row,
            // and the account column restored.
            auto conn = store::open(database);
            ASSERT_TRUE(conn.ok()) << conn.error().display();
            EXPECT_EQ(testing::query_column(*conn, "PRAGMA integrity_check"), "ok");
            EXPECT_EQ(testing::query_column(*conn, "SELECT description FROM transactions"),
                      "Imported");
            EXPECT_EQ(testing::query_count(*conn,
                                           "SELECT count(*) FROM pragma_table_info('networth') "
                                           "WHERE name = 'account'"),
                      1);
          }
          // The replaced live database in the safety folder still holds only its Live row.
          EXPECT_EQ(
              rows(std::filesystem::path(outcome->backup) / "Statements" / "transactions.sqlite"),
              "Live");
        },
        3);
    // At least five database failure points must have been tried.
    EXPECT_GE(points, 5);
  }
}

}  // namespace
}  // namespace odk::backup
