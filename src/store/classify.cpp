// Classification of stored rows and the derived monthly tables.
#include "store/classify.h"

#include <charconv>
#include <cmath>
#include <fmt/format.h>

namespace odk::store {

namespace {

using rules::Categorised;
using rules::Kind;

std::optional<int64_t> signed_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

rules::RuleTx rule_tx(const StoredTx& row) {
  rules::RuleTx tx;
  tx.description = row.description;
  tx.parser = row.plugin;
  tx.date = row.date;
  tx.amount = row.row_type == parse::RowType::kBalance ? row.balance.value_or(0) : row.amount;
  tx.row_type = row.row_type;
  return tx;
}

struct Writers {
  Statement update_tx;
  Statement delete_income;
  Statement delete_expense;
  Statement insert_income;
  Statement insert_expense;
  Statement delete_networth;
  Statement upsert_networth;
};

Result<Writers> prepare_writers(Connection& conn) {
  ODK_ASSIGN_OR_RETURN(
      Statement update_tx,
      conn.prepare_cached("UPDATE transactions SET kind = ?1, type = ?2, category = ?3, "
                          "subcategory = ?4, rule = ?5 WHERE id = ?6"));
  ODK_ASSIGN_OR_RETURN(Statement delete_income,
                       conn.prepare_cached("DELETE FROM income WHERE id = ?1"));
  ODK_ASSIGN_OR_RETURN(Statement delete_expense,
                       conn.prepare_cached("DELETE FROM expenses WHERE id = ?1"));
  ODK_ASSIGN_OR_RETURN(
      Statement insert_income,
      conn.prepare_cached("INSERT INTO income (id, type, category, description, amount, "
                          "monthYear) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
  ODK_ASSIGN_OR_RETURN(Statement insert_expense,
                       conn.prepare_cached("INSERT INTO expenses (id, type, category, description, "
                                           "amount, monthYear) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
  ODK_ASSIGN_OR_RETURN(Statement delete_networth,
                       conn.prepare_cached("DELETE FROM networth WHERE id = ?1"));
  ODK_ASSIGN_OR_RETURN(
      Statement upsert_networth,
      conn.prepare_cached(
          "INSERT INTO networth (id, type, category, description, amount, monthYear, "
          "isEmergencyFund, goal, account) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
          "ON CONFLICT(id) DO UPDATE SET type = excluded.type, category = "
          "excluded.category, description = excluded.description, amount = "
          "excluded.amount, monthYear = excluded.monthYear, isEmergencyFund = "
          "excluded.isEmergencyFund, goal = excluded.goal, account = excluded.account, "
          "goalSetByHand = 0"));
  return Writers{std::move(update_tx),     std::move(delete_income),  std::move(delete_expense),
                 std::move(insert_income), std::move(insert_expense), std::move(delete_networth),
                 std::move(upsert_networth)};
}

Status delete_by_id(Statement& stmt, std::string_view id) {
  ODK_TRY(stmt.bind_view(1, id));
  Status done = stmt.run();
  stmt.reset();
  return done;
}

Status write_row(Writers& w, const StoredTx& row, const std::optional<Categorised>& c,
                 ApplyCounts& counts) {
  ODK_TRY(w.update_tx.bind(1, c ? std::optional<std::string>(std::string(rules::kind_word(c->kind)))
                                : std::nullopt));
  ODK_TRY(w.update_tx.bind(2, c ? c->type : std::nullopt));
  ODK_TRY(w.update_tx.bind(3, c ? c->category : std::nullopt));
  ODK_TRY(w.update_tx.bind(4, c ? c->subcategory : std::nullopt));
  ODK_TRY(w.update_tx.bind(5, c ? std::optional<std::string>(c->rule) : std::nullopt));
  ODK_TRY(w.update_tx.bind(6, row.id));
  ODK_TRY(w.update_tx.run());
  w.update_tx.reset();

  ODK_TRY(delete_by_id(w.delete_income, row.uuid));
  ODK_TRY(delete_by_id(w.delete_expense, row.uuid));
  if (!c) return delete_by_id(w.delete_networth, row.uuid);

  std::string month = counted_month(row.date, c->month_shift);
  std::string_view description = c->description ? *c->description : row.description;
  std::string category = c->category.value_or("");
  switch (c->kind) {
    case Kind::kIncome:
    case Kind::kExpense: {
      Statement& insert = c->kind == Kind::kIncome ? w.insert_income : w.insert_expense;
      ODK_TRY(insert.bind_view(1, row.uuid));
      ODK_TRY(insert.bind(2, c->type.value_or("")));
      ODK_TRY(insert.bind_view(3, category));
      ODK_TRY(insert.bind_view(4, description));
      ODK_TRY(insert.bind(5, round_cents(row.amount)));
      ODK_TRY(insert.bind_view(6, month));
      ODK_TRY(insert.run());
      insert.reset();
      ++(c->kind == Kind::kIncome ? counts.income : counts.expense);
      break;
    }
    case Kind::kAsset:
    case Kind::kLiability: {
      Statement& upsert = w.upsert_networth;
      ODK_TRY(upsert.bind_view(1, row.uuid));
      ODK_TRY(upsert.bind(2, rules::kind_word(c->kind)));
      ODK_TRY(upsert.bind_view(3, category));
      ODK_TRY(upsert.bind_view(4, description));
      ODK_TRY(upsert.bind(5, round_cents(row.balance.value_or(0))));
      ODK_TRY(upsert.bind_view(6, month));
      ODK_TRY(upsert.bind(7, int64_t{c->is_emergency_fund ? 1 : 0}));
      ODK_TRY(upsert.bind(8, c->goal));
      ODK_TRY(upsert.bind(9, c->account));
      ODK_TRY(upsert.run());
      upsert.reset();
      ++counts.networth;
      break;
    }
    case Kind::kIgnore:
      ++counts.ignored;
      break;
  }
  if (c->kind != Kind::kAsset && c->kind != Kind::kLiability)
    ODK_TRY(delete_by_id(w.delete_networth, row.uuid));
  ++counts.categorised;
  return {};
}

}  // namespace

double round_cents(double value) { return std::round(std::fabs(value) * 100.0) / 100.0; }

std::string counted_month(std::string_view date, int32_t shift) {
  std::string_view head = date;
  if (date.size() > 7) {
    // Keep the whole text when the seventh byte ends inside a multi-byte character.
    bool cut_inside = (static_cast<unsigned char>(date[7]) & 0xC0) == 0x80;
    if (!cut_inside) head = date.substr(0, 7);
  }
  if (head.size() != 7 || head[4] != '-') return std::string(head);
  auto year = signed_decimal(head.substr(0, 4));
  auto month = signed_decimal(head.substr(5, 2));
  if (!year || !month || *month < 1 || *month > 12) return std::string(head);
  int64_t total = *year * 12 + (*month - 1) + shift;
  int64_t new_year = floor_div(total, 12);
  int64_t new_month = total - new_year * 12 + 1;
  return fmt::format("{:04d}-{:02d}", new_year, new_month);
}

std::optional<Categorised> classify(const rules::RuleSets& sets, const StoredTx& row) {
  rules::RuleTx tx = rule_tx(row);
  if (row.plugin != kManualItemsPlugin) return rules::categorise(sets, tx);
  if (!row.kind) return std::nullopt;
  auto kind = rules::kind_from_word(*row.kind);
  if (!kind || *kind == Kind::kIgnore) return std::nullopt;
  Categorised c;
  c.rule = row.rule.value_or("");
  c.kind = *kind;
  c.type = row.type;
  c.category = row.category;
  c.subcategory = row.subcategory;
  rules::apply_tags(sets, tx, c, /*every_set_applies=*/true);
  return c;
}

// A full write-back touches every row and index page of the store at random places; with the
// default page cache of 2 MB most of them would be read, written out and read again.
class LargerPageCache {
 public:
  explicit LargerPageCache(Connection& conn) : conn_(conn) {
    auto stmt = conn_.prepare("PRAGMA cache_size");
    if (stmt && stmt->step().value_or(false)) previous_ = stmt->integer(0).value_or(0);
    if (previous_ != 0) (void)conn_.exec("PRAGMA cache_size = -65536");
  }
  ~LargerPageCache() {
    if (previous_ != 0) (void)conn_.exec("PRAGMA cache_size = " + std::to_string(previous_));
  }
  LargerPageCache(const LargerPageCache&) = delete;
  LargerPageCache& operator=(const LargerPageCache&) = delete;

 private:
  Connection& conn_;
  int64_t previous_ = 0;
};

Result<ApplyCounts> apply_rules(Connection& conn, const rules::RuleSets& sets,
                                const std::optional<std::string>& hash) {
  LargerPageCache cache(conn);
  ODK_ASSIGN_OR_RETURN(std::vector<StoredTx> rows, transactions(conn, hash));
  ApplyCounts counts;
  Status written = in_transaction(conn, [&]() -> Status {
    ODK_ASSIGN_OR_RETURN(Writers writers, prepare_writers(conn));
    for (const StoredTx& row : rows) {
      ++counts.total;
      ODK_TRY(write_row(writers, row, classify(sets, row), counts));
    }
    // NOT EXISTS rather than NOT IN: the uuid column may hold NULL.
    return conn.exec("DELETE FROM networth WHERE NOT EXISTS (SELECT 1 FROM transactions t "
                     "WHERE t.uuid = networth.id)");
  });
  if (!written) return written.error();
  return counts;
}

Result<std::map<std::string, std::string>> counted_months(Connection& conn) {
  ODK_ASSIGN_OR_RETURN(Statement stmt,
                       conn.prepare("SELECT id, monthYear FROM income UNION ALL "
                                    "SELECT id, monthYear FROM expenses"));
  std::map<std::string, std::string> out;
  for (;;) {
    ODK_ASSIGN_OR_RETURN(bool more, stmt.step());
    if (!more) break;
    ODK_ASSIGN_OR_RETURN(std::string id, stmt.text(0));
    ODK_ASSIGN_OR_RETURN(std::string month, stmt.text(1));
    out[std::move(id)] = std::move(month);
  }
  return out;
}

}  // namespace odk::store
