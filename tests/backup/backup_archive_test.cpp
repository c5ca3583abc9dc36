/*
 * Tests export_backup, which writes a zip of the manifest, config.yaml, plugins and, when asked,
 * statements. The tests cover which temporary files are left out, how the database is stored as a
 * snapshot or, when damaged, as it is on disk, which destinations are refused, how secrets are
 * sealed with a passphrase, how failures and kills leave either the earlier archive or a whole new
 * one, and the local RFC 3339 timestamp. BackupFixture supplies the application folder, store,
 * secrets and helpers, and the tests read the result back through zip::Reader and the returned
 * summary.
 */
#include "backup/backup_archive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "backup/backup_fixture.h"
#include "backup/passwords.h"
#include "store/sqlite.h"
#include "support/faulty_fs.h"
#include "support/file_size_limit.h"
#include "support/kill_child.h"
#include "util/json.h"
#include "util/zip.h"

namespace odk::backup {
namespace {

class BackupArchiveTest : public ::testing::Test, public BackupFixture {
 protected:
  // Entry names in archive order. An archive that cannot be opened records a failure and gives an
  // empty list.
  std::vector<std::string> names(const std::filesystem::path& zip_path) {
    auto reader = zip::Reader::open_file(zip_path);
    EXPECT_TRUE(reader.ok()) << reader.error().display();
    std::vector<std::string> out;
    if (reader.ok())
      for (const auto& e : reader->entries()) out.push_back(e.name);
    return out;
  }
  // The names in the folder of `path` other than the application folder, sorted.
  std::vector<std::string> beside(const std::filesystem::path& path) {
    std::vector<std::string> out;
    // Leaving out app() means only the destination and anything written beside it are counted.
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path()))
      if (entry.path() != app()) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // A small store database in write-ahead-log mode, closed (so without its log).
  static void make_database(const std::filesystem::path& path) {
    ASSERT_TRUE(fs::create_dirs(path.parent_path()).ok());
    auto conn = store::Connection::open_plain(path);
    ASSERT_TRUE(conn.ok()) << conn.error().display();
    // 2000 rows with 4096-byte pages spread the table over several pages, which the damage tests
    // overwrite. The connection closes when the function returns, which takes the log away.
    ASSERT_TRUE(conn->exec("PRAGMA page_size = 4096; PRAGMA journal_mode = WAL;"
                           "CREATE TABLE t (v TEXT);"
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                           "WHERE i < 2000) INSERT INTO t SELECT printf('row %d', i) FROM n;")
                    .ok());
  }
  Manifest manifest_of(const std::filesystem::path& zip_path) {
    auto reader = zip::Reader::open_file(zip_path);
    // A read limit of 1 << 20 bytes, that is 1048576.
    auto text = reader->read("manifest.yaml", 1 << 20);
    return *manifest_from_yaml(*yaml::parse(*text));
  }
};

// Names ending ".bak" or ".tmp" are left out, and so is the .db-backups folder, but "KEEP.TMP" is
// stored, so the suffix match is case-sensitive. files counts the five stored entries besides the
// manifest and config.yaml. bytes is their sizes, 1 for "k", 1 for "p", 2 for "zz", 2 for "[]" and
// 8 for "database", 14 in all.
TEST_F(BackupArchiveTest, StoresConfigPluginsAndStatementsLeavingOutTemporaryFiles) {
  put("Plugins/bank.yaml", "p");
  put("Plugins/old.yaml.bak", "x");
  put("Plugins/half.tmp", "x");
  put("Plugins/KEEP.TMP", "k");
  put("Statements/transactions.sqlite", "database");
  put("Statements/read-failures.yaml", "[]");
  put("Statements/.db-backups/2026 before.sqlite", "old");
  put("Statements/bank/2025-01/a.pdf.bak", "x");
  put("Statements/Archive/2023.zip", "zz");
  put("Statements/Archive/.2024.zip.tmp", "x");
  const auto dest = dir_ / "out.zip";
  auto summary = export_backup(store_, secrets_, dest.string(), true, std::nullopt);
  ASSERT_TRUE(summary.ok()) << summary.error().display();
  EXPECT_EQ(names(dest), (std::vector<std::string>{
                             "manifest.yaml", "config.yaml", "Plugins/KEEP.TMP",
                             "Plugins/bank.yaml", "Statements/Archive/2023.zip",
                             "Statements/read-failures.yaml", "Statements/transactions.sqlite"}));
  EXPECT_EQ(summary->files, 5u);
  EXPECT_EQ(summary->bytes, 1u + 1 + 2 + 2 + 8);
  EXPECT_EQ(summary->passwords, 0u);
  EXPECT_EQ(summary->path, dest.string());
  const Manifest m = manifest_of(dest);
  EXPECT_EQ(m.app, "Ondrake Rurarozida");
  EXPECT_EQ(m.format_version, 1u);
  EXPECT_EQ(m.source_folder, app().string());
  EXPECT_TRUE(m.includes_statements);
  EXPECT_FALSE(m.includes_passwords);
  // After a successful export the temporary archive beside the destination is gone.
  EXPECT_FALSE(std::filesystem::exists(dir_ / ".out.zip.tmp"));
}

// Committed rows that still sit in the write-ahead log of an open database must reach the archive,
// and the log and its index must not be stored beside the copy.
TEST_F(BackupArchiveTest, DatabaseIsStoredAsAConsistentSnapshotWithoutItsLog) {
  std::filesystem::create_directories(app() / "Statements");
  const auto db = app() / "Statements" / "transactions.sqlite";
  auto conn = store::Connection::open_plain(db);
  ASSERT_TRUE(conn.ok()) << conn.error().display();
  ASSERT_TRUE(conn->exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                         "CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('kept in the log');")
                  .ok());
  ASSERT_TRUE(std::filesystem::exists(app() / "Statements" / "transactions.sqlite-wal"));

  const auto dest = dir_ / "out.zip";
  auto summary = export_backup(store_, secrets_, dest.string(), true, std::nullopt);
  ASSERT_TRUE(summary.ok()) << summary.error().display();
  EXPECT_EQ(names(dest), (std::vector<std::string>{"manifest.yaml", "config.yaml",
                                                   "Statements/transactions.sqlite"}));
  EXPECT_EQ(summary->files, 1u);
  EXPECT_FALSE(std::filesystem::exists(dir_ / ".out.zip.db.tmp"));

  auto reader = zip::Reader::open_file(dest);
  ASSERT_TRUE(reader.ok());
  // A read limit of 1 << 24 bytes, 16 MiB.
  auto bytes = reader->read("Statements/transactions.sqlite", 1 << 24);
  ASSERT_TRUE(bytes.ok());
  const auto copy = dir_ / "copy.sqlite";
  ASSERT_TRUE(fs::write_file(copy, *bytes).ok());
  auto restored = store::Connection::open_read_only(copy);
  ASSERT_TRUE(restored.ok());
  auto query = restored->prepare("SELECT v FROM t");
  ASSERT_TRUE(query.ok()) << query.error().display();
  ASSERT_TRUE(*query->step());
  EXPECT_EQ(*query->text(0), "kept in the log");
}

// A damaged database is exactly when the backup matters: the engine cannot snapshot it, so the
// file and its log are stored as they are, the summary says so, and every statement file is kept.
TEST_F(BackupArchiveTest, ADamagedDatabaseIsStoredAsItIsOnDisk) {
  std::filesystem::create_directories(app() / "Statements");
  const auto db = app() / "Statements" / "transactions.sqlite";
  {
    auto conn = store::Connection::open_plain(db);
    ASSERT_TRUE(conn.ok()) << conn.error().display();
    ASSERT_TRUE(conn->exec("PRAGMA page_size = 4096; CREATE TABLE t (v TEXT);"
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                           "WHERE i < 2000) INSERT INTO t SELECT printf('row %d', i) FROM n;")
                    .ok());
  }
  // Overwrite the table's pages after the first with garbage.
  std::string bytes = *fs::read_file(db);
  // Makes sure the overwritten range, bytes 4096 to 16383, lies inside the file; the first
  // 4096-byte page is left intact.
  ASSERT_GT(bytes.size(), 4u * 4096);
  for (size_t i = 4096; i < 4 * 4096; ++i) bytes[i] = static_cast<char>(0xA5);
  ASSERT_TRUE(fs::write_file(db, bytes).ok());
  put("Statements/transactions.sqlite-wal", "log bytes");
  put("Statements/bank/2025-01/a.pdf", "pdf");
  put("Statements/bank/2025-02/b.csv", "csv");

  const auto dest = dir_ / "out.zip";
  auto summary = export_backup(store_, secrets_, dest.string(), true, std::nullopt);
  ASSERT_TRUE(summary.ok()) << summary.error().display();
  EXPECT_EQ(names(dest), (std::vector<std::string>{
                             "manifest.yaml", "config.yaml", "Statements/bank/2025-01/a.pdf",
                             "Statements/bank/2025-02/b.csv", "Statements/transactions.sqlite",
                             "Statements/transactions.sqlite-wal"}));
  EXPECT_EQ(summary->files, 4u);
  ASSERT_EQ(summary->copied_as_is.size(), 1u);
  EXPECT_TRUE(
      summary->copied_as_is[0].starts_with("Statements/transactions.sqlite could not be "
                                           "read as a database ("))
      << summary->copied_as_is[0];
  auto reader = zip::Reader::open_file(dest);
  ASSERT_TRUE(reader.ok());
  // The stored bytes equal the damaged file exactly.
  EXPECT_EQ(*reader->read("Statements/transactions.sqlite", 1 << 24), bytes);
  EXPECT_EQ(*reader->read("Statements/transactions.sqlite-wal", 1 << 10), "log bytes");
  EXPECT_FALSE(std::filesystem::exists(dir_ / ".out.zip.db.tmp"));
  Json json;
  to_json(json, *summary);
  EXPECT_EQ(json["copiedAsIs"].size(), 1u);
}

// Opening a database read-only in write-ahead-log mode creates an empty log and index beside it;
// the export left both behind, and for a damaged file stored the empty log in the archive.
TEST_F(BackupArchiveTest, TheDatabaseIsReadWithoutLeavingSideFiles) {
  const auto db = app() / "Statements" / "transactions.sqlite";
  // The whole pass runs first, then the damaged one. The database is removed at the end of each
  // pass, so make_database starts from nothing. After each export none of the three side files may
  // exist, and the damaged pass stores no -wal entry.
  for (bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged" : "whole");
    make_database(db);
    if (damaged) {
      std::string bytes = *fs::read_file(db);
      for (size_t i = 4096; i < 4 * 4096; ++i) bytes[i] = static_cast<char>(0xA5);
      ASSERT_TRUE(fs::write_file(db, bytes).ok());
    }
    const auto dest = dir_ / "out.zip";
    auto summary = export_backup(store_, secrets_, dest.string(), true, std::nullopt);
    ASSERT_TRUE(summary.ok()) << summary.error().display();
    EXPECT_EQ(names(dest), (std::vector<std::string>{"manifest.yaml", "config.yaml",
                                                     "Statements/transactions.sqlite"}));
    EXPECT_EQ(summary->copied_as_is.size(), damaged ? 1u : 0u);
    for (const char* side : {"-wal", "-shm", "-journal"})
      EXPECT_FALSE(std::filesystem::exists(db.string() + side)) << side;
    std::filesystem::remove(db);
  }
}

// With the destination set to the configuration file the program no longer started; set to the
// database, every store command failed; a device node was replaced by the rename.
TEST_F(BackupArchiveTest, RefusesADestinationThatIsOneOfTheProgramsOwnFilesOrNoFile) {
  // Paths that resolve to config.yaml, through ".." or a symbolic link, and the database with its
  // three side files are refused as the program's own files; a folder and a device node are
  // refused as not regular files. Each message starts with the destination as it was given.
  // Afterwards config.yaml and the database keep their bytes, and the folder is still a folder.
  const auto db = app() / "Statements" / "transactions.sqlite";
  make_database(db);
  const std::string config_before = *fs::read_file(app() / "config.yaml");
  const std::string db_before = *fs::read_file(db);
  std::filesystem::create_symlink(app() / "config.yaml", dir_ / "link.zip");
  std::filesystem::create_directory(dir_ / "folder.zip");
  const std::string own = " is one of this program's own files; choose another file for the backup";
  const std::string no_file = " is not a regular file; choose another file for the backup";
  struct Case {
    std::filesystem::path dest;
    std::string message;
  } cases[] = {
      {app() / "config.yaml", own},
      {app() / "Plugins" / ".." / "config.yaml", own},
      {db, own},
      {db.string() + "-wal", own},
      {db.string() + "-shm", own},
      {db.string() + "-journal", own},
      {dir_ / "link.zip", own},
      {dir_ / "folder.zip", no_file},
      {"/dev/null", no_file},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dest.string());
    auto summary = export_backup(store_, secrets_, c.dest.string(), true, std::nullopt);
    ASSERT_FALSE(summary.ok());
    EXPECT_EQ(summary.error().display(), c.dest.string() + c.message);
  }
  EXPECT_EQ(*fs::read_file(app() / "config.yaml"), config_before);
  EXPECT_EQ(*fs::read_file(db), db_before);
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "folder.zip"));
  // A new name and an ordinary file beside them are fine.
  EXPECT_TRUE(
      export_backup(store_, secrets_, (app() / "config.zip").string(), false, std::nullopt).ok());
  EXPECT_TRUE(
      export_backup(store_, secrets_, (app() / "config.zip").string(), false, std::nullopt).ok());
}

// Both secrets under kSecretService are counted. passwords.yaml is the last entry and the manifest
// flags it. Decrypting it with the same passphrase gives both pairs back.
TEST_F(BackupArchiveTest, PassphraseSealsTheStoredSecrets) {
  add_account("a1", (app() / "Statements").string(), true);
  backend_.put(config::kSecretService, "imap:a1", "mail pw");
  backend_.put(config::kSecretService, "statement:a1:s1", "file pw");
  const auto dest = dir_ / "out.zip";
  auto summary = export_backup(store_, secrets_, dest.string(), false, std::string("long enough"));
  ASSERT_TRUE(summary.ok()) << summary.error().display();
  EXPECT_EQ(summary->passwords, 2u);
  EXPECT_TRUE(summary->not_included.empty());
  EXPECT_EQ(names(dest).back(), "passwords.yaml");
  EXPECT_TRUE(manifest_of(dest).includes_passwords);
  auto reader = zip::Reader::open_file(dest);
  auto sealed = encrypted_from_yaml(*yaml::parse(*reader->read("passwords.yaml", 1 << 20)));
  ASSERT_TRUE(sealed.ok());
  auto entries = decrypt(*sealed, "long enough");
  ASSERT_TRUE(entries.ok());
  EXPECT_EQ(*entries,
            (std::vector<SecretEntry>{{"imap:a1", "mail pw"}, {"statement:a1:s1", "file pw"}}));
}

// A passphrase alone is enough for passwords.yaml and the manifest flag, even with nothing to
// seal.
TEST_F(BackupArchiveTest, PassphraseWithoutSecretsStillWritesAnEmptyList) {
  const auto dest = dir_ / "out.zip";
  auto summary = export_backup(store_, secrets_, dest.string(), false, std::string("12345678"));
  ASSERT_TRUE(summary.ok());
  EXPECT_EQ(summary->passwords, 0u);
  EXPECT_EQ(names(dest).back(), "passwords.yaml");
  EXPECT_TRUE(manifest_of(dest).includes_passwords);
}

// "1234567" is 7 characters, one short of 8. The length is checked before the keyring read that
// backend_ is set to fail, so the passphrase message comes back and nothing exists. With
// "12345678" the read is reached and fails with kind kKeyring, still before any temporary file is
// made.
TEST_F(BackupArchiveTest, ShortPassphraseFailsBeforeAnythingIsWritten) {
  add_account("a1", "");
  backend_.fail(testing::MemorySecretBackend::Op::kRead);
  const auto dest = dir_ / "out.zip";
  auto summary = export_backup(store_, secrets_, dest.string(), false, std::string("1234567"));
  ASSERT_FALSE(summary.ok());
  EXPECT_EQ(summary.error().display(), "Use a passphrase of at least 8 characters.");
  EXPECT_FALSE(std::filesystem::exists(dest));
  EXPECT_FALSE(std::filesystem::exists(dir_ / ".out.zip.tmp"));
  // A keyring failure ends the export before the archive is begun.
  auto keyring = export_backup(store_, secrets_, dest.string(), false, std::string("12345678"));
  ASSERT_FALSE(keyring.ok());
  EXPECT_EQ(keyring.error().kind(), AppError::Kind::kKeyring);
  EXPECT_FALSE(std::filesystem::exists(dir_ / ".out.zip.tmp"));
}

// Save paths outside the application folder's Statements are listed after trimming, and only once,
// so "/elsewhere/Mail" and "/elsewhere/Mail " give one entry. StatementsOld counts as outside, so
// matching goes by whole path components. Blank paths and Statements/Bank are not listed. Without
// statements the list is empty and the manifest says statements are not included.
TEST_F(BackupArchiveTest, NotIncludedListsOutsideSaveFoldersOnce) {
  add_account("a1", (app() / "Statements" / "Bank").string());
  add_account("a2", "/elsewhere/Mail");
  add_account("a3", "/elsewhere/Mail ");
  add_account("a4", (app() / "StatementsOld").string());
  add_account("a5", "  ");
  const auto dest = dir_ / "out.zip";
  auto with = export_backup(store_, secrets_, dest.string(), true, std::nullopt);
  ASSERT_TRUE(with.ok());
  EXPECT_EQ(with->not_included,
            (std::vector<std::string>{"/elsewhere/Mail", (app() / "StatementsOld").string()}));
  auto without = export_backup(store_, secrets_, dest.string(), false, std::nullopt);
  ASSERT_TRUE(without.ok());
  EXPECT_TRUE(without->not_included.empty());
  EXPECT_FALSE(manifest_of(dest).includes_statements);
}

// The archive's own temporary file inside Statements is not stored; earlier.zip is.
TEST_F(BackupArchiveTest, ArchiveWrittenIntoStatementsLeavesItsTemporaryFileOut) {
  put("Statements/earlier.zip", "old archive");
  const auto dest = app() / "Statements" / "new.zip";
  auto summary = export_backup(store_, secrets_, dest.string(), true, std::nullopt);
  ASSERT_TRUE(summary.ok()) << summary.error().display();
  EXPECT_EQ(names(dest),
            (std::vector<std::string>{"manifest.yaml", "config.yaml", "Statements/earlier.zip"}));
}

// FileSizeLimit makes the archive's writes fail. The destination keeps "earlier", and the
// temporary file is removed.
TEST_F(BackupArchiveTest, FailedExportKeepsTheEarlierArchive) {
  const auto dest = dir_ / "out.zip";
  ASSERT_TRUE(fs::write_file(dest, "earlier").ok());
  put("Plugins/bank.yaml", "p");
  Result<ExportSummary> summary = AppError::invalid("not run");
  {
    testing::FileSizeLimit no_room;  // the archive cannot grow past a few bytes
    summary = export_backup(store_, secrets_, dest.string(), false, std::nullopt);
  }
  ASSERT_FALSE(summary.ok());
  EXPECT_EQ(*fs::read_file(dest), "earlier");
  EXPECT_FALSE(std::filesystem::exists(dir_ / ".out.zip.tmp"));
}

TEST_F(BackupArchiveTest, AnExportFailingAtAnyCallLeavesTheEarlierArchiveOrTheWholeNewOne) {
  const auto dest = dir_ / "out.zip";
  put("Plugins/bank.yaml", noise(100000));
  put("Statements/Bank/2024-01/a.pdf", "pdf");
  make_database(app() / "Statements" / "transactions.sqlite");
  const std::vector<std::string> entries = {"manifest.yaml", "config.yaml", "Plugins/bank.yaml",
                                            "Statements/Bank/2024-01/a.pdf",
                                            "Statements/transactions.sqlite"};
  for (bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped there" : "failure answered");
    Result<ExportSummary> outcome = AppError::invalid("not run");
    // The arguments are the set-up run before each point, the export itself, and the check run
    // after it, with k the failing call and k 0 a run where nothing fails.
    const int points = testing::for_every_failure_point(
        "backup archive export", testing::kEveryFsCall, stop,
        [&] { ASSERT_TRUE(fs::write_file(dest, "earlier").ok()); },
        [&] { outcome = export_backup(store_, secrets_, dest.string(), true, std::nullopt); },
        [&](int k) {
          SCOPED_TRACE("failure point " + std::to_string(k));
          if (k == 0) {
            EXPECT_TRUE(outcome.ok());
          }
          // Each outcome is either the whole new archive, all five entries and verifying, or the
          // untouched "earlier".
          if (outcome.ok()) {
            EXPECT_EQ(names(dest), entries);
            EXPECT_TRUE(zip::Reader::open_file(dest)->verify().ok());
          } else {
            EXPECT_EQ(*fs::read_file(dest), "earlier");
          }
          // Nothing but the archive ever lies in the destination's folder; what a stop leaves
          // in the application folder's staging area goes at the next start.
          EXPECT_EQ(beside(dest), std::vector<std::string>{"out.zip"});
          // With stop, the run ends at the failure point, so what it left in the staging area is
          // cleaned as the next start would clean it.
          if (stop) clean_export_staging(app());
          EXPECT_FALSE(std::filesystem::exists(app() / std::string(kExportStaging)));
        });
    EXPECT_GE(points, 5);  // create, writes, sync, close, rename
  }
}

// A stopped export left a full copy of the database and a part of the archive beside the
// destination, a folder the user chose.
TEST_F(BackupArchiveTest, AnExportKilledAtAnyMomentLeavesNothingBesideTheDestination) {
  put("Plugins/bank.yaml", noise(400000));
  make_database(app() / "Statements" / "transactions.sqlite");
  // A 400000-byte plugin and twenty 20000-byte statements give the export enough data for the kill
  // delays to fall inside it.
  for (int i = 0; i < 20; ++i) put(fmt::format("Statements/Bank/2024-01/s{}.pdf", i), noise(20000));
  const auto dest = dir_ / "out.zip";
  ASSERT_TRUE(fs::write_file(dest, "earlier").ok());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(export_backup(store_, secrets_, dest.string(), true, std::nullopt).ok());
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  int killed = 0;
  // kill_delays spreads ten delays over the measured time of a whole export. Each export runs in a
  // child that is killed after its delay and may finish first.
  for (const auto delay : testing::kill_delays(whole, 10)) {
    SCOPED_TRACE(fmt::format("killed after {} µs", delay.count()));
    ASSERT_TRUE(fs::write_file(dest, "earlier").ok());
    const testing::ChildEnd end = testing::run_killed_after(
        [&] { (void)export_backup(store_, secrets_, dest.string(), true, std::nullopt); }, delay);
    if (end == testing::ChildEnd::kKilled) ++killed;
    EXPECT_EQ(beside(dest), std::vector<std::string>{"out.zip"});
    // When the destination changed, it must be a complete archive that verifies.
    if (*fs::read_file(dest) != "earlier") {
      auto reader = zip::Reader::open_file(dest);
      ASSERT_TRUE(reader.ok()) << reader.error().display();
      EXPECT_TRUE(reader->verify().ok());
    }
    // What the next start does.
    clean_export_staging(app());
    EXPECT_FALSE(std::filesystem::exists(app() / std::string(kExportStaging)));
  }
  // At least one child must actually have been killed, or no run tested an interruption.
  EXPECT_GT(killed, 0);
}

// Before the first setting or account is saved the application folder holds no config.yaml.
TEST(BackupArchive, AFreshFolderSaysWhatIsMissing) {
  testing::TempDir dir;
  // Loading a missing config.yaml succeeds, but export refuses, names the path it looked for, and
  // writes neither the archive nor its temporary file.
  auto store = config::ConfigStore::load(dir / "App" / "config.yaml");
  ASSERT_TRUE(store.ok()) << store.error().display();
  Store shared(std::move(store).value());
  testing::MemorySecretBackend backend;
  config::Secrets secrets{backend};
  const auto dest = dir / "out.zip";
  auto summary = export_backup(shared, secrets, dest.string(), true, std::nullopt);
  ASSERT_FALSE(summary.ok());
  EXPECT_EQ(summary.error().display(), "Nothing to back up yet: there is no settings file " +
                                           (dir / "App" / "config.yaml").string() +
                                           " (save a setting or an account first)");
  EXPECT_FALSE(std::filesystem::exists(dest));
  EXPECT_FALSE(std::filesystem::exists(dir / ".out.zip.tmp"));
}

// The first 19 characters hold the date and time and the last 6 an offset of the form "+hh:mm".
// The fraction between them comes in groups of three digits: none for zero, ".120" for 120 ms,
// ".120001" for 120001 µs, ".000000005" for 5 ns.
TEST(BackupArchive, CreatedTimeIsRfc3339WithOffsetAndShortestFraction) {
  using namespace std::chrono;
  const auto base = sys_days{year{2026} / 3 / 5} + hours{14} + minutes{7} + seconds{9};
  struct Case {
    nanoseconds extra;
    const char* fraction;
  } cases[] = {{nanoseconds{0}, ""},
               {milliseconds{120}, ".120"},
               {microseconds{120001}, ".120001"},
               {nanoseconds{5}, ".000000005"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fraction);
    const std::string text = rfc3339_local(time_point_cast<system_clock::duration>(base + c.extra));
    // The date and time depend on the local zone; the fraction and the offset form do not.
    ASSERT_GE(text.size(), 25u);
    const std::string tail = text.substr(19);
    EXPECT_EQ(tail.substr(0, tail.size() - 6), c.fraction);
    const std::string offset = text.substr(text.size() - 6);
    EXPECT_TRUE(offset[0] == '+' || offset[0] == '-') << text;
    EXPECT_EQ(offset[3], ':') << text;
  }
}

}  // namespace
}  // namespace odk::backup
