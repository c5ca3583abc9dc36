/*
 * Tests the goal and account helpers that the export uses. account_balances totals networth rows
 * per account for the latest month that account appears in. merge_goals and merge_accounts compare
 * the wanted names or balances against an existing CSV, return a plan of what is added, kept or
 * updated, and write the file only when write is true and something changes. Each test works on
 * goals_a.csv or accounts_a.csv in a fresh temporary folder.
 */
#include "ledger/goals_accounts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ledger/ledger_values.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/json.h"

namespace odk::ledger {
namespace {

using testing::put_file;

// Fills only the fields these tests vary; the rest keep OdkRow's defaults.
OdkRow networth(std::string type, double amount, std::string month,
                std::optional<std::string> account) {
  OdkRow row;
  row.type = std::move(type);
  row.amount = amount;
  row.month_year = std::move(month);
  row.account = std::move(account);
  return row;
}

class LedgerGoalsAccounts : public ::testing::Test {
 protected:
  std::filesystem::path goals() const { return dir_ / "goals_a.csv"; }
  std::filesystem::path accounts() const { return dir_ / "accounts_a.csv"; }
  // Returns "<missing>" for an absent or unreadable file, so the check also tells whether a file
  // was created.
  std::string content(const std::filesystem::path& p) const {
    auto read = fs::read_file(p);
    return read.ok() ? *read : "<missing>";
  }
  testing::TempDir dir_;
};

TEST(LedgerAccountBalances, TotalsTheLatestMonthWithLiabilitiesNegative) {
  // Card's latest month is 2024-01: 0.125 plus 2 (the lowercase "liability" counts positive) is
  // 2.125, reported rounded as 2.13. Savings comes to 700 from 2024-03 only. Rows with a blank or
  // absent account are ignored, and results are sorted by name.
  const std::vector<OdkRow> rows = {
      networth("Asset", 1000, "2024-03", " Savings "),
      networth("Liability", 300, "2024-03", "savings"),
      networth("Asset", 5000, "2024-02", "Savings"),
      networth("Asset", 0.125, "2024-01", "Card"),
      networth("Asset", 7, "2024-03", "  "),
      networth("Asset", 7, "2024-03", std::nullopt),
      networth("liability", 2, "2024-01", "card"),
  };
  const std::vector<AccountBalance> out = account_balances(rows);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].name, "Card");
  EXPECT_EQ(out[0].balance, 2.13);  // "liability" is not the label, so it counts positive
  EXPECT_EQ(out[0].month_year, "2024-01");
  EXPECT_EQ(out[1].name, "Savings");
  EXPECT_EQ(out[1].balance, 700);
  EXPECT_EQ(out[1].month_year, "2024-03");
  EXPECT_FALSE(out[1].previous.has_value());
}

TEST_F(LedgerGoalsAccounts, AddsEachMissingGoalOnceInItsFirstSortedSpelling) {
  put_file(goals(), "id,name\n1,Car\n2, HOUSE \n3,Trip\n");
  // "house" matches the existing " HOUSE " after trimming and ignoring case, blank names are
  // ignored, and the three Emergency spellings give one entry.
  auto plan = merge_goals({"Emergency", "emergency", " Emergency ", "house", "", "  ", "Bike"},
                          goals(), true);
  ASSERT_TRUE(plan.ok()) << plan.error().display();
  EXPECT_EQ(plan->added, (std::vector<std::string>{"Bike", "Emergency"}));
  EXPECT_EQ(plan->kept, 3u);
  EXPECT_TRUE(plan->exists);
  // The header is replaced with the full goal header, the existing rows are kept as they are, and
  // new rows are appended with ids from odk_id("goal:" plus the lowercased name), a target and
  // current of 0, and a palette colour.
  EXPECT_EQ(content(goals()),
            "id,name,target,current,deadline,description,colorValue\n1,Car\n2, HOUSE \n3,Trip\n" +
                std::to_string(odk_id("goal:bike")) + ",Bike,0,0,,,4294944550\n" +
                std::to_string(odk_id("goal:emergency")) + ",Emergency,0,0,,,4280731354\n");
}

TEST_F(LedgerGoalsAccounts, GoalColoursWrapAroundThePalette) {
  std::vector<std::string> names;
  for (char c = 'a'; c <= 'm'; ++c) names.emplace_back(1, c);
  auto plan = merge_goals(names, goals(), true);
  ASSERT_TRUE(plan.ok());
  EXPECT_FALSE(plan->exists);
  const std::string text = content(goals());
  // a and m, the first and thirteenth names, get the same colour.
  EXPECT_NE(text.find(",a,0,0,,,4278426597\n"), std::string::npos);
  EXPECT_NE(text.find(",m,0,0,,,4278426597\n"), std::string::npos);
}

TEST_F(LedgerGoalsAccounts, NothingToAddLeavesTheGoalsFileAlone) {
  // The file's own header survives because nothing is added; in the preview, "new" is reported but
  // nothing is written.
  put_file(goals(), "ID;own header\n1,Car\n");
  auto plan = merge_goals({"car"}, goals(), true);
  ASSERT_TRUE(plan.ok());
  EXPECT_TRUE(plan->added.empty());
  EXPECT_EQ(content(goals()), "ID;own header\n1,Car\n");
  auto preview = merge_goals({"new"}, goals(), false);
  ASSERT_TRUE(preview.ok());
  EXPECT_EQ(preview->added, (std::vector<std::string>{"new"}));
  EXPECT_EQ(content(goals()), "ID;own header\n1,Car\n");
}

TEST_F(LedgerGoalsAccounts, UpdatesChangedBalancesAndAddsNewAccounts) {
  // Savings 700.00 equals 700, so it is kept. Card's "abc" and Short's missing cell have no
  // previous value, so both are updated. Card's extra cell stays. short matches Short ignoring
  // case. Loan goes from 10 to 12. The row with a blank id is dropped from the output.
  put_file(accounts(),
           "id,name,balance\n1,Savings,700.00\n2,Card,abc,keep\n3,Short\n,Dropped,1\n4,Loan,10\n");
  const std::vector<AccountBalance> balances = {
      {"Card", -20.5, "2024-03", std::nullopt}, {"Loan", 12, "2024-03", std::nullopt},
      {"New one", 5, "2024-03", std::nullopt},  {"Savings", 700, "2024-03", std::nullopt},
      {"short", 1, "2024-03", std::nullopt},
  };
  auto plan = merge_accounts(balances, accounts(), true);
  ASSERT_TRUE(plan.ok()) << plan.error().display();
  ASSERT_EQ(plan->updated.size(), 3u);
  EXPECT_EQ(plan->updated[0].name, "Card");
  EXPECT_FALSE(plan->updated[0].previous.has_value());
  EXPECT_EQ(plan->updated[1].previous, 10);
  EXPECT_FALSE(plan->updated[2].previous.has_value());
  ASSERT_EQ(plan->added.size(), 1u);
  EXPECT_EQ(plan->added[0].name, "New one");
  EXPECT_EQ(plan->kept, 1u);
  EXPECT_EQ(content(accounts()),
            "id,name,balance,note,startDate,stopDate,interestRate,comments,nominee\n"
            "1,Savings,700.00\n2,Card,-20.5,keep\n3,Short,1\n4,Loan,12\n" +
                std::to_string(odk_id("account:new one")) + ",New one,5,,,,,,\n");
  EXPECT_EQ(json::dump(Json(plan->updated[1])),
            R"({"name":"Loan","balance":12.0,"monthYear":"2024-03","previous":10.0})");
}

TEST_F(LedgerGoalsAccounts, UnchangedBalancesWriteNothing) {
  // 700.001 counts as equal to 700, so nothing is written, even under a one-cell header.
  put_file(accounts(), "x\n1,Savings,700.001\n");
  auto plan = merge_accounts({{"savings", 700, "2024-01", std::nullopt}}, accounts(), true);
  ASSERT_TRUE(plan.ok());
  EXPECT_TRUE(plan->updated.empty() && plan->added.empty());
  EXPECT_EQ(plan->kept, 1u);
  EXPECT_EQ(content(accounts()), "x\n1,Savings,700.001\n");
  // With no balances and no file, no file is created.
  auto none = merge_accounts({}, dir_ / "accounts_b.csv", true);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "accounts_b.csv"));
}

TEST_F(LedgerGoalsAccounts, UnreadableFileFailsWithItsPath) {
  // A 0xFF byte makes the goals file unreadable, and the error begins with the file's path.
  put_file(goals(), "id\n\xFF\n");
  auto plan = merge_goals({"x"}, goals(), false);
  ASSERT_FALSE(plan.ok());
  EXPECT_EQ(plan.error().display().rfind(goals().string() + ": ", 0), 0u);
}

}  // namespace
}  // namespace odk::ledger
