/*
 * Tests two parts of the statements folder. app_folder_info surveys the application folder for
 * file counts, sizes, per-year rows and the export estimate. archive_year zips one past year's
 * sender/month folders into Archive/<year>.zip and then deletes the originals. StatementFolderTest
 * combines gtest with BackupFixture, whose put lays out files under app(). Failure-injection and
 * kill tests check that archive_year ends with either every original file or a complete, verified
 * archive.
 */
#include "backup/yearly_archive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "app/startup.h"
#include "backup/backup_archive.h"
#include "backup/backup_fixture.h"
#include "support/faulty_fs.h"
#include "support/kill_child.h"
#include "util/json.h"
#include "util/zip.h"

namespace odk::backup {
namespace {

class StatementFolderTest : public ::testing::Test, public BackupFixture {
 protected:
  AppFolderInfo info() {
    // Hands Documents under the temporary folder in as the resolved base folder. On error it
    // records a failure and returns a default info so the test can go on.
    auto got = app_folder_info(store_, Result<std::filesystem::path>(dir_ / "Documents"));
    EXPECT_TRUE(got.ok()) << got.error().display();
    return got.ok() ? *got : AppFolderInfo{};
  }
  std::filesystem::path statements() const { return app() / "Statements"; }
};

TEST_F(StatementFolderTest, FreshInstallationHasNoFigures) {
  const AppFolderInfo got = info();
  EXPECT_EQ(got.folder, app().string());
  // The old statements path is derived from the Documents folder, not from the app folder.
  EXPECT_EQ(got.old_statements, (dir_ / "Documents" / "ODK Statements").string());
  EXPECT_EQ(got.statements_files, 0u);
  EXPECT_EQ(got.statements_bytes, 0u);
  EXPECT_EQ(got.database_bytes, 0u);
  EXPECT_TRUE(got.years.empty());
  EXPECT_FALSE(got.oldest_month.has_value());
  // The JSON form writes an absent oldest month as null under the camelCase key oldestMonth.
  Json json = got;
  EXPECT_TRUE(json["oldestMonth"].is_null());
}

// The estimate beside "Include statements and the database" counts what the export stores: the
// plugins as well, and neither database backups, temporary files nor a database's log.
TEST_F(StatementFolderTest, EstimatesWhatAnExportWithStatementsStores) {
  put("Plugins/acme-parser.yaml", "name: Acme\n");
  put("Plugins/acme-parser.yaml.tmp", "half");
  put("Statements/Bank/2024-01/b.pdf", "bbb");
  put("Statements/.db-backups/before apply.sqlite", std::string(5000, 'x'));
  put("Statements/Bank/2024-01/b.pdf.bak", "old");
  put("Statements/read-failures.yaml", "[]\n");
  // The info is taken before the export, so the estimate is compared with what export_to actually
  // wrote. Of the six files, only the plugin YAML, the PDF and read-failures.yaml count, giving 3.
  const AppFolderInfo got = info();
  Manifest manifest;
  manifest.includes_statements = true;
  auto exported = export_to(app(), dir_ / "out.zip", manifest, std::nullopt);
  ASSERT_TRUE(exported.ok()) << exported.error().display();
  EXPECT_EQ(got.export_files, exported->files);
  EXPECT_EQ(got.export_bytes, exported->bytes);
  EXPECT_EQ(got.export_files, 3u);
  Json json = got;
  EXPECT_EQ(json["exportFiles"], 3);
}

TEST_F(StatementFolderTest, CountsYearsNewestFirstAndOnlyTheSenderMonthLayout) {
  put("Statements/transactions.sqlite", "1234");
  put("Statements/Bank/2023-05/a.pdf", "aa");
  put("Statements/Bank/2024-01/b.pdf", "bbb");
  put("Statements/Card/2024-AB/c.csv", "c");
  put("Statements/Bank/loose.pdf", "x");
  put("Statements/.hidden/2022-01/h.pdf", "x");
  put("Statements/Archive/2022-01/in-archive.pdf", "x");
  put("Statements/Archive/2021.zip", "zipzip");
  put("Statements/Archive/misc.zip", "m");
  put("Statements/Archive/.2020.zip.tmp", "t");
  put("Statements/Bank/2023-05/deeper/d.pdf", "x");
  const AppFolderInfo got = info();
  // All 11 files under Statements count here, including the database and hidden ones. Year rows
  // and the oldest month use only the Sender/YYYY-MM/file layout, so 2023-05 is the oldest.
  EXPECT_EQ(got.statements_files, 11u);
  EXPECT_EQ(got.database_bytes, 4u);
  EXPECT_EQ(got.oldest_month, "2023-05");
  struct Row {
    std::string year;
    uint64_t files, bytes;
    bool archived;
  };
  std::vector<Row> rows;
  for (const auto& y : got.years) rows.push_back({y.year, y.files, y.bytes, y.archived});
  // misc.zip becomes an archived row named misc and comes first, because rows sort descending as
  // text. The 2024 row counts b.pdf and Card/2024-AB/c.csv (3+1 bytes), so the text after the year
  // is not checked for digits. The 2023 row skips the deeper file. The 2021 row is the zip's 6
  // bytes. Hidden folders, Archive's month folder, loose.pdf and the temporary zip add no row.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].year, "misc");
  EXPECT_TRUE(rows[0].archived);
  EXPECT_EQ(rows[1].year, "2024");
  EXPECT_EQ(rows[1].files, 2u);
  EXPECT_EQ(rows[1].bytes, 4u);
  EXPECT_EQ(rows[2].year, "2023");
  EXPECT_EQ(rows[2].files, 1u);
  EXPECT_EQ(rows[3].year, "2021");
  EXPECT_EQ(rows[3].files, 0u);
  EXPECT_EQ(rows[3].bytes, 6u);
  EXPECT_TRUE(rows[3].archived);
}

TEST_F(StatementFolderTest, UnknownBaseFolderIsAnInvalidError) {
  auto got =
      app_folder_info(store_, Result<std::filesystem::path>(AppError::invalid("unknown path")));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind(), AppError::Kind::kInvalid);
  EXPECT_EQ(got.error().display(), "unknown path");
}

TEST_F(StatementFolderTest, ArchiveYearRefusals) {
  put("Statements/Bank/2023-05/a.pdf", "aa");
  struct Case {
    const char* year;
    const char* message;
  } cases[] = {
      {"26", "not a year"},
      {"20a3", "not a year"},
      {"2026", "Only past years can be archived."},
      {"2027", "Only past years can be archived."},
      {"2022", "No statement files for 2022."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.year);
    // The third argument is the current year. A year must be a number strictly before it and must
    // have files, and no refusal creates the Archive folder.
    auto n = archive_year(statements(), c.year, "2026");
    ASSERT_FALSE(n.ok());
    EXPECT_EQ(n.error().kind(), AppError::Kind::kInvalid);
    EXPECT_EQ(n.error().display(), c.message);
  }
  EXPECT_FALSE(std::filesystem::exists(statements() / "Archive"));
}

TEST_F(StatementFolderTest, AYearlyArchiveFailingAtAnyCallKeepsTheFilesOrTheWholeArchive) {
  const std::string big = noise(100000);
  for (bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped there" : "failure answered");
    Result<uint64_t> outcome = uint64_t{0};
    // Runs setup, the archive call and the check once per injected failure point across every file
    // system call. With stop set, the run is halted at that point instead of the call returning an
    // error.
    const int points = testing::for_every_failure_point(
        "yearly archive", testing::kEveryFsCall, stop,
        [&] {
          std::filesystem::remove_all(statements());
          put("Statements/Bank/2023-05/a.pdf", "aa");
          put("Statements/Bank/2023-06/b.pdf", big);
        },
        [&] { outcome = archive_year(statements(), "2023", "2026"); },
        [&](int k) {
          SCOPED_TRACE("failure point " + std::to_string(k));
          // Point 0 must succeed, so it injects no failure.
          if (k == 0) {
            EXPECT_TRUE(outcome.ok());
          }
          const auto target = statements() / "Archive/2023.zip";
          // Either the archive exists, verifies and holds the whole large file, or it is absent
          // and both originals are intact.
          if (outcome.ok()) {
            auto reader = zip::Reader::open_file(target);
            ASSERT_TRUE(reader.ok());
            EXPECT_TRUE(reader->verify().ok());
            EXPECT_EQ(*reader->read("Bank/2023-06/b.pdf", 1 << 20), big);
          } else {
            EXPECT_FALSE(std::filesystem::exists(target));
            EXPECT_EQ(*fs::read_file(statements() / "Bank/2023-05/a.pdf"), "aa");
            EXPECT_EQ(*fs::read_file(statements() / "Bank/2023-06/b.pdf"), big);
          }
          // A halted run may leave the temporary zip behind; only an answered failure must remove
          // it.
          if (!stop) {
            EXPECT_FALSE(std::filesystem::exists(statements() / "Archive/.2023.zip.tmp"));
          }
        });
    // At least five failure points must be reached, so more than a trivial run is covered.
    EXPECT_GE(points, 5);
  }
}

TEST_F(StatementFolderTest, AYearlyArchiveKilledAtAnyMomentLosesNoStatementFile) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 30; ++i)
    files[fmt::format("Bank/2023-{:02}/s{}.pdf", 1 + i % 12, i)] = noise(30000 + i);
  const auto prepare = [&] {
    std::filesystem::remove_all(statements());
    for (const auto& [rel, data] : files) put("Statements/" + rel, data);
  };
  prepare();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(archive_year(statements(), "2023", "2026").ok());
  // Timing one full run lets kill_delays spread the kill moments over the span the archive really
  // takes.
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  const auto target = statements() / "Archive/2023.zip";
  int killed = 0;
  for (const auto delay : testing::kill_delays(whole, 10)) {
    SCOPED_TRACE(fmt::format("killed after {} µs", delay.count()));
    prepare();
    // Only runs the child did not finish before the kill are counted.
    if (testing::run_killed_after([&] { (void)archive_year(statements(), "2023", "2026"); },
                                  delay) == testing::ChildEnd::kKilled)
      ++killed;
    // What the next start does, then: every file is in its place or in the whole archive.
    app::remove_stale_temporary_files(*store_.lock());
    // After the cleanup step, a present target zip must open and verify, so a kill never leaves a
    // partial final archive.
    std::optional<zip::Reader> archive;
    if (std::filesystem::exists(target)) {
      auto reader = zip::Reader::open_file(target);
      ASSERT_TRUE(reader.ok()) << reader.error().display();
      ASSERT_TRUE(reader->verify().ok());
      archive.emplace(std::move(reader).value());
    }
    for (const auto& [rel, data] : files) {
      auto kept = fs::read_file(statements() / rel);
      if (kept.ok()) {
        EXPECT_EQ(*kept, data) << rel;
      } else {
        ASSERT_TRUE(archive.has_value()) << rel << " is gone without an archive";
        EXPECT_EQ(*archive->read(rel, 1 << 20), data) << rel;
      }
    }
    std::error_code ec;
    // Only 2023.zip may remain in Archive after cleanup, with no temporary file. ec keeps a
    // missing folder from throwing, and the loop is then empty.
    for (const auto& entry : std::filesystem::directory_iterator(statements() / "Archive", ec))
      EXPECT_EQ(entry.path().filename(), "2023.zip");
  }
  // At least one delay must land while the archive is still running.
  EXPECT_GT(killed, 0);
}

TEST_F(StatementFolderTest, ArchiveYearZipsChecksAndDeletes) {
  put("Statements/Bank/2023-05/a.pdf", "aa");
  put("Statements/Bank/2023-06/b.pdf", std::string(100000, 'b'));
  put("Statements/Card/2023-01/c.csv", "c");
  put("Statements/Card/2024-01/keep.csv", "k");
  put("Statements/.hidden/2023-01/h.pdf", "h");
  put("Statements/Archive/.2023.zip.tmp", "left over from a failed run");
  // The stale .2023.zip.tmp is replaced, the hidden folder is skipped and the 2024 file is left
  // alone. The returned count is the 3 archived files.
  auto n = archive_year(statements(), "2023", "2026");
  ASSERT_TRUE(n.ok()) << n.error().display();
  EXPECT_EQ(*n, 3u);
  auto reader = zip::Reader::open_file(statements() / "Archive/2023.zip");
  ASSERT_TRUE(reader.ok());
  std::vector<std::string> names;
  for (const auto& e : reader->entries()) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Bank/2023-05/a.pdf", "Bank/2023-06/b.pdf",
                                             "Card/2023-01/c.csv"}));
  EXPECT_EQ(*reader->read("Bank/2023-06/b.pdf", 1 << 20), std::string(100000, 'b'));
  // Emptied month folders are removed, while the sender folder Bank stays even when left empty.
  EXPECT_FALSE(std::filesystem::exists(statements() / "Bank/2023-05"));
  EXPECT_FALSE(std::filesystem::exists(statements() / "Card/2023-01"));
  EXPECT_TRUE(std::filesystem::exists(statements() / "Bank"));
  EXPECT_TRUE(std::filesystem::exists(statements() / "Card/2024-01/keep.csv"));
  EXPECT_TRUE(std::filesystem::exists(statements() / ".hidden/2023-01/h.pdf"));
  EXPECT_FALSE(std::filesystem::exists(statements() / "Archive/.2023.zip.tmp"));

  const AppFolderInfo got = info();
  // 2023 now follows 2024 as an archived row with no loose files, sized as the zip on disk.
  ASSERT_EQ(got.years.size(), 2u);
  EXPECT_EQ(got.years[1].year, "2023");
  EXPECT_EQ(got.years[1].files, 0u);
  EXPECT_EQ(got.years[1].bytes, std::filesystem::file_size(statements() / "Archive/2023.zip"));
  EXPECT_TRUE(got.years[1].archived);

  put("Statements/Bank/2023-07/late.pdf", "late");
  // A second run for a year already archived is refused by naming the existing zip, and the late
  // file stays in place.
  auto again = archive_year(statements(), "2023", "2026");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().display(),
            (statements() / "Archive/2023.zip").string() + " already exists.");
  EXPECT_TRUE(std::filesystem::exists(statements() / "Bank/2023-07/late.pdf"));
}

TEST_F(StatementFolderTest, CommandUsesTheStatementsFolderOfTheConfiguration) {
  put("Statements/Bank/2001-01/a.pdf", "a");
  // No current year is passed here, so 2001 must count as past. The statements folder comes from
  // store_'s configuration.
  auto n = archive_statement_year(store_, "2001");
  ASSERT_TRUE(n.ok()) << n.error().display();
  EXPECT_EQ(*n, 1u);
  EXPECT_TRUE(std::filesystem::exists(statements() / "Archive/2001.zip"));
}

}  // namespace
}  // namespace odk::backup
