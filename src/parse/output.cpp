// JSON form of the engine's output.
#include "parse/output.h"

#include <cmath>

#include "util/json.h"

namespace odk::parse {
namespace {

// JSON has no form for NaN or the infinities, so these become null rather than a number.
Json number(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

Json number(const std::optional<double>& value) { return value ? number(*value) : Json(nullptr); }

// An absent page, as on table rows, becomes null rather than 0.
Json page(const std::optional<uint32_t>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

std::string_view row_type_word(RowType type) {
  return type == RowType::kTransaction ? "transaction" : "balance";
}

Row transaction_row(uint64_t seq, Date date, SharedText description, double amount,
                    std::optional<double> balance, std::optional<uint32_t> page) {
  Row row;
  row.seq = seq;
  row.row_type = RowType::kTransaction;
  row.date = date;
  row.description = std::move(description);
  // A zero amount sets neither column, so the row shows no debit and no credit. For example, -12.5
  // sets kDebit, and Row::debit() then reports 12.5.
  if (amount < 0) row.amount_column = AmountColumn::kDebit;
  if (amount > 0) row.amount_column = AmountColumn::kCredit;
  row.amount = amount;
  row.balance = balance;
  row.page = page;
  return row;
}

Json to_json(const Row& row) {
  Json out = Json::object();
  out["seq"] = row.seq;
  out["rowType"] = row_type_word(row.row_type);
  out["date"] = format_date(row.date);
  out["description"] = row.description.view();
  // Debit and credit are not stored; they come from amount and amount_column, so at most one of
  // the two is non-null.
  out["debit"] = number(row.debit());
  out["credit"] = number(row.credit());
  out["amount"] = number(row.amount);
  out["balance"] = number(row.balance);
  out["page"] = page(row.page);
  return out;
}

Json to_json(const Output& output) {
  Json out = Json::object();
  Json fields = Json::array();
  // Each field becomes a two-element array. They keep the order of Output::fields rather than
  // forming a JSON object.
  for (const auto& [name, value] : output.fields) fields.push_back(Json::array({name, value}));
  out["fields"] = std::move(fields);
  Json rows = Json::array();
  for (const auto& row : output.rows) rows.push_back(to_json(row));
  out["rows"] = std::move(rows);
  Json unmatched = Json::array();
  for (const auto& entry : output.unmatched) {
    Json item = Json::object();
    item["page"] = page(entry.page);
    item["text"] = entry.text;
    item["reason"] = entry.reason;
    unmatched.push_back(std::move(item));
  }
  out["unmatched"] = std::move(unmatched);
  // Warnings are written as given, and skipped is the bare count of dropped transactions.
  out["warnings"] = output.warnings;
  out["skipped"] = output.skipped;
  return out;
}

}  // namespace odk::parse
