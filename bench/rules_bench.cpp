// Categorising a decade of rows against a large rule folder, and loading such a folder.
// Targets: 100,000 rows against 1,000 rules in under a second on one core; 300 plugins of
// 20 rules loaded and compiled in under a second.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "rules/rule_sets.h"
#include "util/fs.h"

namespace {

using odk::rules::RuleTx;

// Rule i matches descriptions containing "merchant<i>"; a few rules carry extra conditions.
std::string plugin_text(int first, int count) {
  std::string yaml = fmt::format("name: Generated {}\nrules:\n", first);
  for (int i = first; i < first + count; ++i) {
    yaml += fmt::format(
        "- kind: expense\n  type: essential\n  category: C{}\n  match:\n"
        "    description: '(?i)\\bmerchant{}\\b'\n{}",
        i, i, i % 7 == 0 ? "    direction: out\n" : "");
  }
  return yaml;
}

odk::rules::RuleSets make_sets(int plugins, int rules_each) {
  std::vector<odk::rules::CompiledRules> sets;
  for (int p = 0; p < plugins; ++p) {
    auto compiled = odk::rules::compile_yaml(fmt::format("gen-{:04}-rule.yaml", p),
                                             plugin_text(p * rules_each, rules_each));
    sets.push_back(std::move(std::get<odk::rules::CompiledRules>(compiled)));
  }
  return odk::rules::RuleSets(std::move(sets));
}

struct Rows {
  std::vector<std::string> descriptions;
  std::vector<double> amounts;
};

// First matches cluster around rule 50; one row in ten matches no rule at all.
Rows make_rows(size_t count, int rules) {
  std::mt19937 random(42);
  std::normal_distribution<double> around(50, 20);
  Rows rows;
  for (size_t i = 0; i < count; ++i) {
    int target = static_cast<int>(std::abs(around(random))) % rules;
    if (i % 10 == 0) target = rules + 1000;  // no rule has this merchant
    rows.descriptions.push_back(
        fmt::format("UPI/{}/MERCHANT{} PAYMENT REF {}", 100000 + i, target, i * 7919 % 100000));
    rows.amounts.push_back(-static_cast<double>(1 + i % 5000));
  }
  return rows;
}

void BM_Categorise100kRows1000Rules(benchmark::State& state) {
  const auto sets = make_sets(50, 20);
  const Rows rows = make_rows(100000, 1000);
  size_t matched = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < rows.descriptions.size(); ++i) {
      RuleTx row{rows.descriptions[i], "bank-parser.yaml", "2024-03-15", rows.amounts[i],
                 odk::parse::RowType::kTransaction};
      matched += odk::rules::categorise(sets, row).has_value();
    }
  }
  benchmark::DoNotOptimize(matched);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rows.descriptions.size()));
}
BENCHMARK(BM_Categorise100kRows1000Rules)->Unit(benchmark::kMillisecond);

void BM_Load300PluginsOf20Rules(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / "odk-bench-rules";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  for (int p = 0; p < 300; ++p) {
    if (!odk::fs::write_file(dir / fmt::format("gen-{:04}-rule.yaml", p), plugin_text(p * 20, 20))
             .ok())
      state.SkipWithError("could not write the plugins");
  }
  for (auto _ : state) {
    auto loaded = odk::rules::load_rule_sets(dir);
    benchmark::DoNotOptimize(loaded);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Load300PluginsOf20Rules)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
