// Schema creation and migrations of the statement store.
#include "store/schema.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <utility>
#include <vector>

#include "util/hash.h"
#include "util/text.h"

namespace odk::store {

namespace {

// Fixed for ever: every stored transaction id depends on it.
constexpr hash::UuidBytes kTxNamespace = {0x5b, 0x1e, 0x4f, 0x0a, 0x93, 0x2d, 0x4c, 0x6e,
                                          0xa7, 0x81, 0x3f, 0xd2, 0x60, 0x9c, 0xe4, 0x17};

constexpr std::string_view kCoreTables = R"sql(
CREATE TABLE IF NOT EXISTS statements (
  id INTEGER PRIMARY KEY,
  file_hash TEXT NOT NULL UNIQUE,
  file_path TEXT NOT NULL,
  file_name TEXT NOT NULL,
  plugin TEXT NOT NULL,
  parsed_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS statement_fields (
  statement_id INTEGER NOT NULL REFERENCES statements(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  value TEXT NOT NULL,
  PRIMARY KEY (statement_id, name)
);
CREATE TABLE IF NOT EXISTS transactions (
  id INTEGER PRIMARY KEY,
  statement_id INTEGER NOT NULL REFERENCES statements(id) ON DELETE CASCADE,
  seq INTEGER NOT NULL,
  date TEXT NOT NULL,
  description TEXT NOT NULL,
  debit REAL,
  credit REAL,
  amount REAL NOT NULL,
  balance REAL,
  page INTEGER,
  category TEXT,
  subcategory TEXT,
  rule TEXT,
  uuid TEXT,
  kind TEXT,
  type TEXT,
  row_type TEXT NOT NULL DEFAULT 'transaction',
  UNIQUE (statement_id, seq)
);
CREATE INDEX IF NOT EXISTS transactions_date ON transactions(date);
)sql";

// The CHECK texts of income and expenses are how the derived-table reset knows the layout.
constexpr std::string_view kIncomeCheck = "CHECK (type IN ('active', 'passive'))";
constexpr std::string_view kExpensesCheck = "CHECK (type IN ('essential', 'non-essential'))";

constexpr std::string_view kDerivedTables = R"sql(
CREATE TABLE IF NOT EXISTS goals (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  targetAmount DECIMAL(14,2),
  targetDate TEXT
);
CREATE TABLE IF NOT EXISTS income (
  id TEXT PRIMARY KEY REFERENCES transactions(uuid) ON DELETE CASCADE,
  type TEXT NOT NULL CHECK (type IN ('active', 'passive')),
  category TEXT NOT NULL,
  description TEXT NOT NULL,
  amount DECIMAL(12,2) NOT NULL,
  monthYear TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS expenses (
  id TEXT PRIMARY KEY REFERENCES transactions(uuid) ON DELETE CASCADE,
  type TEXT NOT NULL CHECK (type IN ('essential', 'non-essential')),
  category TEXT NOT NULL,
  description TEXT NOT NULL,
  amount DECIMAL(12,2) NOT NULL,
  monthYear TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS networth (
  id TEXT PRIMARY KEY,
  type TEXT NOT NULL CHECK (type IN ('asset', 'liability')),
  category TEXT NOT NULL,
  description TEXT NOT NULL,
  amount DECIMAL(14,2) NOT NULL,
  monthYear TEXT NOT NULL,
  isEmergencyFund INTEGER NOT NULL DEFAULT 0 CHECK (isEmergencyFund IN (0, 1)),
  goal TEXT,
  goalSetByHand INTEGER NOT NULL DEFAULT 0 CHECK (goalSetByHand IN (0, 1)),
  account TEXT
);
CREATE INDEX IF NOT EXISTS income_month ON income(monthYear);
CREATE INDEX IF NOT EXISTS expenses_month ON expenses(monthYear);
CREATE INDEX IF NOT EXISTS networth_month ON networth(monthYear);
)sql";

// The older net-worth layout referred to goals by id; the goal's name takes its place.
// The goals table is created first when it is missing, so such a database can still open.
constexpr std::string_view kNetworthRebuild = R"sql(
BEGIN;
CREATE TABLE IF NOT EXISTS goals (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  targetAmount DECIMAL(14,2),
  targetDate TEXT
);
CREATE TABLE networth_new (
  id TEXT PRIMARY KEY,
  type TEXT NOT NULL CHECK (type IN ('asset', 'liability')),
  category TEXT NOT NULL,
  description TEXT NOT NULL,
  amount DECIMAL(14,2) NOT NULL,
  monthYear TEXT NOT NULL,
  isEmergencyFund INTEGER NOT NULL DEFAULT 0 CHECK (isEmergencyFund IN (0, 1)),
  goal TEXT,
  goalSetByHand INTEGER NOT NULL DEFAULT 0 CHECK (goalSetByHand IN (0, 1))
);
INSERT INTO networth_new (id, type, category, description, amount, monthYear, isEmergencyFund,
                          goal, goalSetByHand)
  SELECT n.id, n.type, n.category, n.description, n.amount, n.monthYear, n.isEmergencyFund,
         g.name, CASE WHEN g.name IS NOT NULL THEN 1 ELSE 0 END
  FROM networth n LEFT JOIN goals g ON g.id = n.goalId;
DROP TABLE networth;
ALTER TABLE networth_new RENAME TO networth;
CREATE INDEX IF NOT EXISTS networth_month ON networth(monthYear);
COMMIT;
)sql";

Result<std::vector<std::string>> column_names(Connection& conn, std::string_view table) {
  ODK_ASSIGN_OR_RETURN(Statement stmt, conn.prepare("SELECT name FROM pragma_table_info(?1)"));
  ODK_TRY(stmt.bind(1, table));
  return stmt.texts(0);
}

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// True when the table is missing or its stored CREATE text holds `check`.
Result<bool> derived_table_current(Connection& conn, std::string_view table,
                                   std::string_view check) {
  ODK_ASSIGN_OR_RETURN(Statement stmt,
                       conn.prepare("SELECT sql FROM sqlite_master WHERE type = 'table' AND "
                                    "name = ?1"));
  ODK_TRY(stmt.bind(1, table));
  ODK_ASSIGN_OR_RETURN(bool row, stmt.step());
  if (!row) return true;
  ODK_ASSIGN_OR_RETURN(auto sql, stmt.optional_text(0));
  return sql && sql->find(check) != std::string::npos;
}

Status backfill_ids(Connection& conn) {
  struct Pending {
    int64_t id;
    std::string file_hash;
    int64_t seq;
  };
  std::vector<Pending> pending;
  {
    ODK_ASSIGN_OR_RETURN(Statement query,
                         conn.prepare("SELECT t.id, s.file_hash, t.seq FROM transactions t "
                                      "JOIN statements s ON s.id = t.statement_id "
                                      "WHERE t.uuid IS NULL"));
    for (;;) {
      ODK_ASSIGN_OR_RETURN(bool row, query.step());
      if (!row) break;
      ODK_ASSIGN_OR_RETURN(int64_t id, query.integer(0));
      ODK_ASSIGN_OR_RETURN(std::string file_hash, query.text(1));
      ODK_ASSIGN_OR_RETURN(int64_t seq, query.integer(2));
      pending.push_back({id, std::move(file_hash), seq});
    }
  }
  if (pending.empty()) return {};
  ODK_ASSIGN_OR_RETURN(Statement update,
                       conn.prepare("UPDATE transactions SET uuid = ?1 WHERE id = ?2"));
  for (const Pending& row : pending) {
    ODK_TRY(update.bind(1, tx_uuid(row.file_hash, row.seq)));
    ODK_TRY(update.bind(2, row.id));
    ODK_TRY(update.run());
    update.reset();
  }
  return {};
}

// A commit appends to the log instead of rewriting pages in place: with synchronous NORMAL the
// database file is never left corrupt, and a commit is lost only if the machine itself fails
// before the next checkpoint. Where the log cannot be used (a file system without shared memory,
// another connection holding a lock) the journal stays as it was, and with it the full syncs.
Status use_write_ahead_log(Connection& conn) {
  ODK_ASSIGN_OR_RETURN(Statement mode, conn.prepare("PRAGMA journal_mode = WAL"));
  auto row = mode.step();
  if (!row || !*row) return {};
  auto word = mode.optional_text(0);
  if (!word || !*word || text::to_lower(**word) != "wal") return {};
  // Checkpoints every 16 MB of log rather than 4 MB: a run of saves rewrites the same index pages,
  // which a checkpoint then copies once; the log is cut back to that size afterwards.
  return conn.exec(
      "PRAGMA synchronous = NORMAL; PRAGMA wal_autocheckpoint = 4000; "
      "PRAGMA journal_size_limit = 16777216");
}

}  // namespace

std::string tx_uuid(std::string_view file_hash, int64_t seq) { return TxUuids(file_hash).of(seq); }

namespace {

std::string tx_name_start(std::string_view file_hash) {
  std::string start = "tx:";
  start += file_hash;
  start += ':';
  return start;
}

}  // namespace

TxUuids::TxUuids(std::string_view file_hash) : names_(kTxNamespace, tx_name_start(file_hash)) {}

std::string TxUuids::of(int64_t seq) {
  char digits[24];
  auto [end, ignored] = std::to_chars(digits, digits + sizeof digits, seq);
  return names_.of(std::string_view(digits, static_cast<size_t>(end - digits)));
}

Status migrate(Connection& conn) {
  ODK_ASSIGN_OR_RETURN(auto tx_columns, column_names(conn, "transactions"));
  static constexpr std::pair<std::string_view, std::string_view> kAdded[] = {
      {"subcategory", "TEXT"}, {"rule", "TEXT"},
      {"uuid", "TEXT"},        {"kind", "TEXT"},
      {"type", "TEXT"},        {"row_type", "TEXT NOT NULL DEFAULT 'transaction'"},
  };
  for (const auto& [name, declaration] : kAdded) {
    if (contains(tx_columns, name)) continue;
    ODK_TRY(conn.exec("ALTER TABLE transactions ADD COLUMN " + std::string(name) + " " +
                      std::string(declaration)));
  }
  ODK_TRY(backfill_ids(conn));
  ODK_TRY(conn.exec("CREATE UNIQUE INDEX IF NOT EXISTS transactions_uuid ON transactions(uuid)"));
  // The dates of the rows no rule classified, for the count the Data page shows: saved rows come
  // classified, so the index holds only the few that no rule matched and costs a save next to
  // nothing, while the count reads it instead of every row.
  ODK_TRY(
      conn.exec("CREATE INDEX IF NOT EXISTS transactions_unclassified ON transactions(date) "
                "WHERE kind IS NULL AND row_type = 'transaction'"));

  ODK_ASSIGN_OR_RETURN(auto networth_columns, column_names(conn, "networth"));
  if (contains(networth_columns, "goalId")) {
    if (Status rebuilt = conn.exec(kNetworthRebuild); !rebuilt) {
      conn.rollback_quietly();
      return rebuilt;
    }
  }
  ODK_ASSIGN_OR_RETURN(networth_columns, column_names(conn, "networth"));
  if (!networth_columns.empty() && !contains(networth_columns, "account"))
    ODK_TRY(conn.exec("ALTER TABLE networth ADD COLUMN account TEXT"));
  return {};
}

Status drop_outdated_derived_tables(Connection& conn) {
  ODK_ASSIGN_OR_RETURN(bool income_current, derived_table_current(conn, "income", kIncomeCheck));
  ODK_ASSIGN_OR_RETURN(bool expenses_current,
                       derived_table_current(conn, "expenses", kExpensesCheck));
  if (income_current && expenses_current) return {};
  ODK_TRY(conn.exec("DROP TABLE IF EXISTS income"));
  ODK_TRY(conn.exec("DROP TABLE IF EXISTS expenses"));
  return conn.exec(
      "UPDATE transactions SET kind = NULL, type = NULL, category = NULL, subcategory = NULL, "
      "rule = NULL");
}

Result<Connection> open(const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
  }
  ODK_ASSIGN_OR_RETURN(Connection conn, Connection::open_plain(path));
  sqlite3_busy_timeout(conn.raw(), 10'000);
  ODK_TRY(conn.exec("PRAGMA foreign_keys = ON"));
  ODK_TRY(use_write_ahead_log(conn));
  ODK_TRY(conn.exec(kCoreTables));
  ODK_TRY(migrate(conn));
  ODK_TRY(drop_outdated_derived_tables(conn));
  ODK_TRY(conn.exec(kDerivedTables));
  return conn;
}

}  // namespace odk::store
