/*
 * Tests run_export, which merges the rows derived in the store into the CSV files of an ODK data
 * folder. With write false it only returns a plan; with write true it first backs up the existing
 * files and then writes them. Each test seeds derived rows with add_derived and existing files
 * with put_data, then calls run or run_ok. The checks cover the returned ExportPlan (per-file
 * counts, row changes, goals, accounts, backup, suffix), the exact bytes written, and error texts
 * that start with the failing path. They also check that an export failing at any filesystem call,
 * or killed at any moment, ends with either all old files or all new ones once pending work is
 * completed or a start cleans up.
 */
#include "ledger/export_merge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/startup.h"
#include "ledger/ledger_backups.h"
#include "ledger/ledger_values.h"
#include "ledger_fixture.h"
#include "support/faulty_fs.h"
#include "support/kill_child.h"
#include "util/json.h"

namespace odk::ledger {
namespace {

namespace stdfs = std::filesystem;

// Header row of a networth file; expected contents are built by appending rows to it.
const char kNetworthHeaderLine[] =
    "id,type,category,description,amount,monthYear,isEmergencyFund,goal\n";
// Header row shared by the income and expense files.
const char kFlowHeaderLine[] = "id,type,category,description,amount,monthYear\n";

// Decimal text of odk_id for a source id, so expected rows can carry the same first cell that the
// export writes for its own rows.
std::string own(const std::string& source_id) { return std::to_string(odk_id(source_id)); }

class LedgerExport : public testing::LedgerFixture {
 protected:
  // Every test starts from one statement and two transactions, with uuids in-1 and out-1.
  void SetUp() override {
    add_statement(1, "Main - Bank - jan.pdf");
    add_tx({.uuid = "in-1", .amount = 100});
    add_tx({.uuid = "out-1", .amount = -40});
  }
  // write false asks for a preview; the fixture's ledger folder lock is passed on each call.
  Result<ExportPlan> run(bool write) {
    return run_export(db(), data_folder(), write, locks_.ledger_folder);
  }
  // On failure it records the error text and returns an empty plan, so later checks fail on values
  // instead of dereferencing a failed Result.
  ExportPlan run_ok(bool write) {
    auto plan = run(write);
    EXPECT_TRUE(plan.ok()) << plan.error().display();
    return plan.ok() ? *plan : ExportPlan{};
  }
  // Empties the data folder, then puts a file holding only "id" under each of the names.
  void reset_data(const std::vector<std::string>& names) {
    stdfs::remove_all(data_folder());
    stdfs::create_directories(data_folder());
    for (const std::string& name : names) put_data(name, "id\n");
  }
  // Reads the files in the order given, so two snapshots compare entry by entry; missing files
  // come back in whatever form read_data gives.
  std::vector<std::string> read_each(const std::vector<std::string>& names) const {
    std::vector<std::string> out;
    for (const std::string& name : names) out.push_back(read_data(name));
    return out;
  }
  // Builds "description:change" strings in plan order, for example "plus:new".
  static std::vector<std::string> change_kinds(const FilePlan& file) {
    std::vector<std::string> out;
    for (const RowChange& c : file.changes) out.push_back(c.description + ":" + c.change);
    return out;
  }
};

// A missing path and a path that is a regular file must both be rejected, each with a message
// naming that path.
TEST_F(LedgerExport, FolderThatIsNoDirectoryFails) {
  put_data("file", "x");
  for (const stdfs::path& folder : {dir_ / "missing", data_file("file")}) {
    auto plan = run_export(db(), folder, false, locks_.ledger_folder);
    ASSERT_FALSE(plan.ok());
    EXPECT_EQ(plan.error().display(), "ODK data folder not found: " + folder.string());
  }
}

// Without any table file in the folder, the export starts a new data set whose suffix is an
// underscore, eight digits, an underscore and six digits.
TEST_F(LedgerExport, FolderWithoutDataSetGetsANewOne) {
  add_derived("networth", {.id = "nw-1",
                           .type = "asset",
                           .category = "Savings",
                           .description = "Deposit",
                           .amount = "12.5",
                           .month = "2024-01",
                           .emergency = true});
  add_derived("income", {.id = "in-1",
                         .type = "active",
                         .category = "Salary",
                         .description = "Pay, March",
                         .amount = "100",
                         .month = "2024-02"});

  // The preview reports all three table files as absent and must leave the folder empty.
  const ExportPlan preview = run_ok(false);
  EXPECT_TRUE(preview.new_data_set);
  EXPECT_TRUE(std::regex_match(preview.suffix, std::regex("_\\d{8}_\\d{6}")));
  EXPECT_FALSE(preview.backup.has_value());
  // files is ordered networth, income, expense (files[2] is the expense table, as the JSON test
  // shows).
  ASSERT_EQ(preview.files.size(), 3u);
  EXPECT_EQ(preview.files[0].added, 1u);
  EXPECT_FALSE(preview.files[0].exists);
  EXPECT_TRUE(stdfs::is_empty(data_folder()));

  // Only the three table files are created; no goal or account is derived here, so no goals or
  // accounts file appears.
  const ExportPlan plan = run_ok(true);
  EXPECT_FALSE(plan.backup.has_value());  // nothing existed to back up
  EXPECT_FALSE(stdfs::exists(backup_root(data_folder())));
  const std::string s = plan.suffix;
  // The type "asset" is written as "Asset", emergency true as 1, and the empty goal as a trailing
  // empty cell.
  EXPECT_EQ(read_data("networth" + s + ".csv"), std::string(kNetworthHeaderLine) + own("nw-1") +
                                                    ",Asset,Savings,Deposit,12.5,2024-01,1,\n");
  // A description containing a comma is quoted, and the type "active" is written as "Active
  // Income".
  EXPECT_EQ(read_data("income" + s + ".csv"),
            std::string(kFlowHeaderLine) + own("in-1") +
                ",Active Income,Salary,\"Pay, March\",100,2024-02\n");
  // No expense row was derived, so the expense file holds just its header.
  EXPECT_EQ(read_data("expense" + s + ".csv"), kFlowHeaderLine);
  EXPECT_FALSE(stdfs::exists(data_file("goals" + s + ".csv")));
  EXPECT_FALSE(stdfs::exists(data_file("accounts" + s + ".csv")));
}

TEST_F(LedgerExport, SecondExportFindsEverythingUnchanged) {
  add_derived("networth", {.id = "nw-1", .type = "asset", .amount = "12.5"});
  add_derived("expenses", {.id = "out-1", .type = "essential", .amount = "40"});
  // The existing row differs only in spacing and in 12.50 versus 12.5: it counts as unchanged, yet
  // the write still rewrites it in the canonical form.
  put_data("networth_a.csv",
           std::string(kNetworthHeaderLine) + own("nw-1") + ",Asset, Cat ,Desc,12.50,2024-01,0,\n");
  const ExportPlan first = run_ok(true);
  EXPECT_EQ(first.files[0].unchanged, 1u);  // 12.50 reads as 12.5, cells compare trimmed
  EXPECT_EQ(first.files[2].added, 1u);
  EXPECT_EQ(read_data("networth_a.csv"),
            std::string(kNetworthHeaderLine) + own("nw-1") + ",Asset,Cat,Desc,12.5,2024-01,0,\n");

  // After the first write brought every file up to date, a second export has nothing to add,
  // update or remove, and plan_changes reports no month.
  const ExportPlan second = run_ok(true);
  for (const FilePlan& file : second.files) {
    SCOPED_TRACE(std::string(table_name(file.table)));
    EXPECT_EQ(file.added + file.updated + file.removed, 0u);
  }
  EXPECT_EQ(second.files[2].unchanged, 1u);
  EXPECT_TRUE(plan_changes(second).empty());
}

TEST_F(LedgerExport, MergesOwnRowsAndKeepsTheUsersRows) {
  add_derived("networth", {.id = "same", .type = "asset", .description = "same", .amount = "5"});
  add_derived("networth", {.id = "bad-amount", .type = "asset", .description = "bad-amount"});
  add_derived("networth", {.id = "short", .type = "asset", .description = "short"});
  add_derived("networth", {.id = "goal", .type = "asset", .description = "goal"});
  add_derived("networth", {.id = "plus", .type = "asset", .description = "plus"});
  add_derived("networth", {.id = "twice", .type = "asset", .description = "twice"});
  add_derived("networth", {.id = "dup",
                           .type = "asset",
                           .category = "Savings",
                           .description = "Deposit",
                           .amount = "12.5",
                           .month = "2024-02"});
  // Row by row: u1, the padded 2024-02-dup row and u2 have ids the export does not own, so they
  // are kept. The "zero" amount and the row missing its goal cell force updates. A goal cell
  // present in the file is kept. A "+"-prefixed id is not matched to plus. Of the two twice rows,
  // only one survives. gone has no derived row. The own dup row is dropped because a manual row
  // has the same duplicate key. The row with a blank first cell disappears.
  const std::string rows =
      std::string(kNetworthHeaderLine) + "u1,Asset,Mine,typed by hand,7,2024-01,0,\n" +
      own("same") + ",Asset,Cat,same,5,2024-01,0,\n" + own("bad-amount") +
      ",Asset,Cat,bad-amount,zero,2024-01,0,\n" + own("short") + ",Asset,Cat,short,0,2024-01,0\n" +
      own("goal") + ",Asset,Cat,goal,0,2024-01,0,House\n" + "+" + own("plus") +
      ",Asset,Cat,plus,0,2024-01,0,\n" + own("twice") + ",Asset,Cat,first copy,0,2024-01,0,\n" +
      own("twice") + ",Asset,Cat,twice,0,2024-01,0,\n" + own("gone") +
      ",Liability,Loan,gone,-3.5,2023-12,0,\n" + own("dup") +
      ",Asset,Savings,Deposit,12.5,2024-02,0,\n" +
      " 2024-02-dup , asset ,SAVINGS,by hand,12.50, 2024-02 \n" + "u2,short manual row\n" +
      ",blank first cell,1\n";
  put_data("networth_a.csv", rows);

  const ExportPlan plan = run_ok(true);
  const FilePlan& file = plan.files[0];
  // The three kept manual rows are u1, the padded 2024-02-dup row and u2. The blank-id row is not
  // counted.
  EXPECT_EQ(file.manual_kept, 3u);
  // The derived dup row matches the manual 2024-02-dup row under dup_key (same month, type and
  // category after trimming and lowercasing, 1250 cents), so it is skipped and listed in this
  // display form.
  EXPECT_EQ(file.skipped_duplicates,
            (std::vector<std::string>{"2024-02 · Asset · Savings · Deposit · 12.5"}));
  const std::vector<std::string> expected_changes = {"bad-amount:updated", "goal:unchanged",
                                                     "plus:new",           "same:unchanged",
                                                     "short:updated",      "twice:unchanged"};
  std::vector<std::string> kinds = change_kinds(file);
  // Removed changes come after all others in an unspecified order, so they are split off and
  // sorted before comparing.
  std::vector<std::string> removed(kinds.begin() + 6, kinds.end());
  kinds.resize(6);
  EXPECT_EQ(kinds, expected_changes);
  std::sort(removed.begin(), removed.end());
  // The existing dup row (description Deposit) is removed rather than kept, and the "+"-prefixed
  // row is reported as a removal of plus while plus itself is reported as new.
  EXPECT_EQ(removed, (std::vector<std::string>{"Deposit:removed", "gone:removed", "plus:removed"}));
  EXPECT_EQ(file.added, 1u);
  EXPECT_EQ(file.updated, 2u);
  EXPECT_EQ(file.unchanged, 3u);
  EXPECT_EQ(file.removed, 3u);
  // A removed row has no derived counterpart, so its change carries the month, type, category and
  // amount read from the file row.
  for (const RowChange& c : file.changes)
    if (c.description == "gone") {
      EXPECT_EQ(c.month_year, "2023-12");
      EXPECT_EQ(c.type, "Liability");
      EXPECT_EQ(c.category, "Loan");
      EXPECT_EQ(c.amount, -3.5);
    }

  // Manual rows come first, byte for byte and in file order. They are followed by the export's
  // rows sorted by description, each with its amount and trailing goal cell normalised.
  EXPECT_EQ(read_data("networth_a.csv"),
            std::string(kNetworthHeaderLine) +
                "u1,Asset,Mine,typed by hand,7,2024-01,0,\n"
                " 2024-02-dup , asset ,SAVINGS,by hand,12.50, 2024-02 \n"
                "u2,short manual row\n" +
                own("bad-amount") + ",Asset,Cat,bad-amount,0,2024-01,0,\n" + own("goal") +
                ",Asset,Cat,goal,0,2024-01,0,House\n" + own("plus") +
                ",Asset,Cat,plus,0,2024-01,0,\n" + own("same") + ",Asset,Cat,same,5,2024-01,0,\n" +
                own("short") + ",Asset,Cat,short,0,2024-01,0,\n" + own("twice") +
                ",Asset,Cat,twice,0,2024-01,0,\n");
}

TEST_F(LedgerExport, PreviewAnswersTheSamePlanAndTouchesNothing) {
  add_derived("networth", {.id = "nw", .type = "asset", .goal = "Car", .account = "Savings"});
  // networth_a holds an own row that will be removed, and networth_b is a second data set whose
  // suffix is reported in other_suffixes.
  put_data("networth_a.csv",
           std::string(kNetworthHeaderLine) + own("gone") + ",Asset,c,d,1,2024-01,0,\n");
  put_data("networth_b.csv", "id\n");
  put_data("goals_a.csv", "id,name\n");
  const ExportPlan preview = run_ok(false);
  EXPECT_EQ(preview.other_suffixes, (std::vector<std::string>{"_b"}));
  EXPECT_FALSE(preview.new_data_set);
  EXPECT_FALSE(preview.backup.has_value());
  EXPECT_FALSE(stdfs::exists(backup_root(data_folder())));
  // The preview would add the goal Car, but it leaves the goals file as it was.
  EXPECT_EQ(read_data("goals_a.csv"), "id,name\n");

  const ExportPlan plan = run_ok(true);
  // The two plans are compared through their JSON form, minus the backup, which only a write
  // takes.
  Json a(preview);
  Json b(plan);
  a.erase("backup");
  b.erase("backup");
  EXPECT_EQ(a, b);
  EXPECT_EQ(plan.goals.added, (std::vector<std::string>{"Car"}));
  ASSERT_EQ(plan.accounts.added.size(), 1u);
  EXPECT_EQ(plan.accounts.added[0].name, "Savings");
  // Files of the other suffix are not touched by the write.
  EXPECT_EQ(read_data("networth_b.csv"), "id\n");
}

TEST_F(LedgerExport, WritingExportBacksUpTheExistingFilesFirst) {
  put_data("networth_a.csv", "id\nold networth\n");
  put_data("accounts_a.csv", "id\nold accounts\n");
  // ef_a.csv is not one of the export's files, so it is not copied. income_a.csv did not exist, so
  // it is not copied either.
  put_data("ef_a.csv", "not part of the export\n");
  const ExportPlan plan = run_ok(true);
  ASSERT_TRUE(plan.backup.has_value());
  const stdfs::path backup = *plan.backup;
  EXPECT_EQ(backup.parent_path(), backup_root(data_folder()));
  // A backup taken by the export has no label: its folder name is just the eight digits,
  // underscore and six digits.
  EXPECT_TRUE(std::regex_match(backup.filename().string(), std::regex("\\d{8}_\\d{6}")));
  EXPECT_EQ(*fs::read_file(backup / "networth_a.csv"), "id\nold networth\n");
  EXPECT_EQ(*fs::read_file(backup / "accounts_a.csv"), "id\nold accounts\n");
  EXPECT_FALSE(stdfs::exists(backup / "ef_a.csv"));
  EXPECT_FALSE(stdfs::exists(backup / "income_a.csv"));
}

TEST_F(LedgerExport, GoalsComeFromEveryTableAndAccountsFromNetworth) {
  // Savings in 2024-03 totals 1000 for the asset minus 300 for the liability (the account name
  // matches case-insensitively), giving 700. The 2024-02 row belongs to an older month and adds
  // nothing.
  add_derived("networth", {.id = "a",
                           .type = "asset",
                           .amount = "1000",
                           .month = "2024-03",
                           .goal = " house ",
                           .account = "Savings"});
  add_derived(
      "networth",
      {.id = "l", .type = "liability", .amount = "300", .month = "2024-03", .account = "savings"});
  add_derived("networth", {.id = "old",
                           .type = "asset",
                           .amount = "5",
                           .month = "2024-02",
                           .goal = "House",
                           .account = "Savings"});
  const ExportPlan plan = run_ok(true);
  // " house " and "House" count as one goal, reported once as the trimmed "house".
  EXPECT_EQ(plan.goals.added, (std::vector<std::string>{"house"}));
  ASSERT_EQ(plan.accounts.added.size(), 1u);
  EXPECT_EQ(plan.accounts.added[0].balance, 700);
  EXPECT_EQ(plan.accounts.added[0].month_year, "2024-03");
  const std::string s = plan.suffix;
  // The account id is odk_id of "account:" plus the lowercased name, and the trailing account
  // columns are left empty.
  EXPECT_EQ(read_data("accounts" + s + ".csv"),
            "id,name,balance,note,startDate,stopDate,interestRate,comments,nominee\n" +
                own("account:savings") + ",Savings,700,,,,,,\n");
  // The goal written into the networth row is the store's, untrimmed.
  EXPECT_NE(read_data("networth" + s + ".csv").find(",2024-03,0, house \n"), std::string::npos);
}

// income_a.csv is a folder, so copying it into the backup fails before anything is written.
TEST_F(LedgerExport, FailedBackupLeavesTheFilesAndFailedReadNamesTheFile) {
  add_derived("income", {.id = "in-1", .type = "active"});
  put_data("networth_a.csv", "id\n");
  stdfs::create_directories(data_file("income_a.csv"));
  auto written = run(true);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(
      written.error().display().rfind("backup of " + data_file("income_a.csv").string() + ": ", 0),
      0u)
      << written.error().display();
  // The failed backup leaves networth_a.csv as it was.
  EXPECT_EQ(read_data("networth_a.csv"), "id\n");
  // A preview takes no backup, so it fails later, when reading the same path, and the error starts
  // with that path.
  auto preview = run(false);
  ASSERT_FALSE(preview.ok());
  EXPECT_EQ(preview.error().display().rfind(data_file("income_a.csv").string() + ": ", 0), 0u)
      << preview.error().display();
}

TEST_F(LedgerExport, FailedTableWriteChangesNoFile) {
  add_derived("networth", {.id = "nw", .type = "asset"});
  put_data("networth_a.csv", "id\n");
  // The expense file's temporary name is taken by a folder, so its write fails.
  stdfs::create_directories(data_file(".expense_a.csv.tmp"));
  auto written = run(true);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().display().rfind(data_file(".expense_a.csv.tmp").string() + ": ", 0), 0u)
      << written.error().display();
  // The files of one export become visible together: none of them was replaced.
  EXPECT_EQ(read_data("networth_a.csv"), "id\n");
  // Neither of the files that would have been new was created.
  EXPECT_FALSE(stdfs::exists(data_file("income_a.csv")));
  EXPECT_FALSE(stdfs::exists(data_file("expense_a.csv")));
  // No temporary file and no pending-files record survives the failure.
  EXPECT_FALSE(stdfs::exists(data_file(".networth_a.csv.tmp")));
  EXPECT_FALSE(stdfs::exists(data_file(std::string(kPendingFiles))));
}

TEST_F(LedgerExport, AnExportStoppedAtAnyCallLeavesAllOldOrAllNewFiles) {
  add_derived("networth", {.id = "nw", .type = "asset"});
  add_derived("income", {.id = "in-1", .type = "active"});
  const std::vector<std::string> names = {"networth_a.csv", "income_a.csv", "expenses_a.csv",
                                          "goals_a.csv", "accounts_a.csv"};
  // Each failure point starts again from header-only networth and income files.
  auto prepare = [&] { reset_data({"networth_a.csv", "income_a.csv"}); };
  auto files = [&] { return read_each(names); };
  prepare();
  const auto before = files();
  std::vector<std::string> after;
  // As in the restore test, the third argument true appears to stop the run at the failing call;
  // every point is then followed by complete_pending, which is what the next export or start does
  // first.
  const int points = testing::for_every_failure_point(
      "ledger export", testing::kEveryFsCall, true, prepare, [&] { (void)run(true); },
      [&](int k) {
        SCOPED_TRACE("failure point " + std::to_string(k));
        // What the next export or start does first.
        ASSERT_TRUE(complete_pending(data_folder()).ok());
        // The state at point 0 is taken as the new set. Every later point must equal it or the old
        // set, and the check below that the two differ shows point 0 really wrote files.
        if (k == 0) after = files();
        EXPECT_TRUE(files() == before || files() == after);
      });
  EXPECT_NE(before, after);
  // At least ten failure points are required, so the check covers a meaningful number of
  // filesystem calls.
  EXPECT_GE(points, 10);
}

TEST_F(LedgerExport, AnExportKilledAtAnyMomentLeavesAllOldOrAllNewFiles) {
  // Enough rows that writing the files takes a while.
  for (int i = 0; i < 500; ++i)
    add_derived("networth", {.id = fmt::format("nw-{}", i),
                             .type = "asset",
                             .description = fmt::format("Deposit {}", i)});
  add_derived("income", {.id = "in-1", .type = "active"});
  add_derived("expenses", {.id = "out-1", .type = "essential", .amount = "40"});
  const std::vector<std::string> names = {"networth_a.csv", "income_a.csv", "expense_a.csv",
                                          "goals_a.csv", "accounts_a.csv"};
  auto prepare = [&] { reset_data({"networth_a.csv", "income_a.csv", "expense_a.csv"}); };
  auto files = [&] { return read_each(names); };
  auto temporaries = [&] {
    std::vector<std::string> out;
    for (const auto& entry : stdfs::directory_iterator(data_folder()))
      if (entry.path().filename().string().find(".tmp") != std::string::npos)
        out.push_back(entry.path().filename().string());
    return out;
  };
  set_odk_folder(data_folder().string());
  prepare();
  const auto before = files();
  // The full export is timed so that the kill delays can be spread over its duration.
  const auto start = std::chrono::steady_clock::now();
  (void)run_ok(true);
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  const auto after = files();
  ASSERT_NE(before, after);

  const stdfs::path kept = dir_ / "as-killed";
  int killed = 0;
  for (const auto delay : testing::kill_delays(whole, 10)) {
    SCOPED_TRACE(fmt::format("killed after {} µs", delay.count()));
    prepare();
    // The child process opens its own store connection, and it may be killed at any point of the
    // export.
    const testing::ChildEnd end = testing::run_killed_after(
        [&] {
          auto conn = store::open(db_path());
          if (conn.ok()) (void)run_export(*conn, data_folder(), true, locks_.ledger_folder);
        },
        delay);
    // Runs that finished before the kill count for nothing here; at least one run must really be
    // killed.
    if (end == testing::ChildEnd::kKilled) ++killed;
    // The folder is saved exactly as the kill left it, because the start cleanup below changes it
    // and the second half must begin again from the killed state.
    stdfs::remove_all(kept);
    stdfs::copy(data_folder(), kept, stdfs::copy_options::recursive);
    // A start finishes or drops what the kill left: the files are all old or all new.
    app::remove_stale_temporary_files(*store_.lock());
    EXPECT_TRUE(files() == before || files() == after);
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
    EXPECT_FALSE(stdfs::exists(data_file(std::string(kPendingFiles))));
    // The next export, from the folder as the kill left it, finishes the stopped set.
    stdfs::remove_all(data_folder());
    stdfs::copy(kept, data_folder(), stdfs::copy_options::recursive);
    (void)run_ok(true);
    EXPECT_EQ(files(), after);
    EXPECT_FALSE(stdfs::exists(data_file(std::string(kPendingFiles))));
  }
  EXPECT_GT(killed, 0);
}

TEST_F(LedgerExport, PlanJsonAndChangedMonths) {
  add_derived("networth", {.id = "x", .type = "asset", .month = "2024-12"});
  add_derived("expenses", {.id = "out-1", .type = "essential", .amount = "40", .month = "2025-01"});
  const ExportPlan plan = run_ok(false);
  // plan_changes lists the months that have changes, in sorted order: here one month per table
  // with a new row.
  EXPECT_EQ(plan_changes(plan), (std::vector<std::string>{"2024-12", "2025-01"}));
  const Json json(plan);
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  // The JSON keys come out in this fixed order, including backup, even in a preview.
  EXPECT_EQ(keys, (std::vector<std::string>{"folder", "suffix", "newDataSet", "otherSuffixes",
                                            "files", "goals", "accounts", "backup"}));
  // A change's JSON shows the display type (essential becomes "Essential"), the fixture's default
  // category and description, and the amount as a double.
  EXPECT_EQ(
      json::dump(json["files"][2]["changes"][0]),
      R"({"monthYear":"2025-01","type":"Essential","category":"Cat","description":"Desc","amount":40.0,"change":"new"})");
  EXPECT_EQ(json["files"][2]["table"], "expense");
  // Even with no goals file and nothing to add, the goals entry still gives the path the file
  // would have.
  EXPECT_EQ(json::dump(json["goals"]), R"({"path":")" +
                                           data_file("goals" + plan.suffix + ".csv").string() +
                                           R"(","exists":false,"kept":0,"added":[]})");
}

TEST(LedgerDupKey, TrimsLowersAndCountsCents) {
  // Fields are trimmed and lowercased, and the amount becomes whole cents, rounded away from zero:
  // 12.345 gives 1235 and -0.005 gives -1, while NaN gives 0.
  EXPECT_EQ(dup_key(" 2024-01 ", " Asset ", "SAVINGS ", 12.345), "2024-01|asset|savings|1235");
  EXPECT_EQ(dup_key("m", "t", "c", std::nan("")), "m|t|c|0");
  EXPECT_EQ(dup_key("m", "t", "c", -0.005), "m|t|c|-1");
}

}  // namespace
}  // namespace odk::ledger
