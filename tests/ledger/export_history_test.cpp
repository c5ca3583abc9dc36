/*
 * Tests the export history. `history_entry` sums up an `ExportPlan` as an `ExportRecord`.
 * `record_export` adds it to export-history.yaml in the app folder, and `load_history` reads the
 * entries back newest first. The command tests drive `odk_export` and `export_info` through the
 * fixture's store, locks and settings.
 */
#include "ledger/export_history.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "ledger/ledger_backups.h"
#include "ledger_fixture.h"
#include "util/json.h"

namespace odk::ledger {
namespace {

namespace stdfs = std::filesystem;

// A valid one-entry history in block style; the broken cases below are built from it.
const char kOneEntry[] =
    "- when: \"2024-01-05 09:30\"\n"
    "  folder: /data\n"
    "  months: [\"2024-01\"]\n"
    "  changes: 3\n";

class LedgerExportHistory : public testing::LedgerFixture {
 protected:
  stdfs::path history_file() const { return app_folder() / "export-history.yaml"; }
  void put_history(std::string_view text) { testing::put_file(history_file(), text); }
  // Builds a one-file plan for "/data" with a change per (month, word) pair. Each word also raises
  // the matching counter, and an unknown word raises none.
  static ExportPlan plan_with(std::vector<std::pair<std::string, std::string>> changes) {
    ExportPlan plan;
    plan.folder = "/data";
    FilePlan file;
    for (auto& [month, change] : changes) {
      if (change == "new") ++file.added;
      if (change == "updated") ++file.updated;
      if (change == "removed") ++file.removed;
      if (change == "unchanged") ++file.unchanged;
      file.changes.push_back({month, "Asset", "c", "d", 1, change});
    }
    plan.files.push_back(file);
    return plan;
  }
};

// Changes count 1 new, 1 updated and 1 removed file row, plus a goal and two accounts: 6.
// "unchanged" counts nothing. Months are those with a change, sorted and without duplicates, so
// 2023-01 is left out and 2024-12 appears once.
TEST_F(LedgerExportHistory, EntryCountsChangesAndSortsMonths) {
  ExportPlan plan = plan_with({{"2024-12", "new"},
                               {"2025-01", "updated"},
                               {"2024-12", "removed"},
                               {"2023-01", "unchanged"}});
  plan.goals.added = {"Car"};
  plan.accounts.added.push_back({"A", 1, "2024-01", std::nullopt});
  plan.accounts.updated.push_back({"B", 1, "2024-01", 2.0});
  plan.backup = "/data/.ondrake-rurarozida-backups/20240101_000000";
  const ExportRecord entry = history_entry(plan);
  EXPECT_EQ(entry.months, (std::vector<std::string>{"2024-12", "2025-01"}));
  EXPECT_EQ(entry.changes, 6u);
  EXPECT_EQ(entry.folder, "/data");
  EXPECT_EQ(entry.backup, plan.backup);
  EXPECT_TRUE(std::regex_match(entry.when, std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d")));

  // A plan of only unchanged rows gives 0 changes and no months.
  const ExportRecord quiet = history_entry(plan_with({{"2024-01", "unchanged"}}));
  EXPECT_EQ(quiet.changes, 0u);
  EXPECT_TRUE(quiet.months.empty());
}

// A missing history reads empty. A backup path with a colon and quotes reads back intact, and an
// absent backup is written as an explicit null.
TEST_F(LedgerExportHistory, RecordedEntriesReadBackNewestFirst) {
  EXPECT_TRUE(load_history(app_folder()).empty());
  ExportPlan plan = plan_with({{"2024-01", "new"}});
  ASSERT_TRUE(record_export(app_folder(), plan).ok());
  plan.backup = "/b: with \"quotes\"";
  plan.folder = "second";
  ASSERT_TRUE(record_export(app_folder(), plan).ok());
  const std::vector<ExportRecord> history = load_history(app_folder());
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].folder, "second");
  EXPECT_EQ(history[0].backup, "/b: with \"quotes\"");
  EXPECT_EQ(history[1].folder, "/data");
  EXPECT_FALSE(history[1].backup.has_value());
  EXPECT_EQ(history[1].months, (std::vector<std::string>{"2024-01"}));
  EXPECT_EQ(history[1].changes, 1u);
  EXPECT_NE(fs::read_file(history_file())->find("backup: null"), std::string::npos);
}

// The file holds f0 to f49, newest first. Recording one more puts "/data" first and drops the
// oldest, f49, so 50 entries remain and the last is f48.
TEST_F(LedgerExportHistory, KeepsTheFiftyNewest) {
  std::string text;
  for (int i = 0; i < 50; ++i)
    text += "- {when: \"2024-01-01 00:00\", folder: \"f" + std::to_string(i) +
            "\", months: [], changes: 0}\n";
  put_history(text);
  ASSERT_EQ(load_history(app_folder()).size(), 50u);
  ASSERT_TRUE(record_export(app_folder(), plan_with({})).ok());
  const auto history = load_history(app_folder());
  ASSERT_EQ(history.size(), 50u);
  EXPECT_EQ(history.front().folder, "/data");
  EXPECT_EQ(history.back().folder, "f48");
}

// Extra keys and an explicit null backup are accepted. Any other flaw empties the whole history: a
// later entry without changes, a repeated key, a wrong type, a non-list, two documents, non-UTF-8
// text, or an empty file.
TEST_F(LedgerExportHistory, BrokenHistoryReadsEmpty) {
  struct Case {
    const char* name;
    std::string text;
    size_t entries;
  };
  const Case cases[] = {
      {"one entry", kOneEntry, 1},
      {"extra key ignored", std::string(kOneEntry) + "  extra: 1\n", 1},
      {"backup null", std::string(kOneEntry) + "  backup: null\n", 1},
      {"second entry without changes",
       std::string(kOneEntry) + "- {when: x, folder: y, months: []}\n", 0},
      {"key given twice", std::string(kOneEntry) + "  changes: 4\n", 0},
      {"wrong type", "- {when: x, folder: y, months: x, changes: 1}\n", 0},
      {"not a list", "when: x\n", 0},
      {"two documents", std::string(kOneEntry) + "---\n" + kOneEntry, 0},
      {"not UTF-8", "- when: \"\xFF\"\n", 0},
      {"empty", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put_history(c.text);
    EXPECT_EQ(load_history(app_folder()).size(), c.entries);
  }
  // Recording over a broken history starts a new one holding just the new entry.
  put_history("- {when: x}\n");
  ASSERT_TRUE(record_export(app_folder(), plan_with({})).ok());
  EXPECT_EQ(load_history(app_folder()).size(), 1u);
}

// With a folder in place of the history file, the error is the EISDIR detail alone.
TEST_F(LedgerExportHistory, FailedHistoryWriteIsReported) {
  stdfs::create_directories(history_file());
  auto recorded = record_export(app_folder(), plan_with({}));
  ASSERT_FALSE(recorded.ok());
  EXPECT_EQ(recorded.error().display(), AppError::io_errno(EISDIR).detail());
}

// A folder of only spaces counts as unset. A writing export with no database fails without
// creating one. A folder that does not exist is named in the error.
TEST_F(LedgerExportHistory, CommandNeedsAFolderAndADatabase) {
  set_odk_folder("  ");
  EXPECT_EQ(odk_export(store_, locks_, false).error().display(),
            "Choose Ondrake's data folder first");
  set_odk_folder(data_folder().string());
  EXPECT_EQ(odk_export(store_, locks_, true).error().display(),
            "No parsed data yet: fetch or parse statements first");
  EXPECT_FALSE(stdfs::exists(db_path()));
  add_statement(1, "x");  // creates the database
  set_odk_folder((dir_ / "missing").string());
  EXPECT_EQ(odk_export(store_, locks_, false).error().display(),
            "ODK data folder not found: " + (dir_ / "missing").string());
}

// The preview (false) records nothing. The folder setting is trimmed, so the export reports the
// folder without its spaces.
TEST_F(LedgerExportHistory, OnlyWritingExportsAreRecorded) {
  add_statement(1, "x");
  add_derived("networth", {.id = "n", .type = "asset", .amount = "3"});
  set_odk_folder(" " + data_folder().string() + " ");
  auto preview = odk_export(store_, locks_, false);
  ASSERT_TRUE(preview.ok()) << preview.error().display();
  EXPECT_FALSE(stdfs::exists(history_file()));
  auto written = odk_export(store_, locks_, true);
  ASSERT_TRUE(written.ok()) << written.error().display();
  EXPECT_EQ(written->folder, data_folder().string());
  const auto history = load_history(app_folder());
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].changes, 1u);
  EXPECT_EQ(history[0].months, (std::vector<std::string>{"2024-01"}));
}

// The data file is rewritten and one backup is made before the history write fails, yet the export
// still reports failure.
TEST_F(LedgerExportHistory, HistoryFailureFailsTheExportAfterWriting) {
  add_statement(1, "x");
  add_derived("networth", {.id = "n", .type = "asset"});
  put_data("networth_a.csv", "id\n");
  set_odk_folder(data_folder().string());
  stdfs::create_directories(history_file());
  auto written = odk_export(store_, locks_, true);
  ASSERT_FALSE(written.ok());
  EXPECT_NE(read_data("networth_a.csv"), "id\n");
  EXPECT_EQ(backups(data_folder()).size(), 1u);
}

// History is answered even before a data folder is set, and backups only once it is set, as full
// paths under the backup root.
TEST_F(LedgerExportHistory, InfoAnswersHistoryAndBackups) {
  put_history(kOneEntry);
  auto info = export_info(store_);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->history.size(), 1u);
  EXPECT_TRUE(info->backups.empty());
  stdfs::create_directories(backup_root(data_folder()) / "20240101_000000");
  set_odk_folder(data_folder().string());
  info = export_info(store_);
  EXPECT_EQ(info->backups,
            (std::vector<std::string>{(backup_root(data_folder()) / "20240101_000000").string()}));
  EXPECT_EQ(json::dump(Json(*info)),
            R"({"history":[{"when":"2024-01-05 09:30","folder":"/data","months":["2024-01"],)"
            R"("changes":3,"backup":null}],"backups":[")" +
                (backup_root(data_folder()) / "20240101_000000").string() + R"("]})");
}

}  // namespace
}  // namespace odk::ledger
