/*
 * Tests open on a SQLite file. It creates missing folders and the full set of tables, indexes and
 * columns, and it turns on write-ahead logging, NORMAL sync and foreign keys. A second open leaves
 * layout and rows as they were. Opening an older layout adds the missing transaction and networth
 * columns, fills transaction ids and row types, and takes networth goal names from a goals table.
 * Derived tables with an outdated definition are rebuilt empty and the transactions' classes
 * cleared. tx_uuid and TxUuids are pinned to fixed ids from a statement hash and a row number.
 */
#include "store/schema.h"

#include <gtest/gtest.h>

#include <limits>

#include "store/statements.h"
#include "store_fixture.h"
#include "support/temp_dir.h"

namespace odk::store {
namespace {

using testing::hash_of;
using testing::query_column;
using testing::query_count;
using testing::query_text;

// ADD_FAILURE is used because ASSERT cannot be used in a function that returns a value; it records
// the open error without stopping the test.
Connection open_ok(const std::filesystem::path& path) {
  auto conn = open(path);
  if (!conn) ADD_FAILURE() << conn.error().display();
  return std::move(conn).value();
}

// Every table, index and column as SQLite describes them, to compare two opens.
std::string layout(Connection& conn) {
  // Automatic indexes have a NULL sql, and concatenating NULL would make the whole row NULL, so
  // coalesce keeps them listed; ordering by name makes two dumps comparable.
  return query_column(conn,
                      "SELECT type || ' ' || name || ': ' || coalesce(sql, '') FROM "
                      "sqlite_master ORDER BY name");
}

TEST(StoreSchema, TransactionIdIsPinned) {
  // Every stored id depends on these values: they must never change.
  EXPECT_EQ(tx_uuid(hash_of('0'), 1), "b1751712-7f2f-502e-87e6-9b6734e4346a");
  // A negative row number gives its own id, different from the positive one.
  EXPECT_EQ(tx_uuid(hash_of('0'), -7), "2a78a54b-759d-544b-961e-1bab05ac4ec6");
}

TEST(StoreSchema, RowIdsOfOneStatementEqualSingleIds) {
  // One builder serves a whole statement; a shorter number after a longer one must not keep
  // digits of the earlier name.
  TxUuids ids(hash_of('0'));
  // 123456 followed by 7 checks a shorter number after a longer one, the lowest int64 is the
  // longest negative text, and 0 sits between the signs.
  for (int64_t seq : {int64_t{1}, int64_t{123456}, int64_t{7}, int64_t{-7},
                      std::numeric_limits<int64_t>::min(), int64_t{0}}) {
    SCOPED_TRACE(seq);
    EXPECT_EQ(ids.of(seq), tx_uuid(hash_of('0'), seq));
  }
  // After all those reuses, the builder still gives the pinned id for row 1.
  EXPECT_EQ(ids.of(1), "b1751712-7f2f-502e-87e6-9b6734e4346a");
}

TEST(StoreSchema, OpenUsesTheWriteAheadLog) {
  testing::TempDir dir;
  Connection conn = open_ok(dir / "db.sqlite");
  EXPECT_EQ(query_text(conn, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(query_column(conn, "PRAGMA synchronous"), "1");  // NORMAL
  EXPECT_EQ(query_column(conn, "PRAGMA foreign_keys"), "1");
}

TEST(StoreSchema, OpenInMissingFolderCreatesTheLayout) {
  testing::TempDir dir;
  auto path = dir / "a" / "b" / "transactions.sqlite";
  Connection conn = open_ok(path);
  EXPECT_TRUE(std::filesystem::exists(path));
  // A fresh database has seven tables and six named indexes; names starting with sqlite_ are
  // SQLite's own automatic indexes and are left out.
  EXPECT_EQ(query_column(conn, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            "expenses|goals|income|networth|statement_fields|statements|transactions");
  EXPECT_EQ(query_column(conn,
                         "SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT "
                         "LIKE 'sqlite_%' ORDER BY name"),
            "expenses_month|income_month|networth_month|transactions_date|"
            "transactions_unclassified|transactions_uuid");
  // In a fresh database uuid sits before kind, while an upgraded table has it appended after type.
  EXPECT_EQ(query_column(conn, "SELECT name FROM pragma_table_info('transactions')"),
            "id|statement_id|seq|date|description|debit|credit|amount|balance|page|category|"
            "subcategory|rule|uuid|kind|type|row_type");
  EXPECT_EQ(query_column(conn, "SELECT name FROM pragma_table_info('networth')"),
            "id|type|category|description|amount|monthYear|isEmergencyFund|goal|goalSetByHand|"
            "account");
  EXPECT_EQ(query_text(conn, "PRAGMA foreign_keys"), "1.000000");
}

// The clauses are looked up as literal text inside the stored CREATE statement, so spacing and
// quoting must match exactly. The income table written without these spaces in
// OutdatedDerivedTablesAreRebuiltEmpty is rebuilt.
TEST(StoreSchema, CheckClausesAreWrittenExactly) {
  testing::TempDir dir;
  Connection conn = open_ok(dir / "db.sqlite");
  struct Case {
    const char* table;
    const char* clause;
  } cases[] = {
      {"income", "CHECK (type IN ('active', 'passive'))"},
      {"expenses", "CHECK (type IN ('essential', 'non-essential'))"},
      {"networth", "CHECK (type IN ('asset', 'liability'))"},
      {"networth", "NOT NULL DEFAULT 0 CHECK (isEmergencyFund IN (0, 1))"},
      {"networth", "NOT NULL DEFAULT 0 CHECK (goalSetByHand IN (0, 1))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clause);
    std::string sql = query_text(
        conn, std::string("SELECT sql FROM sqlite_master WHERE name = '") + c.table + "'");
    EXPECT_NE(sql.find(c.clause), std::string::npos) << sql;
  }
}

TEST(StoreSchema, SecondOpenChangesNothing) {
  testing::TempDir dir;
  auto path = dir / "db.sqlite";
  std::string first;
  {
    Connection conn = open_ok(path);
    // The saved row is classed and given a matching expenses row, so the second open is checked
    // for keeping data as well as layout.
    ASSERT_TRUE(save(conn, hash_of('a'), "/s/a.pdf", "bank.yaml",
                     testing::output_of({{"2024-03-01", "Shop", -5}}))
                    .ok());
    ASSERT_TRUE(conn.exec("UPDATE transactions SET kind = 'expense', type = 'essential'").ok());
    // The inner SELECT yields the uuid of the only saved row.
    ASSERT_TRUE(conn.exec("INSERT INTO expenses VALUES ((SELECT uuid FROM transactions), "
                          "'essential', 'Food', 'Shop', 5, '2024-03')")
                    .ok());
    first = layout(conn);
  }
  Connection again = open_ok(path);
  EXPECT_EQ(layout(again), first);
  EXPECT_EQ(query_text(again, "SELECT kind FROM transactions"), "expense");
  EXPECT_EQ(query_count(again, "SELECT count(*) FROM expenses"), 1);
}

TEST(StoreSchema, OlderTransactionsGainColumnsAndIds) {
  testing::TempDir dir;
  auto path = dir / "db.sqlite";
  {
    // open_plain leaves the file without open's layout, so the tables created below stay in their
    // older form.
    auto conn = Connection::open_plain(path);
    ASSERT_TRUE(conn.ok());
    // This older transactions table has no uuid or row_type column, and its two rows have seq 4
    // and 9 and no class.
    ASSERT_TRUE(conn->exec(R"sql(
      CREATE TABLE statements (id INTEGER PRIMARY KEY, file_hash TEXT NOT NULL UNIQUE,
        file_path TEXT NOT NULL, file_name TEXT NOT NULL, plugin TEXT NOT NULL,
        parsed_at TEXT NOT NULL);
      CREATE TABLE transactions (id INTEGER PRIMARY KEY, statement_id INTEGER NOT NULL
        REFERENCES statements(id) ON DELETE CASCADE, seq INTEGER NOT NULL, date TEXT NOT NULL,
        description TEXT NOT NULL, debit REAL, credit REAL, amount REAL NOT NULL, balance REAL,
        page INTEGER, category TEXT, subcategory TEXT, rule TEXT, kind TEXT, type TEXT,
        UNIQUE (statement_id, seq));
      INSERT INTO statements VALUES (1, ')sql" +
                           hash_of('c') + R"sql(', '/a', 'a', 'p.yaml', 'x');
      INSERT INTO transactions (statement_id, seq, date, description, amount)
        VALUES (1, 4, '2024-01-01', 'A', 1), (1, 9, '2024-01-02', 'B', 2);
    )sql")
                    .ok());
  }
  Connection conn = open_ok(path);
  // Added columns are appended, so uuid and row_type follow type here.
  EXPECT_EQ(query_column(conn, "SELECT name FROM pragma_table_info('transactions')"),
            "id|statement_id|seq|date|description|debit|credit|amount|balance|page|category|"
            "subcategory|rule|kind|type|uuid|row_type");
  EXPECT_EQ(query_column(conn, "SELECT row_type FROM transactions ORDER BY seq"),
            "transaction|transaction");
  // Each filled uuid comes from the statement's file hash and the row's seq, matching tx_uuid for
  // 4 and 9.
  EXPECT_EQ(query_column(conn, "SELECT uuid FROM transactions ORDER BY seq"),
            tx_uuid(hash_of('c'), 4) + "|" + tx_uuid(hash_of('c'), 9));
  EXPECT_EQ(query_count(conn,
                        "SELECT count(*) FROM sqlite_master WHERE name IN "
                        "('transactions_uuid', 'transactions_unclassified')"),
            2);
  // The older rows had no class: the index of unclassified rows holds them from the first opening.
  auto months = unclassified_months(conn);
  ASSERT_TRUE(months.ok()) << months.error().display();
  // One month is listed per unclassified row, so both January rows appear.
  EXPECT_EQ(*months, (std::vector<std::string>{"2024-01", "2024-01"}));
}

// Builds an older networth table linked to goals by goalId: n1 points at goal g1, and n2 points at
// "gone", which no goal has. with_goals decides whether a goals table exists at all.
void make_old_networth(const std::filesystem::path& path, bool with_goals) {
  auto conn = Connection::open_plain(path);
  ASSERT_TRUE(conn.ok());
  std::string sql = R"sql(
    CREATE TABLE networth (id TEXT PRIMARY KEY, type TEXT NOT NULL, category TEXT NOT NULL,
      description TEXT NOT NULL, amount DECIMAL(14,2) NOT NULL, monthYear TEXT NOT NULL,
      isEmergencyFund INTEGER NOT NULL DEFAULT 0, goalId TEXT);
    INSERT INTO networth VALUES ('n1', 'asset', 'Savings', 'Pot', 100.5, '2024-02', 1, 'g1'),
                                ('n2', 'liability', 'Loan', 'Car', 50, '2024-02', 0, 'gone');
  )sql";
  if (with_goals)
    sql +=
        "CREATE TABLE goals (id TEXT PRIMARY KEY, name TEXT NOT NULL, targetAmount "
        "DECIMAL(14,2), targetDate TEXT); INSERT INTO goals VALUES ('g1', 'House', 1, NULL);";
  ASSERT_TRUE(conn->exec(sql).ok());
}

TEST(StoreSchema, OlderNetworthTakesGoalNames) {
  // With the goals table, n1 takes the goal name House and goalSetByHand 1. n2's unmatched link,
  // and every link without a goals table, becomes NULL with goalSetByHand 0. Other values, such as
  // the amount 100.5, pass through unchanged.
  for (bool with_goals : {true, false}) {
    SCOPED_TRACE(with_goals ? "with goals" : "without a goals table");
    testing::TempDir dir;
    auto path = dir / "db.sqlite";
    make_old_networth(path, with_goals);
    Connection conn = open_ok(path);
    EXPECT_EQ(query_column(conn, "SELECT name FROM pragma_table_info('networth')"),
              "id|type|category|description|amount|monthYear|isEmergencyFund|goal|"
              "goalSetByHand|account");
    EXPECT_EQ(query_column(conn,
                           "SELECT id || ',' || type || ',' || category || ',' || "
                           "description || ',' || amount || ',' || monthYear || ',' || "
                           "isEmergencyFund || ',' || coalesce(goal, 'NULL') || ',' || "
                           "goalSetByHand || ',' || coalesce(account, 'NULL') "
                           "FROM networth ORDER BY id"),
              std::string(with_goals ? "n1,asset,Savings,Pot,100.5,2024-02,1,House,1,NULL"
                                     : "n1,asset,Savings,Pot,100.5,2024-02,1,NULL,0,NULL") +
                  "|n2,liability,Loan,Car,50,2024-02,0,NULL,0,NULL");
    // The upgraded table also gets its month index.
    EXPECT_EQ(query_count(conn,
                          "SELECT count(*) FROM sqlite_master WHERE name = "
                          "'networth_month'"),
              1);
  }
}

// A networth table that already has goal and goalSetByHand only gains account, as column 9 counted
// from 0, and keeps its row.
TEST(StoreSchema, NetworthWithoutAccountGainsIt) {
  testing::TempDir dir;
  auto path = dir / "db.sqlite";
  {
    auto conn = Connection::open_plain(path);
    ASSERT_TRUE(conn->exec("CREATE TABLE networth (id TEXT PRIMARY KEY, type TEXT NOT NULL, "
                           "category TEXT NOT NULL, description TEXT NOT NULL, amount REAL NOT "
                           "NULL, monthYear TEXT NOT NULL, isEmergencyFund INTEGER NOT NULL "
                           "DEFAULT 0, goal TEXT, goalSetByHand INTEGER NOT NULL DEFAULT 0); "
                           "INSERT INTO networth VALUES ('n', 'asset', 'c', 'd', 1, '2024-01', 0, "
                           "NULL, 0)")
                    .ok());
  }
  Connection conn = open_ok(path);
  EXPECT_EQ(query_text(conn, "SELECT name FROM pragma_table_info('networth') WHERE cid = 9"),
            "account");
  EXPECT_EQ(query_count(conn, "SELECT count(*) FROM networth"), 1);
}

TEST(StoreSchema, OutdatedDerivedTablesAreRebuiltEmpty) {
  testing::TempDir dir;
  auto path = dir / "db.sqlite";
  {
    Connection conn = open_ok(path);
    ASSERT_TRUE(save(conn, hash_of('a'), "/a.pdf", "p.yaml",
                     testing::output_of({{"2024-03-01", "Pay", 10}}))
                    .ok());
    // The income table is recreated with its CHECK written without spaces, unlike the definition a
    // fresh open writes.
    ASSERT_TRUE(conn.exec("UPDATE transactions SET kind = 'income', type = 'active', category = "
                          "'Job', subcategory = 'x', rule = 'r#1';"
                          "DROP TABLE income; CREATE TABLE income (id TEXT PRIMARY KEY, type TEXT "
                          "NOT NULL CHECK (type IN ('active','passive')), category TEXT NOT NULL, "
                          "description TEXT NOT NULL, amount REAL NOT NULL, monthYear TEXT NOT "
                          "NULL);"
                          "INSERT INTO income VALUES ((SELECT uuid FROM transactions), 'active', "
                          "'Job', 'Pay', 10, '2024-03');"
                          "INSERT INTO networth (id, type, category, description, amount, "
                          "monthYear) VALUES ('n', 'asset', 'c', 'd', 1, '2024-03')")
                    .ok());
  }
  Connection conn = open_ok(path);
  // Rebuilding empties income and clears every classification column of transactions: coalesce
  // over all five is NULL, which query_text returns as the text NULL. networth is not rebuilt and
  // keeps its row.
  EXPECT_EQ(query_count(conn, "SELECT count(*) FROM income"), 0);
  EXPECT_NE(query_text(conn, "SELECT sql FROM sqlite_master WHERE name = 'income'")
                .find("CHECK (type IN ('active', 'passive'))"),
            std::string::npos);
  EXPECT_EQ(query_text(conn,
                       "SELECT coalesce(kind, type, category, subcategory, rule) FROM "
                       "transactions"),
            "NULL");
  EXPECT_EQ(query_count(conn, "SELECT count(*) FROM networth"), 1);
}

TEST(StoreSchema, CascadesAndUniqueConstraints) {
  testing::TempDir dir;
  Connection conn = open_ok(dir / "db.sqlite");
  // The second argument to output_of gives the statement a field, so statement_fields has a row
  // the delete below must remove.
  ASSERT_TRUE(save(conn, hash_of('a'), "/a.pdf", "p.yaml",
                   testing::output_of({{"2024-03-01", "Pay", 10}, {"2024-03-02", "Shop", -3}},
                                      {{"account", "1"}}))
                  .ok());
  ASSERT_TRUE(conn.exec("INSERT INTO income SELECT uuid, 'active', 'Job', 'Pay', 10, '2024-03' "
                        "FROM transactions WHERE seq = 1;"
                        "INSERT INTO expenses SELECT uuid, 'essential', 'Food', 'Shop', 3, "
                        "'2024-03' FROM transactions WHERE seq = 2;"
                        "INSERT INTO networth (id, type, category, description, amount, monthYear) "
                        "SELECT uuid, 'asset', 'c', 'd', 1, '2024-03' FROM transactions")
                  .ok());

  // seq 1 already exists for this statement, so the unique pair of statement and seq rejects the
  // row.
  EXPECT_FALSE(conn.exec("INSERT INTO transactions (statement_id, seq, date, description, "
                         "amount) SELECT id, 1, '2024-01-01', 'x', 0 FROM statements")
                   .ok());
  // The same file hash cannot be stored twice.
  EXPECT_FALSE(conn.exec("INSERT INTO statements (file_hash, file_path, file_name, plugin, "
                         "parsed_at) VALUES ('" +
                         hash_of('a') + "', '', '', '', '')")
                   .ok());

  // Deleting the statement empties its fields, transactions, and the income and expenses rows
  // keyed by their uuids. networth keeps its two rows even though they use the same uuids.
  ASSERT_TRUE(conn.exec("DELETE FROM statements").ok());
  for (const char* table : {"statement_fields", "transactions", "income", "expenses"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(query_count(conn, std::string("SELECT count(*) FROM ") + table), 0);
  }
  EXPECT_EQ(query_count(conn, "SELECT count(*) FROM networth"), 2);
}

TEST(StoreSchema, OpenFailsWithTheDatabaseError) {
  testing::TempDir dir;
  // A folder at the database path makes SQLite fail, and its own message is passed through
  // unchanged.
  std::filesystem::create_directories(dir / "folder.sqlite");
  auto conn = open(dir / "folder.sqlite");
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error().display(), "unable to open database file");
}

}  // namespace
}  // namespace odk::store
