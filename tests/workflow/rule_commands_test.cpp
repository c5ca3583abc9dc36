/*
 * Tests apply_rules on RuleFilesFixture, which writes rule plugins into the plugins folder and
 * saves statements into the store. Applying first backs up the database into
 * Statements/.db-backups and then writes each transaction's class, so a failed backup must leave
 * every stored kind untouched.
 */
#include "workflow/rule_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "util/json.h"
#include "workflow/rule_files_fixture.h"

namespace odk::workflow {
namespace {

namespace stdfs = std::filesystem;

using ApplyRules = testing::RuleFilesFixture;

TEST_F(ApplyRules, WithoutADatabaseItFailsAndCreatesNothing) {
  put_plugin("all-rule.yaml", "name: All\nrules:\n- {kind: ignore, category: All}\n");
  auto applied = apply_rules(store_);
  ASSERT_FALSE(applied.ok());
  // No statement has been saved, so no database exists, and applying must not create the
  // Statements folder.
  EXPECT_EQ(applied.error().display(), "No parsed transactions yet: run a parser plugin first");
  EXPECT_FALSE(stdfs::exists(app_folder() / "Statements"));
}

TEST_F(ApplyRules, WritesTheStoreAfterABackup) {
  put_plugin("late-rule.yaml", "name: Late\nrules:\n- {kind: ignore, category: Rest}\n");
  put_plugin("early-rule.yaml",
             "name: Early\npriority: 1\nrules:\n"
             "- {kind: income, type: active, category: Job, match: {description: Salary}}\n");
  put_plugin("broken-rule.yaml",
             "name: Broken\nrules:\n- {kind: income, type: fun, category: X}\n");
  // Salary matches the early income rule, and Shop reaches only the late catch-all ignore rule;
  // the broken file's "type: fun" makes it skipped.
  save_statement('a', "a.pdf", {{"2024-02-10", "Salary", 3000}, {"2024-02-11", "Shop", -4}});

  auto applied = apply_rules(store_);
  ASSERT_TRUE(applied.ok()) << applied.error().display();
  // The fields are total, categorised, income, expense, ignored and networth, in the order the
  // JSON below prints them: 2 rows, both classified, one income and one ignore.
  EXPECT_EQ(applied->counts, (store::ApplyCounts{2, 2, 1, 0, 1, 0}));
  EXPECT_EQ(applied->rule_files, (std::vector<std::string>{"early-rule.yaml", "late-rule.yaml"}));
  EXPECT_EQ(applied->rule_problems,
            std::vector<std::string>{"broken-rule.yaml: 1 problem(s), skipped"});
  const stdfs::path backup(applied->backup);
  EXPECT_EQ(backup.parent_path(), app_folder() / "Statements" / ".db-backups");
  EXPECT_TRUE(applied->backup.ends_with(" apply rules.sqlite")) << applied->backup;
  EXPECT_TRUE(stdfs::is_regular_file(backup));
  // Ordered by date, the Salary row of 02-10 is income and the Shop row of 02-11 is ignore.
  EXPECT_EQ(testing::query_column(db(), "SELECT kind FROM transactions ORDER BY date"),
            "income|ignore");

  const Json json = Json(*applied);
  EXPECT_EQ(json.dump(), R"({"total":2,"categorised":2,"income":1,"expense":0,"ignored":1,)"
                         R"("networth":0,"ruleFiles":["early-rule.yaml","late-rule.yaml"],)"
                         R"("ruleProblems":["broken-rule.yaml: 1 problem(s), skipped"],)"
                         R"("backup":)" +
                             Json(applied->backup).dump() + "}");
}

TEST_F(ApplyRules, AFailedBackupChangesNothing) {
  put_plugin("all-rule.yaml", "name: All\nrules:\n- {kind: ignore, category: All}\n");
  save_statement('a', "a.pdf", {{"2024-02-10", "Salary", 3000}});
  // A regular file where the backup folder should be makes the backup fail; the kind stays NULL,
  // so nothing was written.
  testing::put_file(app_folder() / "Statements" / ".db-backups", "a file in the folder's place");
  auto applied = apply_rules(store_);
  ASSERT_FALSE(applied.ok());
  EXPECT_TRUE(applied.error().display().starts_with("database backup: "))
      << applied.error().display();
  EXPECT_EQ(testing::query_text(db(), "SELECT kind FROM transactions"), "NULL");
}

}  // namespace
}  // namespace odk::workflow
