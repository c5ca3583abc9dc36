// Ledger rows read from the statement store's derived tables.
#include "ledger/derived_rows.h"

#include <array>

#include "config/resolved_settings.h"
#include "ledger/ledger_values.h"
#include "store/existing_db.h"
#include "util/json_record.h"
#include "util/text.h"

namespace odk::ledger {

namespace {

// The order matches Table's enumerators. table_name indexes this array by the enum value, and
// table_from_json turns the variant index it gets back into a Table.
constexpr std::array<std::string_view, 3> kTableWords = {"networth", "income", "expense"};

// This collects each statement's candidate account fields. Names exactly "account" or "card" sort
// first, because the NOT IN expression is 0 for them. Next come names containing account or card
// together with "number" or ending in "_no". ESCAPE makes "_" literal instead of a one-character
// wildcard. statement_accounts keeps only the first non-blank value per statement, so this
// ordering decides which field wins.
constexpr std::string_view kAccountsSql =
    "SELECT statement_id, value FROM statement_fields\n"
    "WHERE lower(name) IN ('account', 'card')\n"
    "OR ((lower(name) LIKE '%account%' OR lower(name) LIKE '%card%')\n"
    "AND (lower(name) LIKE '%number%' OR lower(name) LIKE '%!_no' ESCAPE '!'))\n"
    "ORDER BY statement_id, lower(name) NOT IN ('account', 'card'), name";

// This joins every transaction that has a uuid to its statement and to that statement's month. The
// month is the first seven characters of the statement's latest transaction date, so a YYYY-MM-DD
// date gives YYYY-MM. The column order (uuid, id, file_name, rule, description, month, date) is
// the one sources reads by index.
constexpr std::string_view kSourcesSql =
    "SELECT t.uuid, s.id, s.file_name, t.rule, t.description, m.month, t.date FROM transactions t\n"
    "JOIN statements s ON s.id = t.statement_id\n"
    "JOIN (SELECT statement_id, substr(MAX(date), 1, 7) AS month FROM transactions GROUP BY "
    "statement_id) m ON m.statement_id = s.id\n"
    "WHERE t.uuid IS NOT NULL";

// This selects only rows whose kind is 'ignore' and that have a uuid. A NULL category becomes ''
// so stmt.text(4) can read it, and the month is the date's first seven characters. Rows are
// ordered newest date first, with ties broken by description.
constexpr std::string_view kIgnoredSql =
    "SELECT uuid, row_type, amount, balance, COALESCE(category, ''), description, "
    "substr(date, 1, 7)\n"
    "FROM transactions WHERE kind = 'ignore' AND uuid IS NOT NULL\n"
    "ORDER BY date DESC, description";

// All three branches give the same nine columns in the same order, so read_derived_columns serves
// every table. Income and expense fill the emergency-fund flag with 0 and goal and account with
// NULL. The caller appends the ORDER BY clause.
std::string_view select_of(Table table) {
  switch (table) {
    case Table::kNetworth:
      return "SELECT id, type, category, description, amount, monthYear, isEmergencyFund, goal, "
             "account FROM networth";
    case Table::kIncome:
      return "SELECT id, type, category, description, amount, monthYear, 0, NULL, NULL FROM "
             "income";
    case Table::kExpense:
      return "SELECT id, type, category, description, amount, monthYear, 0, NULL, NULL FROM "
             "expenses";
  }
  // This is reached only for a Table value outside the three enumerators.
  return {};
}

// A missing value becomes JSON null, so the key stays present in the object.
Json optional_json(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// Runs a query whose first column is the store id; `fill` reads the rest of each row.
template <typename Fill>
Result<std::vector<OdkRow>> read_rows(store::Connection& conn, std::string_view sql, Fill fill) {
  // Provenance for all transactions is loaded once before the query, so each row needs only a map
  // lookup. Any error here returns before a single row is read.
  ODK_ASSIGN_OR_RETURN(auto provenance, sources(conn));
  ODK_ASSIGN_OR_RETURN(store::Statement stmt, conn.prepare(sql));
  std::vector<OdkRow> out;
  for (;;) {
    ODK_ASSIGN_OR_RETURN(bool more, stmt.step());
    if (!more) break;
    OdkRow row;
    // Column 0 is the store's id text. source_id keeps it raw for the provenance lookup, and
    // odk_id turns it into the numeric id written to the ledger.
    ODK_ASSIGN_OR_RETURN(row.source_id, stmt.text(0));
    row.id = odk_id(row.source_id);
    // A failure in fill, like any step or column error, returns at once and drops the rows
    // gathered so far.
    ODK_TRY(fill(stmt, row));
    // An id with no entry in the provenance map leaves source empty, which to_json writes as null.
    if (auto it = provenance.find(row.source_id); it != provenance.end()) row.source = it->second;
    out.push_back(std::move(row));
  }
  return out;
}

// The command frame: no database file yet reads as no rows.
template <typename Read>
Result<std::vector<OdkRow>> with_database(config::SharedStore& store, Read read) {
  const config::Settings settings = config::settings(store);
  ODK_ASSIGN_OR_RETURN(std::optional<store::Connection> conn, store::open_existing_db(settings));
  // A missing database file is an empty list, not an error.
  if (!conn) return std::vector<OdkRow>{};
  auto rows = read(*conn);
  // Read errors are rewrapped as Invalid with a "database: " prefix. Errors from opening the
  // database pass through unchanged.
  if (!rows.ok()) return AppError::invalid("database: " + rows.error().display());
  return rows;
}

}  // namespace

Result<std::unordered_map<int64_t, std::string>> statement_accounts(store::Connection& conn) {
  std::unordered_map<int64_t, std::string> out;
  ODK_ASSIGN_OR_RETURN(store::Statement stmt, conn.prepare(kAccountsSql));
  for (;;) {
    ODK_ASSIGN_OR_RETURN(bool row, stmt.step());
    if (!row) break;
    ODK_ASSIGN_OR_RETURN(int64_t id, stmt.integer(0));
    ODK_ASSIGN_OR_RETURN(std::string value, stmt.text(1));
    const std::string_view trimmed = text::trim(value);
    // Blank values are skipped, so a later candidate for the same statement can still fill it.
    if (trimmed.empty()) continue;
    // try_emplace keeps the first value per statement. Under kAccountsSql's ordering, an exact
    // "account" or "card" field wins over something like "card_no".
    out.try_emplace(id, std::string(trimmed));
  }
  return out;
}

std::string_view table_name(Table table) { return kTableWords[static_cast<size_t>(table)]; }

Result<Table> table_from_json(const Json& value) {
  // read_variant returns the index of the word in kTableWords. For example, "income" gives 1,
  // which is Table::kIncome.
  ODK_ASSIGN_OR_RETURN(size_t i, json::read_variant(value, kTableWords, "enum Table"));
  return static_cast<Table>(i);
}

void to_json(Json& out, const RowSource& source) {
  out = Json::object();
  out["statementId"] = source.statement_id;
  out["fileName"] = source.file_name;
  out["rule"] = optional_json(source.rule);
  out["text"] = source.text;
  out["bank"] = optional_json(source.bank);
  out["month"] = source.month;
  out["account"] = optional_json(source.account);
  out["date"] = source.date;
}

void to_json(Json& out, const OdkRow& row) {
  out = Json::object();
  out["id"] = row.id;
  out["sourceId"] = row.source_id;
  out["type"] = row.type;
  out["category"] = row.category;
  out["description"] = row.description;
  out["amount"] = row.amount;
  out["monthYear"] = row.month_year;
  out["isEmergencyFund"] = row.is_emergency_fund;
  out["goal"] = optional_json(row.goal);
  out["account"] = optional_json(row.account);
  // The nested source object uses the RowSource to_json overload, or is null when absent.
  out["source"] = row.source ? Json(*row.source) : Json(nullptr);
}

std::string type_label(std::string_view store_type) {
  struct Label {
    std::string_view type;
    std::string_view label;
  };
  static constexpr Label kLabels[] = {
      {"asset", "Asset"},          {"liability", "Liability"},
      {"active", "Active Income"}, {"passive", "Passive Income"},
      {"essential", "Essential"},  {"non-essential", "Non Essential"},
  };
  // The match is exact and case-sensitive: "Asset" or "Essential " comes back unchanged.
  for (const Label& l : kLabels)
    if (l.type == store_type) return std::string(l.label);
  return std::string(store_type);
}

// For "x - y - z" the first separator is at 1, so start is 4 and the second separator is at 5,
// which gives "y". "x - y" has no second separator and gives none.
std::optional<std::string> bank_of(std::string_view file_name) {
  constexpr std::string_view kSeparator = " - ";
  const size_t first = file_name.find(kSeparator);
  if (first == std::string_view::npos) return std::nullopt;
  const size_t start = first + kSeparator.size();
  const size_t second = file_name.find(kSeparator, start);
  if (second == std::string_view::npos) return std::nullopt;
  return std::string(file_name.substr(start, second - start));
}

Result<std::unordered_map<std::string, RowSource>> sources(store::Connection& conn) {
  // Statement accounts are loaded first, so each source's account is a map lookup by statement id.
  ODK_ASSIGN_OR_RETURN(auto accounts, statement_accounts(conn));
  std::unordered_map<std::string, RowSource> out;
  ODK_ASSIGN_OR_RETURN(store::Statement stmt, conn.prepare(kSourcesSql));
  for (;;) {
    ODK_ASSIGN_OR_RETURN(bool row, stmt.step());
    if (!row) break;
    ODK_ASSIGN_OR_RETURN(std::string uuid, stmt.text(0));
    RowSource source;
    ODK_ASSIGN_OR_RETURN(source.statement_id, stmt.integer(1));
    ODK_ASSIGN_OR_RETURN(source.file_name, stmt.text(2));
    // The rule column may be NULL, which gives an empty optional.
    ODK_ASSIGN_OR_RETURN(source.rule, stmt.optional_text(3));
    ODK_ASSIGN_OR_RETURN(source.text, stmt.text(4));
    // The bank comes from the file name, not from a column.
    source.bank = bank_of(source.file_name);
    ODK_ASSIGN_OR_RETURN(source.month, stmt.text(5));
    if (auto it = accounts.find(source.statement_id); it != accounts.end())
      source.account = it->second;
    ODK_ASSIGN_OR_RETURN(source.date, stmt.text(6));
    // A uuid returned twice keeps the values of the last row.
    out.insert_or_assign(std::move(uuid), std::move(source));
  }
  return out;
}

Result<std::vector<OdkRow>> rows(store::Connection& conn, Table table) {
  // monthYear compares as text, so YYYY-MM values sort newest first.
  const std::string sql =
      std::string(select_of(table)) + " ORDER BY monthYear DESC, type, category, description";
  // read_derived_columns reads columns 1 to 8; read_rows already handled column 0.
  return read_rows(conn, sql, &read_derived_columns);
}

Status read_derived_columns(const store::Statement& stmt, OdkRow& row) {
  ODK_ASSIGN_OR_RETURN(std::string type, stmt.text(1));
  row.type = type_label(type);
  ODK_ASSIGN_OR_RETURN(row.category, stmt.text(2));
  ODK_ASSIGN_OR_RETURN(row.description, stmt.text(3));
  ODK_ASSIGN_OR_RETURN(row.amount, stmt.real(4));
  ODK_ASSIGN_OR_RETURN(row.month_year, stmt.text(5));
  // For income and expense this column is always the literal 0, so the flag is false.
  ODK_ASSIGN_OR_RETURN(int64_t fund, stmt.integer(6));
  row.is_emergency_fund = fund != 0;
  ODK_ASSIGN_OR_RETURN(row.goal, stmt.optional_text(7));
  ODK_ASSIGN_OR_RETURN(row.account, stmt.optional_text(8));
  return {};
}

Result<std::vector<OdkRow>> ignored(store::Connection& conn) {
  // Ignored rows use a different column layout, so a lambda replaces read_derived_columns.
  // Emergency fund, goal and account keep their defaults.
  return read_rows(conn, kIgnoredSql, [](const store::Statement& stmt, OdkRow& row) -> Status {
    ODK_ASSIGN_OR_RETURN(std::string row_type, stmt.text(1));
    if (row_type == "balance") {
      // Balance rows take column 3, the balance, with NULL read as 0. Their amount column is never
      // read.
      ODK_ASSIGN_OR_RETURN(std::optional<double> balance, stmt.optional_real(3));
      row.amount = balance.value_or(0);
      row.type = "Balance";
    } else {
      ODK_ASSIGN_OR_RETURN(row.amount, stmt.real(2));
      // An amount of zero counts as "Money in".
      row.type = row.amount < 0 ? "Money out" : "Money in";
    }
    ODK_ASSIGN_OR_RETURN(row.category, stmt.text(4));
    ODK_ASSIGN_OR_RETURN(row.description, stmt.text(5));
    ODK_ASSIGN_OR_RETURN(row.month_year, stmt.text(6));
    return {};
  });
}

Result<std::vector<OdkRow>> data_rows(config::SharedStore& store, Table table) {
  // table is captured by value, and with_database calls the lambda with the opened connection.
  return with_database(store, [table](store::Connection& conn) { return rows(conn, table); });
}

Result<std::vector<OdkRow>> ignored_rows(config::SharedStore& store) {
  return with_database(store, &ignored);
}

}  // namespace odk::ledger
