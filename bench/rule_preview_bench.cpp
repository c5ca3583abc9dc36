// The Rules page's dry run, `rule_preview`, called as the command table calls it, over a store of
// 100,000 rows: with a rule plugin of 1,000 realistic rules, beside the same store and the same
// call with a plugin of one rule in the same run (the anchor: reading the store, building the
// counts and the capped answer, without the rule search). The answer is written as JSON as the
// command's reply would be. Targets: at most 1 s with 1,000 rules, and at most 1.5 times the
// one-rule anchor.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <random>

#include "config/config_store.h"
#include "config/resolved_settings.h"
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

// Distinct merchant names of one to three words made of syllables; the first kRules have a
// rule, the rest none.
std::vector<std::vector<std::string>> merchant_names(size_t count) {
  static const char* syllables[] = {"ka", "ro", "mi", "ten", "bar", "zo", "lu", "pri", "san",
                                    "vel", "dor", "ma", "shi", "nek", "tra", "quo", "fen", "gal"};
  constexpr size_t kSyllables = std::size(syllables);
  auto word = [&](size_t n) {
    std::string out;
    for (size_t left = n + kSyllables * kSyllables; left > 0; left /= kSyllables)
      out += syllables[left % kSyllables];
    return out;
  };
  std::vector<std::vector<std::string>> names;
  for (size_t i = 0, next = 0; names.size() < count; ++i) {
    std::vector<std::string> words;
    for (size_t w = 1 + i % 3; w > 0; --w) words.push_back(word(next++));
    names.push_back(std::move(words));
  }
  return names;
}

std::string words_joined(const std::vector<std::string>& words, std::string_view gap) {
  std::string out;
  for (const std::string& word : words) out += (out.empty() ? "" : std::string(gap)) + word;
  return out;
}

// A rule file as people write one: case-insensitive names with optional separators, gaps,
// alternatives and anchors, some with amount or day conditions.
std::string rule_plugin(const std::vector<std::vector<std::string>>& names, int rules,
                        int edit_round) {
  std::mt19937 random(11);
  std::string yaml = "name: Bank rules\nrules:\n";
  for (int i = 0; i < rules; ++i) {
    const auto& words = names[static_cast<size_t>(i)];
    std::string pattern;
    switch (random() % 6) {
      case 0: pattern = "(?i)\\b" + words_joined(words, "[ -]?") + "\\b"; break;
      case 1: pattern = "(?i)" + words_joined(words, ".*"); break;
      case 2:
        pattern = "(?i)" + words_joined(words, " ") + "|" +
                  words_joined(names[static_cast<size_t>(i + 1)], "\\s*") + " ?ltd";
        break;
      case 3: pattern = "^(?:UPI|POS)/.*(?i:" + words_joined(words, " ") + ")"; break;
      default: pattern = "(?i)\\b(?:" + words_joined(words, "\\s+") + ")\\b"; break;
    }
    // The first rules' categories change with each edit, as while someone types.
    const std::string category = i < 4 ? fmt::format("C{}-{}", i, edit_round) : fmt::format("C{}", i);
    yaml += fmt::format("- kind: expense\n  type: essential\n  category: {}\n  match:\n"
                        "    description: '{}'\n",
                        category, pattern);
    const unsigned roll = random() % 10;
    if (roll == 0) yaml += "    amountMax: 4000\n";
    if (roll == 1) yaml += "    dayMin: 1\n    dayMax: 20\n";
  }
  yaml += "- kind: income\n  type: active\n  category: Pay\n  match: {direction: in}\n";
  return yaml;
}

struct World {
  stdfs::path root;
  std::unique_ptr<config::SharedStore> config;
  std::vector<std::vector<std::string>> names = merchant_names(kRules * 11 / 10 + 1);
};

// A configuration, a rule plugin of `rules` rules applied to a store of kRows rows from 100
// statements, their descriptions naming merchants with reference numbers and card masks around.
World make_world(int rules) {
  World world;
  world.root = stdfs::temp_directory_path() / fmt::format("odk-bench-rule-preview-{}", rules);
  stdfs::remove_all(world.root);
  world.config = std::make_unique<config::SharedStore>(world.root / "config.yaml", config::ConfigFile{});
  const config::Settings settings = config::settings(*world.config);
  (void)fs::create_dirs(settings.plugins_dir);
  (void)fs::write_file(stdfs::path(settings.plugins_dir) / kRuleFile,
                       rule_plugin(world.names, rules, 0));
  auto conn = store::open(settings.database_path);
  if (!conn.ok()) return world;
  std::string sql = "BEGIN;";
  for (int s = 0; s < 100; ++s)
    sql += fmt::format("INSERT INTO statements (id, file_hash, file_path, file_name, plugin, "
                       "parsed_at) VALUES ({0}, 'h{0}', '/s/{0}.csv', 'Me - Bank - {0}.csv', "
                       "'bank-parser.yaml', 'now');",
                       s + 1);
  (void)conn->exec(sql);
  auto insert = conn->prepare(
      "INSERT INTO transactions (statement_id, seq, date, description, amount, uuid, row_type) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  std::mt19937 random(5);
  for (int i = 0; i < kRows && insert.ok(); ++i) {
    const auto& words = world.names[random() % world.names.size()];
    std::string name = words_joined(words, random() % 4 == 0 ? "-" : " ");
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const unsigned day = 1 + i % 28, month = 1 + i / 28 % 12;
    std::string description;
    switch (random() % 3) {
      case 0: description = fmt::format("UPI/{:012}/{}/pay@okbank", random(), name); break;
      case 1:
        description = fmt::format("POS 4587XXXXXXXX{:04} {} {:02}/{:02}", random() % 10000, name,
                                  day, month);
        break;
      default: description = fmt::format("NEFT-N{:09}-{} LTD", random() % 1000000000, name);
    }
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

// Seconds of one preview of an edit of the world's rule plugin, its answer written as JSON.
double preview_seconds(World& world, int rules, int round) {
  const std::string edited = rule_plugin(world.names, rules, round);
  const auto start = Clock::now();
  auto answer = workflow::rule_preview(*world.config, kRuleFile, edited);
  if (!answer.ok() || answer->total != kRows) return -1;
  Json reply;
  workflow::to_json(reply, *answer);
  const std::string text = reply.dump();
  benchmark::DoNotOptimize(text.data());
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_RulePreview100kRows1000Rules(benchmark::State& state) {
  World thousand = make_world(kRules);
  World one = make_world(1);
  double ours = 0, anchor = 0;
  int round = 0;
  for (auto _ : state) {
    ++round;
    const double mine = preview_seconds(thousand, kRules, round);
    const double theirs = preview_seconds(one, 1, round);
    if (mine < 0 || theirs < 0) {
      state.SkipWithError("the preview failed or did not see every row");
      break;
    }
    state.SetIterationTime(mine);
    ours += mine;
    anchor += theirs;
  }
  const double n = static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  // Targets: at most 1 s, and a ratio of at most 1.5.
  state.counters["one_rule_s"] = anchor / n;
  state.counters["ratio"] = anchor > 0 ? ours / anchor : 0;
  stdfs::remove_all(thousand.root);
  stdfs::remove_all(one.root);
}
BENCHMARK(BM_RulePreview100kRows1000Rules)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
