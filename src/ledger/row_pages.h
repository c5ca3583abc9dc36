// One page of the Data page's rows, with the figures it shows, worked out by the store: the rows of
// one derived table (or the ignored transactions) for an account and a period or a search, a window
// of them in the page's order, and per-month sums, so that the interface never holds the whole
// store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/config_file.h"
#include "config/shared_store.h"
#include "ledger/derived_rows.h"
#include "store/sqlite.h"
#include "util/error.h"
#include "util/json_fwd.h"

namespace odk::ledger {

// What the page lists. JSON keys: "account", "from", "to", "search", "numberFormat", "offset",
// "limit", each optional.
struct RowQuery {
  // "all", or a row's source key: "manual", "other", or the bank and account joined by "|".
  std::string account = "all";
  // The period as two month keys; without both, no period (every month).
  std::optional<std::string> from;
  std::optional<std::string> to;
  // A search term lists the matching rows of every month instead of the period's rows.
  std::string search;
  // The amount format the search matches: "in" (12,34,567.50) or "intl" (1,234,567.50).
  bool indian_grouping = true;
  int64_t offset = 0;
  int64_t limit = 200;
};

// Fails with Invalid naming the key whose value is of the wrong type.
Result<RowQuery> row_query_from_json(const Json& value);

// One month of the chosen account's rows.
struct MonthFigures {
  std::string month;
  int64_t rows = 0;
  double amount = 0;          // the sum of every row's amount
  double assets = 0;          // the sum of the "Asset" rows
  double liabilities = 0;     // the sum of the "Liability" rows
  double emergency_fund = 0;  // the sum of the "Asset" rows marked as emergency fund
};

struct RowPage {
  std::vector<OdkRow> rows;            // rows[offset, offset + limit) of the listed rows
  int64_t listed = 0;                  // how many rows the query lists
  int64_t total = 0;                   // the rows of the table, every account and month
  std::vector<std::string> months;     // the months with rows, every account, newest first
  std::vector<std::string> sources;    // the source keys of the rows, every month, sorted
  std::vector<MonthFigures> by_month;  // the chosen account's months, newest first
};

// {"rows","listed","total","months","sources","byMonth":[{"month","rows","amount","assets",
//  "liabilities","emergencyFund"}]}.
void to_json(Json& out, const MonthFigures& figures);
void to_json(Json& out, const RowPage& page);

// The amount as the interface shows it: two decimals, grouped in the Indian or the international
// manner, "-" before a negative amount.
std::string display_amount(double amount, bool indian_grouping);

// A page of one derived table, or of the ignored transactions when `table` is none. Rows come in
// the order of rows() and ignored(); a search matches, ignoring case, the kind label, type,
// category, description, goal, the source's text, bank and account, and the amount shown and as a
// plain number. Database errors unchanged.
Result<RowPage> row_page(store::Connection& conn, std::optional<Table> table,
                         const RowQuery& query);

// The command form: no database file gives an empty page; database errors are "database: {}".
Result<RowPage> data_row_page(config::SharedStore& store, std::optional<Table> table,
                              const RowQuery& query);

}  // namespace odk::ledger
