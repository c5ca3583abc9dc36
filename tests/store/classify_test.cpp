/*
 * Tests how compiled rule sets classify stored statement rows, and how each class is written back
 * to the transactions table and to the derived income, expenses and networth tables. The checks
 * cover cent rounding, month shifts, rule ids and the counts `apply_rules` returns. They also
 * cover re-runs that put drifted or hand-edited rows right, manual-items statements keeping their
 * stored class, and failures that leave the store unchanged. The `StoreClassify` fixture opens a
 * fresh SQLite store in a temporary directory for each test, and its helpers save statements keyed
 * by a one-character hash. The `StoreSaveClassified` tests check that `save_classified` leaves a
 * store exactly as `save` followed by `apply_rules` would, including when it fails.
 */
#include "store/classify.h"

#include <gtest/gtest.h>

#include "rules/rule_compile.h"
#include "store/counted_months.h"
#include "store/schema.h"
#include "store_fixture.h"
#include "support/temp_dir.h"

namespace odk::store {
namespace {

using parse::RowType;
using testing::hash_of;
using testing::output_of;
using testing::query_column;
using testing::query_count;
using testing::query_text;

// Compiles the YAML under the name "t-rule.yaml", so rule ids read "t-rule.yaml#N" with N counted
// from 1 in rule order. On compile problems it records the first one as a non-fatal failure and
// returns an empty `RuleSets`, so the test goes on and fails on its own checks.
rules::RuleSets sets_from(const std::string& yaml) {
  std::vector<rules::CompiledRules> sets;
  auto result = rules::compile_yaml("t-rule.yaml", yaml);
  if (auto* problems = std::get_if<rules::Problems>(&result)) {
    ADD_FAILURE() << (*problems)[0];
    return {};
  }
  sets.push_back(std::move(std::get<rules::CompiledRules>(result)));
  return rules::RuleSets(std::move(sets));
}

// Salary is counted in the next month and Shop in the previous one. The Bar rule gives its expense
// row the description "Night out" in place of the row's own text. The one tag adds goal, account
// and the emergency-fund flag to net-worth rows whose category is Savings.
const char* kRules = R"yaml(name: T
rules:
- {kind: income, type: active, category: Job, match: {description: Salary}, month: next}
- {kind: expense, type: essential, category: Food, match: {description: Shop}, month: previous}
- {kind: ignore, match: {description: Transfer}}
- {kind: asset, category: Savings, match: {description: Pot}}
- {kind: expense, type: non-essential, category: Fun, description: Night out, match: {description: Bar}}
tags:
- {goal: House, account: Main, isEmergencyFund: true, match: {category: Savings}}
)yaml";

class StoreClassify : public ::testing::Test {
 protected:
  // If opening fails, the ASSERT ends `SetUp` with `conn_` still empty, and gtest skips the test
  // body.
  void SetUp() override {
    auto opened = open(dir_ / "db.sqlite");
    ASSERT_TRUE(opened.ok()) << opened.error().display();
    conn_.emplace(std::move(opened).value());
  }
  Connection& conn() { return *conn_; }
  // The stored path is "/x/<hash>.pdf", and the plugin is "bank.yaml" unless a test passes
  // another.
  void save_ok(char hash, const parse::Output& output, const std::string& plugin = "bank.yaml") {
    auto saved = save(conn(), hash_of(hash), "/x/" + std::string(1, hash) + ".pdf", plugin, output);
    ASSERT_TRUE(saved.ok()) << saved.error().display();
  }
  // Uses a non-fatal EXPECT and falls back to a default `ApplyCounts`, so a failed run still
  // reaches the caller's count comparisons.
  ApplyCounts apply(const rules::RuleSets& sets, std::optional<std::string> hash = std::nullopt) {
    auto counts = apply_rules(conn(), sets, hash);
    EXPECT_TRUE(counts.ok()) << counts.error().display();
    return counts.value_or(ApplyCounts{});
  }
  // The id a stored transaction gets from its statement hash and sequence number; derived rows
  // carry it as their `id`.
  std::string uuid(char hash, int64_t seq) { return tx_uuid(hash_of(hash), seq); }

  testing::TempDir dir_;
  std::optional<Connection> conn_;
};

TEST(StoreRoundCents, HalvesAwayFromZeroWithoutSign) {
  struct Case {
    double value;
    double cents;
  } cases[] = {{-12.345, 12.35}, {1.005, 1.0}, {0.125, 0.13}, {-0.5, 0.5}, {2.675, 2.68}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(round_cents(c.value), c.cents);
  }
}

// Seven rows cover each rule kind, one unmatched row and two balance rows, one of which has no
// balance.
TEST_F(StoreClassify, WritesRowsAndDerivedTables) {
  save_ok('a',
          output_of({{"2024-12-31", "Salary Dec", 1000.004},
                     {"2024-01-05", "Shop Jan", -12.345},
                     {"2024-03-03", "Transfer", -50},
                     {"2024-03-04", "Mystery", -1},
                     {"2024-03-05", "Bar", -1.005},
                     {"2024-03-31", "Pot", 0, -250.555, std::nullopt, RowType::kBalance},
                     {"2024-03-31", "Pot", 0, std::nullopt, std::nullopt, RowType::kBalance}}));
  ApplyCounts counts = apply(sets_from(kRules));
  // Across these tests the six values read as total rows, matched rows, income, expenses, ignored
  // and net-worth rows. Here that is 7 rows, 6 matched (all but Mystery), 1 income, 2 expenses, 1
  // ignored (Transfer) and 2 net worth (the two Pot balances).
  EXPECT_EQ(counts, (ApplyCounts{7, 6, 1, 2, 1, 2}));
  // Each row records which rule matched it. Mystery has no class or rule, and both Pot rows cite
  // rule #4 even though they sit at seq 6 and 7.
  EXPECT_EQ(query_column(conn(),
                         "SELECT seq || ':' || coalesce(kind, 'NULL') || ',' || "
                         "coalesce(type, 'NULL') || ',' || coalesce(category, 'NULL') || "
                         "',' || coalesce(rule, 'NULL') FROM transactions ORDER BY seq"),
            "1:income,active,Job,t-rule.yaml#1|2:expense,essential,Food,t-rule.yaml#2|"
            "3:ignore,NULL,NULL,t-rule.yaml#3|4:NULL,NULL,NULL,NULL|"
            "5:expense,non-essential,Fun,t-rule.yaml#5|6:asset,NULL,Savings,t-rule.yaml#4|"
            "7:asset,NULL,Savings,t-rule.yaml#4");
  // 1000.004 rounds to 1000, and the "next" month moves 2024-12-31 to 2025-01.
  EXPECT_EQ(query_column(conn(),
                         "SELECT type || ',' || category || ',' || description || ',' || "
                         "amount || ',' || monthYear FROM income"),
            "active,Job,Salary Dec,1000,2025-01");
  // Amounts come out positive: -12.345 gives 12.35 with the "previous" month 2023-12, and -1.005
  // gives 1. The Bar row takes the rule's description "Night out".
  EXPECT_EQ(query_column(conn(),
                         "SELECT type || ',' || description || ',' || amount || ',' || "
                         "monthYear FROM expenses ORDER BY monthYear"),
            "essential,Shop Jan,12.35,2023-12|non-essential,Night out,1,2024-03");
  // The balance -250.555 is stored as 250.56, and the balance that is missing is stored as 0. Both
  // rows get the tag's goal, account and flag 1.
  EXPECT_EQ(query_column(conn(),
                         "SELECT id || ',' || type || ',' || amount || ',' || "
                         "isEmergencyFund || ',' || goal || ',' || account FROM networth "
                         "ORDER BY amount"),
            uuid('a', 7) + ",asset,0,1,House,Main|" + uuid('a', 6) + ",asset,250.56,1,House,Main");

  auto months = counted_months(conn());
  ASSERT_TRUE(months.ok());
  // Three entries, matching the one income and two expense rows; the net-worth rows add none.
  EXPECT_EQ(months->size(), 3u);
  // The entry holds the shifted month, not the row's own date.
  EXPECT_EQ(months->find(uuid('a', 2)), "2023-12");
  EXPECT_EQ(months->find(uuid('a', 99)), std::nullopt);
}

// A second run with a smaller rule set removes derived rows that the new rules no longer produce.
TEST_F(StoreClassify, ChangedRulesReplaceDerivedRows) {
  save_ok('a', output_of({{"2024-03-01", "Salary", 100}, {"2024-03-02", "Shop", -5}}));
  apply(sets_from(kRules));
  ASSERT_EQ(query_count(conn(), "SELECT count(*) FROM income"), 1);
  ApplyCounts counts =
      apply(sets_from("name: T\nrules:\n- {kind: ignore, match: {description: "
                      "Salary}}\n"));
  // 2 rows, 1 matched and 1 ignored; Shop no longer matches anything, so it is counted nowhere.
  EXPECT_EQ(counts, (ApplyCounts{2, 1, 0, 0, 1, 0}));
  EXPECT_EQ(query_count(conn(), "SELECT count(*) FROM income"), 0);
  EXPECT_EQ(query_count(conn(), "SELECT count(*) FROM expenses"), 0);
  // The unmatched Shop row has type, category, subcategory and rule all cleared, not left from the
  // first run.
  EXPECT_EQ(query_column(conn(),
                         "SELECT coalesce(kind, 'NULL') || ',' || coalesce(type, category, "
                         "subcategory, rule, 'NULL') FROM transactions ORDER BY seq"),
            "ignore,t-rule.yaml#1|NULL,NULL");
}

// A net-worth row rewritten by a run loses a goal set by hand. The new rule set has no tags, so
// the goal ends up NULL.
TEST_F(StoreClassify, RewritingNetworthClearsHandSetGoal) {
  save_ok('a', output_of({{"2024-03-31", "Pot", 0, 10.0, std::nullopt, RowType::kBalance}}));
  apply(sets_from(kRules));
  ASSERT_TRUE(conn().exec("UPDATE networth SET goalSetByHand = 1, goal = 'Boat'").ok());
  apply(
      sets_from("name: T\nrules:\n- {kind: asset, category: Savings, match: {description: "
                "Pot}}\n"));
  EXPECT_EQ(query_text(conn(),
                       "SELECT goalSetByHand || ',' || coalesce(goal, 'NULL') FROM "
                       "networth"),
            "0,NULL");
}

// A re-run leaves rows that already hold their result alone; whatever differs from what the rules
// give, by hand or by an older run, is put right. The first row written is the latest one, so the
// changed rows are the later ones.
TEST_F(StoreClassify, ReRunPutsRightWhatDiffersFromTheRules) {
  // Five rows: two incomes, one expense, one balance and one unmatched row.
  save_ok('a', output_of({{"2024-12-31", "Salary Dec", 1000},
                          {"2024-11-30", "Salary Nov", 900},
                          {"2024-11-02", "Shop Nov", -20},
                          {"2024-10-31", "Pot", 0, 10.0, std::nullopt, RowType::kBalance},
                          {"2024-10-01", "Mystery", -1}}));
  const auto sets = sets_from(kRules);
  // Captures the class of every transaction plus all derived rows, sorted, so any difference left
  // after a re-run shows up.
  const auto dump = [&] {
    return query_column(conn(),
                        "SELECT description || ':' || coalesce(kind, '-') || ',' || "
                        "coalesce(type, '-') || ',' || coalesce(category, '-') || ',' || "
                        "coalesce(rule, '-') FROM transactions ORDER BY seq") +
           "\n" +
           query_column(conn(),
                        "SELECT 'i ' || id || type || category || description || amount "
                        "|| monthYear FROM income UNION ALL SELECT 'e ' || id || type || "
                        "category || description || amount || monthYear FROM expenses "
                        "UNION ALL SELECT 'n ' || id || type || category || description "
                        "|| amount || monthYear || isEmergencyFund || coalesce(goal, '-') "
                        "|| goalSetByHand || coalesce(account, '-') FROM networth "
                        "ORDER BY 1");
  };
  // The counts and dump of the first run are the target that every later re-run must return to.
  const ApplyCounts first = apply(sets);
  const std::string expected = dump();
  struct Case {
    const char* change;
    const char* sql;
  } cases[] = {
      {"nothing", "SELECT 1"},
      {"income amount", "UPDATE income SET amount = 1 WHERE description = 'Salary Nov'"},
      {"income month", "UPDATE income SET monthYear = '2020-01' WHERE description = 'Salary Nov'"},
      {"row kind", "UPDATE transactions SET kind = 'expense' WHERE description = 'Salary Nov'"},
      {"row rule", "UPDATE transactions SET rule = NULL WHERE description = 'Shop Nov'"},
      {"unmatched row", "UPDATE transactions SET kind = 'income' WHERE description = 'Mystery'"},
      {"expense beside income",
       "INSERT INTO expenses SELECT uuid, 'essential', 'X', 'd', 1, "
       "'2024-11' FROM transactions WHERE description = 'Salary Nov'"},
      {"income beside expense",
       "INSERT INTO income SELECT uuid, 'active', 'X', 'd', 1, "
       "'2024-11' FROM transactions WHERE description = 'Shop Nov'"},
      {"net worth beside expense",
       "INSERT INTO networth (id, type, category, description, amount, monthYear) SELECT uuid, "
       "'asset', 'X', 'd', 1, '2024-11' FROM transactions WHERE description = 'Shop Nov'"},
      {"derived row of an unmatched row",
       "INSERT INTO expenses SELECT uuid, 'essential', 'X', 'd', 1, '2024-10' FROM transactions "
       "WHERE description = 'Mystery'"},
      {"missing expense", "DELETE FROM expenses"},
      {"missing net worth", "DELETE FROM networth"},
      {"goal set by hand", "UPDATE networth SET goalSetByHand = 1"},
      {"net-worth account", "UPDATE networth SET account = NULL"},
      {"net-worth amount", "UPDATE networth SET amount = 11"},
  };
  // The changes build on one another: each case edits the store as the previous re-run left it,
  // then expects the same counts and the same dump as after the first run.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    ASSERT_TRUE(conn().exec(c.sql).ok());
    EXPECT_EQ(apply(sets), first);
    EXPECT_EQ(dump(), expected);
  }
}

// A single-statement run must still delete net-worth rows that belong to no transaction. The setup
// holds an orphan networth row and, with foreign keys off and the uuid index dropped, a
// transaction under statement_id 2 that has no uuid.
TEST_F(StoreClassify, OneStatementRunStillRemovesOrphans) {
  save_ok('a', output_of({{"2024-03-31", "Pot", 0, 10.0, std::nullopt, RowType::kBalance}}));
  save_ok('b', output_of({{"2024-04-01", "Shop", -3}}));
  ASSERT_TRUE(conn()
                  .exec("INSERT INTO networth (id, type, category, description, amount, "
                        "monthYear) VALUES ('orphan', 'asset', 'c', 'd', 1, '2024-01');"
                        "PRAGMA foreign_keys = OFF; DROP INDEX transactions_uuid;"
                        "INSERT INTO transactions (statement_id, seq, date, description, amount) "
                        "VALUES (2, 9, '2024-04-02', 'no id', 0)")
                  .ok());
  // Only statement 'a' is classified, so `total` counts its single row, and statement 'b' and the
  // row without a uuid are not counted.
  ApplyCounts counts = apply(sets_from(kRules), hash_of('a'));
  EXPECT_EQ(counts.total, 1u);
  // The orphan is gone, and only the row for a's transaction remains.
  EXPECT_EQ(query_column(conn(), "SELECT id FROM networth"), uuid('a', 1));
}

// For the manual-items plugin the rules are not applied; only the class already stored on each row
// counts.
TEST_F(StoreClassify, ManualItemsKeepTheirStoredClass) {
  save_ok('m',
          output_of({{"2024-03-01", "Rent", -500},
                     {"2024-03-02", "Savings pot", 0, 20.0, std::nullopt, RowType::kBalance},
                     {"2024-03-03", "Skipped", -1},
                     {"2024-03-04", "Unset", -1},
                     {"2024-03-05", "Shop", -1}}),
          std::string(kManualItemsPlugin));
  // Seq 1 gets a full expense class with rule "manual", and seq 2 gets asset with category Savings
  // and no rule. Seq 3 is set to 'ignore', seq 4 is left empty, and seq 5 is set to the
  // capitalised 'Expense'.
  ASSERT_TRUE(conn()
                  .exec("UPDATE transactions SET kind = CASE seq WHEN 1 THEN 'expense' WHEN 2 "
                        "THEN 'asset' WHEN 3 THEN 'ignore' WHEN 5 THEN 'Expense' END, "
                        "type = CASE seq WHEN 1 THEN 'essential' END, "
                        "category = CASE seq WHEN 1 THEN 'Home' WHEN 2 THEN 'Savings' END, "
                        "rule = CASE seq WHEN 1 THEN 'manual' END")
                  .ok());
  ApplyCounts counts = apply(sets_from(kRules));
  // 5 rows, 2 kept classes, 1 expense and 1 net-worth row; 'ignore' and 'Expense' are not kept.
  EXPECT_EQ(counts, (ApplyCounts{5, 2, 0, 1, 0, 1}));
  // Seq 5 ("Shop") stays NULL even though kRules has a matching rule, and seq 3's 'ignore' is
  // cleared.
  EXPECT_EQ(query_column(conn(),
                         "SELECT seq || ':' || coalesce(kind, 'NULL') || ',' || "
                         "coalesce(rule, 'NULL') FROM transactions ORDER BY seq"),
            "1:expense,manual|2:asset,|3:NULL,NULL|4:NULL,NULL|5:NULL,NULL");
  // The tags still apply to a manual net-worth row: its category Savings picks up the goal House.
  EXPECT_EQ(query_text(conn(), "SELECT category || ',' || goal FROM networth"), "Savings,House");
}

// Both rows carry a stored expense class, and seq 2's type 'luxury' breaks the expenses CHECK
// constraint partway through the run.
TEST_F(StoreClassify, FailureInTheMiddleChangesNothing) {
  save_ok('m', output_of({{"2024-03-01", "Shop", -5}, {"2024-03-02", "Bad", -1}}),
          std::string(kManualItemsPlugin));
  ASSERT_TRUE(conn()
                  .exec("UPDATE transactions SET kind = 'expense', category = 'c', type = "
                        "CASE seq WHEN 1 THEN 'essential' ELSE 'luxury' END, rule = 'before'")
                  .ok());
  // Snapshot of the stored classes, compared after the failed run.
  std::string before = query_column(conn(), "SELECT kind || type || rule FROM transactions");
  auto counts = apply_rules(conn(), sets_from(kRules), std::nullopt);
  ASSERT_FALSE(counts.ok());
  EXPECT_EQ(counts.error().display(),
            "CHECK constraint failed: type IN ('essential', "
            "'non-essential')");
  // No transaction is left open, no expense row from seq 1 survives, and the stored classes are
  // untouched, so the run is undone as a whole.
  EXPECT_FALSE(conn().in_transaction());
  EXPECT_EQ(query_count(conn(), "SELECT count(*) FROM expenses"), 0);
  EXPECT_EQ(query_column(conn(), "SELECT kind || type || rule FROM transactions"), before);
}

// Everything the store holds about rows and their derived rows, one line per record.
std::string store_dump(Connection& conn) {
  // `quote()` shows NULLs as NULL and strings in quotes, so a NULL and an empty text compare as
  // different between the two stores.
  return query_column(conn,
                      "SELECT 'tx ' || quote(statement_id) || ',' || seq || ',' || uuid || "
                      "',' || quote(kind) || ',' || quote(type) || ',' || quote(category) || "
                      "',' || quote(subcategory) || ',' || quote(rule) FROM transactions "
                      "ORDER BY uuid") +
         "\n" +
         query_column(conn,
                      "SELECT 'in ' || id || ',' || type || ',' || category || ',' || "
                      "description || ',' || amount || ',' || monthYear FROM income "
                      "ORDER BY id") +
         "\n" +
         query_column(conn,
                      "SELECT 'ex ' || id || ',' || type || ',' || category || ',' || "
                      "description || ',' || amount || ',' || monthYear FROM expenses "
                      "ORDER BY id") +
         "\n" +
         query_column(conn,
                      "SELECT 'nw ' || id || ',' || type || ',' || category || ',' || "
                      "description || ',' || amount || ',' || monthYear || ',' || "
                      "isEmergencyFund || ',' || quote(goal) || ',' || quote(account) || "
                      "',' || goalSetByHand FROM networth ORDER BY id");
}

// Saving with the classification at first insert leaves the store exactly as a plain save
// followed by the write-back of that statement: the same rows, derived rows and counts, also
// when the statement replaces an earlier one of the same hash whose net-worth rows are still
// there (one edited by hand), and when net-worth rows of vanished transactions are about.
TEST(StoreSaveClassified, LeavesTheStoreAsSaveThenApply) {
  // Eight rows: those of `WritesRowsAndDerivedTables` plus a later balance row.
  const parse::Output first =
      output_of({{"2024-12-31", "Salary Dec", 1000.004},
                 {"2024-01-05", "Shop Jan", -12.345},
                 {"2024-03-03", "Transfer", -50},
                 {"2024-03-04", "Mystery", -1},
                 {"2024-03-05", "Bar", -1.005},
                 {"2024-03-31", "Pot", 0, -250.555, std::nullopt, RowType::kBalance},
                 {"2024-03-31", "Pot", 0, std::nullopt, std::nullopt, RowType::kBalance},
                 {"2024-04-30", "Pot", 0, 99.0, std::nullopt, RowType::kBalance}});
  // The same file read again with a row less: the sixth row, an asset before, is a shop now,
  // the seventh stays an asset, the eighth is gone.
  const parse::Output again =
      output_of({{"2024-12-31", "Salary Dec", 1000.004},
                 {"2024-01-05", "Pot", 0, 5.0, std::nullopt, RowType::kBalance},
                 {"2024-03-03", "Shop", -3},
                 {"2024-03-04", "Mystery", -1},
                 {"2024-03-05", "Bar", -2},
                 {"2024-03-06", "Shop", -4},
                 {"2024-03-31", "Pot", 0, 7.0, std::nullopt, RowType::kBalance}});
  // `before` SQL runs identically on both stores. Each step then saves the same statement by both
  // routes and compares the outcome.
  const rules::RuleSets sets = sets_from(kRules);
  struct Step {
    const char* what;
    char hash;
    const parse::Output* output;
    std::string plugin;
    const char* before;  // SQL run on both stores first
  } steps[] = {
      {"a new statement", 'a', &first, "bank.yaml", ""},
      {"another beside it", 'b', &again, "bank.yaml",
       "INSERT INTO networth (id, type, category, description, amount, monthYear) "
       "VALUES ('gone', 'asset', '', 'x', 1, '2024-01')"},
      {"the first stored again with fewer rows", 'a', &again, "bank.yaml",
       "UPDATE networth SET goalSetByHand = 1, goal = 'Boat'"},
      {"manual items, which carry no class yet", 'm', &first, std::string(kManualItemsPlugin), ""},
      {"the first stored again once no net-worth row is left", 'a', &first, "bank.yaml",
       "DELETE FROM networth"},
  };
  testing::TempDir dir;
  auto plain = open(dir / "plain.sqlite");
  auto once = open(dir / "once.sqlite");
  ASSERT_TRUE(plain.ok() && once.ok());
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // An empty `before` string means there is no SQL to run for that step.
    if (*step.before != '\0') {
      ASSERT_TRUE(plain->exec(step.before).ok());
      ASSERT_TRUE(once->exec(step.before).ok());
    }
    const std::string path = std::string("/x/") + step.hash + ".pdf";
    auto saved = save(*plain, hash_of(step.hash), path, step.plugin, *step.output);
    ASSERT_TRUE(saved.ok()) << saved.error().display();
    auto applied = apply_rules(*plain, sets, hash_of(step.hash));
    ASSERT_TRUE(applied.ok()) << applied.error().display();

    // `save_classified` returns the stored row count in `rows`, the rule counts in `counts`, and
    // any failure of the derived rows in `rules_error`.
    auto both = save_classified(*once, sets, hash_of(step.hash), path, step.plugin, *step.output);
    ASSERT_TRUE(both.ok()) << both.error().display();
    EXPECT_FALSE(both->rules_error);
    EXPECT_EQ(both->rows, *saved);
    EXPECT_EQ(both->counts, *applied);
    EXPECT_EQ(store_dump(*once), store_dump(*plain));
    EXPECT_EQ(query_count(*once, "SELECT count(*) FROM networth WHERE id = 'gone'"), 0);
  }
}

// When the derived rows cannot be written the statement stays stored, unclassified, as after a
// plain save whose write-back failed; when the rows themselves cannot be stored nothing is, and
// the earlier statement of that hash stays.
TEST(StoreSaveClassified, FailuresKeepWhatAPlainSaveWouldKeep) {
  // `store_dump` of the store after a good save of 'a' is the reference for the refused save
  // below.
  testing::TempDir dir;
  auto conn = open(dir / "db.sqlite");
  ASSERT_TRUE(conn.ok());
  const rules::RuleSets sets = sets_from(kRules);
  const parse::Output good = output_of({{"2024-03-01", "Salary", 100}, {"2024-03-02", "Shop", -5}});
  ASSERT_TRUE(save_classified(*conn, sets, hash_of('a'), "/x/a.pdf", "bank.yaml", good).ok());
  const std::string stored = store_dump(*conn);

  // Two rows with the same seq make the save itself fail. The earlier statement 'a' must stay
  // exactly as stored, with no transaction left open.
  parse::Output twice = good;
  twice.rows[1].seq = twice.rows[0].seq;
  auto refused = save_classified(*conn, sets, hash_of('a'), "/x/a.pdf", "bank.yaml", twice);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(store_dump(*conn), stored);
  EXPECT_FALSE(conn->in_transaction());

  // From here on every income insert aborts, so only the derived rows can fail while the
  // transactions themselves still store.
  ASSERT_TRUE(conn->exec("CREATE TRIGGER no_income BEFORE INSERT ON income "
                         "BEGIN SELECT RAISE(ABORT, 'income is refused'); END")
                  .ok());
  // Runs once on its own and once inside a transaction opened by the caller; the second pass saves
  // 'b' again over the first.
  for (bool enclosed : {false, true}) {
    SCOPED_TRACE(enclosed);
    if (enclosed) {
      ASSERT_TRUE(conn->exec("BEGIN IMMEDIATE").ok());
    }
    auto kept = save_classified(*conn, sets, hash_of('b'), "/x/b.pdf", "bank.yaml", good);
    ASSERT_TRUE(kept.ok()) << kept.error().display();
    ASSERT_TRUE(kept->rules_error);
    EXPECT_EQ(kept->rules_error->display(), "income is refused");
    EXPECT_EQ(kept->rows, 2u);
    // The counts are left at their default because no derived row was written.
    EXPECT_EQ(kept->counts, ApplyCounts{});
    // The call leaves the caller's transaction open when there is one and opens none of its own
    // otherwise.
    EXPECT_EQ(conn->in_transaction(), enclosed);
    if (enclosed) {
      ASSERT_TRUE(conn->exec("COMMIT").ok());
    }
    EXPECT_EQ(query_column(*conn,
                           "SELECT coalesce(kind, 'NULL') FROM transactions t JOIN "
                           "statements s ON s.id = t.statement_id WHERE s.file_hash = '" +
                               hash_of('b') + "' ORDER BY seq"),
              "NULL|NULL");
    // Only a's Shop expense exists, so b's rows stayed unclassified.
    EXPECT_EQ(query_count(*conn, "SELECT count(*) FROM expenses"), 1);
  }

  // Without its own savepoint a save inside the caller's transaction hands every failure back,
  // also that of the derived rows, and leaves the undoing to the caller: no unclassified save.
  const std::string before = store_dump(*conn);
  ASSERT_TRUE(conn->exec("BEGIN IMMEDIATE").ok());
  auto failed = save_classified(*conn, sets, hash_of('c'), "/x/c.pdf", "bank.yaml", good,
                                {.drop_lost = false, .guarded = false});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().display(), "income is refused");
  ASSERT_TRUE(conn->in_transaction());
  // The failed call has not undone its work: statement 'c' is still present in the open
  // transaction, next to 'a' and 'b'.
  EXPECT_EQ(query_count(*conn, "SELECT count(*) FROM statements"), 3);
  // Rolling back the caller's transaction alone brings the store back to the dump taken before it.
  conn->rollback_quietly();
  EXPECT_EQ(store_dump(*conn), before);
}

// An income row that outlived its transaction (a store edited with foreign keys off) and carries
// the id of a row being saved: the statement is stored unclassified, with the reason, and the
// write-back of that statement then puts the derived rows right, as it does for any failed one.
TEST(StoreSaveClassified, AnIncomeRowLeftWithoutItsTransactionIsMendedByTheWriteBack) {
  testing::TempDir dir;
  auto conn = open(dir / "db.sqlite");
  ASSERT_TRUE(conn.ok());
  const rules::RuleSets sets = sets_from(kRules);
  const parse::Output salary = output_of({{"2024-03-01", "Salary", 100}});
  // The id the store gives the Salary row, so the leftover income row clashes with it.
  const std::string id = tx_uuid(hash_of('a'), salary.rows[0].seq);
  // Foreign keys are off only for this insert, so the income row can exist without its
  // transaction.
  ASSERT_TRUE(conn->exec("PRAGMA foreign_keys = OFF; INSERT INTO income VALUES ('" + id +
                         "', 'passive', 'Old', 'left over', 7, '2020-01'); "
                         "PRAGMA foreign_keys = ON")
                  .ok());

  auto saved = save_classified(*conn, sets, hash_of('a'), "/x/a.pdf", "bank.yaml", salary);
  ASSERT_TRUE(saved.ok()) << saved.error().display();
  ASSERT_TRUE(saved->rules_error);
  // The one saved row is unclassified, and `rules_error` holds the reason.
  EXPECT_EQ(query_count(*conn, "SELECT count(*) FROM transactions WHERE kind IS NULL"), 1);

  // The write-back of that statement replaces the leftover row with the one the rules give. The
  // "next" month turns 2024-03-01 into 2024-04.
  auto applied = apply_rules(*conn, sets, hash_of('a'));
  ASSERT_TRUE(applied.ok()) << applied.error().display();
  EXPECT_EQ(applied->income, 1u);
  EXPECT_EQ(query_column(*conn, "SELECT type || ',' || category || ',' || monthYear FROM income"),
            "active,Job,2024-04");
}

}  // namespace
}  // namespace odk::store
