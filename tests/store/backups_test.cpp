#include "store/backups.h"

#include <gtest/gtest.h>

#include "app/startup.h"
#include "config/config_store.h"
#include "store/schema.h"
#include "store/statements.h"
#include "store_fixture.h"
#include "support/faulty_fs.h"
#include "support/faulty_vfs.h"
#include "support/kill_child.h"
#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/json.h"

#include <chrono>

#include <fmt/format.h>

namespace odk::store {
namespace {

using testing::hash_of;
using testing::output_of;
using testing::query_column;

class StoreBackups : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open(db_path_);
    ASSERT_TRUE(opened.ok()) << opened.error().display();
    conn_.emplace(std::move(opened).value());
  }
  Connection& conn() { return *conn_; }
  std::filesystem::path folder() const { return dir_ / ".db-backups"; }
  void touch(const std::string& name) {
    std::filesystem::create_directories(folder());
    ASSERT_TRUE(fs::write_file(folder() / name, "x").ok());
  }

  // A fault sweep over our own calls, or over the writes of the database engine.
  static int sweep(bool engine, std::string_view writer, bool stop,
                   const std::function<void()>& prepare, const std::function<void()>& act,
                   const std::function<void(int)>& check) {
    // The engine makes many calls for one copy: a sample of them is enough.
    return engine ? testing::for_every_db_failure_point(writer, testing::kEveryDbCall, stop,
                                                        prepare, act, check, 5)
                  : testing::for_every_failure_point(writer, testing::kEveryFsCall, stop, prepare,
                                                     act, check);
  }

  static std::string rows(Connection& db) {
    return query_column(db, "SELECT description FROM transactions ORDER BY date");
  }

  // For the restore's crash tests: a fresh folder whose backup kChosen holds the row "Restored",
  // with `padding_rows` blobs of 4000 bytes beside it and, when asked, pages of another size, while
  // the live database, open on conn_, holds "Live".
  void prepare_restore(int padding_rows = 0, bool other_page_size = false) {
    conn_.reset();
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      std::filesystem::remove_all(entry.path());
    auto opened = open(db_path_);
    ASSERT_TRUE(opened.ok()) << opened.error().display();
    conn_.emplace(std::move(opened).value());
    ASSERT_TRUE(
        save(conn(), hash_of('a'), "/a.pdf", "p.yaml", output_of({{"2024-03-01", "Restored", 1}}))
            .ok());
    ASSERT_TRUE(conn()
                    .exec(fmt::format("CREATE TABLE padding (v BLOB); WITH RECURSIVE n(i) AS "
                                      "(SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
                                      "INSERT INTO padding SELECT randomblob(4000) FROM n",
                                      padding_rows))
                    .ok());
    auto chosen = backup_at(conn(), db_path_, "parser run", "2024-05-01 10-20-30");
    ASSERT_TRUE(chosen.ok()) << chosen.error().display();
    if (other_page_size) {
      auto other = Connection::open_plain(*chosen);
      ASSERT_TRUE(other.ok());
      const bool big = query_column(conn(), "PRAGMA page_size") == "8192";
      ASSERT_TRUE(
          other->exec(big ? "PRAGMA page_size = 1024; VACUUM" : "PRAGMA page_size = 8192; VACUUM")
              .ok());
    }
    ASSERT_TRUE(conn().exec("UPDATE transactions SET description = 'Live'").ok());
  }

  // What the next start finds after a restore that was stopped or failed: the database opens whole
  // with "Live" or "Restored" (answered), every listed backup is whole (kChosen as it was, any
  // other the safety copy of "Live"), and beside the database and among the backups nothing is
  // left of the work.
  std::string check_after_restore() {
    conn_.reset();
    config::ConfigFile file;
    file.settings.database_path = db_path_.string();
    app::remove_stale_temporary_files(config::ConfigStore(dir_ / "config.yaml", file));
    std::string seen;
    {
      auto reopened = open(db_path_);
      EXPECT_TRUE(reopened.ok()) << reopened.error().display();
      if (!reopened.ok()) return seen;
      EXPECT_EQ(query_column(*reopened, "PRAGMA integrity_check"), "ok");
      seen = rows(*reopened);
      EXPECT_TRUE(seen == "Live" || seen == "Restored") << seen;
    }
    for (const DbBackup& listed : list_backups(db_path_)) {
      auto copy = Connection::open_read_only(listed.path);
      EXPECT_TRUE(copy.ok()) << listed.path;
      if (!copy.ok()) continue;
      EXPECT_EQ(query_column(*copy, "PRAGMA integrity_check"), "ok") << listed.path;
      const bool chosen = std::filesystem::path(listed.path).filename() == kChosen;
      EXPECT_EQ(rows(*copy), chosen ? "Restored" : "Live") << listed.path;
    }
    // The live database's own files of the database engine may stay; nothing else.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      if (entry.path().parent_path() == folder()) {
        EXPECT_TRUE(name.ends_with(".sqlite") && !name.starts_with(".")) << "left over: " << name;
      } else {
        EXPECT_TRUE(name == "transactions.sqlite" || name == "transactions.sqlite-wal" ||
                    name == "transactions.sqlite-shm" || name == ".db-backups")
            << "left over: " << name;
      }
    }
    return seen;
  }

  static constexpr const char* kChosen = "2024-05-01 10-20-30 parser run.sqlite";
  testing::TempDir dir_;
  std::filesystem::path db_path_ = dir_ / "transactions.sqlite";
  std::optional<Connection> conn_;
};

TEST(StoreBackupReason, Sanitised) {
  struct Case {
    const char* reason;
    const char* expected;
  } cases[] = {
      {"apply rules", "apply rules"},
      {"a/b:c", "a_b_c"},
      {"  re-read  ", "re-read"},
      {"Übersicht 2024 ½", "Übersicht 2024 ½"},
      {"tab\there", "tab_here"},
      {"", ""},
      {"   ", ""},
      {"x.y!", "x_y_"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(sanitise_reason(c.reason), c.expected);
  }
}

TEST_F(StoreBackups, SameSecondGetsCounters) {
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    auto made = backup_at(conn(), db_path_, "apply rules", "2024-05-01 10-20-30");
    ASSERT_TRUE(made.ok()) << made.error().display();
    names.push_back(made->filename().string());
    EXPECT_TRUE(std::filesystem::is_regular_file(*made));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"2024-05-01 10-20-30 apply rules.sqlite",
                                             "2024-05-01 10-20-30 apply rules (2).sqlite",
                                             "2024-05-01 10-20-30 apply rules (3).sqlite"}));
  auto empty = backup_at(conn(), db_path_, " ", "2024-05-01 10-20-31");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->filename().string(), "2024-05-01 10-20-31 .sqlite");
}

TEST_F(StoreBackups, BackupHoldsTheDatabase) {
  ASSERT_TRUE(
      save(conn(), hash_of('a'), "/a.pdf", "p.yaml", output_of({{"2024-03-01", "Kept", 1}})).ok());
  auto made = backup(conn(), db_path_, "parser run");
  ASSERT_TRUE(made.ok());
  EXPECT_NE(made->filename().string().find(" parser run.sqlite"), std::string::npos);
  auto copy = Connection::open_read_only(*made);
  ASSERT_TRUE(copy.ok());
  EXPECT_EQ(query_column(*copy, "SELECT description FROM transactions"), "Kept");
}

TEST_F(StoreBackups, OnlyTheTenNewestStay) {
  for (int i = 0; i < 12; ++i)
    touch("2024-01-" + fmt::format("{:02d}", i + 1) + " 00-00-00 old.sqlite");
  touch("short.sqlite");
  touch("2024-01-01 00-00-00 notes.txt");
  auto made = backup_at(conn(), db_path_, "apply rules", "2024-06-01 00-00-00");
  ASSERT_TRUE(made.ok());
  auto listed = list_backups(db_path_);
  ASSERT_EQ(listed.size(), 10u);
  EXPECT_EQ(listed.front().reason, "apply rules");
  EXPECT_EQ(listed.back().when, "2024-01-04 00:00:00");
  EXPECT_FALSE(std::filesystem::exists(folder() / "2024-01-03 00-00-00 old.sqlite"));
  EXPECT_TRUE(std::filesystem::exists(folder() / "short.sqlite"));
  EXPECT_TRUE(std::filesystem::exists(folder() / "2024-01-01 00-00-00 notes.txt"));
}

TEST_F(StoreBackups, ABackupStoppedBeforeItsRenameIsNeverListed) {
  // Every call through the file system, or every write of the database engine, fails from the
  // k-th on, as when the program is killed there: what is listed is always a whole backup.
  for (bool engine : {false, true}) {
    SCOPED_TRACE(engine ? "failures of the database engine's writes" : "failures of our calls");
    std::vector<std::filesystem::path> made;
    const int points = sweep(
        engine, "database backup", true, [] {},
        [&] {
          // Opened here, so that the engine's writes go through the file layer in place.
          auto live = open(db_path_);
          ASSERT_TRUE(live.ok()) << live.error().display();
          auto taken = backup_at(*live, db_path_, "apply rules", "2024-05-01 10-20-30");
          if (taken.ok()) made.push_back(*taken);
        },
        [&](int k) {
          SCOPED_TRACE("failure point " + std::to_string(k));
          for (const DbBackup& listed : list_backups(db_path_)) {
            auto copy = Connection::open_read_only(listed.path);
            ASSERT_TRUE(copy.ok());
            EXPECT_EQ(query_column(*copy, "PRAGMA integrity_check"), "ok");
          }
          // A backup that failed takes its copy away with it; what the engine left beside a
          // stopped copy goes at the next start.
          for (const auto& entry : std::filesystem::directory_iterator(folder()))
            EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp"));
          remove_stale_database_temps(
              folder(), [](std::string_view name) { return name.ends_with(".sqlite"); });
          for (const auto& entry : std::filesystem::directory_iterator(folder()))
            EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos)
                << entry.path();
        });
    EXPECT_GE(points, 2);  // the sync and the rename at least
    EXPECT_FALSE(made.empty());
  }
  // A copy left by a stopped backup is not offered.
  touch(".2024-05-02 10-20-30 parser run.sqlite.tmp");
  for (const DbBackup& listed : list_backups(db_path_))
    EXPECT_FALSE(listed.path.ends_with(".tmp")) << listed.path;
}

TEST_F(StoreBackups, ListingParsesNames) {
  EXPECT_TRUE(list_backups(db_path_).empty());
  touch("2024-05-01 10-20-30 apply rules.sqlite");
  touch("2024-05-01 10-20-30.sqlite");  // exactly 26 bytes
  touch("2024-05-01 10-20-30 x (2).sqlite");
  touch("2024-05-01 10-20-30 x (10).sqlite");
  touch("2024-05-01 10-20-29 older.sqlite");
  touch("2024-05-0.sqlite");
  touch("2024-05-01 10-20-30 x.sqlite-journal");
  auto listed = list_backups(db_path_);
  std::vector<std::string> seen;
  for (const DbBackup& b : listed) seen.push_back(b.when + "|" + b.reason);
  // Byte order of the paths within one second: "." sorts after " ".
  EXPECT_EQ(seen,
            (std::vector<std::string>{
                "2024-05-01 10:20:30|", "2024-05-01 10:20:30|x (2)", "2024-05-01 10:20:30|x (10)",
                "2024-05-01 10:20:30|apply rules", "2024-05-01 10:20:29|older"}));
  EXPECT_EQ(listed.front().size, 1u);
  EXPECT_EQ(json::dump(to_json(listed.back())),
            "{\"path\":\"" + (folder() / "2024-05-01 10-20-29 older.sqlite").string() +
                "\",\"when\":\"2024-05-01 10:20:29\",\"reason\":\"older\",\"size\":1}");
}

TEST_F(StoreBackups, RestoreRefusesPathsOutsideTheFolder) {
  std::filesystem::create_directories(folder() / "sub");
  touch("2024-05-01 10-20-30 x.sqlite");
  ASSERT_TRUE(fs::write_file(dir_ / "outside.sqlite", "x").ok());
  const std::filesystem::path cases[] = {
      dir_ / "outside.sqlite",
      folder() / ".." / "outside.sqlite",
      folder() / "sub",
      folder() / "missing.sqlite",
      folder(),
      dir_ / ".db-backups-other" / "2024-05-01 10-20-30 x.sqlite",
  };
  for (const auto& path : cases) {
    SCOPED_TRACE(path.string());
    auto restored = restore_backup(db_path_, path);
    ASSERT_FALSE(restored.ok());
    EXPECT_EQ(restored.error().display(), "Invalid path: " + path.string());
  }
  EXPECT_EQ(list_backups(db_path_).size(), 1u);
}

TEST_F(StoreBackups, ADamagedBackupIsNamedWhenItCannotBeRestored) {
  ASSERT_TRUE(
      save(conn(), hash_of('a'), "/a.pdf", "p.yaml", output_of({{"2024-03-01", "Kept", 1}})).ok());
  std::filesystem::create_directories(folder());
  // None of these is a database of this program: restoring one would empty the live store.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"a page of other bytes", std::string(4096, 'x')},
      {"one byte", "x"},
      {"an empty file", ""},
      {"a database header cut short", std::string("SQLite format 3\0", 16) + std::string(84, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto damaged = folder() / "2024-05-01 10-20-30 half written.sqlite";
    ASSERT_TRUE(fs::write_file(damaged, c.bytes).ok());
    auto restored = restore_backup(db_path_, damaged);
    ASSERT_FALSE(restored.ok());
    EXPECT_EQ(restored.error().display(), "Invalid path: " + damaged.string());
    EXPECT_EQ(query_column(conn(), "SELECT description FROM transactions"), "Kept");
  }
}

TEST_F(StoreBackups, ADatabaseThatIsNotAStoreIsNotRestored) {
  ASSERT_TRUE(
      save(conn(), hash_of('a'), "/a.pdf", "p.yaml", output_of({{"2024-03-01", "Kept", 1}})).ok());
  std::filesystem::create_directories(folder());
  const auto other = folder() / "2024-05-01 10-20-30 other program.sqlite";
  {
    auto made = Connection::open_plain(other);
    ASSERT_TRUE(made.ok());
    ASSERT_TRUE(made->exec("CREATE TABLE notes(x TEXT); INSERT INTO notes VALUES ('n')").ok());
  }
  auto restored = restore_backup(db_path_, other);
  ASSERT_FALSE(restored.ok());
  EXPECT_EQ(restored.error().display(), "Invalid path: " + other.string());
  EXPECT_EQ(query_column(conn(), "SELECT description FROM transactions"), "Kept");
}

TEST_F(StoreBackups, RestorePutsTheBackupBack) {
  ASSERT_TRUE(
      save(conn(), hash_of('a'), "/a.pdf", "p.yaml", output_of({{"2024-03-01", "Before", 1}}))
          .ok());
  auto chosen = backup(conn(), db_path_, "parser run");
  ASSERT_TRUE(chosen.ok());
  ASSERT_TRUE(
      save(conn(), hash_of('b'), "/b.pdf", "p.yaml", output_of({{"2024-04-01", "After", 1}})).ok());

  auto safety = restore_backup(db_path_, *chosen);
  ASSERT_TRUE(safety.ok()) << safety.error().display();
  EXPECT_NE(safety->filename().string().find("before restore"), std::string::npos);
  // The connection opened before the restore still works and sees the restored content.
  EXPECT_EQ(query_column(conn(), "SELECT description FROM transactions"), "Before");
  auto reopened = open(db_path_);
  ASSERT_TRUE(reopened.ok());
  EXPECT_EQ(query_column(*reopened, "SELECT description FROM transactions"), "Before");
  auto kept = Connection::open_read_only(*safety);
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(query_column(*kept, "SELECT description FROM transactions ORDER BY date"),
            "Before|After");
}

// A backup written by a database with another page size (an older version, another machine) is
// restored like any other.
TEST_F(StoreBackups, RestoreAcrossPageSizes) {
  ASSERT_TRUE(
      save(conn(), hash_of('a'), "/a.pdf", "p.yaml", output_of({{"2024-03-01", "Before", 1}}))
          .ok());
  auto chosen = backup(conn(), db_path_, "parser run");
  ASSERT_TRUE(chosen.ok());
  const std::string live_size = query_column(conn(), "PRAGMA page_size");
  {
    auto other = Connection::open_plain(*chosen);
    ASSERT_TRUE(other.ok());
    const char* resize = live_size == "8192"
                             ? "PRAGMA journal_mode = DELETE; PRAGMA page_size = 1024; VACUUM"
                             : "PRAGMA journal_mode = DELETE; PRAGMA page_size = 8192; VACUUM";
    ASSERT_TRUE(other->exec(resize).ok());
    ASSERT_NE(query_column(*other, "PRAGMA page_size"), live_size);
  }
  ASSERT_TRUE(
      save(conn(), hash_of('b'), "/b.pdf", "p.yaml", output_of({{"2024-04-01", "After", 1}})).ok());

  auto safety = restore_backup(db_path_, *chosen);
  ASSERT_TRUE(safety.ok()) << safety.error().display();
  EXPECT_EQ(query_column(conn(), "SELECT description FROM transactions"), "Before");
  EXPECT_EQ(query_column(conn(), "PRAGMA integrity_check"), "ok");
  auto reopened = open(db_path_);
  ASSERT_TRUE(reopened.ok());
  EXPECT_EQ(query_column(*reopened, "SELECT description FROM transactions"), "Before");
  // Nothing of the work is left beside the database or among the backups.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
    const std::string name = entry.path().filename().string();
    if (name.find(".tmp") != std::string::npos) ADD_FAILURE() << name;
  }
  EXPECT_EQ(list_backups(db_path_).size(), 2u);
}

// Every call through the file system fails from the k-th on (or that one call fails), then the
// program starts again: the database opens whole with its old rows or the restored ones, and the
// safety backup is listed only when it is complete.
TEST_F(StoreBackups, ARestoreFailedAtAnyCallLeavesAWholeDatabase) {
  // The program's own calls, then the files the database engine writes itself.
  for (const auto& [engine, stop] :
       {std::pair{false, false}, {false, true}, {true, false}, {true, true}}) {
    SCOPED_TRACE(stop ? "stopped there, then the next start" : "failure answered");
    SCOPED_TRACE(engine ? "failures of the database engine's writes" : "failures of our calls");
    const int points = sweep(
        engine, "database restore", stop, [&] { prepare_restore(); },
        [&] { (void)restore_backup(db_path_, folder() / kChosen); },
        [&](int k) {
          SCOPED_TRACE("failure point " + std::to_string(k));
          const std::string seen = check_after_restore();
          if (k == 0) {
            EXPECT_EQ(seen, "Restored");
          }
        });
    EXPECT_GE(points, 2);  // the safety backup's sync and rename at least
  }
}

// A restore killed at any moment, then the next start: the database opens whole with its old rows
// or the restored ones, every listed backup is whole, and nothing of the work (the safety copy
// being written, the copy rewritten for another page size, the database engine's journals of
// either) is left beside the database or among the backups.
TEST_F(StoreBackups, ARestoreKilledAtAnyMomentLeavesTheOldOrTheRestoredDatabase) {
  auto size_of = [](const std::filesystem::path& path) {
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    return ec ? uintmax_t{0} : size;
  };
  const auto restore = [&] { (void)restore_backup(db_path_, folder() / kChosen); };
  for (bool other_page_size : {false, true}) {
    SCOPED_TRACE(other_page_size ? "a backup of another page size" : "a backup of the same size");
    // Enough pages that copying them takes a while; no connection of the parent stays open.
    auto prepare = [&] {
      prepare_restore(800, other_page_size);
      conn_.reset();
    };
    prepare();
    const uintmax_t database_size = size_of(db_path_);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(restore_backup(db_path_, folder() / kChosen).ok());
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    int killed = 0;
    for (const auto delay : testing::kill_delays(whole, 8)) {
      SCOPED_TRACE(fmt::format("killed after {} µs", delay.count()));
      prepare();
      if (testing::run_killed_after(restore, delay) == testing::ChildEnd::kKilled) ++killed;
      check_after_restore();
    }
    // Then at each step of the work as it shows on disk, whatever the machine's speed.
    auto safety_copy = [&]() -> std::optional<std::filesystem::path> {
      std::error_code ec;
      for (const auto& entry : std::filesystem::directory_iterator(folder(), ec))
        if (entry.path().filename().string().find("before restore") != std::string::npos)
          return entry.path();
      return std::nullopt;
    };
    auto scratch_begun = [&] {
      std::error_code ec;
      for (const auto& entry : std::filesystem::directory_iterator(dir_.path(), ec))
        if (fs::is_temp_name(entry.path().filename().string(), [&](std::string_view name) {
              return is_restore_scratch_name(db_path_, name);
            }))
          return true;
      return false;
    };
    const struct {
      const char* when;
      std::function<bool()> moment;
    } moments[] = {
        {"the safety copy begun", [&] { return safety_copy().has_value(); }},
        {"the safety copy half written",
         [&] {
           auto copy = safety_copy();
           return copy && size_of(*copy) > database_size / 2;
         }},
        {"the safety copy listed",
         [&] {
           auto copy = safety_copy();
           return copy && copy->extension() == ".sqlite";
         }},
        {"the rewritten copy begun", scratch_begun},
        {"the pages being put back",
         [&] { return size_of(dir_ / "transactions.sqlite-wal") > database_size / 4; }},
    };
    for (const auto& m : moments) {
      SCOPED_TRACE(std::string("killed at ") + m.when);
      prepare();
      if (testing::run_killed_when(restore, m.moment) == testing::ChildEnd::kKilled) ++killed;
      check_after_restore();
    }
    EXPECT_GT(killed, 0);
  }
}

}  // namespace
}  // namespace odk::store
