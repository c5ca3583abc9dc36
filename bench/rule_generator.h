// Generated rule plugins and bank descriptions for the benchmarks of the rule search, written as
// people write them: merchant names of one to four words, case-insensitive, with alternatives,
// optional separators, gaps between words, some anchors, and amount and day conditions.
// Descriptions carry reference numbers, dates and card masks around the merchant.
#pragma once

#include <fmt/format.h>

#include <cctype>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace odk::bench {

// A merchant: its words in lower case.
using Merchant = std::vector<std::string>;

// Distinct merchant names from syllables, one to four words each.
inline std::vector<Merchant> make_merchants(size_t count) {
  static const char* syllables[] = {"ka",  "ro",  "mi",  "ten", "bar", "zo",  "lu",
                                    "pri", "san", "vel", "dor", "ma",  "shi", "nek",
                                    "tra", "quo", "fen", "gal", "hu",  "jin", "ox",
                                    "ri",  "sta", "wen", "yal", "cor", "dee", "pha"};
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

inline std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

inline std::string join_words(const Merchant& m, std::string_view between) {
  std::string out;
  for (size_t i = 0; i < m.size(); ++i) out += (i ? std::string(between) : "") + m[i];
  return out;
}

// The pattern of rule i, for merchant i (and, for alternatives, merchant i + 1 of the list).
inline std::string pattern_for(const std::vector<Merchant>& merchants, size_t i,
                               std::mt19937& random) {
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

inline std::string yaml_quoted(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out;
}

// What varies between the texts of one generated plugin, as while someone edits it.
struct PluginEdit {
  int round = 0;          // the categories of the first four rules carry it when not 0
  int changed_rule = -1;  // this rule's pattern is written another way (and also finds "ltd")
};

// The rules of merchants first .. first + count - 1 as the body of a rule-plugin file.
inline std::string plugin_text(const std::vector<Merchant>& merchants, int first, int count,
                               const PluginEdit& edit = {}) {
  std::mt19937 random(static_cast<unsigned>(first) + 1);
  std::string yaml = fmt::format("name: Generated {}\nrules:\n", first);
  for (int i = first; i < first + count; ++i) {
    const std::string category = edit.round != 0 && i - first < 4
                                     ? fmt::format("C{}-{}", i, edit.round)
                                     : fmt::format("C{}", i);
    yaml += fmt::format("- kind: expense\n  type: essential\n  category: {}\n  match:\n", category);
    std::string pattern = pattern_for(merchants, static_cast<size_t>(i), random);
    if (i - first == edit.changed_rule)
      pattern =
          "(?i)\\b(?:" + join_words(merchants[static_cast<size_t>(i)], "[ -]?") + ")(?: ltd)?\\b";
    yaml += "    description: '" + yaml_quoted(pattern) + "'\n";
    const unsigned roll = random() % 20;
    if (roll < 3) yaml += "    direction: out\n";
    if (roll == 3) yaml += "    amountMin: 100\n";
    if (roll == 4) yaml += "    amountMax: 2000\n";
    if (roll == 5) yaml += "    dayMin: 1\n    dayMax: 10\n";
  }
  return yaml;
}

// One generated bank row: its description names the merchant among reference numbers, dates
// and card masks.
struct GeneratedRow {
  size_t merchant = 0;
  std::string description;
  unsigned day = 1;
  unsigned month = 1;
};

// Row `row` of a store whose merchants follow a long-tailed spread over the first `rules`
// merchants; one row in ten names a merchant no rule knows.
inline GeneratedRow generated_row(size_t row, const std::vector<Merchant>& merchants, size_t rules,
                                  std::mt19937& random) {
  auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  static const char* cities[] = {"MUMBAI", "PUNE", "BENGALURU", "DELHI", "CHENNAI"};
  static const char* banks[] = {"okaxis", "oksbi", "ybl", "okhdfcbank"};
  GeneratedRow out;
  std::exponential_distribution<double> spread(8.0 / static_cast<double>(rules));
  out.merchant = static_cast<size_t>(spread(random)) % rules;
  if (row % 10 == 0) out.merchant = rules + pick(merchants.size() - rules);
  const Merchant& m = merchants[out.merchant];
  const std::string name = upper(join_words(m, pick(4) == 0 ? "-" : " "));
  out.day = 1 + static_cast<unsigned>(pick(28));
  out.month = 1 + static_cast<unsigned>(pick(12));
  switch (pick(4)) {
    case 0:
      out.description = fmt::format("POS 4587XXXXXXXX{:04} {} {} {:02}/{:02}/24", pick(10000), name,
                                    cities[pick(5)], out.day, out.month);
      break;
    case 1:
      out.description = fmt::format("UPI/{:012}/{}/{}@{}", pick(1000000000), name,
                                    upper(m[0]).substr(0, 4), banks[pick(4)]);
      break;
    case 2:
      out.description = fmt::format("NEFT-N{:09}-{} PVT LTD-{:02}/{:02}", pick(1000000000), name,
                                    out.day, out.month);
      break;
    default:
      out.description =
          fmt::format("ACH D- {} {:02}/{:02} REF{:08}", name, out.day, out.month, pick(100000000));
  }
  return out;
}

}  // namespace odk::bench
