/*
 * Tests the ledger CSV reader and writer. read_all drains a CsvReader record by record, and the
 * table-driven cases pin down the accepted dialect, where UTF-8 errors are reported, and minimal
 * quoting on output. The write_data_file tests check whole-file round trips and that the
 * dot-prefixed ".tmp" sibling the writer goes through is gone afterwards, even after a failed
 * create or rename. The FileBatch tests inject a failure at each filesystem call and require that
 * the staged files end up all old or all new, with no pending marker, once complete_pending has
 * run.
 */
#include "ledger/ledger_csv.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/faulty_fs.h"
#include "support/temp_dir.h"
#include "util/fs.h"

namespace odk::ledger {
namespace {

// Calls next until it reports no more records or fails. A failure becomes a test failure and ends
// the loop, so the result holds only the records read before it.
std::vector<Record> read_all(std::string_view text) {
  CsvReader reader(text);
  std::vector<Record> out;
  Record record;
  for (;;) {
    // next returns a result whose value is true while a record was filled, and false at the end of
    // the input.
    auto more = reader.next(record);
    EXPECT_TRUE(more.ok()) << more.error().display();
    if (!more.ok() || !*more) break;
    // The same record object is reused for every call, so each one is copied into the output here.
    out.push_back(record);
  }
  return out;
}

TEST(LedgerCsv, ReadsTheDialect) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<Record> records;
  };
  // Both CRLF and a lone CR end a record, and blank lines yield no record. Records may differ in
  // length, a byte-order mark is dropped only at the very start of the text, and the last record
  // needs no line break.
  const Case cases[] = {
      {"plain", "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
      {"crlf and lone cr", "a\r\nb\rc", {{"a"}, {"b"}, {"c"}}},
      {"empty lines skipped", "a\n\n\r\n\nb\n", {{"a"}, {"b"}}},
      {"quoted comma and break", "\"x,y\",\"line\nnext\"\n", {{"x,y", "line\nnext"}}},
      {"doubled quote", "\"say \"\"hi\"\"\"\n", {{"say \"hi\""}}},
      {"varying lengths",
       "a,b,c\n1\n1,2,3,4,5\n",
       {{"a", "b", "c"}, {"1"}, {"1", "2", "3", "4", "5"}}},
      {"empty fields", ",\n", {{"", ""}}},
      {"byte-order mark at the start", "\xEF\xBB\xBFid,x\n", {{"id", "x"}}},
      {"byte-order mark later is text",
       "a\n\xEF\xBB\xBF"
       "b\n",
       {{"a"},
        {"\xEF\xBB\xBF"
         "b"}}},
      {"no final line break", "a,b", {{"a", "b"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_all(c.text), c.records);
  }
}

TEST(LedgerCsv, TextThatIsNotUtf8NamesTheRecordAndLine) {
  CsvReader reader("id\n\"a\nb\"\nok,\xFF\n");
  Record record;
  ASSERT_TRUE(reader.next(record).ok());
  ASSERT_TRUE(reader.next(record).ok());
  auto bad = reader.next(record);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().display(), "invalid UTF-8 in CSV record 3 (line 4)");
}

TEST(LedgerCsv, WritesFieldsQuotedOnlyWhenNeeded) {
  std::string out;
  // A field is quoted only when it holds a comma, quote, LF or CR, and inner quotes are doubled.
  // Spaces and empty fields stay bare, and an empty record writes just a line break.
  append_csv_record(out, {"plain", "a,b", "say \"x\"", "two\nlines", "cr\r", " spaced ", ""});
  append_csv_record(out, {});
  EXPECT_EQ(out, "plain,\"a,b\",\"say \"\"x\"\"\",\"two\nlines\",\"cr\r\", spaced ,\n\n");
}

TEST(LedgerCsv, WrittenFileReadsBackAndLeavesNoTemporaryFile) {
  testing::TempDir dir;
  const auto target = dir / "networth_a.csv";
  const std::vector<Record> records = {{"id", "type"}, {"1", "a,\"b\""}, {"2"}};
  ASSERT_TRUE(write_data_file(target, records).ok());
  EXPECT_EQ(read_all(*fs::read_file(target)), records);
  // The temporary file sits in the target's folder, named as a dot, the target name and ".tmp".
  EXPECT_FALSE(std::filesystem::exists(dir / ".networth_a.csv.tmp"));
}

TEST(LedgerCsv, LargeFilesPassThroughTheBuffer) {
  testing::TempDir dir;
  std::vector<Record> records;
  // Every second field holds a comma, so all 3000 records pass through quoting on the way out and
  // back.
  for (int i = 0; i < 3000; ++i) records.push_back({std::to_string(i), "text, with comma"});
  ASSERT_TRUE(write_data_file(dir / "f.csv", records).ok());
  EXPECT_EQ(read_all(*fs::read_file(dir / "f.csv")), records);
}

TEST(LedgerCsv, FailedRenameRemovesTheTemporaryFileAndNamesTheTarget) {
  testing::TempDir dir;
  const auto target = dir / "networth_20240105_093000.csv";
  // The target is a non-empty directory, so the final rename fails with EISDIR after the temporary
  // file was written. The error names the target, the temporary file is removed, and the directory
  // keeps its contents.
  std::filesystem::create_directories(target / "inside");
  auto written = write_data_file(target, {{"id"}});
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().display(),
            target.string() + ": " + AppError::io_errno(EISDIR).detail());
  EXPECT_FALSE(std::filesystem::exists(dir / ".networth_20240105_093000.csv.tmp"));
  EXPECT_TRUE(std::filesystem::is_directory(target / "inside"));
}

TEST(LedgerCsv, TemporaryFileThatCannotBeCreatedIsNamed) {
  testing::TempDir dir;
  // The parent folder does not exist, so creating the temporary file fails with ENOENT, and the
  // error names that temporary path rather than the target.
  const auto target = dir / "missing" / "f.csv";
  auto written = write_data_file(target, {{"id"}});
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().display(),
            (dir / "missing" / ".f.csv.tmp").string() + ": " + AppError::io_errno(ENOENT).detail());
}

TEST(LedgerCsv, TheFilesOfABatchBecomeVisibleTogether) {
  testing::TempDir dir;
  const char* names[] = {"networth_a.csv", "income_a.csv", "expense_a.csv"};
  // Runs before every failure point, so each run starts from three files holding "old".
  auto prepare = [&] {
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(dir.path());
    for (const char* name : names) ASSERT_TRUE(write_data_file(dir / name, {{"old"}}).ok());
  };
  // Each file's content: all "old" or all "new" is fine, a mix is not.
  auto versions = [&] {
    std::set<std::string> seen;
    for (const char* name : names) seen.insert(read_all(*fs::read_file(dir / name)).at(0).at(0));
    return seen;
  };
  // With stop false, the injected failure is returned to the caller. With stop true, the run ends
  // there, so complete_pending is always called, as a later start would do.
  for (bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped there, then the next start" : "failure answered");
    Status outcome;
    const int points = testing::for_every_failure_point(
        "ledger file batch", testing::kEveryFsCall, stop, prepare,
        [&] {
          FileBatch batch(dir.path());
          for (const char* name : names) {
            outcome = batch.stage(dir / name, {{"new"}});
            if (!outcome.ok()) return;
          }
          outcome = batch.commit();
        },
        [&](int k) {
          SCOPED_TRACE("failure point " + std::to_string(k));
          // What a later export or start does first.
          if (stop || !outcome.ok()) {
            ASSERT_TRUE(complete_pending(dir.path()).ok());
          }
          const auto seen = versions();
          EXPECT_EQ(seen.size(), 1u);
          // Point 0 runs with no injected failure, so the commit must have replaced every file.
          if (k == 0) {
            EXPECT_EQ(seen, std::set<std::string>{"new"});
          }
          EXPECT_FALSE(std::filesystem::exists(dir / std::string(kPendingFiles)));
        });
    EXPECT_GE(points, 3 * 4 + 3);
  }
}

// A FileBatch destroyed without commit deletes its staged temporary file and leaves the target as
// it was.
TEST(LedgerCsv, AnUncommittedBatchLeavesNothing) {
  testing::TempDir dir;
  ASSERT_TRUE(write_data_file(dir / "goals_a.csv", {{"old"}}).ok());
  {
    FileBatch batch(dir.path());
    ASSERT_TRUE(batch.stage(dir / "goals_a.csv", {{"new"}}).ok());
    EXPECT_TRUE(std::filesystem::exists(dir / ".goals_a.csv.tmp"));
  }
  EXPECT_FALSE(std::filesystem::exists(dir / ".goals_a.csv.tmp"));
  EXPECT_EQ(read_all(*fs::read_file(dir / "goals_a.csv")), (std::vector<Record>{{"old"}}));
}

}  // namespace
}  // namespace odk::ledger
