// The store's derived net-worth, income and expense rows, and its ignored transactions, in the one
// ledger shape the program shows and exports: type labels, own-row ids and where each row came
// from. Every query only reads, on the caller's connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/config_file.h"
#include "config/shared_store.h"
#include "store/sqlite.h"
#include "util/error.h"
#include "util/json_fwd.h"

namespace odk::ledger {

// A derived table of the store; JSON "networth", "income", "expense".
enum class Table { kNetworth, kIncome, kExpense };

inline constexpr Table kTables[] = {Table::kNetworth, Table::kIncome, Table::kExpense};

// The JSON word, which is also the ledger file's base.
std::string_view table_name(Table table);
// One of the three words, else Invalid "unknown variant `{}`, expected one of …".
Result<Table> table_from_json(const Json& value);

// Where a row that comes from a stored transaction came from.
struct RowSource {
  int64_t statement_id = 0;
  std::string file_name;
  std::optional<std::string> rule;
  std::string text;  // the transaction's description as stored
  std::optional<std::string> bank;
  std::string month;  // the statement's month: its latest transaction date's YYYY-MM
  std::optional<std::string> account;
  std::string date;
};

struct OdkRow {
  int64_t id = 0;  // odk_id(source_id)
  std::string source_id;
  std::string type;  // the ledger's label
  std::string category;
  std::string description;
  double amount = 0;
  std::string month_year;
  bool is_emergency_fund = false;
  std::optional<std::string> goal;
  std::optional<std::string> account;
  std::optional<RowSource> source;
};

// {"statementId","fileName","rule","text","bank","month","account","date"}.
void to_json(Json& out, const RowSource& source);
// {"id","sourceId","type","category","description","amount","monthYear","isEmergencyFund","goal",
//  "account","source"}; every key always present.
void to_json(Json& out, const OdkRow& row);

// "asset" -> "Asset", "liability" -> "Liability", "active" -> "Active Income", "passive" ->
// "Passive Income", "essential" -> "Essential", "non-essential" -> "Non Essential"; any other
// text unchanged (exact match).
std::string type_label(std::string_view store_type);

// The middle part of "a - b - rest", untrimmed (possibly empty); none with fewer than two " - ".
// For saved statement files this is the sender label.
std::optional<std::string> bank_of(std::string_view file_name);

// Statement id -> the statement's account or card number, from its fields named "account" or
// "card" first, then those naming an account or card number; blank values skipped.
Result<std::unordered_map<int64_t, std::string>> statement_accounts(store::Connection& conn);

// Transaction id -> provenance, for every transaction that has an id. Database errors unchanged.
Result<std::unordered_map<std::string, RowSource>> sources(store::Connection& conn);

// The rows of one derived table: month descending, then type, category, description as stored.
// Database errors unchanged; no partial list.
Result<std::vector<OdkRow>> rows(store::Connection& conn, Table table);

// Columns 1 to 8 of a derived-table row (type, category, description, amount, monthYear,
// isEmergencyFund, goal, account) into `row`, the type as its label.
Status read_derived_columns(const store::Statement& stmt, OdkRow& row);

// The transactions the rules set aside as ignored: "Balance" for balance rows (their balance as
// amount, 0 when none), "Money out" below zero, else "Money in"; newest date first.
Result<std::vector<OdkRow>> ignored(store::Connection& conn);

// The commands: no database file gives the empty list; database errors are "database: {}".
Result<std::vector<OdkRow>> data_rows(config::SharedStore& store, Table table);
Result<std::vector<OdkRow>> ignored_rows(config::SharedStore& store);

}  // namespace odk::ledger
