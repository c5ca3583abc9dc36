// The Data page's rows and figures, read a page at a time from the statement store.
#include "ledger/row_pages.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "config/resolved_settings.h"
#include "ledger/ledger_values.h"
#include "store/existing_db.h"
#include "util/json_record.h"
#include "util/text.h"

namespace odk::ledger {

namespace {

constexpr std::string_view kManualFile = "manual-items.yaml";

// How one kind of row is read: the derived tables (named `d`) join their transaction by id only for
// the rows they list, since a join of every row costs far more than the sums themselves; the
// ignored rows are transactions (`t`) themselves.
struct Shape {
  std::string table;    // the derived table; empty for the ignored rows
  std::string from;     // the rows and their transactions
  std::string where;    // the condition every row of the kind meets
  std::string month;    // the row's month key
  std::string amount;   // the row's amount
  std::string columns;  // id, type, category, description, amount, month, fund, goal, account
  std::string order;
  std::string asset;      // true for "Asset" rows
  std::string liability;  // true for "Liability" rows
  std::string fund;       // true for rows marked as emergency fund
  std::string_view kind_label;
};

Shape shape_of(std::optional<Table> table) {
  if (!table) {
    const std::string amount =
        "CASE WHEN t.row_type = 'balance' THEN COALESCE(t.balance, 0) ELSE t.amount END";
    return {.from = "FROM transactions t",
            .where = "t.kind = 'ignore' AND t.uuid IS NOT NULL",
            .month = "substr(t.date, 1, 7)",
            .amount = amount,
            .columns =
                "t.uuid, CASE WHEN t.row_type = 'balance' THEN 'Balance' WHEN t.amount < 0 "
                "THEN 'Money out' ELSE 'Money in' END, COALESCE(t.category, ''), "
                "t.description, " +
                amount + ", substr(t.date, 1, 7), 0, NULL, NULL",
            .order = "t.date DESC, t.description",
            .asset = "0",
            .liability = "0",
            .fund = "0",
            .kind_label = "Ignored"};
  }
  const bool networth = *table == Table::kNetworth;
  const std::string name = *table == Table::kExpense ? "expenses" : std::string(table_name(*table));
  std::string_view label = networth ? "Net worth" : *table == Table::kIncome ? "Income" : "Expense";
  return {.table = name,
          .from = "FROM " + name + " d LEFT JOIN transactions t ON t.uuid = d.id",
          .where = "1",
          .month = "d.monthYear",
          .amount = "d.amount",
          .columns = networth ? "d.id, d.type, d.category, d.description, d.amount, d.monthYear, "
                                "d.isEmergencyFund, d.goal, d.account"
                              : "d.id, d.type, d.category, d.description, d.amount, d.monthYear, "
                                "0, NULL, NULL",
          .order = "d.monthYear DESC, d.type, d.category, d.description",
          .asset = networth ? "d.type IN ('asset', 'Asset')" : "0",
          .liability = networth ? "d.type IN ('liability', 'Liability')" : "0",
          .fund = networth ? "d.isEmergencyFund" : "0",
          .kind_label = label};
}

// What the page needs of each stored statement.
struct StatementInfo {
  std::string file_name;
  std::optional<std::string> bank;
  std::optional<std::string> account;
  std::string key;                   // the source key of its rows
  std::optional<std::string> month;  // read when a listed row needs it
};

using Statements = std::unordered_map<int64_t, StatementInfo>;

Result<Statements> statement_infos(store::Connection& conn) {
  ODK_ASSIGN_OR_RETURN(auto accounts, statement_accounts(conn));
  ODK_ASSIGN_OR_RETURN(store::Statement stmt, conn.prepare("SELECT id, file_name FROM statements"));
  Statements out;
  for (;;) {
    ODK_ASSIGN_OR_RETURN(bool more, stmt.step());
    if (!more) break;
    ODK_ASSIGN_OR_RETURN(int64_t id, stmt.integer(0));
    StatementInfo info;
    ODK_ASSIGN_OR_RETURN(info.file_name, stmt.text(1));
    info.bank = bank_of(info.file_name);
    if (auto it = accounts.find(id); it != accounts.end()) info.account = it->second;
    info.key = info.file_name == kManualFile
                   ? "manual"
                   : info.bank.value_or("") + "|" + info.account.value_or("");
    out.emplace(id, std::move(info));
  }
  return out;
}

// The SQL condition that keeps the rows of one source key, on the row alone (no join).
std::string account_condition(const Shape& shape, const std::string& account,
                              const Statements& statements) {
  if (account == "all") return "1";
  if (account == "other") {
    // Income and expense rows always have their transaction; ignored rows are one.
    return shape.table == "networth"
               ? "NOT EXISTS (SELECT 1 FROM transactions x WHERE x.uuid = d.id)"
               : "0";
  }
  std::vector<int64_t> ids;
  for (const auto& [id, info] : statements)
    if (info.key == account) ids.push_back(id);
  if (ids.empty()) return "0";
  std::sort(ids.begin(), ids.end());
  const std::string list = fmt::format("{}", fmt::join(ids, ","));
  return shape.table.empty()
             ? "t.statement_id IN (" + list + ")"
             : "d.id IN (SELECT uuid FROM transactions WHERE statement_id IN (" + list + "))";
}

// The rows' table alone, without their transactions.
std::string rows_only(const Shape& shape) {
  return shape.table.empty() ? shape.from : "FROM " + shape.table + " d";
}

// The source keys: every stored statement's, and "other" for net-worth rows without transaction.
Result<std::vector<std::string>> source_keys(store::Connection& conn, const Shape& shape,
                                             const Statements& statements) {
  std::set<std::string> keys;
  for (const auto& [id, info] : statements) keys.insert(info.key);
  if (shape.table == "networth") {
    ODK_ASSIGN_OR_RETURN(store::Statement stmt,
                         conn.prepare("SELECT EXISTS (SELECT 1 FROM networth d WHERE " +
                                      account_condition(shape, "other", statements) + ")"));
    ODK_ASSIGN_OR_RETURN(bool row, stmt.step());
    if (row) {
      ODK_ASSIGN_OR_RETURN(int64_t some, stmt.integer(0));
      if (some != 0) keys.insert("other");
    }
  }
  return std::vector<std::string>(keys.begin(), keys.end());
}

// Counts and sums per month of the chosen account's rows, and the months and count of all rows.
Status add_figures(store::Connection& conn, const Shape& shape, const RowQuery& query,
                   const Statements& statements, RowPage& page) {
  const std::string mine = account_condition(shape, query.account, statements);
  const std::string sql = fmt::format(
      "SELECT {month}, COUNT(*), SUM({amount}), "
      "SUM(CASE WHEN {asset} THEN {amount} ELSE 0 END), "
      "SUM(CASE WHEN {liability} THEN {amount} ELSE 0 END), "
      "SUM(CASE WHEN {asset} AND {fund} THEN {amount} ELSE 0 END) {from} WHERE {where} AND "
      "{mine} GROUP BY 1 ORDER BY 1 DESC",
      fmt::arg("month", shape.month), fmt::arg("amount", shape.amount),
      fmt::arg("asset", shape.asset), fmt::arg("liability", shape.liability),
      fmt::arg("fund", shape.fund), fmt::arg("from", rows_only(shape)),
      fmt::arg("where", shape.where), fmt::arg("mine", mine));
  ODK_ASSIGN_OR_RETURN(store::Statement stmt, conn.prepare(sql));
  for (;;) {
    ODK_ASSIGN_OR_RETURN(bool more, stmt.step());
    if (!more) break;
    MonthFigures f;
    ODK_ASSIGN_OR_RETURN(f.month, stmt.text(0));
    ODK_ASSIGN_OR_RETURN(f.rows, stmt.integer(1));
    double* sums[] = {&f.amount, &f.assets, &f.liabilities, &f.emergency_fund};
    for (int i = 0; i < 4; ++i) {
      ODK_ASSIGN_OR_RETURN(std::optional<double> sum, stmt.optional_real(2 + i));
      *sums[i] = sum.value_or(0);
    }
    page.by_month.push_back(std::move(f));
  }
  if (query.account == "all") {
    for (const MonthFigures& f : page.by_month) {
      page.months.push_back(f.month);
      page.total += f.rows;
    }
  } else {
    ODK_ASSIGN_OR_RETURN(store::Statement all,
                         conn.prepare(fmt::format("SELECT {}, COUNT(*) {} WHERE {} GROUP BY 1 "
                                                  "ORDER BY 1 DESC",
                                                  shape.month, rows_only(shape), shape.where)));
    for (;;) {
      ODK_ASSIGN_OR_RETURN(bool more, all.step());
      if (!more) break;
      ODK_ASSIGN_OR_RETURN(std::string month, all.text(0));
      ODK_ASSIGN_OR_RETURN(int64_t count, all.integer(1));
      page.months.push_back(std::move(month));
      page.total += count;
    }
  }
  ODK_ASSIGN_OR_RETURN(page.sources, source_keys(conn, shape, statements));
  return {};
}

// The statement's month: the month of its latest transaction.
Result<std::string> statement_month(store::Connection& conn, int64_t id, StatementInfo& info) {
  if (!info.month) {
    ODK_ASSIGN_OR_RETURN(store::Statement stmt,
                         conn.prepare_cached("SELECT substr(MAX(date), 1, 7) FROM transactions "
                                             "WHERE statement_id = ?1"));
    ODK_TRY(stmt.bind(1, id));
    ODK_ASSIGN_OR_RETURN(bool row, stmt.step());
    std::optional<std::string> month;
    if (row) {
      ODK_ASSIGN_OR_RETURN(month, stmt.optional_text(0));
    }
    info.month = month.value_or("");
  }
  return *info.month;
}

// One listed row: columns as in Shape::columns, then the transaction's statement, rule, text and
// date (all NULL for a derived row without a transaction). The source's month is left empty.
Result<OdkRow> read_row(const store::Statement& stmt, Statements& statements) {
  OdkRow row;
  ODK_ASSIGN_OR_RETURN(row.source_id, stmt.text(0));
  row.id = odk_id(row.source_id);
  ODK_TRY(read_derived_columns(stmt, row));
  ODK_ASSIGN_OR_RETURN(std::optional<int64_t> statement, stmt.optional_integer(9));
  if (!statement) return row;
  auto it = statements.find(*statement);
  if (it == statements.end()) return row;
  RowSource source;
  source.statement_id = *statement;
  source.file_name = it->second.file_name;
  ODK_ASSIGN_OR_RETURN(source.rule, stmt.optional_text(10));
  ODK_ASSIGN_OR_RETURN(source.text, stmt.text(11));
  source.bank = it->second.bank;
  source.account = it->second.account;
  ODK_ASSIGN_OR_RETURN(source.date, stmt.text(12));
  row.source = std::move(source);
  return row;
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// `term` is already lower-case.
bool contains_folded(std::string_view text, std::string_view term) {
  if (term.empty()) return true;
  if (!is_ascii(text)) return text::to_lower(text).find(term) != std::string::npos;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return std::search(text.begin(), text.end(), term.begin(), term.end(),
                     [&](char a, char b) { return lower(a) == b; }) != text.end();
}

// The amount as a plain number: the shortest decimals that read back as the same amount.
std::string plain_amount(double amount) {
  char buffer[64];
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, amount, std::chars_format::fixed);
  if (error != std::errc()) return fmt::format("{}", amount);
  return std::string(buffer, end);
}

bool matches(const OdkRow& row, std::string_view kind_label, std::string_view term,
             bool indian_grouping) {
  const std::string_view empty;
  const std::string_view texts[] = {
      kind_label,
      row.type,
      row.category,
      row.description,
      row.goal ? std::string_view(*row.goal) : empty,
      row.source ? std::string_view(row.source->text) : empty,
      row.source && row.source->bank ? std::string_view(*row.source->bank) : empty,
      row.source && row.source->account ? std::string_view(*row.source->account) : empty,
  };
  for (std::string_view t : texts)
    if (contains_folded(t, term)) return true;
  return contains_folded(display_amount(row.amount, indian_grouping), term) ||
         contains_folded(plain_amount(row.amount), term);
}

// The listed rows. Without a search the store windows the rows before their transactions are
// joined; a search reads every row of the account with its transaction and matches it here.
Status add_rows(store::Connection& conn, const Shape& shape, const RowQuery& query,
                Statements& statements, RowPage& page) {
  const std::string term = text::to_lower(text::trim(query.search));
  const bool searching = !term.empty();
  const bool period = !searching && query.from && query.to;
  std::string where = shape.where + " AND " + account_condition(shape, query.account, statements);
  if (period) {
    where += " AND " + shape.month + " BETWEEN ?3 AND ?4";
    // The same months as a range of dates, which the index of dates reads without a full scan.
    if (shape.table.empty()) where += " AND t.date >= ?3 AND t.date <= ?4 || char(127)";
  }
  const std::string tail = ", t.statement_id, t.rule, t.description, t.date ";
  std::string sql;
  if (searching) {
    sql = fmt::format("SELECT {}{}{} WHERE {} ORDER BY {}", shape.columns, tail, shape.from, where,
                      shape.order);
  } else if (shape.table.empty()) {
    sql = fmt::format("SELECT {}{}{} WHERE {} ORDER BY {} LIMIT ?1 OFFSET ?2", shape.columns, tail,
                      shape.from, where, shape.order);
  } else {
    sql = fmt::format(
        "SELECT {columns}{tail}FROM (SELECT * FROM {table} d WHERE {where} ORDER BY {order} "
        "LIMIT ?1 OFFSET ?2) d LEFT JOIN transactions t ON t.uuid = d.id ORDER BY {order}",
        fmt::arg("columns", shape.columns), fmt::arg("tail", tail), fmt::arg("table", shape.table),
        fmt::arg("where", where), fmt::arg("order", shape.order));
  }
  ODK_ASSIGN_OR_RETURN(store::Statement stmt, conn.prepare(sql));
  const int64_t offset = std::max<int64_t>(query.offset, 0);
  const int64_t limit = std::max<int64_t>(query.limit, 0);
  if (!searching) {
    ODK_TRY(stmt.bind(1, limit));
    ODK_TRY(stmt.bind(2, offset));
  }
  if (period) {
    ODK_TRY(stmt.bind(3, *query.from));
    ODK_TRY(stmt.bind(4, *query.to));
  }
  int64_t listed = 0;
  for (;;) {
    ODK_ASSIGN_OR_RETURN(bool more, stmt.step());
    if (!more) break;
    ODK_ASSIGN_OR_RETURN(OdkRow row, read_row(stmt, statements));
    if (searching && !matches(row, shape.kind_label, term, query.indian_grouping)) continue;
    const int64_t index = listed++;
    if (searching && (index < offset || index >= offset + limit)) continue;
    if (row.source) {
      ODK_ASSIGN_OR_RETURN(
          row.source->month,
          statement_month(conn, row.source->statement_id, statements.at(row.source->statement_id)));
    }
    page.rows.push_back(std::move(row));
  }
  if (searching) {
    page.listed = listed;
  } else {
    for (const MonthFigures& f : page.by_month)
      if (!period || (f.month >= *query.from && f.month <= *query.to)) page.listed += f.rows;
  }
  return {};
}

Result<int64_t> read_count(const Json& value) { return json::read_i64(value); }

}  // namespace

Result<RowQuery> row_query_from_json(const Json& value) {
  json::Record record(value, "struct RowQuery");
  RowQuery query;
  query.account = record.value_or("account", std::string("all"), &json::read_text);
  query.from = record.optional("from", &json::read_text);
  query.to = record.optional("to", &json::read_text);
  query.search = record.value_or("search", std::string(), &json::read_text);
  query.indian_grouping =
      record.value_or("numberFormat", std::string("in"), &json::read_text) != "intl";
  query.offset = record.value_or("offset", int64_t{0}, &read_count);
  query.limit = record.value_or("limit", int64_t{200}, &read_count);
  ODK_TRY(record.finish());
  return query;
}

void to_json(Json& out, const MonthFigures& figures) {
  out = Json::object();
  out["month"] = figures.month;
  out["rows"] = figures.rows;
  out["amount"] = figures.amount;
  out["assets"] = figures.assets;
  out["liabilities"] = figures.liabilities;
  out["emergencyFund"] = figures.emergency_fund;
}

void to_json(Json& out, const RowPage& page) {
  out = Json::object();
  out["rows"] = page.rows;
  out["listed"] = page.listed;
  out["total"] = page.total;
  out["months"] = page.months;
  out["sources"] = page.sources;
  out["byMonth"] = page.by_month;
}

std::string display_amount(double amount, bool indian_grouping) {
  const std::string fixed = fmt::format("{:.2f}", std::fabs(amount));
  const size_t point = fixed.find('.');
  const std::string whole = fixed.substr(0, point);
  // Groups from the right: three digits, then threes (international) or twos (Indian).
  std::string grouped;
  const size_t n = whole.size();
  for (size_t i = 0; i < n; ++i) {
    const size_t left = n - i;  // digits from here to the end
    if (i > 0 && left >= 3 &&
        (left == 3 || (indian_grouping ? (left - 3) % 2 == 0 : (left - 3) % 3 == 0)))
      grouped += ',';
    grouped += whole[i];
  }
  return (std::signbit(amount) ? "-" : "") + grouped + fixed.substr(point);
}

Result<RowPage> row_page(store::Connection& conn, std::optional<Table> table,
                         const RowQuery& query) {
  const Shape shape = shape_of(table);
  ODK_ASSIGN_OR_RETURN(Statements statements, statement_infos(conn));
  RowPage page;
  ODK_TRY(add_figures(conn, shape, query, statements, page));
  ODK_TRY(add_rows(conn, shape, query, statements, page));
  return page;
}

Result<RowPage> data_row_page(config::SharedStore& store, std::optional<Table> table,
                              const RowQuery& query) {
  const config::Settings settings = config::settings(store);
  ODK_ASSIGN_OR_RETURN(std::optional<store::Connection> conn, store::open_existing_db(settings));
  if (!conn) return RowPage{};
  auto page = row_page(*conn, table, query);
  if (!page.ok()) return AppError::invalid("database: " + page.error().display());
  return page;
}

}  // namespace odk::ledger
