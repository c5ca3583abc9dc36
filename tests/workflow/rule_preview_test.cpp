/*
 * Tests rule_preview, a dry run that applies the saved rule files with one edited text taking the
 * place of its file or joining them, and class_text, which names a class. The fixture saves
 * statements and applies the saved rules, so the stored classes are the baseline the preview's
 * "changed" rows are measured against. The answer holds counts over every row, buckets by class, a
 * capped list of rows in the stored list order, and a capped list of rows whose class or month
 * would change. Several tests check that the answer is unchanged whether the search runs on helper
 * threads or on one processor.
 */
#include "workflow/rule_preview.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sched.h>

#include <filesystem>
#include <string>
#include <vector>

#include "store/statements.h"
#include "support/files.h"
#include "util/json.h"
#include "workflow/rule_commands.h"
#include "workflow/rule_files_fixture.h"

namespace odk::workflow {
namespace {

namespace stdfs = std::filesystem;
using parse::RowType;
using testing::RowSpec;

// The file numbers its rules from 1 in order, and the tag applies to rows whose category is
// Savings, which here is the Pot row.
constexpr std::string_view kSavedRules = R"yaml(name: Main
rules:
- {kind: income, type: active, category: Job, match: {description: Salary}}
- {kind: income, type: passive, category: Shares, match: {description: Dividend}}
- {kind: expense, type: essential, category: Food, subcategory: Shop, match: {description: Shop}}
- {kind: expense, type: non-essential, category: Fun, match: {description: Bar}}
- {kind: asset, category: Savings, match: {description: Pot}}
- {kind: liability, category: Card, match: {description: Card}}
- {kind: ignore, category: Moves, match: {description: Transfer}}
tags:
- {goal: House, match: {category: Savings}}
)yaml";

// The saved rules with the salary counted a month earlier and the bar rule gone.
constexpr std::string_view kEditedRules = R"yaml(name: Main
rules:
- {kind: income, type: active, category: Job, month: previous, match: {description: Salary}}
- {kind: income, type: passive, category: Shares, match: {description: Dividend}}
- {kind: expense, type: essential, category: Food, subcategory: Shop, match: {description: Shop}}
- {kind: asset, category: Savings, match: {description: Pot}}
- {kind: liability, category: Card, match: {description: Card}}
- {kind: ignore, category: Moves, match: {description: Transfer}}
tags:
- {goal: House, match: {category: Savings}}
)yaml";

class RulePreviewTest : public testing::RuleFilesFixture {
 protected:
  // Two statements whose rows the saved rules classify one kind each (assets and liabilities are
  // balance rows), with a transaction and a balance row no rule matches, classified by applying
  // the saved rules.
  void store_classified() {
    put_plugin("main-rule.yaml", kSavedRules);
    // Newest first, statement a gives indexes 0 Closing balance through 8 Dividend, and b's Shop
    // corner is index 9, for ten rows in all.
    save_statement('a', "a.pdf",
                   {{"2024-02-28", "Closing balance", 0, 1234.5, {}, RowType::kBalance},
                    {"2024-02-16", "Card", 0, -300, {}, RowType::kBalance},
                    {"2024-02-15", "Mystery", -5},
                    {"2024-02-14", "Transfer out", -10},
                    {"2024-02-13", "Pot", 0, 2500, {}, RowType::kBalance},
                    {"2024-02-12", "Bar", -20},
                    {"2024-02-11", "Shop", -50},
                    {"2024-02-10", "Salary", 3000},
                    {"2024-02-09", "Dividend", 5000}});
    // "Shop corner" is matched by the Shop rule too, which is why that rule counts two rows.
    save_statement('b', "b.pdf", {{"2024-01-20", "Shop corner", -30}});
    auto applied = apply_rules(store_);
    ASSERT_TRUE(applied.ok()) << applied.error().display();
  }
  RulePreview preview(const std::string& file_name, std::string_view content) {
    auto answer = rule_preview(store_, file_name, std::string(content));
    EXPECT_TRUE(answer.ok()) << answer.error().display();
    // On failure the EXPECT records it and an empty RulePreview is returned, so the test goes on
    // without dereferencing an error.
    return answer.ok() ? std::move(answer).value() : RulePreview{};
  }
};

TEST(RulePreviewClassText, JoinsThePartsThereAre) {
  struct Case {
    const char* kind;
    std::optional<std::string> type, category, subcategory;
    const char* text;
  };
  const Case cases[] = {
      {"ignore", {}, {}, {}, "ignore"},
      {"income", "active", "Job", {}, "income \u00b7 active \u00b7 Job"},
      {"expense", "essential", "Food", "Shop", "expense \u00b7 essential \u00b7 Food / Shop"},
      {"asset", {}, "Savings", {}, "asset \u00b7 Savings"},
      {"liability", {}, {}, "Card", "liability / Card"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Kind, type and category are joined with " · ", subcategory is added with " / ", and absent
    // parts are skipped, as the liability case with only a subcategory shows.
    EXPECT_EQ(class_text(c.kind, c.type, c.category, c.subcategory), c.text);
  }
}

TEST_F(RulePreviewTest, WithoutADatabaseThePreviewStillReportsTheRuleFiles) {
  put_plugin("other-rule.yaml", "name: Other\nrules:\n- {kind: ignore, category: X}\n");
  put_plugin("broken-rule.yaml", "name: [\n");
  // The edited text does not parse, which gives one error; the other broken file goes to
  // other_problems, and with no database every count stays zero and no Statements folder is made.
  const RulePreview answer = preview("edited-rule.yaml", "name: [\n");
  EXPECT_TRUE(answer.database_missing);
  ASSERT_EQ(answer.errors.size(), 1u);
  EXPECT_EQ(answer.other_problems,
            std::vector<std::string>{"broken-rule.yaml: 1 problem(s), skipped"});
  EXPECT_EQ(answer.rule_files, std::vector<std::string>{"other-rule.yaml"});
  EXPECT_EQ(answer.total, 0u);
  EXPECT_TRUE(answer.rows.empty());
  EXPECT_TRUE(answer.categories.empty());
  EXPECT_FALSE(stdfs::exists(app_folder() / "Statements"));
}

TEST_F(RulePreviewTest, ABadFileNameIsRefused) {
  // A path, a wrong extension and a leading dot are each refused with the bad-name message, even
  // though ".hidden-rule.yaml" ends in .yaml and contains 'rule'.
  for (const char* name : {"../main-rule.yaml", "notes.txt", ".hidden-rule.yaml"}) {
    SCOPED_TRACE(name);
    auto answer = rule_preview(store_, name, std::string(kSavedRules));
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().display(),
              "'" + std::string(name) +
                  "' isn't a valid plugin file name: it must end in .yaml and contain 'parser' or "
                  "'rule'");
  }
}

TEST_F(RulePreviewTest, TheEditedTextTakesThePlaceOfItsFileOrJoinsTheOthers) {
  store_classified();
  put_plugin("extra-rule.yaml",
             "name: Extra\npriority: 5\nrules:\n- {kind: ignore, category: X, match: {description: "
             "Nothing like it}}\n");

  // A text that does not read leaves the saved file out too; its warning is not repeated.
  RulePreview broken = preview("main-rule.yaml", "name: Main\nrules: [\n");
  // The broken edit replaces main-rule.yaml, so neither version is used; extra-rule matches
  // nothing, which leaves 0 of 10 categorised.
  ASSERT_EQ(broken.errors.size(), 1u);
  EXPECT_TRUE(broken.other_problems.empty());
  EXPECT_EQ(broken.rule_files, std::vector<std::string>{"extra-rule.yaml"});
  EXPECT_EQ(broken.total, 10u);
  EXPECT_EQ(broken.categorised, 0u);

  RulePreview added =
      preview("new-rule.yaml", "name: New\nrules:\n- {kind: ignore, category: Y}\n");
  EXPECT_TRUE(added.errors.empty());
  // The new name is added beside both saved files instead of replacing one.
  EXPECT_EQ(added.rule_files,
            (std::vector<std::string>{"extra-rule.yaml", "main-rule.yaml", "new-rule.yaml"}));
  // The saved file on disk is untouched by either.
  EXPECT_EQ(fs::read_file(plugins() / "main-rule.yaml").value_or(""), kSavedRules);
  EXPECT_FALSE(stdfs::exists(plugins() / "new-rule.yaml"));
}

TEST_F(RulePreviewTest, PreviewCountsBucketsAndChanges) {
  store_classified();
  // With the edit, 7 of 10 rows are classified: Card, Transfer, Pot, Shop, Salary, Dividend and
  // Shop corner; Closing balance, Mystery and Bar stay unmatched.
  const RulePreview answer = preview("main-rule.yaml", kEditedRules);
  EXPECT_TRUE(answer.errors.empty());
  EXPECT_FALSE(answer.database_missing);
  EXPECT_EQ(answer.rule_files, std::vector<std::string>{"main-rule.yaml"});
  EXPECT_EQ(answer.total, 10u);
  EXPECT_EQ(answer.categorised, 7u);
  EXPECT_EQ(answer.income, 2u);
  EXPECT_EQ(answer.expense, 2u);
  EXPECT_EQ(answer.ignored, 1u);
  EXPECT_EQ(answer.networth, 2u);

  // The salary moves to January without a change of class; the bar has no rule any more.
  EXPECT_EQ(answer.changed, 2u);
  // Bar changes only in February, while Salary leaves February for January, so both months are
  // reported.
  EXPECT_EQ(answer.changed_months, (std::vector<std::string>{"2024-02", "2024-01"}));
  const std::vector<ChangedRow> changed = {
      {"2024-02-12", "Bar", -20, "expense \u00b7 non-essential \u00b7 Fun", "uncategorised"},
      {"2024-02-10", "Salary", 3000, "income \u00b7 active \u00b7 Job",
       "income \u00b7 active \u00b7 Job \u00b7 in 2024-01"},
  };
  EXPECT_EQ(answer.changed_rows, changed);

  using Counts = std::map<std::string, uint64_t>;
  // Keys are the file name and the rule's 1-based place in the edited text: #3 is Shop, matching
  // Shop and Shop corner; the tag key has its own numbering.
  EXPECT_EQ(answer.rule_counts, (Counts{{"main-rule.yaml#1", 1},
                                        {"main-rule.yaml#2", 1},
                                        {"main-rule.yaml#3", 2},
                                        {"main-rule.yaml#4", 1},
                                        {"main-rule.yaml#5", 1},
                                        {"main-rule.yaml#6", 1}}));
  EXPECT_EQ(answer.tag_counts, (Counts{{"main-rule.yaml tag#1", 1}}));

  // By kind, the larger income first although its key comes later; ignore after liability; the
  // uncategorised bucket, balance row included, last.
  const std::vector<CategoryTotal> buckets = {
      {"income", "passive", "Shares", {}, 1, 5000, 0, 0},
      {"income", "active", "Job", {}, 1, 3000, 0, 0},
      {"expense", "essential", "Food", "Shop", 2, 0, 80, 0},
      {"asset", {}, "Savings", {}, 1, 0, 0, 2500},
      {"liability", {}, "Card", {}, 1, 0, 0, -300},
      {"ignore", {}, "Moves", {}, 1, 0, 10, 0},
      {{}, {}, {}, {}, 3, 0, 25, 1234.5},
  };
  // The ignore bucket's 10 out comes from Transfer out; the uncategorised bucket holds Closing
  // balance, Mystery and Bar, giving 5+20 = 25 out and 1234.5 in balance.
  EXPECT_EQ(answer.categories, buckets);

  ASSERT_EQ(answer.rows.size(), 10u);
  RulePreviewTx balance;
  balance.row_type = RowType::kBalance;
  balance.date = "2024-02-28";
  balance.description = "Closing balance";
  balance.amount = 1234.5;
  balance.statement = "a.pdf";
  balance.month = "2024-02";
  // A balance row carries its amount and month but no class, rule or tags.
  EXPECT_EQ(answer.rows[0], balance);
  EXPECT_EQ(answer.rows[4].description, "Pot");
  EXPECT_EQ(answer.rows[4].amount, 2500);
  EXPECT_EQ(answer.rows[4].goal, "House");
  EXPECT_EQ(answer.rows[4].tags, std::vector<std::string>{"main-rule.yaml tag#1"});
  EXPECT_EQ(answer.rows[7].description, "Salary");
  // "month: previous" moves the February salary to 2024-01.
  EXPECT_EQ(answer.rows[7].month, "2024-01");
  EXPECT_EQ(answer.rows[7].rule, "main-rule.yaml#1");
  EXPECT_EQ(answer.rows[9].statement, "b.pdf");

  // Nothing stored changed.
  EXPECT_EQ(testing::query_text(db(), "SELECT monthYear FROM income WHERE amount = 3000"),
            "2024-02");
  // Afterwards the stored baseline still has two unclassified rows and February's income, so the
  // dry run wrote nothing.
  EXPECT_EQ(testing::query_count(db(), "SELECT COUNT(*) FROM transactions WHERE kind IS NULL"), 2);
}

// Rows are classified in batches beside the reading: thousands of rows count as the same few
// rows repeated, in the stored order.
TEST_F(RulePreviewTest, ManyRowsCountAsTheirFewKindsRepeated) {
  put_plugin("main-rule.yaml", kSavedRules);
  constexpr int kRepeats = 1500;
  std::vector<RowSpec> rows;
  for (int i = 0; i < kRepeats; ++i) {
    rows.push_back({"2024-02-16", "Card", 0, -300, {}, RowType::kBalance});
    rows.push_back({"2024-02-13", "Pot", 0, 2500, {}, RowType::kBalance});
    rows.push_back({"2024-02-12", "Bar", -20});
    rows.push_back({"2024-02-10", "Salary", 3000});
    rows.push_back({"2024-02-08", "Mystery", -5});
  }
  save_statement('m', "m.pdf", rows);
  ASSERT_TRUE(apply_rules(store_).ok());

  const RulePreview answer = preview("main-rule.yaml", kEditedRules);
  const uint64_t n = kRepeats;
  // Each repeat of five rows has three classified (Card, Pot, Salary) and two changed (Bar,
  // Salary), giving 7500, 4500 and 3000.
  EXPECT_EQ(answer.total, 5 * n);
  EXPECT_EQ(answer.categorised, 3 * n);
  EXPECT_EQ(answer.changed, 2 * n);
  EXPECT_EQ(answer.changed_months, (std::vector<std::string>{"2024-02", "2024-01"}));
  // Every bar row comes before every salary row in the stored order (newest first).
  ASSERT_EQ(answer.changed_rows.size(), kRulePreviewChangedRows);
  for (const ChangedRow& row : answer.changed_rows) ASSERT_EQ(row.description, "Bar");
  using Counts = std::map<std::string, uint64_t>;
  EXPECT_EQ(answer.rule_counts,
            (Counts{{"main-rule.yaml#1", n}, {"main-rule.yaml#4", n}, {"main-rule.yaml#5", n}}));
  EXPECT_EQ(answer.tag_counts, (Counts{{"main-rule.yaml tag#1", n}}));
  // There is no expense bucket because the Bar rule is gone; the uncategorised bucket holds Bar
  // and Mystery, giving 25 out per repeat.
  const std::vector<CategoryTotal> buckets = {
      {"income", "active", "Job", {}, n, 3000.0 * n, 0, 0},
      {"asset", {}, "Savings", {}, n, 0, 0, 2500.0 * n},
      {"liability", {}, "Card", {}, n, 0, 0, -300.0 * n},
      {{}, {}, {}, {}, 2 * n, 0, 25.0 * n, 0},
  };
  EXPECT_EQ(answer.categories, buckets);
  ASSERT_EQ(answer.rows.size(), kRulePreviewRows);
  // Newest first, the rows run n Card, n Pot, n Bar, then Salary from index 3n.
  EXPECT_EQ(answer.rows[n - 1].description, "Card");
  EXPECT_EQ(answer.rows[n].description, "Pot");
  EXPECT_EQ(answer.rows[n].goal, "House");
  EXPECT_EQ(answer.rows[3 * n].month, "2024-01");
  EXPECT_EQ(answer.rows[3 * n].rule, "main-rule.yaml#1");
}

TEST_F(RulePreviewTest, ThePreviewJsonHasItsKeysInOrder) {
  store_classified();
  Json json = Json(preview("main-rule.yaml", kEditedRules));
  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"errors", "otherProblems", "ruleFiles", "databaseMissing",
                                      "total", "categorised", "income", "expense", "ignored",
                                      "networth", "categories", "rows", "ruleCounts", "tagCounts",
                                      "changed", "changedMonths", "changedRows"}));
  EXPECT_EQ(json["categories"][6].dump(),
            R"({"kind":null,"type":null,"category":null,"subcategory":null,"count":3,)"
            R"("moneyIn":0.0,"moneyOut":25.0,"balance":1234.5})");
  EXPECT_EQ(json["rows"][7].dump(),
            R"({"rowType":"transaction","date":"2024-02-10","description":"Salary",)"
            R"("amount":3000.0,"statement":"a.pdf","kind":"income","type":"active",)"
            R"("category":"Job","subcategory":null,"isEmergencyFund":false,"goal":null,)"
            R"("account":null,"display":null,"rule":"main-rule.yaml#1","tags":[],)"
            R"("month":"2024-01"})");
  EXPECT_EQ(json["changedRows"][0].dump(),
            R"({"date":"2024-02-12","description":"Bar","amount":-20.0,)"
            R"("before":"expense · non-essential · Fun","after":"uncategorised"})");
}

TEST_F(RulePreviewTest, TheAnswerIsBoundedWhileTheCountsCoverEverything) {
  std::vector<RowSpec> rows;
  // No rules were applied, so every stored kind is empty and the ignore-all edit changes all 6000
  // rows, which share one date and therefore stay in saved order.
  for (int i = 1; i <= 6000; ++i) rows.push_back({"2024-03-01", "Row " + std::to_string(i), -1});
  save_statement('c', "c.pdf", rows);
  const RulePreview answer =
      preview("all-rule.yaml", "name: All\nrules:\n- {kind: ignore, category: All}\n");
  EXPECT_EQ(answer.total, 6000u);
  EXPECT_EQ(answer.changed, 6000u);
  ASSERT_EQ(answer.rows.size(), kRulePreviewRows);
  EXPECT_EQ(answer.rows.front().description, "Row 1");
  // The list stops at Row 5000 while total, changed and the single bucket still count all 6000
  // rows.
  EXPECT_EQ(answer.rows.back().description, "Row 5000");
  EXPECT_EQ(answer.changed_rows.size(), kRulePreviewChangedRows);
  ASSERT_EQ(answer.categories.size(), 1u);
  EXPECT_EQ(answer.categories[0].count, 6000u);
  EXPECT_EQ(answer.categories[0].money_out, 6000);
}

// The store keeps rows in the order they were saved; the answer lists them newest date first,
// then by statement file name and sequence number, across statements and the scan's batches.
TEST_F(RulePreviewTest, RowsComeInTheStoredListsOrderWhateverOrderTheyWereSaved) {
  std::vector<RowSpec> early, late;
  for (int i = 0; i < 3000; ++i) {
    // Dates cycle through months and days, so the stored order has to interleave the two
    // statements rather than keep save order.
    const std::string date = fmt::format("2024-{:02}-{:02}", 1 + i % 12, 1 + i % 28);
    early.push_back({date, "Early " + std::to_string(i), -1});
    late.push_back({date, "Late " + std::to_string(i), -2});
  }
  save_statement('z', "z.pdf", early);
  // z.pdf is saved first but a.pdf sorts earlier by name, so the file-name tie-break is exercised
  // whenever dates are equal.
  save_statement('y', "a.pdf", late);
  const RulePreview answer =
      preview("all-rule.yaml", "name: All\nrules:\n- {kind: ignore, category: All}\n");
  auto stored = store::transactions(db(), std::nullopt);
  ASSERT_TRUE(stored.ok());
  ASSERT_EQ(answer.rows.size(), kRulePreviewRows);
  for (size_t i = 0; i < answer.rows.size(); ++i) {
    SCOPED_TRACE(i);
    // Each row of the answer must match store::transactions at the same index.
    EXPECT_EQ(answer.rows[i].date, (*stored)[i].date);
    EXPECT_EQ(answer.rows[i].description, (*stored)[i].description);
  }
  ASSERT_FALSE(answer.changed_rows.empty());
  EXPECT_EQ(answer.changed_rows.front().description, (*stored)[0].description);
}

// The rule search runs on helper threads beside the reading, or, on one processor, on the
// reading thread between batches: the answer is the same either way.
TEST_F(RulePreviewTest, OnOneProcessorTheAnswerIsTheSame) {
  put_plugin("main-rule.yaml", kSavedRules);
  std::vector<RowSpec> rows;
  for (int i = 0; i < 2500; ++i) {
    const std::string date = fmt::format("2024-{:02}-{:02}", 1 + i % 12, 1 + i % 28);
    rows.push_back({date, "Bar", -20});
    rows.push_back({date, "Salary", 3000});
    rows.push_back({date, "Pot", 0, 100, {}, RowType::kBalance});
  }
  save_statement('m', "m.pdf", rows);
  ASSERT_TRUE(apply_rules(store_).ok());
  // The answer as JSON, computed with all processors allowed, for comparison with the run on one
  // processor.
  const std::string helped = Json(preview("main-rule.yaml", kEditedRules)).dump();

  cpu_set_t all, one;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  CPU_ZERO(&one);
  // Pins the process to the first processor it is allowed to use.
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const std::string alone = Json(preview("main-rule.yaml", kEditedRules)).dump();
  // The original affinity is restored before comparing, so a failed comparison does not leave
  // later tests on one processor.
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(alone, helped);
  // 2500 repeats of three rows give a total of 7500, which shows the run covered every row.
  EXPECT_NE(helped.find(R"("total":7500,)"), std::string::npos);
}

// The rule files compile on a thread of their own while the store is opened: a store that
// cannot be read ends the dry run with its error once that thread is done.
TEST_F(RulePreviewTest, AStoreThatCannotBeReadIsADatabaseError) {
  put_plugin("main-rule.yaml", kSavedRules);
  // 4096 bytes of 'x' replace the store file, so it exists but does not open as a database.
  testing::put_file(db_path(), std::string(4096, 'x'));
  auto answer = rule_preview(store_, "main-rule.yaml", std::string(kEditedRules));
  ASSERT_FALSE(answer.ok());
  // The message is the database library's own, with "database: " in front.
  EXPECT_EQ(answer.error().display(), "database: file is not a database");
}

}  // namespace
}  // namespace odk::workflow
