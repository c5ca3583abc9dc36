// Categorising rows against large folders of realistic rules (see rule_generator.h), and loading
// such a folder.
// Each categorising figure stands beside its anchor from the same run: the plain loop that tries
// every rule in order with the same compiled patterns (over fewer rows, since it is slow; compare
// the rows-per-second rates). Targets: 100,000 rows x 1,000 rules at 500,000 rows/s or more,
// 100,000 rows x 5,000 rules at 200,000 rows/s or more; 300 plugins of 20 rules loaded and
// compiled in under a second. Building the prefilter over 1,000 rules' patterns stands beside
// compiling those patterns, and compiling them beside RE2 alone compiling the same texts.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>

#include <re2/re2.h>

#include "bench_dir.h"
#include "pattern/prefilter.h"
#include "pattern/regex.h"
#include "rule_generator.h"
#include "rules/rule_sets.h"
#include "util/fs.h"

namespace {

using odk::rules::RuleTx;

using namespace odk::bench;

constexpr int kRulesPerPlugin = 50;

odk::rules::RuleSets make_sets(const std::vector<Merchant>& merchants, int rules) {
  std::vector<odk::rules::CompiledRules> sets;
  for (int p = 0; p * kRulesPerPlugin < rules; ++p) {
    auto compiled =
        odk::rules::compile_yaml(fmt::format("gen-{:04}-rule.yaml", p),
                                 plugin_text(merchants, p * kRulesPerPlugin, kRulesPerPlugin));
    if (auto* problems = std::get_if<odk::rules::Problems>(&compiled)) {
      fmt::print(stderr, "generated plugin {}: {}\n", p, problems->front());
      std::abort();
    }
    sets.push_back(std::move(std::get<odk::rules::CompiledRules>(compiled)));
  }
  // A catch-all at the end, as the format guide suggests.
  auto catch_all = odk::rules::compile_yaml(
      "zz-other-rule.yaml",
      "name: Other\npriority: 1000\nrules:\n- kind: ignore\n  match: {direction: in}\n");
  sets.push_back(std::move(std::get<odk::rules::CompiledRules>(catch_all)));
  return odk::rules::RuleSets(std::move(sets));
}

struct Rows {
  std::vector<std::string> descriptions;
  std::vector<std::string> dates;
  std::vector<double> amounts;
  RuleTx row(size_t i) const {
    return RuleTx{descriptions[i], "bank-parser.yaml", dates[i], amounts[i],
                  odk::parse::RowType::kTransaction};
  }
};

Rows make_rows(size_t count, const std::vector<Merchant>& merchants, size_t rules) {
  std::mt19937 random(42);
  Rows rows;
  for (size_t i = 0; i < count; ++i) {
    GeneratedRow row = generated_row(i, merchants, rules, random);
    rows.descriptions.push_back(std::move(row.description));
    rows.dates.push_back(fmt::format("2024-{:02}-{:02}", row.month, row.day));
    rows.amounts.push_back(random() % 8 == 0 ? static_cast<double>(1 + random() % 90000)
                                             : -static_cast<double>(1 + random() % 5000));
  }
  return rows;
}

struct Fixture {
  std::vector<Merchant> merchants;
  odk::rules::RuleSets sets;
  Rows rows;
  Fixture(int rules, size_t row_count)
      : merchants(make_merchants(static_cast<size_t>(rules) * 2)),
        sets(make_sets(merchants, rules)),
        rows(make_rows(row_count, merchants, static_cast<size_t>(rules))) {}
};

const Fixture& fixture(int rules) {
  static const Fixture thousand(1000, 100000);
  static const Fixture five_thousand(5000, 100000);
  return rules == 1000 ? thousand : five_thousand;
}

// The indexed search over every row.
void categorise_rows(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<int>(state.range(0)));
  const size_t count = f.rows.descriptions.size();
  size_t matched = 0;
  for (auto _ : state)
    for (size_t i = 0; i < count; ++i)
      matched += odk::rules::categorise(f.sets, f.rows.row(i)).has_value();
  benchmark::DoNotOptimize(matched);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
  state.counters["matched"] =
      static_cast<double>(matched) / static_cast<double>(state.iterations());
}

// The anchor: every rule tried in order, over the first rows only. It also checks that both
// searches give the same first match on each of those rows.
void categorise_rows_in_order(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<int>(state.range(0)));
  const auto count = static_cast<size_t>(state.range(1));
  for (size_t i = 0; i < count; ++i) {
    auto indexed = odk::rules::categorise(f.sets, f.rows.row(i));
    auto plain = odk::rules::categorise_in_order(f.sets, f.rows.row(i));
    if (indexed.has_value() != plain.has_value() || (indexed && indexed->rule != plain->rule)) {
      state.SkipWithError(("the searches differ on " + f.rows.descriptions[i]).c_str());
      return;
    }
  }
  size_t matched = 0;
  for (auto _ : state)
    for (size_t i = 0; i < count; ++i)
      matched += odk::rules::categorise_in_order(f.sets, f.rows.row(i)).has_value();
  benchmark::DoNotOptimize(matched);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}

// First, and once: the first search of each of these patterns, as in a run over a store after
// loading (the 1,000-rule sets share their patterns, so they come after it).
BENCHMARK(categorise_rows)
    ->Name("BM_Categorise100kRows5000Rules")
    ->Arg(5000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(categorise_rows_in_order)
    ->Name("BM_Categorise5000Rules_InOrderAnchor_2kRows")
    ->Args({5000, 2000})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(categorise_rows)
    ->Name("BM_Categorise100kRows1000Rules")
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(categorise_rows_in_order)
    ->Name("BM_Categorise1000Rules_InOrderAnchor_10kRows")
    ->Args({1000, 10000})
    ->Unit(benchmark::kMillisecond);

// The prefilter over the patterns of 1,000 rules, built afresh each time, beside compiling those
// patterns once (the anchor, in the same run). Arg 0: the generated patterns, which the small
// matcher takes; arg 1: each with an alternative holding a character outside ASCII, which it
// does not.
void BM_PrefilterOf1000Rules(benchmark::State& state) {
  const auto merchants = make_merchants(1000);
  std::mt19937 random(7);
  std::vector<std::string> texts;
  for (size_t i = 0; i < merchants.size(); ++i) {
    std::string pattern = pattern_for(merchants, i, random);
    if (state.range(0) == 1) pattern = "(?:" + pattern + ")|caf\xC3\xA9 " + merchants[i].front();
    texts.push_back(std::move(pattern));
  }
  using Clock = std::chrono::steady_clock;
  const auto compile_start = Clock::now();
  std::vector<odk::regex::Regex> compiled;
  for (const std::string& text : texts) {
    auto re = odk::regex::Regex::compile(text);
    if (!re.ok()) {
      state.SkipWithError(("a generated pattern does not compile: " + text).c_str());
      return;
    }
    compiled.push_back(std::move(*re));
  }
  const std::chrono::duration<double> anchor = Clock::now() - compile_start;
  std::vector<const odk::regex::Regex*> patterns;
  for (const auto& re : compiled) patterns.push_back(&re);
  double built_s = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    odk::regex::Prefilter prefilter(patterns);
    benchmark::DoNotOptimize(prefilter);
    const std::chrono::duration<double> took = Clock::now() - start;
    state.SetIterationTime(took.count());
    built_s += took.count();
  }
  const double per_build = built_s / static_cast<double>(state.iterations());
  state.counters["compile_anchor_ms"] = anchor.count() * 1000;
  state.counters["ratio_to_compile"] = per_build / anchor.count();
}
BENCHMARK(BM_PrefilterOf1000Rules)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

std::vector<std::string> rule_patterns(size_t count) {
  const auto merchants = make_merchants(count * 2);
  std::mt19937 random(42);
  std::vector<std::string> patterns;
  for (size_t i = 0; i < count; ++i) patterns.push_back(pattern_for(merchants, i, random));
  return patterns;
}

// Compiling the patterns of 1,000 rules afresh, as loading a changed folder does, and the
// prefilter over them.
void BM_Compile1000RulePatterns(benchmark::State& state) {
  const auto patterns = rule_patterns(1000);
  for (auto _ : state) {
    std::vector<odk::regex::Regex> compiled;
    compiled.reserve(patterns.size());
    for (const auto& pattern : patterns) compiled.push_back(*odk::regex::Regex::compile(pattern));
    std::vector<const odk::regex::Regex*> held;
    for (const auto& regex : compiled) held.push_back(&regex);
    const odk::regex::Prefilter prefilter(held);
    benchmark::DoNotOptimize(prefilter);
  }
}
BENCHMARK(BM_Compile1000RulePatterns)->Unit(benchmark::kMillisecond);

// The anchor: RE2 alone compiling the same texts, the larger part of the work above.
void BM_Compile1000RulePatterns_Re2Anchor(benchmark::State& state) {
  const auto patterns = rule_patterns(1000);
  re2::RE2::Options options;
  options.set_log_errors(false);
  for (auto _ : state) {
    std::vector<std::unique_ptr<re2::RE2>> compiled;
    for (const auto& pattern : patterns)
      compiled.push_back(std::make_unique<re2::RE2>(pattern, options));
    benchmark::DoNotOptimize(compiled);
  }
}
BENCHMARK(BM_Compile1000RulePatterns_Re2Anchor)->Unit(benchmark::kMillisecond);

void BM_Load300PluginsOf20Rules(benchmark::State& state) {
  const auto merchants = make_merchants(6000);
  const auto dir = odk::bench::bench_dir("odk-bench-rules");
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  for (int p = 0; p < 300; ++p) {
    if (!odk::fs::write_file(dir / fmt::format("gen-{:04}-rule.yaml", p),
                             plugin_text(merchants, p * 20, 20))
             .ok())
      state.SkipWithError("could not write the plugins");
  }
  for (auto _ : state) {
    // Each load compiles afresh, as the first one after the program starts.
    state.PauseTiming();
    odk::rules::forget_kept_patterns();
    state.ResumeTiming();
    auto loaded = odk::rules::load_rule_sets(dir);
    benchmark::DoNotOptimize(loaded);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Load300PluginsOf20Rules)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
