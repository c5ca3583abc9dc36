// Shared helpers of the store tests: an Output made from short row descriptions, and SQL reads
// of single values from a temporary database.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "parse/output.h"
#include "store/schema.h"
#include "store/sqlite.h"

namespace odk::testing {

// amount is signed. The balance and page, when set, go to the row as given.
struct RowSpec {
  std::string date;  // YYYY-MM-DD
  std::string description;
  double amount = 0;
  std::optional<double> balance;
  std::optional<uint32_t> page;
  parse::RowType row_type = parse::RowType::kTransaction;
};

// It reads fixed positions: year at 0–3, month at 5–6 and day at 8–9, so "2024-03-02" gives 2024,
// 3 and 2. There is no check, and std::stoi throws on a non-number.
inline parse::Date date_of(const std::string& text) {
  int y = std::stoi(text.substr(0, 4));
  unsigned m = static_cast<unsigned>(std::stoi(text.substr(5, 2)));
  unsigned d = static_cast<unsigned>(std::stoi(text.substr(8, 2)));
  return parse::Date{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
}

// seq numbers the rows from 1 in the order given. A balance row gets amount 0 and
// AmountColumn::kNeither whatever spec.amount says.
inline parse::Output output_of(const std::vector<RowSpec>& specs,
                               std::vector<std::pair<std::string, std::string>> fields = {}) {
  parse::Output out;
  out.fields = std::move(fields);
  uint64_t seq = 0;
  for (const RowSpec& spec : specs) {
    parse::Row row = parse::transaction_row(++seq, date_of(spec.date), SharedText(spec.description),
                                            spec.amount, spec.balance, spec.page);
    row.row_type = spec.row_type;
    if (spec.row_type == parse::RowType::kBalance) {
      row.amount = 0;
      row.amount_column = parse::AmountColumn::kNeither;
    }
    out.rows.push_back(std::move(row));
  }
  return out;
}

// The first column of the first row, as text ("NULL" for NULL, "<none>" without a row).
inline std::string query_text(store::Connection& conn, const std::string& sql) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return "<error: " + stmt.error().display() + ">";
  auto row = stmt->step();
  if (!row) return "<error: " + row.error().display() + ">";
  if (!*row) return "<none>";
  if (stmt->is_null(0)) return "NULL";
  // text fails for a number in this column, so numbers come back through real; an integer 19 reads
  // as "19.000000".
  auto text = stmt->text(0);
  if (text) return *text;
  auto number = stmt->real(0);
  if (!number) return "<unreadable>";
  return std::to_string(*number);
}

// Every row of the first column, joined by "|".
inline std::string query_column(store::Connection& conn, const std::string& sql) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return "<error: " + stmt.error().display() + ">";
  std::string out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return "<error: " + row.error().display() + ">";
    if (!*row) break;
    if (!out.empty()) out += '|';
    if (stmt->is_null(0)) {
      out += "NULL";
      continue;
    }
    auto text = stmt->text(0);
    if (text) {
      out += *text;
      continue;
    }
    // A value that is neither NULL nor text is read as an integer, so true and false from
    // comparisons show as 1 and 0; one that is neither shows as "?".
    auto number = stmt->integer(0);
    out += number ? std::to_string(*number) : std::string("?");
  }
  return out;
}

// -1 stands for any failure: a bad prepare, a failed step, a result with no row, or an unreadable
// value.
inline int64_t query_count(store::Connection& conn, const std::string& sql) {
  auto stmt = conn.prepare(sql);
  if (!stmt || !stmt->step().value_or(false)) return -1;
  return stmt->integer(0).value_or(-1);
}

// 64 characters, the length of the lower-case hex SHA-256 digest that file_hash gives, made by
// repeating c.
inline std::string hash_of(char c) { return std::string(64, c); }

}  // namespace odk::testing
