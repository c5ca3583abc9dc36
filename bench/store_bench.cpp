// The statement store at the size of a decade of statements. Targets: at least 200,000 rows saved
// per second; classifying 100,000 stored rows with 500 rules under 3 s; classifying one 500-row
// statement in a 100,000-row store under 0.1 s; the CSV export streams (memory growth under 20 MB,
// reported as peak_growth_MB).
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_dir.h"
#include "rules/rule_sets.h"
#include "store/classify.h"
#include "store/csv_export.h"
#include "store/schema.h"
#include "store/statements.h"

namespace {

using namespace odk;

// Deletes whatever an earlier run left in the benchmark's folder, so each store starts empty and
// never reopens old rows.
std::filesystem::path fresh_dir(const char* name) {
  const auto dir = bench::bench_dir(name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

parse::Output statement(int number, int rows) {
  parse::Output out;
  for (int r = 0; r < rows; ++r) {
    // The day cycles from 1 to 28, so every date exists in every month. The month and year follow
    // the statement number, which spreads the statements over ten years: statement 13, row 5 is
    // dated 2018-02-06.
    const int day = 1 + r % 28, month = 1 + number % 12;
    const parse::Date date{std::chrono::year{2015 + number % 10}, std::chrono::month(month),
                           std::chrono::day(day)};
    // Row numbers start at 1. The merchant number (number + r) % 600 runs past the 500 rules, so
    // some outgoing rows match no expense rule. Every fifth row is an incoming 1500 + r. Statement
    // 13, row 5 is MERCHANT18 with +1505.
    out.rows.push_back(parse::transaction_row(
        static_cast<uint64_t>(r + 1), date,
        SharedText(fmt::format("UPI/{}/MERCHANT{} PAYMENT", number * 1000 + r, (number + r) % 600)),
        r % 5 == 0 ? 1500.0 + r : -(10.0 + r), std::nullopt, 1));
  }
  return out;
}

// Saves `statements` statements of `rows` rows into a new store; returns the store's path.
std::filesystem::path filled_store(const char* name, int statements, int rows) {
  const auto db = fresh_dir(name) / "transactions.sqlite";
  auto conn = store::open(db);
  for (int s = 0; s < statements; ++s) {
    // Each statement is saved under the hash of the text "statement N", the same text the
    // single-statement benchmark hashes to pick one out.
    const auto output = statement(s, rows);
    (void)store::save(*conn, store::file_hash(fmt::format("statement {}", s)),
                      fmt::format("/statements/{}.pdf", s), "bank-parser.yaml", output);
  }
  return db;
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"), 0 when missing.
long status_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return 0;
}

// Starts the peak-memory mark afresh at the current size (Linux: "5" to clear_refs).
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

rules::RuleSets rule_sets(int count) {
  std::string yaml = "name: Generated\nrules:\n";
  for (int i = 0; i < count; ++i) {
    // Each expense rule matches outgoing rows that name one merchant number. The word boundary
    // keeps merchant1 from matching MERCHANT12.
    yaml += fmt::format(
        "- kind: expense\n  type: essential\n  category: C{}\n  match:\n"
        "    description: '(?i)merchant{}\\b'\n    direction: out\n",
        i, i);
  }
  // A final income rule catches every incoming row, whatever its description.
  yaml += "- kind: income\n  type: active\n  category: Pay\n  match: {direction: in}\n";
  auto compiled = rules::compile_yaml("generated-rule.yaml", yaml);
  std::vector<rules::CompiledRules> sets;
  sets.push_back(std::move(std::get<rules::CompiledRules>(compiled)));
  return rules::RuleSets(std::move(sets));
}

void BM_Save1000StatementsOf100Rows(benchmark::State& state) {
  std::vector<parse::Output> outputs;
  // Built before the timed loop, so only saving is measured: 1000 statements of 100 rows make
  // 100,000 rows per iteration.
  for (int s = 0; s < 1000; ++s) outputs.push_back(statement(s, 100));
  for (auto _ : state) {
    // Each iteration saves into a new, empty store, and creating that store is left out of the
    // timing.
    state.PauseTiming();
    const auto db = fresh_dir("odk-bench-save") / "transactions.sqlite";
    auto conn = store::open(db);
    state.ResumeTiming();
    for (int s = 0; s < 1000; ++s) {
      auto saved =
          store::save(*conn, store::file_hash(fmt::format("statement {}", s)),
                      fmt::format("/statements/{}.pdf", s), "bank-parser.yaml", outputs[s]);
      if (!saved.ok()) state.SkipWithError(saved.error().display().c_str());
    }
  }
  // Counting rows as items makes items_per_second the number of rows saved per second, which is
  // set against the 200,000 target.
  state.SetItemsProcessed(state.iterations() * 100000);
}
// Uses real time because saving waits on the disk, and processor time would not count that wait.
BENCHMARK(BM_Save1000StatementsOf100Rows)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Classify100kRows500Rules(benchmark::State& state) {
  // The store is filled once, outside the loop. Every iteration classifies the same 100,000 rows
  // again, with no statement hash given.
  const auto db = filled_store("odk-bench-classify", 1000, 100);
  const auto sets = rule_sets(500);
  auto conn = store::open(db);
  for (auto _ : state) {
    auto counts = store::apply_rules(*conn, sets, std::nullopt);
    if (!counts.ok()) state.SkipWithError(counts.error().display().c_str());
  }
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_Classify100kRows500Rules)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ClassifyOneStatementInALargeStore(benchmark::State& state) {
  const auto db = filled_store("odk-bench-classify-one", 200, 500);
  const auto sets = rule_sets(500);
  auto conn = store::open(db);
  // The hash of the text that filled_store used for statement 7: one 500-row statement among
  // 100,000 rows.
  const std::string hash = store::file_hash("statement 7");
  for (auto _ : state) {
    auto counts = store::apply_rules(*conn, sets, hash);
    if (!counts.ok()) state.SkipWithError(counts.error().display().c_str());
  }
}
BENCHMARK(BM_ClassifyOneStatementInALargeStore)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Export200kRows(benchmark::State& state) {
  const auto db = filled_store("odk-bench-export", 2000, 100);
  auto conn = store::open(db);
  const auto out = db.parent_path() / "export.csv";
  long growth_kib = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Resetting the peak to the current resident size before each export makes VmHWM minus the
    // size read next the export's own growth. Both reads stay outside the timing, and the largest
    // growth over the iterations is kept.
    reset_peak_memory();
    const long before = status_kib("VmRSS");
    state.ResumeTiming();
    auto written = store::export_csv(*conn, out);
    if (!written.ok()) state.SkipWithError(written.error().display().c_str());
    state.PauseTiming();
    growth_kib = std::max(growth_kib, status_kib("VmHWM") - before);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 200000);
  // Peak resident memory above what the process held before the export; target under 20 MB.
  state.counters["peak_growth_MB"] = static_cast<double>(growth_kib) / 1024.0;
}
BENCHMARK(BM_Export200kRows)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Google Benchmark's main, which runs the benchmarks registered above.
BENCHMARK_MAIN();
