// The pipeline over saved CSV statements, each figure beside its anchor from the same run:
// - an account whose 1,000 statements are all stored already, as every sync after the first one
//   finds them: each file only read, hashed and looked up. Target: under 1 s per run.
// - 100 new 100-row statements into a store of 100,000 rows, beside the same into an empty store.
//   Target: ratio at most 1.3 (the cost of a statement does not grow with the store).
// - the first data update of 1,000 new 100-row statements with rules, beside a bare SQLite
//   program that does the same inserts in one transaction. Target: ratio at most 2.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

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
  const stdfs::path root = stdfs::temp_directory_path() / name;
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

store::pipeline::PipelineSummary run(const Tree& tree) {
  testing::MemorySecretBackend backend;
  config::Secrets secrets(backend);
  Mutex turn;
  return store::pipeline::process_with(tree.settings, tree.account,
                                       store::pipeline::saved_files(tree.account, std::nullopt),
                                       false, secrets, turn);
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

// The time of one run over the tree's files into a copy of `base` (none: an empty store).
double timed_run(const Tree& tree, const std::optional<stdfs::path>& base, uint64_t files) {
  const stdfs::path db = tree.settings.database_path;
  stdfs::remove(db);
  stdfs::remove(store::pipeline::failures_path(db));
  if (base) stdfs::copy_file(*base, db);
  const auto start = Clock::now();
  const auto summary = run(tree);
  const double taken = seconds_since(start);
  return summary.parsed == files ? taken : -1;
}

// Runs `ours` and then `anchor` once per iteration (each answers its seconds, or below 0 when it
// failed); the benchmark's time is ours, and the anchor's mean and the ratio of the sums are
// counters beside it.
template <typename Ours, typename Anchor>
void paired(benchmark::State& state, const char* anchor_name, Ours ours_run, Anchor anchor_run) {
  double ours = 0, anchor = 0;
  for (auto _ : state) {
    const double mine = ours_run();
    const double theirs = anchor_run();
    if (mine < 0 || theirs < 0) {
      state.SkipWithError("a statement was not stored");
      break;
    }
    state.SetIterationTime(mine);
    ours += mine;
    anchor += theirs;
  }
  state.counters[anchor_name] =
      anchor / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  state.counters["ratio"] = anchor > 0 ? ours / anchor : 0;
}

void BM_HundredNewStatementsIntoALargeStore(benchmark::State& state) {
  // The large store: 1,000 statements of 100 rows of another sender's files, classified.
  const Tree large = make_tree("odk-bench-pipeline-large", 10000, 1000, 100, true);
  if (run(large).parsed != 1000) state.SkipWithError("the large store could not be made");
  const stdfs::path base = large.root / "base.sqlite";
  stdfs::copy_file(large.settings.database_path, base, stdfs::copy_options::overwrite_existing);
  const Tree tree = make_tree("odk-bench-pipeline-new", 0, 100, 100, true);
  // Target: ratio at most 1.3.
  paired(
      state, "into_empty_s", [&] { return timed_run(tree, base, 100); },
      [&] { return timed_run(tree, std::nullopt, 100); });
}
BENCHMARK(BM_HundredNewStatementsIntoALargeStore)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

// The anchor: the same statements and rows inserted by a bare SQLite program in one transaction,
// into the same schema, with the rows already in memory.
double bare_inserts(const stdfs::path& db, int files, int rows) {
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

void BM_FirstUpdateOfThousandStatementsWithRules(benchmark::State& state) {
  const Tree tree = make_tree("odk-bench-pipeline-first", 0, 1000, 100, true);
  // Target: ratio at most 2.
  paired(
      state, "bare_sqlite_s", [&] { return timed_run(tree, std::nullopt, 1000); },
      [&] { return bare_inserts(tree.root / "bare.sqlite", 1000, 100); });
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_FirstUpdateOfThousandStatementsWithRules)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
