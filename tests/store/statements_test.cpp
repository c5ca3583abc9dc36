/*
 * Tests the statement store. save writes a parsed Output under a file hash, a path and a plugin
 * name. transactions and stored_statements read it back, statement_plugin and set_statement_path
 * look up and edit a statement, and remove_statements and remove_statement_months delete by id or
 * by month. Each fixture test opens a new database file through open. Triggers and other exec
 * calls inject failures or linked rows, which checks that a failed save or removal rolls back
 * whole, leaves no transaction open, and leaves the connection's prepared statements fit for the
 * next save. file_hash and path_file_name are checked on their own.
 */
#include "store/statements.h"

#include <gtest/gtest.h>

#include "store/schema.h"
#include "store_fixture.h"
#include "support/temp_dir.h"
#include "util/json.h"

namespace odk::store {
namespace {

using parse::RowType;
using testing::hash_of;
using testing::output_of;
using testing::query_column;
using testing::query_count;
using testing::query_text;

class StoreStatements : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open(dir_ / "db.sqlite");
    ASSERT_TRUE(opened.ok()) << opened.error().display();
    conn_.emplace(std::move(opened).value());
  }
  Connection& conn() { return *conn_; }
  // Every save here uses the plugin name "bank.yaml" and a 64-character hash of one repeated
  // letter. save returns the number of rows stored, which must equal the rows given.
  void save_ok(char hash, const std::string& path, const parse::Output& output) {
    auto saved = save(conn(), hash_of(hash), path, "bank.yaml", output);
    ASSERT_TRUE(saved.ok()) << saved.error().display();
    EXPECT_EQ(*saved, output.rows.size());
  }
  // On a failed read it records the failure and returns no rows, so the test goes on and reports
  // what else differs.
  std::vector<StoredTx> rows(std::optional<std::string> hash = std::nullopt) {
    auto read = transactions(conn(), hash);
    EXPECT_TRUE(read.ok()) << read.error().display();
    return read.ok() ? *read : std::vector<StoredTx>{};
  }

  testing::TempDir dir_;
  std::optional<Connection> conn_;
};

// The first value is the SHA-256 digest of empty input. The second input, built with an explicit
// length so that its NUL byte is kept, checks that the hex digits come out lower case.
TEST(StoreFileHash, IsLowerCaseSha256) {
  EXPECT_EQ(file_hash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(file_hash(std::string("\0\xff", 2)).find_first_of("ABCDEF"), std::string::npos);
}

// file_name is the last component of the path. parsed_at is 19 characters long; query_text reads
// the integer from length through real, hence "19.000000".
TEST_F(StoreStatements, SavesStatementFieldsAndRows) {
  save_ok('a', "/st/bank/2024-03/march.pdf",
          output_of({{"2024-03-02", "Shop", -12.5, 100.0, 2},
                     {"2024-03-31", "Closing", 0, 87.5, std::nullopt, RowType::kBalance}},
                    {{"account", "123"}, {"period", "March"}}));
  EXPECT_EQ(query_text(conn(),
                       "SELECT file_path || '|' || file_name || '|' || plugin FROM "
                       "statements"),
            "/st/bank/2024-03/march.pdf|march.pdf|bank.yaml");
  EXPECT_EQ(query_text(conn(), "SELECT length(parsed_at) FROM statements"), "19.000000");
  EXPECT_EQ(query_column(conn(), "SELECT name || '=' || value FROM statement_fields"),
            "account=123|period=March");
  // The signed amount is split into columns: -12.5 stores debit 12.5, credit NULL and amount
  // -12.5. The balance row, whose amount output_of forces to 0, stores neither debit nor credit.
  // The last coalesce gives NULL only when kind, category, subcategory, rule and type are all
  // unset.
  EXPECT_EQ(query_column(conn(),
                         "SELECT seq || ',' || date || ',' || description || ',' || "
                         "coalesce(debit, 'NULL') || ',' || coalesce(credit, 'NULL') || "
                         "',' || amount || ',' || coalesce(balance, 'NULL') || ',' || "
                         "coalesce(page, 'NULL') || ',' || row_type || ',' || "
                         "coalesce(kind, category, subcategory, rule, type, 'NULL') "
                         "FROM transactions ORDER BY seq"),
            "1,2024-03-02,Shop,12.5,NULL,-12.5,100.0,2,transaction,NULL|"
            "2,2024-03-31,Closing,NULL,NULL,0.0,87.5,NULL,balance,NULL");
  // A transaction's uuid is tx_uuid of the statement's hash and the row's seq, so it can be worked
  // out without the database.
  EXPECT_EQ(query_text(conn(), "SELECT uuid FROM transactions WHERE seq = 2"),
            tx_uuid(hash_of('a'), 2));
}

// Saving the same hash again replaces the statement in place: there is one row with the new path.
// Uuids repeat because they come only from the hash and seq. The expenses row linked to seq 1 is
// dropped, while the networth row linked to seq 2 stays.
TEST_F(StoreStatements, SavingAgainReplacesAndKeepsIds) {
  save_ok('a', "/a.pdf", output_of({{"2024-03-02", "Shop", -5}, {"2024-03-03", "Pay", 9}}));
  std::string ids = query_column(conn(), "SELECT uuid FROM transactions ORDER BY seq");
  ASSERT_TRUE(conn()
                  .exec("INSERT INTO expenses SELECT uuid, 'essential', 'Food', 'Shop', 5, "
                        "'2024-03' FROM transactions WHERE seq = 1;"
                        "INSERT INTO networth (id, type, category, description, amount, "
                        "monthYear) SELECT uuid, 'asset', 'c', 'd', 1, '2024-03' FROM "
                        "transactions WHERE seq = 2")
                  .ok());
  save_ok('a', "/moved/a.pdf", output_of({{"2024-03-02", "Shop", -5}, {"2024-03-03", "Pay", 9}}));
  EXPECT_EQ(query_count(conn(), "SELECT count(*) FROM statements"), 1);
  EXPECT_EQ(query_text(conn(), "SELECT file_path FROM statements"), "/moved/a.pdf");
  EXPECT_EQ(query_column(conn(), "SELECT uuid FROM transactions ORDER BY seq"), ids);
  EXPECT_EQ(query_count(conn(), "SELECT count(*) FROM expenses"), 0);
  EXPECT_EQ(query_count(conn(), "SELECT count(*) FROM networth"), 1);

  // A third save with no rows and one field leaves no transactions, and only the new field.
  save_ok('a', "/a.pdf", output_of({}, {{"account", "1"}}));
  EXPECT_EQ(query_count(conn(), "SELECT count(*) FROM transactions"), 0);
  EXPECT_EQ(query_count(conn(), "SELECT count(*) FROM statement_fields"), 1);
}

// The trigger lets the first two inserts of the second save run, then aborts on seq 3. Afterwards
// the path, the transactions and the fields must all still be the first save's, and no transaction
// may be left open on the connection.
TEST_F(StoreStatements, FailureAtLastInsertLeavesStoreUnchanged) {
  save_ok('a', "/first.pdf", output_of({{"2024-03-02", "Old", -5}}, {{"k", "v"}}));
  ASSERT_TRUE(conn()
                  .exec("CREATE TRIGGER fail_third BEFORE INSERT ON transactions "
                        "WHEN NEW.seq = 3 BEGIN SELECT RAISE(ABORT, 'injected'); END")
                  .ok());
  auto saved =
      save(conn(), hash_of('a'), "/second.pdf", "bank.yaml",
           output_of({{"2024-04-01", "A", 1}, {"2024-04-02", "B", 2}, {"2024-04-03", "C", 3}}));
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().display(), "injected");
  EXPECT_FALSE(conn().in_transaction());
  EXPECT_EQ(query_text(conn(), "SELECT file_path FROM statements"), "/first.pdf");
  EXPECT_EQ(query_column(conn(), "SELECT description FROM transactions"), "Old");
  EXPECT_EQ(query_column(conn(), "SELECT name FROM statement_fields"), "k");
}

TEST_F(StoreStatements, SavesAfterAFailureOnTheSameConnectionStartClean) {
  // The save's statements stay prepared on the connection: a failed save must not leave one of
  // them half-run or holding the failed call's values for the next save.
  save_ok('a', "/a.pdf", output_of({{"2024-03-02", "A1", -5}, {"2024-03-03", "A2", 7}}));
  ASSERT_TRUE(conn()
                  .exec("CREATE TRIGGER fail_second BEFORE INSERT ON transactions "
                        "WHEN NEW.description = 'B2' BEGIN SELECT RAISE(ABORT, 'injected'); END")
                  .ok());
  // This save fails on B2, after its statement row, its field k and row B1 were written.
  auto failed = save(conn(), hash_of('b'), "/b.pdf", "bank.yaml",
                     output_of({{"2024-04-01", "B1", 1}, {"2024-04-02", "B2", 2}}, {{"k", "v"}}));
  ASSERT_FALSE(failed.ok());
  ASSERT_TRUE(conn().exec("DROP TRIGGER fail_second").ok());

  // If a prepared statement had kept b's bindings or its place, these saves would show b's hash,
  // path, field or uuid. The checks after them look for each of these.
  save_ok('c', "/c.pdf", output_of({{"2024-05-01", "C1", 3}}));
  save_ok('a', "/a2.pdf", output_of({{"2024-03-02", "A1", -5}}));
  // Each statement gives 1 when its hash is a's or c's, so "1|1" means exactly two statements are
  // left and b's is not one of them.
  EXPECT_EQ(query_column(conn(), "SELECT file_hash = '" + hash_of('a') + "' OR file_hash = '" +
                                     hash_of('c') + "' FROM statements ORDER BY id"),
            "1|1");
  EXPECT_EQ(query_column(conn(),
                         "SELECT s.file_path || ':' || t.seq || ':' || t.description || "
                         "':' || (t.uuid IS NOT NULL) FROM transactions t JOIN statements "
                         "s ON s.id = t.statement_id ORDER BY t.description"),
            "/a2.pdf:1:A1:1|/c.pdf:1:C1:1");
  // The failed save's field k must be gone, and neither later save has fields.
  EXPECT_EQ(query_count(conn(), "SELECT count(*) FROM statement_fields"), 0);
  EXPECT_EQ(query_text(conn(), "SELECT uuid FROM transactions WHERE description = 'C1'"),
            tx_uuid(hash_of('c'), 1));
}

// The second field with name k breaks the unique key on statement_id and name. SQLite's message
// comes back, and the statement row written before it is rolled back too.
TEST_F(StoreStatements, DuplicateFieldNameFailsWholeSave) {
  auto saved = save(conn(), hash_of('a'), "/a.pdf", "bank.yaml",
                    output_of({{"2024-03-02", "A", 1}}, {{"k", "1"}, {"k", "2"}}));
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().display(),
            "UNIQUE constraint failed: statement_fields.statement_id, statement_fields.name");
  EXPECT_EQ(query_count(conn(), "SELECT count(*) FROM statements"), 0);
}

// A path that ends in a separator, ".", or ".." has no file name and gives an empty string.
TEST(StorePathFileName, LastComponentOrEmpty) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {{"/a/b/c.pdf", "c.pdf"}, {"c.pdf", "c.pdf"}, {"/a/b/", ""}, {"/", ""},
               {"/a/..", ""},           {"/a/.", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(path_file_name(c.path), c.name);
  }
  // The invalid byte 0xff comes out as U+FFFD in UTF-8 (EF BF BD).
  EXPECT_EQ(path_file_name(std::string("/a/b\xff.pdf")), "b\xEF\xBF\xBD.pdf");
}

// The latest date comes first: A2 on 2024-03-09. On the shared date 2024-03-05, A1 from a.pdf,
// saved second, comes before B1 and B2, which keep their seq order. An unknown hash gives an empty
// list, not an error.
TEST_F(StoreStatements, TransactionsOrderAndFilter) {
  EXPECT_TRUE(rows().empty());
  save_ok('b', "/x/b.pdf", output_of({{"2024-03-05", "B1", 1}, {"2024-03-05", "B2", 2}}));
  save_ok('a', "/x/a.pdf", output_of({{"2024-03-05", "A1", 3}, {"2024-03-09", "A2", 4}}));
  std::string order;
  for (const StoredTx& tx : rows()) order += tx.description + " ";
  EXPECT_EQ(order, "A2 A1 B1 B2 ");
  EXPECT_EQ(rows(hash_of('b')).size(), 2u);
  EXPECT_TRUE(rows(hash_of('z')).empty());

  // a's first row is A2, seq 2, because it has the later date. The categorisation fields and the
  // balance were never set, so they read as empty optionals.
  StoredTx first = rows(hash_of('a')).front();
  EXPECT_EQ(first.uuid, tx_uuid(hash_of('a'), 2));
  EXPECT_EQ(first.file_name, "a.pdf");
  EXPECT_EQ(first.plugin, "bank.yaml");
  EXPECT_EQ(first.amount, 4);
  EXPECT_FALSE(first.kind || first.type || first.category || first.subcategory || first.rule ||
               first.balance);
}

// row_type is rewritten straight in the table. Only the exact text 'balance' reads as kBalance;
// 'Balance', 'balance ' and 'other' read as transactions. The rows come latest date first, so D
// comes first.
TEST_F(StoreStatements, OnlyExactBalanceReadsAsBalance) {
  save_ok('a', "/a.pdf",
          output_of({{"2024-03-01", "A", 1},
                     {"2024-03-02", "B", 1},
                     {"2024-03-03", "C", 1},
                     {"2024-03-04", "D", 1}}));
  ASSERT_TRUE(conn()
                  .exec("UPDATE transactions SET row_type = CASE seq WHEN 1 THEN 'balance' "
                        "WHEN 2 THEN 'Balance' WHEN 3 THEN 'balance ' ELSE 'other' END")
                  .ok());
  std::string types;
  for (const StoredTx& tx : rows())
    types += tx.description + (tx.row_type == RowType::kBalance ? "=b " : "=t ");
  EXPECT_EQ(types, "D=t C=t B=t A=b ");
}

TEST_F(StoreStatements, NullIdFailsTheRead) {
  save_ok('a', "/a.pdf", output_of({{"2024-03-01", "A", 1}}));
  // Dropping the index and turning foreign keys off let every uuid be set to NULL. The read must
  // then report an error.
  ASSERT_TRUE(conn()
                  .exec("PRAGMA foreign_keys = OFF; DROP INDEX transactions_uuid; UPDATE "
                        "transactions SET uuid = NULL")
                  .ok());
  EXPECT_FALSE(transactions(conn(), std::nullopt).ok());
}

// empty.pdf has no rows and is not listed. span.pdf has one February row and two March rows, one
// of them the balance row, and lists as 2024-03 with 3 rows, so balance rows are counted. The
// newer month comes first.
TEST_F(StoreStatements, StoredStatementsListsMonthsAndCounts) {
  save_ok('a', "/x/span.pdf",
          output_of({{"2024-02-27", "A", 1},
                     {"2024-03-02", "B", 1},
                     {"2024-03-02", "Bal", 0, 5.0, std::nullopt, RowType::kBalance}}));
  save_ok('b', "/x/april.pdf", output_of({{"2024-04-01", "C", 1}}));
  save_ok('c', "/x/empty.pdf", output_of({}));
  auto listed = stored_statements(conn());
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ(json::dump(to_json(*listed)),
            "[{\"id\":2,\"month\":\"2024-04\",\"fileName\":\"april.pdf\",\"filePath\":\"/x/"
            "april.pdf\",\"plugin\":\"bank.yaml\",\"rows\":1},{\"id\":1,\"month\":\"2024-03\","
            "\"fileName\":\"span.pdf\",\"filePath\":\"/x/span.pdf\",\"plugin\":\"bank.yaml\","
            "\"rows\":3}]");
}

// An unknown hash gives an empty optional rather than an error, and set_statement_path on an
// unknown hash succeeds and changes nothing.
TEST_F(StoreStatements, PluginAndPathOfAStatement) {
  save_ok('a', "/x/a.pdf", output_of({{"2024-03-01", "A", 1}}));
  auto plugin = statement_plugin(conn(), hash_of('a'));
  ASSERT_TRUE(plugin.ok());
  EXPECT_EQ(plugin->value_or("none"), "bank.yaml");
  auto missing = statement_plugin(conn(), hash_of('z'));
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());

  EXPECT_TRUE(set_statement_path(conn(), hash_of('z'), "/y/z.pdf").ok());
  EXPECT_TRUE(set_statement_path(conn(), hash_of('a'), "/y/new.pdf").ok());
  EXPECT_EQ(query_text(conn(), "SELECT file_path || '|' || file_name FROM statements"),
            "/y/new.pdf|new.pdf");
  // file_name is worked out again from the new path the way path_file_name does it, so "/y/.."
  // leaves it empty.
  EXPECT_TRUE(set_statement_path(conn(), hash_of('a'), "/y/..").ok());
  EXPECT_EQ(query_text(conn(), "SELECT file_path || '|' || file_name FROM statements"), "/y/..|");
}

TEST_F(StoreStatements, RemovingStatementsTakesDerivedRows) {
  save_ok('a', "/x/a.pdf", output_of({{"2024-03-01", "A1", 1}, {"2024-03-02", "A2", -2}}));
  save_ok('b', "/x/b.pdf", output_of({{"2024-04-01", "B1", 1}}));
  save_ok('c', "/x/empty.pdf", output_of({}));
  ASSERT_TRUE(conn()
                  .exec("INSERT INTO income SELECT uuid, 'active', 'c', 'd', 1, '2024-03' "
                        "FROM transactions WHERE description = 'A1';"
                        "INSERT INTO expenses SELECT uuid, 'essential', 'c', 'd', 2, '2024-03' "
                        "FROM transactions WHERE description = 'A2';"
                        "INSERT INTO networth (id, type, category, description, amount, "
                        "monthYear) SELECT uuid, 'asset', 'c', 'd', 1, '2024-03' FROM "
                        "transactions")
                  .ok());

  struct Case {
    std::vector<int64_t> ids;
  } nothing[] = {{{}}, {{99}}, {{3}}};  // 3 is the statement without rows
  for (const Case& c : nothing) {
    auto removed = remove_statements(conn(), c.ids);
    ASSERT_TRUE(removed.ok());
    EXPECT_TRUE(removed->empty());
  }
  EXPECT_EQ(query_count(conn(), "SELECT count(*) FROM statements"), 3);

  // The removal reports a.pdf with its 2 rows. It takes the income, expenses and networth rows
  // whose ids are a's transaction uuids, so only b's networth row is left.
  auto removed = remove_statements(conn(), {1});
  ASSERT_TRUE(removed.ok());
  ASSERT_EQ(removed->size(), 1u);
  EXPECT_EQ((*removed)[0].file_name, "a.pdf");
  EXPECT_EQ((*removed)[0].rows, 2u);
  EXPECT_EQ(query_count(conn(), "SELECT count(*) FROM income"), 0);
  EXPECT_EQ(query_count(conn(), "SELECT count(*) FROM expenses"), 0);
  EXPECT_EQ(query_column(conn(), "SELECT id FROM networth"), tx_uuid(hash_of('b'), 1));
}

TEST_F(StoreStatements, RemovingMonthsMatchesExactly) {
  save_ok('a', "/x/a.pdf", output_of({{"2024-03-01", "A", 1}}));
  save_ok('b', "/x/b.pdf", output_of({{"2024-04-01", "B", 1}}));
  // Months match as exact text: an unpadded month or a surrounding space matches nothing.
  for (const char* month : {"2024-3", " 2024-03", "2024-03 "}) {
    SCOPED_TRACE(month);
    auto removed = remove_statement_months(conn(), {month});
    ASSERT_TRUE(removed.ok());
    EXPECT_TRUE(removed->empty());
  }
  // The unknown month 2023-01 is skipped without error, and only matched statements are reported.
  auto removed = remove_statement_months(conn(), {"2024-03", "2023-01"});
  ASSERT_TRUE(removed.ok());
  ASSERT_EQ(removed->size(), 1u);
  EXPECT_EQ((*removed)[0].month, "2024-03");
  EXPECT_EQ(query_column(conn(), "SELECT file_name FROM statements"), "b.pdf");
}

TEST_F(StoreStatements, FailedRemovalChangesNothing) {
  save_ok('a', "/x/a.pdf", output_of({{"2024-03-01", "A", 1}}));
  // The trigger aborts every delete on statements. The networth row linked to the statement's
  // transaction must survive too, so its deletion is rolled back with the rest.
  ASSERT_TRUE(conn()
                  .exec("CREATE TRIGGER keep BEFORE DELETE ON statements BEGIN "
                        "SELECT RAISE(ABORT, 'kept'); END;"
                        "INSERT INTO networth (id, type, category, description, amount, "
                        "monthYear) SELECT uuid, 'asset', 'c', 'd', 1, '2024-03' FROM "
                        "transactions")
                  .ok());
  auto removed = remove_statements(conn(), {1});
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error().display(), "kept");
  EXPECT_EQ(query_count(conn(), "SELECT count(*) FROM networth"), 1);
  EXPECT_EQ(query_count(conn(), "SELECT count(*) FROM statements"), 1);
}

}  // namespace
}  // namespace odk::store
