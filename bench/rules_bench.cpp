// Categorising rows against large folders of realistic rules, and loading such a folder.
// Rules are written as people write them: merchant names of one to four words, case-insensitive,
// with alternatives, optional separators, gaps between words, some anchors, and amount and day
// conditions. Descriptions carry reference numbers, dates and card masks around the merchant.
// Each categorising figure stands beside its anchor from the same run: the plain loop that tries
// every rule in order with the same compiled patterns (over fewer rows, since it is slow; compare
// the rows-per-second rates). Targets: 100,000 rows x 1,000 rules at 500,000 rows/s or more,
// 100,000 rows x 5,000 rules at 200,000 rows/s or more; 300 plugins of 20 rules loaded and
// compiled in under a second.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>

#include "rules/rule_sets.h"
#include "util/fs.h"

namespace {

using odk::rules::RuleTx;

constexpr int kRulesPerPlugin = 50;

// A merchant: its words in lower case.
using Merchant = std::vector<std::string>;

// Distinct merchant names from syllables, one to four words each.
std::vector<Merchant> make_merchants(size_t count) {
  static const char* syllables[] = {"ka", "ro", "mi", "ten", "bar", "zo", "lu", "pri", "san", "vel",
                                    "dor", "ma", "shi", "nek", "tra", "quo", "fen", "gal", "hu",
                                    "jin", "ox", "ri", "sta", "wen", "yal", "cor", "dee", "pha"};
  std::mt19937 random(7);
  auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  std::set<std::string> seen;
  std::vector<Merchant> merchants;
  while (merchants.size() < count) {
    static const size_t word_counts[] = {1, 2, 2, 2, 3, 3, 4};
    Merchant m;
    for (size_t w = word_counts[pick(7)]; w > 0; --w) {
      std::string word;
      for (size_t s = 2 + pick(2); s > 0; --s) word += syllables[pick(28)];
      m.push_back(word);
    }
    std::string key = fmt::format("{}", fmt::join(m, " "));
    if (seen.insert(key).second) merchants.push_back(std::move(m));
  }
  return merchants;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string join_words(const Merchant& m, std::string_view between) {
  std::string out;
  for (size_t i = 0; i < m.size(); ++i) out += (i ? std::string(between) : "") + m[i];
  return out;
}

// The pattern of rule i, for merchant i (and, for alternatives, merchant i + 1 of the list).
std::string pattern_for(const std::vector<Merchant>& merchants, size_t i, std::mt19937& random) {
  const Merchant& m = merchants[i];
  switch (random() % 10) {
    case 0:
    case 1:
    case 2: return "(?i)\\b" + join_words(m, "[ -]?") + "\\b";
    case 3:
    case 4: return "(?i)" + join_words(m, ".*");
    case 5: {
      const Merchant& other = merchants[(i + 1) % merchants.size()];
      return "(?i)" + join_words(m, " ") + "|" + join_words(other, "\\s*") + " ?(?:pvt|ltd)";
    }
    case 6: return "^(?:UPI|POS)/.*" + upper(join_words(m, " "));
    case 7: return upper(join_words(m, " ")) + "(?: [A-Z]+)*$";
    case 8: return "(?i)" + join_words(m, "\\s+") + "\\s+\\d{2}/\\d{2}";
    default: return "(?i)\\b(?:" + join_words(m, " ") + ")\\b";
  }
}

std::string quoted(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out;
}

std::string plugin_text(const std::vector<Merchant>& merchants, int first, int count) {
  std::mt19937 random(static_cast<unsigned>(first) + 1);
  std::string yaml = fmt::format("name: Generated {}\nrules:\n", first);
  for (int i = first; i < first + count; ++i) {
    yaml += fmt::format("- kind: expense\n  type: essential\n  category: C{}\n  match:\n", i);
    yaml += "    description: '" + quoted(pattern_for(merchants, static_cast<size_t>(i), random)) +
            "'\n";
    const unsigned roll = random() % 20;
    if (roll < 3) yaml += "    direction: out\n";
    if (roll == 3) yaml += "    amountMin: 100\n";
    if (roll == 4) yaml += "    amountMax: 2000\n";
    if (roll == 5) yaml += "    dayMin: 1\n    dayMax: 10\n";
  }
  return yaml;
}

odk::rules::RuleSets make_sets(const std::vector<Merchant>& merchants, int rules) {
  std::vector<odk::rules::CompiledRules> sets;
  for (int p = 0; p * kRulesPerPlugin < rules; ++p) {
    auto compiled = odk::rules::compile_yaml(
        fmt::format("gen-{:04}-rule.yaml", p),
        plugin_text(merchants, p * kRulesPerPlugin, kRulesPerPlugin));
    if (auto* problems = std::get_if<odk::rules::Problems>(&compiled)) {
      fmt::print(stderr, "generated plugin {}: {}\n", p, problems->front());
      std::abort();
    }
    sets.push_back(std::move(std::get<odk::rules::CompiledRules>(compiled)));
  }
  // A catch-all at the end, as the format guide suggests.
  auto catch_all = odk::rules::compile_yaml(
      "zz-other-rule.yaml", "name: Other\npriority: 1000\nrules:\n- kind: ignore\n  match: {direction: in}\n");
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

// Bank rows whose merchants follow a long-tailed spread over the rules; one in ten names a
// merchant no rule knows.
Rows make_rows(size_t count, const std::vector<Merchant>& merchants, size_t rules) {
  std::mt19937 random(42);
  std::exponential_distribution<double> spread(8.0 / static_cast<double>(rules));
  auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  static const char* cities[] = {"MUMBAI", "PUNE", "BENGALURU", "DELHI", "CHENNAI"};
  static const char* banks[] = {"okaxis", "oksbi", "ybl", "okhdfcbank"};
  Rows rows;
  for (size_t i = 0; i < count; ++i) {
    size_t target = static_cast<size_t>(spread(random)) % rules;
    if (i % 10 == 0) target = rules + pick(merchants.size() - rules);  // no rule has it
    const Merchant& m = merchants[target];
    const std::string name = upper(join_words(m, pick(4) == 0 ? "-" : " "));
    const unsigned day = 1 + static_cast<unsigned>(pick(28));
    const unsigned month = 1 + static_cast<unsigned>(pick(12));
    std::string description;
    switch (pick(4)) {
      case 0:
        description = fmt::format("POS 4587XXXXXXXX{:04} {} {} {:02}/{:02}/24", pick(10000), name,
                                  cities[pick(5)], day, month);
        break;
      case 1:
        description = fmt::format("UPI/{:012}/{}/{}@{}", pick(1000000000), name,
                                  upper(m[0]).substr(0, 4), banks[pick(4)]);
        break;
      case 2:
        description = fmt::format("NEFT-N{:09}-{} PVT LTD-{:02}/{:02}", pick(1000000000), name, day,
                                  month);
        break;
      default:
        description = fmt::format("ACH D- {} {:02}/{:02} REF{:08}", name, day, month,
                                  pick(100000000));
    }
    rows.descriptions.push_back(std::move(description));
    rows.dates.push_back(fmt::format("2024-{:02}-{:02}", month, day));
    rows.amounts.push_back(pick(8) == 0 ? static_cast<double>(1 + pick(90000))
                                        : -static_cast<double>(1 + pick(5000)));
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
  state.counters["matched"] = static_cast<double>(matched) / static_cast<double>(state.iterations());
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

BENCHMARK(categorise_rows)->Name("BM_Categorise100kRows1000Rules")->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(categorise_rows_in_order)
    ->Name("BM_Categorise1000Rules_InOrderAnchor_10kRows")
    ->Args({1000, 10000})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(categorise_rows)->Name("BM_Categorise100kRows5000Rules")->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(categorise_rows_in_order)
    ->Name("BM_Categorise5000Rules_InOrderAnchor_2kRows")
    ->Args({5000, 2000})
    ->Unit(benchmark::kMillisecond);

void BM_Load300PluginsOf20Rules(benchmark::State& state) {
  const auto merchants = make_merchants(6000);
  const auto dir = std::filesystem::temp_directory_path() / "odk-bench-rules";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  for (int p = 0; p < 300; ++p) {
    if (!odk::fs::write_file(dir / fmt::format("gen-{:04}-rule.yaml", p),
                             plugin_text(merchants, p * 20, 20))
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
