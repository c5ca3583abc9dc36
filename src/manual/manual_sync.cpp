// Writing manual items into the statement store.
#include "manual/manual_sync.h"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <set>
#include <variant>

#include "parse/statement_values.h"
#include "store/classify.h"
#include "store/schema.h"
#include "store/statements.h"
#include "util/fs.h"
#include "util/text.h"

namespace odk::manual {
namespace {

// Manual statements are found by plugin name in gone_statements and stored_manual_statements, so
// the file name and that plugin name must stay equal.
static_assert(kFileName == store::kManualItemsPlugin);

// A blank value becomes none, so an empty subcategory is bound as none, not as an empty text.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& value) {
  if (!value || text::is_blank(*value)) return std::nullopt;
  return std::string(text::trim(*value));
}

// Reclassifies every transaction of the statement whose file_hash is the item's identity. The rule
// column records the item's position from 1, as kFileName followed by "#2" for the second item.
Status classify(store::Connection& conn, const Item& item, const std::string& identity,
                size_t position) {
  ODK_ASSIGN_OR_RETURN(store::Statement stmt,
                       conn.prepare("UPDATE transactions SET kind = ?2, type = ?3, category = ?4, "
                                    "subcategory = ?5, rule = ?6\n"
                                    "WHERE statement_id = (SELECT id FROM statements WHERE "
                                    "file_hash = ?1)"));
  ODK_TRY(stmt.bind(1, identity));
  ODK_TRY(stmt.bind(2, rules::kind_word(item.kind)));
  ODK_TRY(stmt.bind(3, trimmed_or_none(item.type)));
  ODK_TRY(stmt.bind(4, std::string(text::trim(item.category))));
  ODK_TRY(stmt.bind(5, trimmed_or_none(item.subcategory)));
  ODK_TRY(stmt.bind(6, fmt::format("{}#{}", kFileName, position)));
  return stmt.run();
}

// Ids of the stored manual statements whose identity is not among `current`.
Result<std::vector<int64_t>> gone_statements(store::Connection& conn,
                                             const std::set<std::string>& current) {
  ODK_ASSIGN_OR_RETURN(store::Statement stmt,
                       conn.prepare("SELECT id, file_hash FROM statements WHERE plugin = ?1"));
  ODK_TRY(stmt.bind(1, kFileName));
  std::vector<int64_t> out;
  // A failed step ends the scan and is returned as the error.
  for (;;) {
    ODK_ASSIGN_OR_RETURN(bool row, stmt.step());
    if (!row) break;
    auto id = stmt.integer(0);
    auto hash = stmt.text(1);
    // A row whose id or hash cannot be read is skipped, so it is never chosen for removal.
    if (!id.ok() || !hash.ok()) continue;
    if (!current.contains(*hash)) out.push_back(*id);
  }
  return out;
}

std::string database_problem(const AppError& error) {
  return fmt::format("database: {}", error.detail());
}

// Any failure to prepare, bind, step or read counts as zero.
int64_t stored_manual_statements(store::Connection& conn) {
  auto stmt = conn.prepare("SELECT COUNT(*) FROM statements WHERE plugin = ?1");
  if (!stmt.ok() || !stmt->bind(1, kFileName).ok()) return 0;
  auto row = stmt->step();
  if (!row.ok() || !*row) return 0;
  return stmt->integer(0).value_or(0);
}

}  // namespace

Result<std::optional<std::string>> read_file(const std::filesystem::path& plugins_dir) {
  auto content = fs::read_file(plugins_dir / kFileName);
  if (!content.ok()) {
    // A missing file (ENOENT) is not an error: it gives no content. Other read errors pass
    // through.
    if (content.error().os_error() == ENOENT) return std::optional<std::string>();
    return std::move(content).error();
  }
  if (!text::is_valid_utf8(*content)) return AppError::invalid("the file is not UTF-8 text");
  return std::optional<std::string>(std::move(content).value());
}

// Produces one row per month.
parse::Output output(const Item& item, const std::vector<MonthAmount>& months) {
  parse::Output out;
  out.rows.reserve(months.size());
  // Every row of the item shares this one trimmed name as its description.
  const SharedText description(text::trim(item.name));  // one text for all the item's rows
  const bool balance = item.kind == rules::Kind::kAsset || item.kind == rules::Kind::kLiability;
  for (const MonthAmount& m : months) {
    const int year = std::stoi(m.month.substr(0, 4));
    const unsigned month = static_cast<unsigned>(std::stoi(m.month.substr(5, 2)));
    parse::Row row;
    // seq is year * 12 + month, which rises by one each month, across year ends too: 2026-12 gives
    // 24324 and 2027-01 gives 24325.
    row.seq = static_cast<uint64_t>(year) * 12 + month;
    // Each row is dated the first of its month.
    row.date = parse::Date{std::chrono::year(year), std::chrono::month(month), std::chrono::day(1)};
    row.description = description;
    // Assets and liabilities store the month's balance with an amount of 0. Income keeps its sign,
    // and an expense is negated, so an expense of 500 becomes a debit of -500.
    if (balance) {
      row.row_type = parse::RowType::kBalance;
      row.amount = 0;
      row.balance = m.amount;
    } else {
      double v = item.kind == rules::Kind::kExpense ? -m.amount : m.amount;
      if (v == 0) v = 0;  // no negative zero: an expense of 0 is a credit of 0, not of -0
      row.amount = v;
      row.amount_column = v < 0 ? parse::AmountColumn::kDebit : parse::AmountColumn::kCredit;
    }
    out.rows.push_back(std::move(row));
  }
  return out;
}

SyncResult sync(store::Connection& conn, const std::filesystem::path& plugins_dir,
                const rules::RuleSets& sets, std::string_view until) {
  SyncResult result;
  const std::filesystem::path path = plugins_dir / kFileName;

  std::vector<Item> items;
  auto content = read_file(plugins_dir);
  // A file error stops before any change to the store, and the message is prefixed with kFileName.
  if (!content.ok()) {
    result.problems.push_back(fmt::format("{}: {}", kFileName, content.error().display()));
    return result;
  }
  // A missing file leaves `items` empty, so every stored manual statement is removed further down.
  if (*content) {
    Parsed parsed = parse(**content);
    if (auto* problems = std::get_if<Problems>(&parsed)) {
      for (const std::string& problem : *problems)
        result.problems.push_back(fmt::format("{}: {}", kFileName, problem));
      return result;
    }
    items = std::move(std::get<std::vector<Item>>(parsed));
  }

  // `current` is built from every item before anything is saved, so an item that has no months yet
  // is not removed.
  std::set<std::string> current;
  for (const Item& item : items) current.insert(hash_of(item));

  for (size_t i = 0; i < items.size(); ++i) {
    const Item& item = items[i];
    const std::string identity = hash_of(item);
    const parse::Output rows = output(item, months(item, until));
    // An item that yields nothing yet keeps whatever an earlier sync stored for it.
    if (rows.rows.empty()) continue;

    // Saves this item's rows under its identity; the answer is added to the row count.
    auto saved = store::save(conn, identity, path, kFileName, rows);
    if (!saved.ok()) {
      // The first database failure ends the sync. Items saved before it stay saved, and nothing is
      // removed.
      result.problems.push_back(database_problem(saved.error()));
      return result;
    }
    result.rows += *saved;
    // The order is save, then classify, then apply the rules to this statement alone; result.items
    // counts only items that passed all three steps.
    if (Status classified = classify(conn, item, identity, i + 1); !classified.ok()) {
      result.problems.push_back(database_problem(classified.error()));
      return result;
    }
    if (auto applied = store::apply_rules(conn, sets, identity); !applied.ok()) {
      result.problems.push_back(database_problem(applied.error()));
      return result;
    }
    ++result.items;
  }

  // Reached only when every item succeeded, since each failure returns above.
  auto gone = gone_statements(conn, current);
  if (!gone.ok()) {
    result.problems.push_back(database_problem(gone.error()));
  } else if (!gone->empty()) {
    if (auto removed = store::remove_statements(conn, *gone); !removed.ok())
      result.problems.push_back(database_problem(removed.error()));
  }
  return result;
}

workflow::PipelineSummary summary_of(const SyncResult& result) {
  workflow::PipelineSummary summary;
  summary.errors = result.problems;
  summary.parsed = result.items;
  summary.rows = result.rows;
  return summary;
}

std::optional<workflow::PipelineSummary> update(const config::Settings& settings, Mutex& /*turn*/) {
  const std::filesystem::path plugins_dir = settings.plugins_dir;
  const std::filesystem::path database = settings.database_path;
  // A failed existence check counts as a file that is present, so the update goes ahead.
  const bool file_exists = fs::exists(plugins_dir / kFileName).value_or(true);
  // Without a file there is nothing to add, and without a database nothing to remove: leave the
  // disk alone rather than create an empty store.
  if (!file_exists && !fs::exists(database).value_or(true)) return std::nullopt;

  // A database that cannot be opened gives no summary rather than an error.
  auto conn = store::open(database);
  if (!conn.ok()) return std::nullopt;
  // Without a file, the sync could only remove statements, so it runs only when manual statements
  // are stored.
  if (!file_exists && stored_manual_statements(*conn) == 0) return std::nullopt;

  // The months run up to the current local month.
  const rules::LoadedRuleSets loaded = rules::load_rule_sets(plugins_dir);
  return summary_of(sync(*conn, plugins_dir, loaded.sets, text::local_time_now("%Y-%m")));
}

}  // namespace odk::manual
