// The Rules page's dry run, `rule_preview`, called as the command table calls it, over a store of
// 100,000 rows: with a rule plugin of 1,000 realistic rules, beside the same store and the same
// call with a plugin of one rule in the same run (the anchor: reading the store, building the
// counts and the capped answer, without the rule search). The answer is written as JSON as the
// command's reply would be. Beside the first dry run of an edit, the next ones after one more
// change, as the editor makes while someone types. Beside the anchor, the one-rule dry run over a
// store classified by that one rule (few derived rows to read, most stored classes empty), and
// the processor time of the dry runs, all threads together: on two cores the dry run cannot take
// less than half of it. Targets, on two cores: at most 0.6 s with 1,000 rules, and at most 1.2
// times the anchor (the ratio of the sums, and the median of each round's ratio to its own anchor).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <vector>

#include "bench_dir.h"
#include "config/config_store.h"
#include "config/resolved_settings.h"
#include "rule_generator.h"
#include "rules/rule_compile.h"
#include "store/classify.h"
#include "store/schema.h"
#include "util/fs.h"
#include "util/json.h"
#include "workflow/rule_commands.h"

namespace {

using namespace odk;
namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRows = 100000;
constexpr int kRules = 1000;
constexpr const char* kRuleFile = "bank-rule.yaml";

// The rule file: the generated rules and a catch-all for money in.
std::string rule_plugin(const std::vector<bench::Merchant>& merchants, int rules,
                        const bench::PluginEdit& edit) {
  return bench::plugin_text(merchants, 0, rules, edit) +
         "- kind: income\n  type: active\n  category: Pay\n  match: {direction: in}\n";
}

struct World {
  stdfs::path root;
  std::unique_ptr<config::SharedStore> config;
  std::vector<bench::Merchant> merchants = bench::make_merchants(kRules * 2);
};

// A configuration, a rule plugin of `rules` rules applied to a store of kRows rows from 100
// statements, their descriptions naming merchants with reference numbers and card masks around.
World make_world(int rules) {
  World world;
  world.root = bench::bench_dir(fmt::format("odk-bench-rule-preview-{}", rules));
  stdfs::remove_all(world.root);
  world.config =
      std::make_unique<config::SharedStore>(world.root / "config.yaml", config::ConfigFile{});
  const config::Settings settings = config::settings(*world.config);
  (void)fs::create_dirs(settings.plugins_dir);
  (void)fs::write_file(stdfs::path(settings.plugins_dir) / kRuleFile,
                       rule_plugin(world.merchants, rules, {}));
  auto conn = store::open(settings.database_path);
  if (!conn.ok()) return world;
  std::string sql = "BEGIN;";
  for (int s = 0; s < 100; ++s)
    sql += fmt::format(
        "INSERT INTO statements (id, file_hash, file_path, file_name, plugin, "
        "parsed_at) VALUES ({0}, 'h{0}', '/s/{0}.csv', 'Me - Bank - {0}.csv', "
        "'bank-parser.yaml', 'now');",
        s + 1);
  (void)conn->exec(sql);
  auto insert = conn->prepare(
      "INSERT INTO transactions (statement_id, seq, date, description, amount, uuid, row_type) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  std::mt19937 random(5);
  for (int i = 0; i < kRows && insert.ok(); ++i) {
    const bench::GeneratedRow row =
        bench::generated_row(static_cast<size_t>(i), world.merchants, kRules, random);
    const std::string& description = row.description;
    const unsigned day = row.day, month = row.month;
    const bool balance = i % 100 == 99;
    (void)insert->bind(1, static_cast<int64_t>(i / 1000 + 1));
    (void)insert->bind(2, static_cast<int64_t>(i % 1000 + 1));
    (void)insert->bind(3, fmt::format("20{:02}-{:02}-{:02}", 16 + i / 336 % 9, month, day));
    (void)insert->bind(4, balance ? std::string("Closing balance") : description);
    (void)insert->bind(5, random() % 8 == 0 ? 2500.0 : -static_cast<double>(1 + random() % 5000));
    (void)insert->bind(6, fmt::format("u{}", i));
    (void)insert->bind(7, balance ? "balance" : "transaction");
    (void)insert->run();
    insert->reset();
  }
  (void)conn->exec("COMMIT");
  rules::LoadedRuleSets loaded = rules::load_rule_sets(settings.plugins_dir);
  (void)store::apply_rules(*conn, loaded.sets, std::nullopt);
  return world;
}

// Processor seconds of the whole process so far, every thread's.
double processor_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Timing {
  double seconds = -1;  // the preview and the writing of its answer as JSON
  double json_seconds = 0;
  double processor_seconds = 0;
};

// One preview of an edit of the world's rule plugin (a plugin of `rules` rules in place of the
// saved one), its answer written as JSON. Seconds -1 when it failed or missed rows.
Timing preview(World& world, int rules, const bench::PluginEdit& edit) {
  const std::string edited = rule_plugin(world.merchants, rules, edit);
  Timing out;
  const double processor_start = processor_seconds();
  const auto start = Clock::now();
  auto answer = workflow::rule_preview(*world.config, kRuleFile, edited);
  if (!answer.ok() || answer->total != kRows) return out;
  const auto answered = Clock::now();
  Json reply;
  workflow::to_json(reply, *answer);
  const std::string text = reply.dump();
  benchmark::DoNotOptimize(text.data());
  const auto written = Clock::now();
  out.json_seconds = std::chrono::duration<double>(written - answered).count();
  out.seconds = std::chrono::duration<double>(written - start).count();
  out.processor_seconds = processor_seconds() - processor_start;
  return out;
}

// Each round: the first dry run of an edit with nothing compiled beforehand (the figure), then
// the dry runs the editor makes next: after one rule's pattern was changed, and after categories
// were changed and no pattern; the one-rule anchor over the same store, and the one-rule dry run
// over a store classified by that rule.
void BM_RulePreview100kRows1000Rules(benchmark::State& state) {
  World thousand = make_world(kRules);
  World one = make_world(1);
  Timing sum_first, sum_next, sum_renamed, sum_anchor, sum_own;
  auto add = [](Timing& sum, const Timing& one_run) {
    sum.seconds += one_run.seconds;
    sum.json_seconds += one_run.json_seconds;
    sum.processor_seconds += one_run.processor_seconds;
  };
  for (Timing* sum : {&sum_first, &sum_next, &sum_renamed, &sum_anchor, &sum_own}) sum->seconds = 0;
  // Each round's first dry run over its own anchor: the two run back to back, so a burst of load
  // from elsewhere on a shared machine moves one round's pair, not the median of the pairs.
  std::vector<double> round_ratios;
  int round = 0;
  for (auto _ : state) {
    ++round;
    rules::forget_kept_patterns();
    const Timing first = preview(thousand, kRules, {round, -1});
    const Timing next = preview(thousand, kRules, {round, 10 + round});
    const Timing renamed = preview(thousand, kRules, {round + 100, -1});
    rules::forget_kept_patterns();
    const Timing anchor = preview(thousand, 1, {round, -1});
    rules::forget_kept_patterns();
    const Timing own = preview(one, 1, {round, -1});
    if (first.seconds < 0 || next.seconds < 0 || renamed.seconds < 0 || anchor.seconds < 0 ||
        own.seconds < 0) {
      state.SkipWithError("the preview failed or did not see every row");
      break;
    }
    state.SetIterationTime(first.seconds);
    round_ratios.push_back(first.seconds / anchor.seconds);
    add(sum_first, first);
    add(sum_next, next);
    add(sum_renamed, renamed);
    add(sum_anchor, anchor);
    add(sum_own, own);
  }
  const double n = static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  auto ratio = [&](const Timing& sum) {
    return sum_anchor.seconds > 0 ? sum.seconds / sum_anchor.seconds : 0;
  };
  // Targets: at most 0.6 s, and a ratio of at most 1.2, for the first dry run and the next.
  state.counters["one_rule_s"] = sum_anchor.seconds / n;
  state.counters["ratio"] = ratio(sum_first);
  if (!round_ratios.empty()) {
    std::sort(round_ratios.begin(), round_ratios.end());
    const size_t mid = round_ratios.size() / 2;
    state.counters["median_round_ratio"] = round_ratios.size() % 2 == 1
                                               ? round_ratios[mid]
                                               : (round_ratios[mid - 1] + round_ratios[mid]) / 2;
  }
  state.counters["after_one_edit_s"] = sum_next.seconds / n;
  state.counters["after_one_edit_ratio"] = ratio(sum_next);
  state.counters["after_category_edit_s"] = sum_renamed.seconds / n;
  state.counters["after_category_edit_ratio"] = ratio(sum_renamed);
  // Of the first dry run's time, the writing of the answer as JSON (5,000 rows and the counts).
  state.counters["json_s"] = sum_first.json_seconds / n;
  // Processor time, all threads: of the first dry run, and of the anchor.
  state.counters["cpu_s"] = sum_first.processor_seconds / n;
  state.counters["one_rule_cpu_s"] = sum_anchor.processor_seconds / n;
  // The one-rule dry run over a store its rule classified, and the first dry run beside it.
  state.counters["one_rule_own_store_s"] = sum_own.seconds / n;
  state.counters["one_rule_own_store_cpu_s"] = sum_own.processor_seconds / n;
  state.counters["own_store_ratio"] = sum_own.seconds > 0 ? sum_first.seconds / sum_own.seconds : 0;
  stdfs::remove_all(thousand.root);
  stdfs::remove_all(one.root);
}
BENCHMARK(BM_RulePreview100kRows1000Rules)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(9);

}  // namespace

BENCHMARK_MAIN();
