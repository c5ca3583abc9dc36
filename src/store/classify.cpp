// Classification of stored rows and the derived monthly tables.
#include "store/classify.h"

#include <fmt/format.h>
#include <cmath>
#include <unordered_map>

#include "store/counted_months.h"
#include "store/page_cache.h"

namespace odk::store {

namespace {

using rules::Categorised;
using rules::Kind;

rules::RuleTx rule_tx(const StoredTxView& row) {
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
  return Writers{std::move(update_tx),      std::move(delete_income),  std::move(delete_expense),
                 std::move(insert_income),  std::move(insert_expense), std::move(delete_networth),
                 std::move(upsert_networth)};
}

Status delete_by_id(Statement& stmt, std::string_view id) {
  ODK_TRY(stmt.bind_view(1, id));
  Status done = stmt.run();
  stmt.reset();
  return done;
}

// What a derived row holds; income and expense rows leave the net-worth fields at their defaults.
struct Derived {
  std::string type;
  std::string category;
  std::string description;
  double amount = 0;
  std::string month;
  int64_t emergency_fund = 0;
  std::optional<std::string> goal;
  int64_t goal_set_by_hand = 0;
  std::optional<std::string> account;
  bool operator==(const Derived&) const = default;
};

using DerivedRows = std::unordered_map<std::string, Derived>;

// The derived rows as they stand once the write-back holds the write lock, for the rows being
// written. With them, deleting a row that is not there and rewriting a row with the values it
// already has are skipped: the tables end exactly as the full sequence of statements leaves them,
// and a re-run over an unchanged history writes next to nothing.
struct Before {
  DerivedRows income;
  DerivedRows expenses;
  DerivedRows networth;
};

// One derived row from the columns from `first` on: id, type, category, description, amount,
// monthYear and, for a net-worth row, isEmergencyFund, goal, goalSetByHand and account.
Status read_derived(const Statement& stmt, int first, bool networth, DerivedRows& out) {
  ODK_ASSIGN_OR_RETURN(std::string id, stmt.text(first));
  Derived row;
  ODK_ASSIGN_OR_RETURN(row.type, stmt.text(first + 1));
  ODK_ASSIGN_OR_RETURN(row.category, stmt.text(first + 2));
  ODK_ASSIGN_OR_RETURN(row.description, stmt.text(first + 3));
  ODK_ASSIGN_OR_RETURN(row.amount, stmt.real(first + 4));
  ODK_ASSIGN_OR_RETURN(row.month, stmt.text(first + 5));
  if (networth) {
    ODK_ASSIGN_OR_RETURN(row.emergency_fund, stmt.integer(first + 6));
    ODK_ASSIGN_OR_RETURN(row.goal, stmt.optional_text(first + 7));
    ODK_ASSIGN_OR_RETURN(row.goal_set_by_hand, stmt.integer(first + 8));
    ODK_ASSIGN_OR_RETURN(row.account, stmt.optional_text(first + 9));
  }
  out.emplace(std::move(id), std::move(row));
  return {};
}

Result<DerivedRows> derived_rows(Connection& conn, std::string_view table, bool networth) {
  ODK_ASSIGN_OR_RETURN(
      Statement stmt,
      conn.prepare_cached(
          fmt::format("SELECT id, type, category, description, amount, monthYear{} FROM {}",
                      networth ? ", isEmergencyFund, goal, goalSetByHand, account" : "", table)));
  DerivedRows out;
  for (;;) {
    ODK_ASSIGN_OR_RETURN(bool more, stmt.step());
    if (!more) return out;
    ODK_TRY(read_derived(stmt, 0, networth, out));
  }
}

// The derived rows of one statement's transactions: the statement's ids are found once, and the
// three tables looked up by them in one query.
Result<Before> statement_before(Connection& conn, const std::string& hash) {
  ODK_ASSIGN_OR_RETURN(
      Statement stmt,
      conn.prepare_cached(
          "WITH ids(id) AS MATERIALIZED (SELECT t.uuid FROM transactions t JOIN statements s ON "
          "s.id = t.statement_id WHERE s.file_hash = ?1) "
          "SELECT 0, id, type, category, description, amount, monthYear, 0, NULL, 0, NULL "
          "FROM income WHERE id IN ids UNION ALL "
          "SELECT 1, id, type, category, description, amount, monthYear, 0, NULL, 0, NULL "
          "FROM expenses WHERE id IN ids UNION ALL "
          "SELECT 2, id, type, category, description, amount, monthYear, isEmergencyFund, goal, "
          "goalSetByHand, account FROM networth WHERE id IN ids"));
  ODK_TRY(stmt.bind_view(1, hash));
  Before out;
  for (;;) {
    ODK_ASSIGN_OR_RETURN(bool more, stmt.step());
    if (!more) return out;
    ODK_ASSIGN_OR_RETURN(int64_t table, stmt.integer(0));
    DerivedRows& rows = table == 0 ? out.income : table == 1 ? out.expenses : out.networth;
    ODK_TRY(read_derived(stmt, 1, table == 2, rows));
  }
}

// What a statement just stored by save_rows() can find in the derived tables. Its delete took the
// income and expense rows of the statement it replaced with it, through the cascades, and with
// foreign keys on no other income or expense row can carry one of its ids; only net-worth rows,
// which have no reference, can still be there. Looking them up alone spares two searches per row
// in the store's largest indexes, whose keys are random.
Result<Before> saved_statement_before(Connection& conn, std::string_view hash) {
  // Most stores have no net-worth row at all (none does before its first asset or liability
  // rule): then nothing can be there, and the statement's ids need not be gathered.
  {
    ODK_ASSIGN_OR_RETURN(Statement any,
                         conn.prepare_cached("SELECT EXISTS (SELECT 1 FROM networth)"));
    ODK_ASSIGN_OR_RETURN(bool row, any.step());
    if (!row) return conn.last_error();
    ODK_ASSIGN_OR_RETURN(int64_t some, any.integer(0));
    if (some == 0) return Before{};
  }
  ODK_ASSIGN_OR_RETURN(
      Statement stmt,
      conn.prepare_cached(
          "SELECT id, type, category, description, amount, monthYear, isEmergencyFund, goal, "
          "goalSetByHand, account FROM networth WHERE id IN (SELECT t.uuid FROM transactions t "
          "JOIN statements s ON s.id = t.statement_id WHERE s.file_hash = ?1)"));
  ODK_TRY(stmt.bind_view(1, hash));
  Before out;
  for (;;) {
    ODK_ASSIGN_OR_RETURN(bool more, stmt.step());
    if (!more) return out;
    ODK_TRY(read_derived(stmt, 0, true, out.networth));
  }
}

// None when a derived table holds a value the comparison cannot read (a legacy or hand-edited
// store); every statement then runs as written.
std::optional<Before> read_before(Connection& conn, const std::optional<std::string>& hash) {
  if (hash) {
    auto before = statement_before(conn, *hash);
    if (!before) return std::nullopt;
    return std::move(before).value();
  }
  auto income = derived_rows(conn, "income", false);
  auto expenses = derived_rows(conn, "expenses", false);
  auto networth = derived_rows(conn, "networth", true);
  if (!income || !expenses || !networth) return std::nullopt;
  return Before{std::move(income).value(), std::move(expenses).value(),
                std::move(networth).value()};
}

bool holds(const std::optional<Before>& before, const DerivedRows Before::*table,
           const std::string& id) {
  return !before || ((*before).*table).contains(id);
}

bool holds_equal(const std::optional<Before>& before, const DerivedRows Before::*table,
                 const std::string& id, const Derived& wanted) {
  if (!before) return false;
  auto found = ((*before).*table).find(id);
  return found != ((*before).*table).end() && found->second == wanted;
}

Status write_row(Writers& w, const StoredTx& row, const std::optional<Categorised>& c,
                 const std::optional<Before>& before, ApplyCounts& counts) {
  std::optional<std::string> kind;
  if (c) kind = std::string(rules::kind_word(c->kind));
  const std::optional<std::string> rule = c ? std::optional<std::string>(c->rule) : std::nullopt;
  const std::optional<std::string> none;
  const auto& type = c ? c->type : none;
  const auto& category_column = c ? c->category : none;
  const auto& subcategory = c ? c->subcategory : none;
  const bool unchanged = before && row.kind == kind && row.type == type &&
                         row.category == category_column && row.subcategory == subcategory &&
                         row.rule == rule;
  if (!unchanged) {
    ODK_TRY(w.update_tx.bind_views(kind, type, category_column, subcategory, rule, row.id));
    ODK_TRY(w.update_tx.run());
    w.update_tx.reset();
  }

  // The derived row this classification asks for, and the table it belongs in.
  const DerivedRows Before::*target = nullptr;
  Derived wanted;
  if (c) {
    wanted.month = counted_month(row.date, c->month_shift);
    wanted.description = c->description ? *c->description : row.description;
    wanted.category = c->category.value_or("");
    switch (c->kind) {
      case Kind::kIncome:
      case Kind::kExpense:
        target = c->kind == Kind::kIncome ? &Before::income : &Before::expenses;
        wanted.type = c->type.value_or("");
        wanted.amount = round_cents(row.amount);
        break;
      case Kind::kAsset:
      case Kind::kLiability:
        target = &Before::networth;
        wanted.type = rules::kind_word(c->kind);
        wanted.amount = round_cents(row.balance.value_or(0));
        wanted.emergency_fund = c->is_emergency_fund ? 1 : 0;
        wanted.goal = c->goal;
        wanted.account = c->account;
        break;
      case Kind::kIgnore: break;
    }
  }
  const bool in_place = target != nullptr && holds_equal(before, target, row.uuid, wanted);

  for (auto [table, stmt] : {std::pair{&Before::income, &w.delete_income},
                             std::pair{&Before::expenses, &w.delete_expense}}) {
    if (in_place && table == target) continue;
    if (holds(before, table, row.uuid)) ODK_TRY(delete_by_id(*stmt, row.uuid));
  }
  const bool networth_row = target == &Before::networth;
  if (!networth_row && holds(before, &Before::networth, row.uuid))
    ODK_TRY(delete_by_id(w.delete_networth, row.uuid));
  if (!c) return {};

  if (target != nullptr && !in_place) {
    if (networth_row) {
      Statement& upsert = w.upsert_networth;
      ODK_TRY(upsert.bind_views(row.uuid, wanted.type, wanted.category, wanted.description,
                                wanted.amount, wanted.month, wanted.emergency_fund, wanted.goal,
                                wanted.account));
      ODK_TRY(upsert.run());
      upsert.reset();
    } else {
      Statement& insert = target == &Before::income ? w.insert_income : w.insert_expense;
      ODK_TRY(insert.bind_views(row.uuid, wanted.type, wanted.category, wanted.description,
                                wanted.amount, wanted.month));
      ODK_TRY(insert.run());
      insert.reset();
    }
  }
  switch (c->kind) {
    case Kind::kIncome: ++counts.income; break;
    case Kind::kExpense: ++counts.expense; break;
    case Kind::kAsset:
    case Kind::kLiability: ++counts.networth; break;
    case Kind::kIgnore: ++counts.ignored; break;
  }
  ++counts.categorised;
  return {};
}

}  // namespace

double round_cents(double value) { return std::round(std::fabs(value) * 100.0) / 100.0; }

std::optional<Categorised> classify(const rules::RuleSets& sets, const StoredTxView& row) {
  rules::RuleTx tx = rule_tx(row);
  if (row.plugin != kManualItemsPlugin) return rules::categorise(sets, tx);
  if (!row.kind) return std::nullopt;
  auto kind = rules::kind_from_word(*row.kind);
  if (!kind || *kind == Kind::kIgnore) return std::nullopt;
  auto owned = [](const std::optional<std::string_view>& text) {
    return text ? std::optional<std::string>(*text) : std::nullopt;
  };
  Categorised c;
  c.rule = row.rule.value_or("");
  c.kind = *kind;
  c.type = owned(row.type);
  c.category = owned(row.category);
  c.subcategory = owned(row.subcategory);
  rules::apply_tags(sets, tx, c, /*every_set_applies=*/true);
  return c;
}

RowClass classify_row(const rules::RuleSets& sets, const StoredTxView& row) {
  if (row.plugin == kManualItemsPlugin) return {std::nullopt, classify(sets, row)};
  const rules::RuleTx tx = rule_tx(row);
  std::optional<rules::RuleMatch> match = rules::first_match(sets, tx);
  if (!match) return {};
  if (match->rule->kind == Kind::kAsset || match->rule->kind == Kind::kLiability)
    return {std::nullopt, rules::classification(sets, *match, tx)};
  return {match, std::nullopt};
}

std::optional<Categorised> classify(const rules::RuleSets& sets, const StoredTx& row) {
  return classify(sets, view_of(row));
}

namespace {

// NOT EXISTS rather than NOT IN: the uuid column may hold NULL.
constexpr std::string_view kDropLostNetworth =
    "DELETE FROM networth WHERE NOT EXISTS (SELECT 1 FROM transactions t "
    "WHERE t.uuid = networth.id)";

void set_class(StoredTx& row, const std::optional<Categorised>& c) {
  if (!c) {
    row.kind.reset();
    row.type.reset();
    row.category.reset();
    row.subcategory.reset();
    row.rule.reset();
    return;
  }
  row.kind = std::string(rules::kind_word(c->kind));
  row.type = c->type;
  row.category = c->category;
  row.subcategory = c->subcategory;
  row.rule = c->rule;
}

}  // namespace

Status drop_lost_networth(Connection& conn) { return conn.exec(kDropLostNetworth); }

Result<ClassifiedSave> save_classified(Connection& conn, const rules::RuleSets& sets,
                                       std::string_view hash, const std::filesystem::path& path,
                                       std::string_view plugin, const parse::Output& output,
                                       SaveOptions options) {
  const bool enclosed = conn.in_transaction();
  ClassifiedSave out;
  std::vector<StoredTx> rows;
  std::vector<std::optional<Categorised>> classes;
  classes.reserve(output.rows.size());
  bool saved = false;
  auto write = [&]() -> Status {
    // A row is classified as it will be stored: the manual items' rows carry no class yet, so
    // they get none, as a write-back after a plain save gives them.
    ODK_TRY(save_rows(
        conn, hash, path, plugin, output,
        [&](StoredTx& row) { set_class(row, classes.emplace_back(classify(sets, view_of(row)))); },
        &rows));
    saved = true;
    ODK_ASSIGN_OR_RETURN(Writers writers, prepare_writers(conn));
    // The rows hold their class already; what is left are the derived rows, and the net-worth
    // rows that an earlier statement of this hash may have left.
    std::optional<Before> before;
    if (auto found = saved_statement_before(conn, hash); found.ok())
      before = std::move(found).value();
    for (size_t i = 0; i < rows.size(); ++i) {
      ++out.counts.total;
      ODK_TRY(write_row(writers, rows[i], classes[i], before, out.counts));
    }
    return options.drop_lost ? drop_lost_networth(conn) : Status{};
  };
  const bool unguarded = enclosed && !options.guarded;
  Status written = unguarded ? write() : in_transaction(conn, write);
  out.rows = output.rows.size();
  if (written.ok()) return out;
  if (unguarded || !saved || (enclosed && !conn.in_transaction())) return written.error();
  // The rows went in but their derived rows did not: store the statement as it is read, without.
  out.counts = {};
  out.rules_error = written.error();
  auto plain = save(conn, hash, path, plugin, output);
  if (!plain.ok()) return plain.error();
  return out;
}

Result<ApplyCounts> apply_rules(Connection& conn, const rules::RuleSets& sets,
                                const std::optional<std::string>& hash) {
  LargerPageCache cache(conn);
  ODK_ASSIGN_OR_RETURN(std::vector<StoredTx> rows, transactions(conn, hash));
  ApplyCounts counts;
  Status written = in_transaction(conn, [&]() -> Status {
    ODK_ASSIGN_OR_RETURN(Writers writers, prepare_writers(conn));
    // The first row is written in full; its first write takes the write lock, so the derived
    // rows read next are the ones no other connection can change before the commit.
    std::optional<Before> before;
    for (size_t i = 0; i < rows.size(); ++i) {
      ++counts.total;
      ODK_TRY(write_row(writers, rows[i], classify(sets, rows[i]), before, counts));
      if (i == 0) before = read_before(conn, hash);
    }
    return conn.exec(kDropLostNetworth);
  });
  if (!written) return written.error();
  return counts;
}

}  // namespace odk::store
