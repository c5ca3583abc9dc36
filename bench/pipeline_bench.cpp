// The pipeline over saved CSV statements, each figure beside its anchor from the same run:
// - the re-sync of 1,100 stored files with a realistic rule plugin loaded, beside `sha256sum` of
//   the same files. Target: ratio at most 1.3.
// - an account whose 1,000 statements are all stored already, as every sync after the first one
//   finds them: each file only read, hashed and looked up. Target: under 1 s per run.
// - 100 new 100-row statements into a store of 100,000 rows, beside the same into an empty store.
//   Target: ratio at most 1.3 (the cost of a statement does not grow with the store). Beside it,
//   the same pair for a bare SQLite program that makes the same inserts: what the store's layout
//   itself costs as it grows.
// - the first data update of 1,000 new 100-row statements with rules, beside a bare SQLite
//   program that does the same inserts in one transaction: the statements, their classified rows
//   and the income and expense rows derived from them. Target: ratio at most 1.5. Beside it, the
//   ratio to the statements and rows alone, without classes or derived rows.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_dir.h"
#include "parse/plugin_compile.h"
#include "rule_generator.h"
#include "rules/rule_compile.h"
#include "store/schema.h"
#include "store/statements.h"
#include "support/memory_secrets.h"
#include "util/fs.h"
#include "workflow/pipeline.h"

namespace {

using namespace odk;
namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kPlugin = R"yaml(name: Bank
fileTypes: [csv]
dateFormats: ["%Y-%m-%d"]
table:
  columns: {date: Date, description: Text, amount: Amount}
)yaml";

struct Tree {
  stdfs::path root;
  config::Settings settings;
  config::EmailAccount account;
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The CSV text of statement `number`: `rows` rows that no other statement has.
std::string statement_csv(int number, int rows) {
  std::string csv = "Date,Text,Amount\n";
  for (int r = 0; r < rows; ++r)
    csv += fmt::format("20{:02}-{:02}-{:02},UPI/{}/MERCHANT{} PAYMENT,{}{}.{:02}\n",
                       10 + number / 120 % 15, 1 + number / 10 % 12, 1 + r % 28, number * 1000 + r,
                       (number + r) % 600, r % 5 == 0 ? "" : "-", 10 + r, number % 100);
  return csv;
}

// Rules as a user's file holds them: merchant names, one rule each, and a catch-all for income.
std::string rules_yaml(int count) {
  std::string yaml = "name: Generated\nrules:\n";
  for (int i = 0; i < count; ++i)
    yaml += fmt::format(
        "- kind: expense\n  type: essential\n  category: C{}\n  match:\n"
        "    description: '(?i)merchant{}\\b'\n    direction: out\n",
        i, i);
  yaml += "- kind: income\n  type: active\n  category: Pay\n  match: {direction: in}\n";
  return yaml;
}

// An account with one watched sender and `files` statements of `rows` rows, numbered from
// `first`, ten to a month folder; with `rules` rule plugins in the plugins folder.
Tree make_tree(const char* name, int first, int files, int rows, bool rules) {
  const stdfs::path root = bench::bench_dir(name);
  stdfs::remove_all(root);
  Tree tree;
  tree.root = root;
  tree.settings.plugins_dir = (root / "Plugins").string();
  tree.settings.database_path = (root / "Statements" / "transactions.sqlite").string();
  tree.account.id = "acc";
  tree.account.label = "Me";
  tree.account.save_path = (root / "Statements").string();
  config::WatchedSender sender;
  sender.id = "bank";
  sender.address = "bank@example.com";
  sender.institution = "Bank";
  sender.parser_plugin = "bank-parser.yaml";
  tree.account.senders.push_back(sender);

  (void)fs::create_dirs(root / "Plugins");
  (void)fs::write_file(root / "Plugins" / "bank-parser.yaml", kPlugin);
  if (rules) (void)fs::write_file(root / "Plugins" / "generated-rule.yaml", rules_yaml(500));
  for (int i = first; i < first + files; ++i) {
    const int month = i / 10;
    const stdfs::path folder = root / "Statements" / "Bank" /
                               fmt::format("{:04}-{:02}", 2015 + month / 12, 1 + month % 12);
    (void)fs::create_dirs(folder);
    (void)fs::write_file(folder / fmt::format("Me - Bank - statement {}.csv", i),
                         statement_csv(i, rows));
  }
  return tree;
}

workflow::PipelineSummary run(const Tree& tree) {
  testing::MemorySecretBackend backend;
  config::Secrets secrets(backend);
  Mutex turn;
  MutexLock held(turn);
  return workflow::process_with(tree.settings, tree.account,
                                workflow::saved_files(tree.account, std::nullopt), false, secrets,
                                turn);
}

void BM_ThousandStoredFiles(benchmark::State& state) {
  const Tree tree = make_tree("odk-bench-pipeline", 0, 1000, 20, false);
  if (run(tree).parsed != 1000) state.SkipWithError("the first run did not store every file");
  for (auto _ : state) {
    if (run(tree).already_parsed != 1000) state.SkipWithError("a file was not recognised");
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ThousandStoredFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

double ratio(double ours, double anchor) { return anchor > 0 ? ours / anchor : 0; }

// The re-sync of a sync after the first: 1,100 saved files all stored already, with a realistic
// rule plugin of 1,000 rules in the plugins folder, beside `sha256sum` reading and hashing the
// same files in the same run. Target: ratio at most 1.3. Each iteration's run is the first of a
// fresh process as far as compiled patterns go.
void BM_ResyncOf1100StoredFilesWithRules(benchmark::State& state) {
  Tree tree = make_tree("odk-bench-pipeline-resync", 0, 1100, 20, false);
  const std::vector<bench::Merchant> merchants = bench::make_merchants(2000);
  (void)fs::write_file(stdfs::path(tree.settings.plugins_dir) / "bank-rule.yaml",
                       bench::plugin_text(merchants, 0, 1000));
  if (run(tree).parsed != 1100) state.SkipWithError("the first run did not store every file");
  std::string command = "sha256sum";
  for (const config::FetchedFile& file : workflow::saved_files(tree.account, std::nullopt))
    command += " '" + *file.path + "'";
  command += " > /dev/null";
  double ours = 0, anchor = 0;
  for (auto _ : state) {
    rules::forget_kept_patterns();
    parse::forget_kept_patterns();
    const auto start = Clock::now();
    if (run(tree).already_parsed != 1100) state.SkipWithError("a file was not recognised");
    const double taken = seconds_since(start);
    state.SetIterationTime(taken);
    ours += taken;
    const auto hashed = Clock::now();
    if (std::system(command.c_str()) != 0) state.SkipWithError("sha256sum failed");
    anchor += seconds_since(hashed);
  }
  const double runs = static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  state.counters["sha256sum_s"] = anchor / runs;
  state.counters["ratio"] = ratio(ours, anchor);  // target: at most 1.3
}
BENCHMARK(BM_ResyncOf1100StoredFilesWithRules)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(7);

// Puts a copy of `base` at `db`, written through to the disk as a store at rest is: otherwise the
// run's first sync would also write out the whole copy.
void copy_store(const stdfs::path& base, const stdfs::path& db) {
  stdfs::copy_file(base, db);
  (void)fs::sync_file(db);
}

// The time of one run over the tree's files into a copy of `base` (none: an empty store).
double timed_run(const Tree& tree, const std::optional<stdfs::path>& base, uint64_t files) {
  const stdfs::path db = tree.settings.database_path;
  stdfs::remove(db);
  stdfs::remove(store::pipeline::failures_path(db));
  if (base) copy_store(*base, db);
  const auto start = Clock::now();
  const auto summary = run(tree);
  const double taken = seconds_since(start);
  return summary.parsed == files ? taken : -1;
}

// The statements and rows alone, inserted by a bare SQLite program in one transaction, into the
// same schema, with the rows already in memory.
double bare_row_inserts(const stdfs::path& db, int files, int rows) {
  stdfs::remove(db);
  {
    auto created = store::open(db);
    if (!created.ok()) return -1;
  }
  std::vector<std::string> texts;
  for (int i = 0; i < files; ++i) texts.push_back(statement_csv(i, rows));
  const auto start = Clock::now();
  sqlite3* conn = nullptr;
  sqlite3_open(db.c_str(), &conn);
  sqlite3_exec(conn, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* statement = nullptr;
  sqlite3_stmt* row = nullptr;
  sqlite3_prepare_v2(conn,
                     "INSERT INTO statements (file_hash, file_path, file_name, plugin, parsed_at) "
                     "VALUES (?1, ?2, ?3, 'bank-parser.yaml', '2024-01-01 00:00:00')",
                     -1, &statement, nullptr);
  sqlite3_prepare_v2(
      conn,
      "INSERT INTO transactions (statement_id, seq, date, description, amount, uuid) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      -1, &row, nullptr);
  for (int i = 0; i < files; ++i) {
    const std::string name = fmt::format("statement {}.csv", i);
    const std::string hash = store::file_hash(texts[i]);
    sqlite3_bind_text(statement, 1, hash.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 3, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(statement);
    sqlite3_reset(statement);
    const sqlite3_int64 id = sqlite3_last_insert_rowid(conn);
    size_t at = texts[i].find('\n') + 1;
    for (int r = 0; r < rows; ++r) {
      const size_t end = texts[i].find('\n', at);
      const std::string line = texts[i].substr(at, end - at);
      at = end + 1;
      const size_t c1 = line.find(','), c2 = line.rfind(',');
      const std::string date = line.substr(0, c1);
      const std::string description = line.substr(c1 + 1, c2 - c1 - 1);
      const std::string uuid = store::tx_uuid(hash, r + 1);
      sqlite3_bind_int64(row, 1, id);
      sqlite3_bind_int64(row, 2, r + 1);
      sqlite3_bind_text(row, 3, date.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(row, 4, description.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(row, 5, std::stod(line.substr(c2 + 1)));
      sqlite3_bind_text(row, 6, uuid.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(row);
      sqlite3_reset(row);
    }
  }
  sqlite3_finalize(statement);
  sqlite3_finalize(row);
  sqlite3_exec(conn, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(conn);
  return seconds_since(start);
}

// One stored value, as SQLite gave it.
struct Value {
  int type = SQLITE_NULL;
  sqlite3_int64 integer = 0;
  double real = 0;
  std::string text;
};
using Row = std::vector<Value>;

// Every insert a data update made into a store, read back from it: per statement its row, its
// transactions and its income and expense rows, in the order they were stored.
struct Inserts {
  struct Statement {
    Row row;                        // file_hash, file_path, file_name, plugin, parsed_at
    std::vector<Row> transactions;  // every column but id and statement_id
    std::vector<Row> income;
    std::vector<Row> expenses;
  };
  std::vector<Statement> statements;
};

std::vector<Row> read_rows(sqlite3* conn, const char* sql) {
  std::vector<Row> rows;
  sqlite3_stmt* query = nullptr;
  sqlite3_prepare_v2(conn, sql, -1, &query, nullptr);
  while (sqlite3_step(query) == SQLITE_ROW) {
    Row row(static_cast<size_t>(sqlite3_column_count(query)));
    for (int c = 0; c < static_cast<int>(row.size()); ++c) {
      Value& value = row[static_cast<size_t>(c)];
      value.type = sqlite3_column_type(query, c);
      if (value.type == SQLITE_INTEGER) value.integer = sqlite3_column_int64(query, c);
      if (value.type == SQLITE_FLOAT) value.real = sqlite3_column_double(query, c);
      if (value.type == SQLITE_TEXT)
        value.text = reinterpret_cast<const char*>(sqlite3_column_text(query, c));
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(query);
  return rows;
}

// The rows of every statement stored after `after_id`; the first column of each query is the
// statement's id, which is left out of the row kept.
Inserts stored_inserts(const stdfs::path& db, sqlite3_int64 after_id) {
  sqlite3* conn = nullptr;
  sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr);
  Inserts out;
  std::unordered_map<sqlite3_int64, size_t> place;
  const std::string statements = fmt::format(
      "SELECT id, file_hash, file_path, file_name, plugin, parsed_at FROM statements WHERE id > {} "
      "ORDER BY id",
      after_id);
  for (Row& row : read_rows(conn, statements.c_str())) {
    place[row[0].integer] = out.statements.size();
    row.erase(row.begin());
    out.statements.push_back({std::move(row), {}, {}, {}});
  }
  const auto spread = [&](const std::string& sql, std::vector<Row> Inserts::Statement::*into) {
    for (Row& row : read_rows(conn, sql.c_str())) {
      Inserts::Statement& statement = out.statements[place.at(row[0].integer)];
      row.erase(row.begin());
      (statement.*into).push_back(std::move(row));
    }
  };
  spread(fmt::format("SELECT statement_id, seq, date, description, debit, credit, amount, "
                     "balance, page, category, subcategory, rule, uuid, kind, type, row_type FROM "
                     "transactions WHERE statement_id > {} ORDER BY id",
                     after_id),
         &Inserts::Statement::transactions);
  for (const auto& [table, into] : {std::pair{"income", &Inserts::Statement::income},
                                    std::pair{"expenses", &Inserts::Statement::expenses}})
    spread(fmt::format("SELECT t.statement_id, d.id, d.type, d.category, d.description, d.amount, "
                       "d.monthYear FROM {} d JOIN transactions t ON t.uuid = d.id WHERE "
                       "t.statement_id > {} ORDER BY d.rowid",
                       table, after_id),
           into);
  sqlite3_close(conn);
  return out;
}

void bind_row(sqlite3_stmt* insert, const Row& row, int first) {
  for (size_t c = 0; c < row.size(); ++c) {
    const Value& value = row[c];
    const int at = first + static_cast<int>(c);
    switch (value.type) {
      case SQLITE_INTEGER: sqlite3_bind_int64(insert, at, value.integer); break;
      case SQLITE_FLOAT: sqlite3_bind_double(insert, at, value.real); break;
      case SQLITE_TEXT:
        sqlite3_bind_text(insert, at, value.text.data(), static_cast<int>(value.text.size()),
                          SQLITE_STATIC);
        break;
      default: sqlite3_bind_null(insert, at); break;
    }
  }
}

bool run_insert(sqlite3_stmt* insert) {
  const bool done = sqlite3_step(insert) == SQLITE_DONE;
  sqlite3_reset(insert);
  return done;
}

// A bare SQLite program making `inserts` into `db` (a store made by the program, or a new empty
// one) in one transaction, with the connection set up as the program's is: foreign keys on, the
// same syncing and checkpoints, the larger page cache. Answers its seconds, or below 0 when an
// insert failed.
double bare_inserts(const stdfs::path& db, const std::optional<stdfs::path>& base,
                    const Inserts& inserts) {
  stdfs::remove(db);
  stdfs::remove(stdfs::path(db.string() + "-wal"));
  if (base) {
    copy_store(*base, db);
  } else {
    auto created = store::open(db);
    if (!created.ok()) return -1;
  }
  const auto start = Clock::now();
  sqlite3* conn = nullptr;
  sqlite3_open(db.c_str(), &conn);
  sqlite3_exec(conn,
               "PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL; "
               "PRAGMA wal_autocheckpoint = 4000; PRAGMA cache_size = -65536; BEGIN",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* statement = nullptr;
  sqlite3_stmt* row = nullptr;
  sqlite3_stmt* income = nullptr;
  sqlite3_stmt* expense = nullptr;
  sqlite3_prepare_v2(conn,
                     "INSERT INTO statements (file_hash, file_path, file_name, plugin, parsed_at) "
                     "VALUES (?1, ?2, ?3, ?4, ?5)",
                     -1, &statement, nullptr);
  sqlite3_prepare_v2(conn,
                     "INSERT INTO transactions (statement_id, seq, date, description, debit, "
                     "credit, amount, balance, page, category, subcategory, rule, uuid, kind, "
                     "type, row_type) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "
                     "?13, ?14, ?15, ?16)",
                     -1, &row, nullptr);
  sqlite3_prepare_v2(conn, "INSERT INTO income VALUES (?1, ?2, ?3, ?4, ?5, ?6)", -1, &income,
                     nullptr);
  sqlite3_prepare_v2(conn, "INSERT INTO expenses VALUES (?1, ?2, ?3, ?4, ?5, ?6)", -1, &expense,
                     nullptr);
  bool stored = true;
  for (const Inserts::Statement& one : inserts.statements) {
    bind_row(statement, one.row, 1);
    stored = run_insert(statement) && stored;
    sqlite3_bind_int64(row, 1, sqlite3_last_insert_rowid(conn));
    for (const Row& tx : one.transactions) {
      bind_row(row, tx, 2);
      stored = run_insert(row) && stored;
    }
    for (const Row& derived : one.income) {
      bind_row(income, derived, 1);
      stored = run_insert(income) && stored;
    }
    for (const Row& derived : one.expenses) {
      bind_row(expense, derived, 1);
      stored = run_insert(expense) && stored;
    }
  }
  for (sqlite3_stmt* done : {statement, row, income, expense}) sqlite3_finalize(done);
  stored = sqlite3_exec(conn, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK && stored;
  sqlite3_close(conn);
  return stored ? seconds_since(start) : -1;
}

sqlite3_int64 last_statement_id(const stdfs::path& db) {
  sqlite3* conn = nullptr;
  sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr);
  const std::vector<Row> rows = read_rows(conn, "SELECT coalesce(max(id), 0) FROM statements");
  sqlite3_close(conn);
  return rows.empty() ? 0 : rows[0][0].integer;
}

// A run of one side of a comparison: its seconds, or below 0 when a statement was not stored.
using TimedRun = std::function<double()>;

// Runs ours and then each anchor once per iteration, in that order; the benchmark's time is ours,
// and each anchor's mean is a counter under its name. Answers the sums, ours first.
std::vector<double> compare(benchmark::State& state, const TimedRun& ours,
                            const std::vector<std::pair<const char*, TimedRun>>& anchors) {
  std::vector<double> sums(anchors.size() + 1, 0);
  for (auto _ : state) {
    std::vector<double> times{ours()};
    for (const auto& anchor : anchors) times.push_back(anchor.second());
    if (*std::min_element(times.begin(), times.end()) < 0) {
      state.SkipWithError("a statement was not stored");
      break;
    }
    state.SetIterationTime(times[0]);
    for (size_t i = 0; i < times.size(); ++i) sums[i] += times[i];
  }
  const double runs = static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  for (size_t i = 0; i < anchors.size(); ++i) state.counters[anchors[i].first] = sums[i + 1] / runs;
  return sums;
}

// Our run of `files` new statements into a copy of `base` (none: an empty store, whose last
// statement id is 0); `made` then holds what it inserted, for the bare program to insert too.
TimedRun ours_then_read(const Tree& tree, const std::optional<stdfs::path>& base,
                        sqlite3_int64 base_last, size_t files, Inserts& made) {
  return [&tree, base, base_last, files, &made] {
    const double taken = timed_run(tree, base, files);
    made = stored_inserts(tree.settings.database_path, base_last);
    return made.statements.size() == files ? taken : -1;
  };
}

void BM_HundredNewStatementsIntoALargeStore(benchmark::State& state) {
  // The large store: 1,000 statements of 100 rows of another sender's files, classified.
  const Tree large = make_tree("odk-bench-pipeline-large", 10000, 1000, 100, true);
  if (run(large).parsed != 1000) state.SkipWithError("the large store could not be made");
  const stdfs::path base = large.root / "base.sqlite";
  stdfs::copy_file(large.settings.database_path, base, stdfs::copy_options::overwrite_existing);
  const sqlite3_int64 base_last = last_statement_id(base);
  const Tree tree = make_tree("odk-bench-pipeline-new", 0, 100, 100, true);
  const stdfs::path bare = tree.root / "bare.sqlite";
  // What our run into the large store inserted, for the bare program to insert the same.
  Inserts made;
  const auto sums =
      compare(state, ours_then_read(tree, base, base_last, 100, made),
              {{"into_empty_s", [&] { return timed_run(tree, std::nullopt, 100); }},
               {"bare_into_large_s", [&] { return bare_inserts(bare, base, made); }},
               {"bare_into_empty_s", [&] { return bare_inserts(bare, std::nullopt, made); }}});
  // Target: ratio at most 1.3.
  state.counters["ratio"] = ratio(sums[0], sums[1]);
  state.counters["bare_ratio"] = ratio(sums[2], sums[3]);
}
BENCHMARK(BM_HundredNewStatementsIntoALargeStore)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

void BM_FirstUpdateOfThousandStatementsWithRules(benchmark::State& state) {
  const Tree tree = make_tree("odk-bench-pipeline-first", 0, 1000, 100, true);
  const stdfs::path bare = tree.root / "bare.sqlite";
  Inserts made;
  const auto sums =
      compare(state, ours_then_read(tree, std::nullopt, 0, 1000, made),
              {{"bare_sqlite_s", [&] { return bare_inserts(bare, std::nullopt, made); }},
               {"rows_only_s", [&] { return bare_row_inserts(bare, 1000, 100); }}});
  // Target: ratio at most 1.5.
  state.counters["ratio"] = ratio(sums[0], sums[1]);
  state.counters["ratio_rows_only"] = ratio(sums[0], sums[2]);
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_FirstUpdateOfThousandStatementsWithRules)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
