/*
 * Tests sync, which reads manual-items.yaml from the plugins folder and expands each item into
 * monthly rows up to a limit month. Each item is stored as its own statement keyed "manual:" plus
 * its identity. Rows are classified from the item, while rules can still add tags. The fixture
 * opens a fresh store in a temporary folder. Each test writes the file, calls sync_until, and
 * checks the SyncResult of problems, stored items and rows, along with the statements,
 * transactions, networth, income and expenses tables. output, which builds one item's rows, and
 * update, the driver that gives no summary when it has nothing to do, are tested on their own.
 */
#include "manual/manual_sync.h"

#include <gtest/gtest.h>

#include "store/schema.h"
#include "store/statements.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/text.h"

#include "store/store_fixture.h"

namespace odk::manual {

// Lets gtest print a failing SyncResult as its problems and counts; it sits in odk::manual so
// argument-dependent lookup finds it.
void PrintTo(const SyncResult& r, std::ostream* os) {
  *os << ::testing::PrintToString(r.problems) << " items " << r.items << " rows " << r.rows;
}

namespace {

using testing::put_file;
using testing::query_column;
using testing::query_count;
using testing::query_text;

// Compiles one YAML rules file into RuleSets. If compilation gives problems it records a failure
// showing the first and returns empty sets, so the test goes on with no rules.
rules::RuleSets rule_sets(std::string_view yaml) {
  auto compiled = rules::compile_yaml("tags-rule.yaml", yaml);
  if (auto* problems = std::get_if<rules::Problems>(&compiled)) {
    ADD_FAILURE() << (*problems)[0];
    return {};
  }
  std::vector<rules::CompiledRules> sets;
  sets.push_back(std::move(std::get<rules::CompiledRules>(compiled)));
  return rules::RuleSets(std::move(sets));
}

class ManualSyncTest : public ::testing::Test {
 protected:
  // Opens the store at Statements/transactions.sqlite in the temporary folder. The ASSERT stops
  // the test if that fails, and conn_ is an optional so it can be filled only after a successful
  // open.
  void SetUp() override {
    auto opened = store::open(dir_ / "Statements" / "transactions.sqlite");
    ASSERT_TRUE(opened.ok()) << opened.error().display();
    conn_.emplace(std::move(opened).value());
  }

  void write_items(std::string_view yaml) { put_file(plugins() / "manual-items.yaml", yaml); }
  std::filesystem::path plugins() const { return dir_ / "Plugins"; }

  // until is the last month that gets a row.
  SyncResult sync_until(std::string_view until, const rules::RuleSets& sets = {}) {
    return sync(*conn_, plugins(), sets, until);
  }

  std::string column(const std::string& sql) { return query_column(*conn_, sql); }
  std::string text(const std::string& sql) { return query_text(*conn_, sql); }
  int64_t count(const std::string& sql) { return query_count(*conn_, sql); }

  // A statement read by a parser, which the sync must never touch.
  void store_other_statement() {
    // A statement from another plugin, which checks that removing manual statements leaves
    // everything else in place.
    auto saved = store::save(*conn_, testing::hash_of('a'), "/s/a.pdf", "bank-parser.yaml",
                             testing::output_of({{"2026-03-02", "Coffee", -4}}));
    ASSERT_TRUE(saved.ok()) << saved.error().display();
  }

  testing::TempDir dir_;
  std::optional<store::Connection> conn_;
};

// One month gives one balance row. Its seq is 2026 × 12 + 4 = 24316, it is dated the first of the
// month, its amount is 0 and its balance is the item's amount, with the increment not yet applied.
// The name and category are trimmed, and the hash uses the trimmed lower-cased name. file_name and
// plugin are both the file's name, and rule is the file plus the item's 1-based index.
TEST_F(ManualSyncTest, AnAssetStartingThisMonthIsOneBalanceRow) {
  write_items(
      "items:\n"
      "  - {name: ' Chit fund ', kind: asset, category: ' Chit fund ', start: 2026-04, "
      "amount: 20000, increment: 5000}\n");
  EXPECT_EQ(sync_until("2026-04"), (SyncResult{{}, 1, 1}));

  EXPECT_EQ(column("SELECT file_hash || '|' || file_path || '|' || file_name || '|' || plugin "
                   "FROM statements"),
            "manual:chit fund|" + text::path_text(plugins() / "manual-items.yaml") +
                "|manual-items.yaml|manual-items.yaml");
  EXPECT_EQ(count("SELECT COUNT(*) FROM statement_fields"), 0);
  EXPECT_EQ(column("SELECT seq || '|' || date || '|' || description || '|' || row_type || '|' || "
                   "amount || '|' || balance || '|' || ifnull(debit, 'NULL') || '|' || "
                   "ifnull(credit, 'NULL') || '|' || ifnull(page, 'NULL') FROM transactions"),
            "24316|2026-04-01|Chit fund|balance|0.0|20000.0|NULL|NULL|NULL");
  EXPECT_EQ(column("SELECT kind || '|' || ifnull(type, 'NULL') || '|' || category || '|' || "
                   "ifnull(subcategory, 'NULL') || '|' || rule FROM transactions"),
            "asset|NULL|Chit fund|NULL|manual-items.yaml#1");
  EXPECT_EQ(column("SELECT type || '|' || category || '|' || description || '|' || amount || '|' "
                   "|| monthYear FROM networth"),
            "asset|Chit fund|Chit fund|20000|2026-04");
}

// Later starts after the limit, so it gets no statement and is not counted: 3 items, 4 rows. An
// expense of 40 is stored as amount -40 with a debit, and a negative expense of -30 as a credit of
// 30. Type and subcategory are trimmed, and a blank subcategory becomes NULL. Rule numbers count
// Later too, so Refunds is #2.
TEST_F(ManualSyncTest, IncomeAndExpenseRowsAndTheirClassification) {
  write_items(
      "items:\n"
      "  - {name: Later, kind: asset, category: C, start: 2027-01, amount: 1}\n"
      "  - {name: Refunds, kind: expense, type: essential, category: Food, start: 2026-03, "
      "amount: -30}\n"
      "  - name: Rent\n"
      "    kind: income\n"
      "    type: ' passive '\n"
      "    category: Rent\n"
      "    subcategory: '   '\n"
      "    start: 2026-02\n"
      "    amount: 1500\n"
      "  - {name: Gym, kind: expense, type: non-essential, category: Sport, subcategory: ' Club ', "
      "start: 2026-03, amount: 40}\n");
  EXPECT_EQ(sync_until("2026-03"), (SyncResult{{}, 3, 4}));

  EXPECT_EQ(column("SELECT description || '|' || date || '|' || amount || '|' || "
                   "ifnull(debit, 'NULL') || '|' || ifnull(credit, 'NULL') || '|' || kind || '|' "
                   "|| type || '|' || category || '|' || ifnull(subcategory, 'NULL') || '|' || "
                   "rule FROM transactions ORDER BY description, date"),
            "Gym|2026-03-01|-40.0|40.0|NULL|expense|non-essential|Sport|Club|manual-items.yaml#4|"
            "Refunds|2026-03-01|30.0|NULL|30.0|expense|essential|Food|NULL|manual-items.yaml#2|"
            "Rent|2026-02-01|1500.0|NULL|1500.0|income|passive|Rent|NULL|manual-items.yaml#3|"
            "Rent|2026-03-01|1500.0|NULL|1500.0|income|passive|Rent|NULL|manual-items.yaml#3");
  EXPECT_EQ(column("SELECT description || '|' || type || '|' || amount || '|' || monthYear FROM "
                   "income ORDER BY monthYear"),
            "Rent|passive|1500|2026-02|Rent|passive|1500|2026-03");
  EXPECT_EQ(count("SELECT COUNT(*) FROM expenses"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM statements WHERE file_hash = 'manual:later'"), 0);
}

// The ignore rule matches every description, yet each row keeps its item's kind and rule. The tag
// rule matching category Savings still fills isEmergencyFund, goal and account on the networth
// row.
TEST_F(ManualSyncTest, RulesNeverReclassifyButTagsApply) {
  write_items(
      "items:\n"
      "  - {name: Rainy day, kind: asset, category: Savings, start: 2026-04, amount: 100}\n"
      "  - {name: Salary, kind: income, type: active, category: Work, start: 2026-04, "
      "amount: 100}\n");
  const auto sets = rule_sets(
      "name: Tags\n"
      "rules:\n"
      "  - {kind: ignore, match: {description: .}}\n"
      "tags:\n"
      "  - {isEmergencyFund: true, goal: Buffer, account: Bank, match: {category: Savings}}\n");
  EXPECT_EQ(sync_until("2026-04", sets), (SyncResult{{}, 2, 2}));
  EXPECT_EQ(column("SELECT kind || '|' || rule FROM transactions ORDER BY description"),
            "asset|manual-items.yaml#1|income|manual-items.yaml#2");
  EXPECT_EQ(column("SELECT isEmergencyFund || '|' || goal || '|' || account FROM networth"),
            "1|Buffer|Bank");
  EXPECT_EQ(count("SELECT COUNT(*) FROM income"), 1);
}

// Renaming Loan to loan keeps the same lower-cased identity, so the statement is reused. Each
// transaction's uuid is also its networth id, and months already stored keep their ids. The new
// amounts follow the file: 1000 falls by 100 to 900 and 800.
TEST_F(ManualSyncTest, ResyncKeepsTransactionIdsAndFollowsTheFile) {
  write_items(
      "items:\n  - {name: Loan, kind: liability, category: Loan, start: 2026-01, "
      "amount: 900, increment: -100}\n");
  EXPECT_EQ(sync_until("2026-02"), (SyncResult{{}, 1, 2}));
  const std::string ids = column("SELECT uuid FROM transactions ORDER BY seq");
  const std::string derived = column("SELECT id FROM networth ORDER BY monthYear");
  EXPECT_EQ(ids, derived);

  // A new month and a changed amount: the old months keep their ids, the amounts follow.
  write_items(
      "items:\n  - {name: loan, kind: liability, category: Loan, start: 2026-01, "
      "amount: 1000, increment: -100}\n");
  EXPECT_EQ(sync_until("2026-03"), (SyncResult{{}, 1, 3}));
  const std::string new_ids = column("SELECT uuid FROM transactions ORDER BY seq");
  EXPECT_TRUE(new_ids.starts_with(ids + "|")) << new_ids;
  EXPECT_EQ(column("SELECT amount FROM networth ORDER BY monthYear"), "1000|900|800");
  EXPECT_EQ(count("SELECT COUNT(*) FROM statements"), 1);
}

// Removal goes by identity: renaming B to B2 drops manual:b. An empty list drops every manual
// statement but leaves the parser's statement and its one Coffee transaction.
TEST_F(ManualSyncTest, ItemsThatLeftTheFileAreRemoved) {
  store_other_statement();
  write_items(
      "items:\n"
      "  - {name: A, kind: asset, category: C, start: 2026-01, amount: 1}\n"
      "  - {name: B, kind: asset, category: C, start: 2026-01, amount: 1}\n");
  EXPECT_EQ(sync_until("2026-01"), (SyncResult{{}, 2, 2}));

  // A renamed item replaces the statement of its old name.
  write_items(
      "items:\n  - {name: A, kind: asset, category: C, start: 2026-01, amount: 1}\n"
      "  - {name: B2, kind: asset, category: C, start: 2026-01, amount: 1}\n");
  EXPECT_EQ(sync_until("2026-01"), (SyncResult{{}, 2, 2}));
  EXPECT_EQ(column("SELECT file_hash FROM statements ORDER BY file_hash"),
            testing::hash_of('a') + "|manual:a|manual:b2");

  write_items("items: []\n");
  EXPECT_EQ(sync_until("2026-01"), (SyncResult{{}, 0, 0}));
  EXPECT_EQ(column("SELECT file_hash FROM statements"), testing::hash_of('a'));
  EXPECT_EQ(count("SELECT COUNT(*) FROM networth"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM transactions"), 1);
}

// A missing file counts as no items, so every manual statement goes, but the parser's stays.
TEST_F(ManualSyncTest, AMissingFileRemovesEveryManualStatement) {
  store_other_statement();
  write_items("items:\n  - {name: A, kind: asset, category: C, start: 2026-01, amount: 1}\n");
  ASSERT_EQ(sync_until("2026-01").items, 1u);
  ASSERT_TRUE(std::filesystem::remove(plugins() / "manual-items.yaml"));
  EXPECT_EQ(sync_until("2026-01"), (SyncResult{{}, 0, 0}));
  EXPECT_EQ(column("SELECT file_hash FROM statements"), testing::hash_of('a'));
}

// An item whose start moved past the limit is still in the file, so its stored rows stay unchanged
// (balance 1.0, not 7). It counts as neither an item nor a row.
TEST_F(ManualSyncTest, AnItemWithoutMonthsYetKeepsWhatWasStored) {
  write_items("items:\n  - {name: A, kind: asset, category: C, start: 2026-01, amount: 1}\n");
  ASSERT_EQ(sync_until("2026-02").rows, 2u);
  write_items("items:\n  - {name: A, kind: asset, category: C, start: 2026-05, amount: 7}\n");
  EXPECT_EQ(sync_until("2026-02"), (SyncResult{{}, 0, 0}));
  EXPECT_EQ(column("SELECT balance || '' FROM transactions ORDER BY seq"), "1.0|1.0");
}

// Any problem stops the sync before writing or removing anything. Each problem is prefixed with
// the file name, and both counts are 0. The reading error's column 15 is where colour starts,
// after "  - {name: A, ".
TEST_F(ManualSyncTest, AFileThatCannotBeUsedChangesNothing) {
  write_items("items:\n  - {name: A, kind: asset, category: C, start: 2026-01, amount: 1}\n");
  ASSERT_EQ(sync_until("2026-01").items, 1u);

  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> problems;
  } cases[] = {
      {"validation problems",
       "items:\n  - {name: A, kind: income, category: C, start: 2026-1, amount: 1}\n",
       {"manual-items.yaml: items[1] (A).type: active or passive for income",
        "manual-items.yaml: items[1] (A).start: a month like 2026-04"}},
      {"a reading error",
       "items:\n  - {name: A, colour: red}\n",
       {"manual-items.yaml: unknown field `colour`, expected one of name, kind, type, category, "
        "subcategory, start, end, amount, increment, changes at line 2 column 15"}},
      // Text in another encoding must not read as "no items", which would remove them all.
      {"not UTF-8",
       "items:\n  - {name: Caf\xe9, kind: asset, category: C, start: 2026-01, amount: 1}\n",
       {"manual-items.yaml: the file is not UTF-8 text"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_items(c.text);
    EXPECT_EQ(sync_until("2026-03"), (SyncResult{c.problems, 0, 0}));
    EXPECT_EQ(column("SELECT file_hash || '|' || (SELECT COUNT(*) FROM transactions) FROM "
                     "statements"),
              "manual:a|1");
  }
}

TEST_F(ManualSyncTest, AnUnreadableFileChangesNothing) {
  write_items("items:\n  - {name: A, kind: asset, category: C, start: 2026-01, amount: 1}\n");
  ASSERT_EQ(sync_until("2026-01").items, 1u);
  // A folder in place of the file cannot be read, whoever runs the sync.
  std::filesystem::remove(plugins() / "manual-items.yaml");
  std::filesystem::create_directory(plugins() / "manual-items.yaml");
  // The I/O error text is passed through after the file name prefix.
  EXPECT_EQ(sync_until("2026-01"),
            (SyncResult{{"manual-items.yaml: I/O error: Is a directory (os error 21)"}, 0, 0}));
  // The statement stored earlier is still the only one.
  EXPECT_EQ(count("SELECT COUNT(*) FROM statements"), 1);
}

// The trigger refuses to insert manual:b only. Items are stored in file order: A goes in with its
// two months and is counted. B fails, and the sync ends with a "database: " problem. C is never
// stored, and Old, no longer in the file, is not removed.
TEST_F(ManualSyncTest, ADatabaseErrorEndsTheSyncAndSkipsTheRemoval) {
  write_items("items:\n  - {name: Old, kind: asset, category: C, start: 2026-01, amount: 1}\n");
  ASSERT_EQ(sync_until("2026-01").items, 1u);
  ASSERT_TRUE(
      conn_
          ->exec("CREATE TRIGGER refuse BEFORE INSERT ON statements "
                 "WHEN NEW.file_hash = 'manual:b' BEGIN SELECT RAISE(ABORT, 'no room'); END")
          .ok());
  write_items(
      "items:\n"
      "  - {name: A, kind: asset, category: C, start: 2026-01, amount: 1, increment: 1}\n"
      "  - {name: B, kind: asset, category: C, start: 2026-01, amount: 1}\n"
      "  - {name: C, kind: asset, category: C, start: 2026-01, amount: 1}\n");
  EXPECT_EQ(sync_until("2026-02"), (SyncResult{{"database: no room"}, 1, 2}));
  EXPECT_EQ(column("SELECT file_hash FROM statements ORDER BY file_hash"), "manual:a|manual:old");
}

// The trigger refuses any change to a transaction's kind. The row is counted because it was saved,
// but the item is not because its classification failed.
TEST_F(ManualSyncTest, AFailedClassificationCountsTheRowsButNotTheItem) {
  write_items("items:\n  - {name: A, kind: asset, category: C, start: 2026-01, amount: 1}\n");
  ASSERT_TRUE(conn_
                  ->exec("CREATE TRIGGER refuse BEFORE UPDATE OF kind ON transactions "
                         "BEGIN SELECT RAISE(ABORT, 'locked'); END")
                  .ok());
  EXPECT_EQ(sync_until("2026-01"), (SyncResult{{"database: locked"}, 0, 1}));
}

// seq is year × 12 + month, so 2026-12 gives 24324. The name is trimmed and no statement fields
// are made. An expense becomes a transaction row: a positive value is a debit with the amount
// negated, and -5 becomes a credit and amount of 5. A liability becomes a balance row with amount
// 0 and the value as its balance.
TEST(ManualSyncOutput, RowsOfEachKind) {
  Item item;
  item.name = " Gym ";
  item.kind = rules::Kind::kExpense;
  const std::vector<MonthAmount> months = {{"2026-12", 40}, {"2027-01", 0}, {"2027-02", -5}};
  const parse::Output out = output(item, months);
  ASSERT_EQ(out.rows.size(), 3u);
  EXPECT_TRUE(out.fields.empty());
  EXPECT_EQ(out.rows[0].seq, 2026u * 12 + 12);
  EXPECT_EQ(out.rows[1].seq, 2027u * 12 + 1);
  EXPECT_EQ(parse::to_json(out.rows[0]).dump(),
            R"({"seq":24324,"rowType":"transaction","date":"2026-12-01","description":"Gym",)"
            R"("debit":40.0,"credit":null,"amount":-40.0,"balance":null,"page":null})");
  // An expense of nothing is a credit of 0, never of -0.
  EXPECT_EQ(parse::to_json(out.rows[1]).dump(),
            R"({"seq":24325,"rowType":"transaction","date":"2027-01-01","description":"Gym",)"
            R"("debit":null,"credit":0.0,"amount":0.0,"balance":null,"page":null})");
  EXPECT_EQ(out.rows[2].credit(), 5);
  EXPECT_EQ(out.rows[2].amount, 5);

  item.kind = rules::Kind::kLiability;
  EXPECT_EQ(parse::to_json(output(item, {{"2026-01", -250.5}}).rows[0]).dump(),
            R"({"seq":24313,"rowType":"balance","date":"2026-01-01","description":"Gym",)"
            R"("debit":null,"credit":null,"amount":0.0,"balance":-250.5,"page":null})");
}

// Puts the plugins folder and the database inside the temporary folder, in the same layout the
// fixture uses.
config::Settings settings_in(const testing::TempDir& dir) {
  config::Settings settings;
  settings.plugins_dir = (dir / "Plugins").string();
  settings.database_path = (dir / "Statements" / "transactions.sqlite").string();
  return settings;
}

// The driver as the data update runs it, under the update's lock.
std::optional<workflow::PipelineSummary> update(const config::Settings& settings) {
  // The mutex is taken here and passed in already held, as during a data update. Being local, it
  // keeps nothing else out.
  Mutex turn;
  MutexLock held(turn);
  return ::odk::manual::update(settings, turn);
}

// With no file and no store, update gives no summary and does not create the Statements folder;
// value_or(true) turns an error from exists into a failure. A store holding no manual statements
// still gives none.
TEST(ManualSyncUpdate, NothingToDoLeavesTheDiskAlone) {
  testing::TempDir dir;
  EXPECT_EQ(update(settings_in(dir)), std::nullopt);
  EXPECT_FALSE(fs::exists(dir / "Statements").value_or(true));

  // A store without manual statements and no file: still no entry.
  ASSERT_TRUE(store::open(dir / "Statements" / "transactions.sqlite").ok());
  EXPECT_EQ(update(settings_in(dir)), std::nullopt);
}

// Starting in 2000-01 gives more than 300 monthly rows from the one item, and the broken rules
// file beside it adds nothing to errors. After the file is removed, update still gives an all-zero
// summary because it had stored statements to remove. The next run has nothing left and gives
// none.
TEST(ManualSyncUpdate, SyncsTheFileAndLaterRemovesWhatItStored) {
  testing::TempDir dir;
  put_file(dir / "Plugins" / "manual-items.yaml",
           "items:\n  - {name: A, kind: asset, category: C, start: 2000-01, amount: 1}\n");
  put_file(dir / "Plugins" / "broken-rule.yaml", "rules: [\n");
  auto first = update(settings_in(dir));
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->errors.empty()) << first->errors[0];
  EXPECT_EQ(first->parsed, 1u);
  EXPECT_GT(first->rows, 300u);
  EXPECT_EQ(first->already_parsed + first->no_parser + first->categorised + first->networth, 0u);

  ASSERT_TRUE(std::filesystem::remove(dir / "Plugins" / "manual-items.yaml"));
  auto second = update(settings_in(dir));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(to_json(*second).dump(),
            R"({"parsed":0,"alreadyParsed":0,"noParser":0,"rows":0,"categorised":0,"networth":0,)"
            R"("errors":[],"ruleProblems":[],"repeats":0,"repeatNotes":[]})");
  auto conn = store::open(dir / "Statements" / "transactions.sqlite");
  ASSERT_TRUE(conn.ok());
  EXPECT_EQ(query_count(*conn, "SELECT COUNT(*) FROM statements"), 0);
  EXPECT_EQ(update(settings_in(dir)), std::nullopt);
}

TEST(ManualSyncUpdate, AStoreThatCannotBeOpenedGivesNoEntry) {
  testing::TempDir dir;
  put_file(dir / "Plugins" / "manual-items.yaml", "items: []\n");
  config::Settings settings = settings_in(dir);
  // database_path names a folder, so the store cannot be opened and update gives no summary rather
  // than one carrying an error.
  settings.database_path = dir.path().string();  // a folder
  EXPECT_EQ(update(settings), std::nullopt);
}

}  // namespace
}  // namespace odk::manual
