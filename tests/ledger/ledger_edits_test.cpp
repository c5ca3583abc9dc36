/*
 * Tests write_edits and the commands around it. The LedgerEdits fixture calls write_edits with the
 * fixture's data folder, suffix "_a", the shared locks and a clock that returns now_, so tests
 * move time by hand. Each OdkWrite names a base file, and an existing file must match the expected
 * SHA-256 before anything is written. The result reports the data set's files with their new
 * hashes and, when one was taken, a backup folder holding the old copies. Further tests cover
 * refusal messages, backup timing, folder settings, JSON requests and restore, and an edit failed
 * at any filesystem call leaving all old or all new files after the next start.
 */
#include "ledger/ledger_edits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/startup.h"
#include "ledger/ledger_backups.h"
#include "ledger/ledger_csv.h"
#include "ledger_fixture.h"
#include "support/faulty_fs.h"
#include "util/hash.h"
#include "util/json.h"

namespace odk::ledger {
namespace {

namespace stdfs = std::filesystem;
using Clock = EditBackupMemory::Clock;

class LedgerEdits : public testing::LedgerFixture {
 protected:
  // An empty folder means the fixture's data folder. The clock lambda reads now_ on each call, so
  // a test advances time only by changing now_.
  Result<OdkWriteResult> write(const std::vector<OdkWrite>& writes, std::string suffix = "_a",
                               std::string folder = "") {
    if (folder.empty()) folder = data_folder().string();
    return write_edits(folder, suffix, writes, locks_, [this] { return now_; });
  }
  // The hash of the file's current bytes is what a caller passes as the expected hash.
  std::string hash_of(const std::string& name) { return hash::sha256_hex(read_data(name)); }
  size_t backup_count() { return backups(data_folder()).size(); }

  Clock::time_point now_ = Clock::time_point() + std::chrono::hours(1000);
};

TEST_F(LedgerEdits, WritesCheckedFilesAndAnswersTheDataSetAgain) {
  put_data("networth_a.csv", "id,type\n1,Asset\n");
  // The header has three columns while the rows have one and four cells. They are written as
  // given, neither padded nor cut, as the next checks show. goals passes "" because its file does
  // not exist yet.
  auto written = write({{"networth",
                         {"id", "type", "extra"},
                         {{"1"}, {"2", "Asset", "x", "y"}},
                         hash_of("networth_a.csv")},
                        {"goals", {"id", "name"}, {{"g", "Car"}}, ""}});
  ASSERT_TRUE(written.ok()) << written.error().display();
  EXPECT_EQ(read_data("networth_a.csv"), "id,type,extra\n1\n2,Asset,x,y\n");
  EXPECT_EQ(read_data("goals_a.csv"), "id,name\ng,Car\n");
  EXPECT_EQ(written->files.suffix, "_a");
  ASSERT_NE(written->files.find("goals"), nullptr);
  EXPECT_EQ(written->files.find("goals")->hash, hash_of("goals_a.csv"));
  // The backup holds networth's content from before the write.
  ASSERT_TRUE(written->backup.has_value());
  auto copy = fs::read_file(stdfs::path(*written->backup) / "networth_a.csv");
  ASSERT_TRUE(copy.ok());
  EXPECT_EQ(*copy, "id,type\n1,Asset\n");
}

TEST_F(LedgerEdits, RefusesBeforeWritingAnything) {
  put_data("networth_a.csv", "id\n1\n");
  put_data("networth_b.csv", "id\n1\n");
  const std::string good = hash_of("networth_a.csv");
  struct Case {
    const char* name;
    std::vector<OdkWrite> writes;
    std::string suffix;
    std::string message;
  };
  const std::string changed =
      " file changed since it was loaded (in ODK or by a sync). Nothing was saved: reload and "
      "make the change again.";
  // Every case must fail before any file or backup is written, which the checks after the loop
  // confirm. "unknown base" fails although its first write is valid, and the base name is
  // case-sensitive. "_b" is refused even though networth_b.csv exists. A missing expected hash for
  // an existing file and a hash for a missing file are both refused.
  const Case cases[] = {
      {"not the active data set",
       {},
       "_b",
       "Ondrake's data set in this folder changed. Reload and try again."},
      {"unknown base",
       {{"networth", {"id"}, {}, good}, {"Goals", {"id"}, {}, ""}},
       "_a",
       "not a Ondrake file: Goals"},
      {"path in the base",
       {{"../networth", {"id"}, {}, ""}},
       "_a",
       "not a Ondrake file: ../networth"},
      {"stale hash",
       {{"networth", {"id"}, {}, std::string(64, '0')}},
       "_a",
       "Ondrake's networth" + changed},
      {"missing hash for an existing file",
       {{"networth", {"id"}, {}, std::nullopt}},
       "_a",
       "Ondrake's networth" + changed},
      {"hash for a missing file", {{"ef", {"id"}, {}, good}}, "_a", "Ondrake's ef" + changed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto written = write(c.writes, c.suffix);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().display(), c.message);
  }
  EXPECT_EQ(read_data("networth_a.csv"), "id\n1\n");
  EXPECT_FALSE(stdfs::exists(data_file("ef_a.csv")));
  EXPECT_EQ(backup_count(), 0u);
}

TEST_F(LedgerEdits, NoDataSetIsAChangedDataSet) {
  // An empty data folder is refused like a changed data set, and a folder that does not exist
  // fails too.
  auto written = write({}, "_a");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().display(),
            "Ondrake's data set in this folder changed. Reload and try again.");
  auto missing = write({}, "_a", (dir_ / "nowhere").string());
  EXPECT_FALSE(missing.ok());
}

// The backup memory is keyed by the folder string and the data set and seems to hold only the
// latest key. Switching spellings takes a backup each way, even 20 s after the first. From the
// backup at 20 s, a write 899 s later takes none and one 900 s later takes one.
TEST_F(LedgerEdits, EditBackupAtMostEvery900SecondsPerFolderAndDataSet) {
  put_data("networth_a.csv", "id\n");
  auto first = write({});
  ASSERT_TRUE(first.ok()) << first.error().display();
  EXPECT_TRUE(first->backup.has_value());

  now_ += std::chrono::seconds(10);
  auto second = write({});
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(second->backup.has_value());

  // Another spelling of the folder is another folder.
  auto other_spelling = write({}, "_a", data_folder().string() + "/");
  ASSERT_TRUE(other_spelling.ok());
  EXPECT_TRUE(other_spelling->backup.has_value());

  now_ += std::chrono::seconds(10);
  auto back = write({});
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(back->backup.has_value());

  now_ += std::chrono::seconds(899);
  EXPECT_FALSE(write({})->backup.has_value());
  now_ += std::chrono::seconds(1);
  EXPECT_TRUE(write({})->backup.has_value());
}

// Both calls fail after taking their backups, yet the next write still takes one, so a failed call
// does not start the 900 s window. The first fails because ef_a.csv is a directory, with the error
// prefixed by its path, and the second because the rename lands on a directory.
TEST_F(LedgerEdits, FailedCallAfterItsBackupTakesAnotherNextTime) {
  put_data("networth_a.csv", "id\n");
  stdfs::create_directories(data_file("ef_a.csv"));  // a folder: it cannot be hashed
  auto failed = write({{"ef", {"id"}, {}, ""}});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().display().rfind(data_file("ef_a.csv").string() + ": ", 0), 0u);
  stdfs::remove(data_file("ef_a.csv"));
  stdfs::create_directories(data_file("planned_a.csv"));  // a folder: the rename fails
  auto rename_failed = write({{"planned", {"id"}, {}, ""}});
  ASSERT_FALSE(rename_failed.ok());
  stdfs::remove_all(data_file("planned_a.csv"));
  EXPECT_TRUE(write({})->backup.has_value());
}

// Both writes are checked against the file as it was before the call, and the last one for the
// base wins.
TEST_F(LedgerEdits, TwoWritesOfOneBaseBothCheckTheOldFile) {
  put_data("networth_a.csv", "id\n");
  const std::string hash = hash_of("networth_a.csv");
  auto written = write({{"networth", {"id"}, {{"1"}}, hash}, {"networth", {"id"}, {{"2"}}, hash}});
  ASSERT_TRUE(written.ok()) << written.error().display();
  EXPECT_EQ(read_data("networth_a.csv"), "id\n2\n");
}

// An empty expected hash means the file must not exist yet, so the same request after the file was
// created is refused.
TEST_F(LedgerEdits, EmptyExpectedHashCreatesOnceThenRefuses) {
  put_data("networth_a.csv", "id\n");
  ASSERT_TRUE(write({{"ef", {"id"}, {}, ""}}).ok());
  auto again = write({{"ef", {"id"}, {}, ""}});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().display().rfind("Ondrake's ef file changed", 0), 0u);
}

TEST_F(LedgerEdits, CommandsNeedTheDataFolder) {
  // A blank or all-space folder counts as unset for both commands.
  for (const std::string& folder : {std::string(""), std::string("   ")}) {
    set_odk_folder(folder);
    EXPECT_EQ(odk_files(store_).error().display(),
              "Ondrake's data folder isn't set yet (Export page).");
    EXPECT_EQ(odk_write(store_, locks_, "_a", {}).error().display(),
              "Ondrake's data folder isn't set yet (Export page).");
  }
  // The setting is trimmed, and a folder that does not exist lists no files with a null suffix
  // instead of failing.
  set_odk_folder("  " + (dir_ / "nowhere").string() + " ");
  auto files = odk_files(store_);
  ASSERT_TRUE(files.ok());
  EXPECT_EQ(json::dump(Json(*files)),
            R"({"folder":")" + (dir_ / "nowhere").string() + R"(","suffix":null,"files":{}})");
}

TEST_F(LedgerEdits, ReadsWriteRequests) {
  // Unknown fields are ignored, an empty row is kept, and rows are not checked against the header.
  // A null expectedHash becomes nullopt, and a missing field is named in the error.
  auto read = odk_write_from_json(*json::parse(
      R"({"base":"goals","header":["id"],"rows":[["1","x"],[]],"expectedHash":null,"extra":1})"));
  ASSERT_TRUE(read.ok()) << read.error().display();
  EXPECT_EQ(read->rows.size(), 2u);
  EXPECT_FALSE(read->expected_hash.has_value());
  auto missing = odk_write_from_json(*json::parse(R"({"base":"goals","header":["id"]})"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "missing field `rows`");
}

TEST_F(LedgerEdits, RestoreCommandUsesTheConfiguredFolder) {
  set_odk_folder(data_folder().string());
  testing::put_file(backup_root(data_folder()) / "20240101_000000" / "networth_a.csv", "old");
  // The argument is a backup folder under backup_root, and its files are copied back into the
  // configured data folder.
  auto restored =
      restore_odk_backup(store_, locks_, (backup_root(data_folder()) / "20240101_000000").string());
  ASSERT_TRUE(restored.ok()) << restored.error().display();
  EXPECT_EQ(read_data("networth_a.csv"), "old");
}

TEST_F(LedgerEdits, AnEditFailedAtAnyCallLeavesAllOldOrAllNewFilesAfterAStart) {
  set_odk_folder(data_folder().string());
  const std::vector<std::string> names = {"networth_a.csv", "goals_a.csv", "income_a.csv"};
  // Resets the data folder before every failure point. Clearing the remembered backup time makes
  // each run take its backup, so the backup's file calls are failure points too.
  auto prepare = [&] {
    stdfs::remove_all(data_folder());
    stdfs::create_directories(data_folder());
    put_data("networth_a.csv", "id\n1\n");
    put_data("goals_a.csv", "id,name\ng,Bike\n");
    MutexLock hold(locks_.ledger_folder);
    locks_.edit_backup.last.reset();  // every run takes its edit backup too
  };
  auto files = [&] {
    std::vector<std::string> out;
    for (const std::string& name : names) out.push_back(read_data(name));
    return out;
  };
  // Temporary files and markers anywhere in the data folder, its backups included.
  auto left_over = [&] {
    std::vector<std::string> out;
    for (const auto& entry : stdfs::recursive_directory_iterator(data_folder())) {
      const std::string name = entry.path().filename().string();
      // Any name containing ".tmp" counts, wherever it sits in the tree.
      if (name.find(".tmp") != std::string::npos || name == kPendingFiles)
        out.push_back(entry.path().lexically_relative(data_folder()).string());
    }
    return out;
  };
  prepare();
  // Taken once after prepare, income_a.csv reads as "<missing>" here.
  const auto before = files();
  std::vector<std::string> after;
  for (bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped there" : "failure answered");
    const int points = testing::for_every_failure_point(
        "ledger edits", testing::kEveryFsCall, stop, prepare,
        [&] {
          (void)write(
              {{"networth", {"id"}, {{"1"}, {"2"}}, hash::sha256_hex("id\n1\n")},
               {"goals", {"id", "name"}, {{"g", "Car"}}, hash::sha256_hex("id,name\ng,Bike\n")},
               {"income", {"id"}, {{"in-1"}}, ""}});
        },
        [&](int k) {
          SCOPED_TRACE("failure point " + std::to_string(k));
          // The next start finishes or drops what the failure left.
          app::remove_stale_temporary_files(*store_.lock());
          // Point 0 injects no failure, so its files are the all-new state every later point is
          // compared with.
          if (k == 0) after = files();
          EXPECT_TRUE(files() == before || files() == after);
          EXPECT_EQ(left_over(), std::vector<std::string>{});
        });
    EXPECT_GE(points, 3 * 4 + 3);
  }
  // Proves the edit changes something, so the old-or-new check cannot pass trivially.
  EXPECT_NE(before, after);
}

}  // namespace
}  // namespace odk::ledger
