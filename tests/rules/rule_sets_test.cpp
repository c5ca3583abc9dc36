/*
 * Tests RuleSets, an ordered collection of compiled rule plugins, and the functions over it.
 * load_rule_sets reads a folder, optionally with one edited plugin used in place of or beside the
 * saved files. categorise finds the first matching rule for a row and adds tags, apply_tags
 * applies tag plugins to an existing classification, and categorise_in_order is the plain loop the
 * indexed search must equal. The helpers build sets from inline YAML, rows with a default date,
 * type and parser, and a result's rule id. Randomised tests with fixed seeds compare the two
 * searches.
 */
#include "rules/rule_sets.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "support/temp_dir.h"
#include "support/unicode_patterns.h"
#include "util/fs.h"

namespace odk::rules {
namespace {

using parse::RowType;

// A plugin that fails to compile records a failure with its first problem and is left out, so the
// rest still form a set.
RuleSets sets_from(std::vector<std::pair<std::string, std::string>> plugins) {
  std::vector<CompiledRules> sets;
  for (auto& [name, yaml] : plugins) {
    auto result = compile_yaml(name, yaml);
    if (auto* p = std::get_if<Problems>(&result)) {
      ADD_FAILURE() << name << ": " << (*p)[0];
      continue;
    }
    sets.push_back(std::move(std::get<CompiledRules>(result)));
  }
  return RuleSets(std::move(sets));
}

// By default the row is a transaction from a bank parser on day 7 of its month; that day matters
// for the dayMin and dayMax cases.
RuleTx tx(std::string_view description, double amount, std::string_view date = "2024-05-07",
          RowType type = RowType::kTransaction, std::string_view parser = "bank-parser.yaml") {
  return RuleTx{description, parser, date, amount, type};
}

// A rule id is the file name, a hash and the rule's position counted from one; none marks no
// match.
std::string rule_of(const RuleSets& sets, const RuleTx& row) {
  auto c = categorise(sets, row);
  return c ? c->rule : "none";
}

std::vector<std::string> ids(const RuleSets& sets) {
  std::vector<std::string> out;
  for (const auto& s : sets.sets()) out.push_back(s.id);
  return out;
}

// Only names that read as rule plugins are considered, so the parser file and the manual-items
// file are skipped without a warning. Sets sort by ascending priority, then by file name byte by
// byte. The priority 50 plugin therefore comes first, and the capitalised name precedes the
// lower-case one. A file that fails to compile and a folder with a rule-like name each give one
// warning.
TEST(RuleSets, LoadingOrdersByPriorityThenName) {
  testing::TempDir dir;
  const std::string rule = "rules:\n- {kind: ignore}\n";
  ASSERT_TRUE(fs::write_file(dir / "alpha-rule.yaml", "name: A\n" + rule).ok());
  ASSERT_TRUE(fs::write_file(dir / "Bank-rule.yaml", "name: B\n" + rule).ok());
  ASSERT_TRUE(fs::write_file(dir / "early-rule.yaml", "name: E\npriority: 50\n" + rule).ok());
  ASSERT_TRUE(fs::write_file(dir / "broken-rule.yaml", "name: [\n").ok());
  ASSERT_TRUE(fs::write_file(dir / "bank-parser.yaml", "not: a rule\n").ok());
  ASSERT_TRUE(fs::write_file(dir / "manual-items.yaml", "items: []\n").ok());
  ASSERT_TRUE(fs::create_dirs(dir / "sub-rule.yaml").ok());  // a folder is passed over

  auto loaded = load_rule_sets(dir.path());
  EXPECT_EQ(ids(loaded.sets),
            (std::vector<std::string>{"early-rule.yaml", "Bank-rule.yaml", "alpha-rule.yaml"}));
  // Warnings keep the order of the folder listing, which the platform decides.
  std::sort(loaded.warnings.begin(), loaded.warnings.end());
  EXPECT_EQ(loaded.warnings, (std::vector<std::string>{"broken-rule.yaml: 1 problem(s), skipped",
                                                       "sub-rule.yaml: 1 problem(s), skipped"}));
}

// A missing folder is not an error: it gives no sets and no warnings, and categorising against no
// sets finds nothing.
TEST(RuleSets, MissingOrEmptyFolderGivesNothing) {
  testing::TempDir dir;
  auto missing = load_rule_sets(dir / "nope");
  EXPECT_TRUE(missing.sets.empty());
  EXPECT_TRUE(missing.warnings.empty());
  auto empty = load_rule_sets(dir.path());
  EXPECT_TRUE(empty.sets.empty());
  EXPECT_TRUE(empty.warnings.empty());
  EXPECT_FALSE(categorise(empty.sets, tx("anything", -5)).has_value());
}

// An edited plugin with a saved file's name is used instead of that file. A new name joins the
// others and is sorted with them; it comes first here because '0' sorts before 'a'. The edited
// text is compiled even under a name that isn't a plugin file name. Its blank name and missing
// rules make two problems.
TEST(RuleSets, EditedPluginReplacesOrJoinsTheSavedFiles) {
  testing::TempDir dir;
  ASSERT_TRUE(fs::write_file(dir / "a-rule.yaml", "name: saved\nrules:\n- {kind: ignore}\n").ok());
  auto replaced = load_rule_sets(
      dir.path(),
      EditedPlugin{"a-rule.yaml", "name: edited\npriority: 1\nrules:\n- {kind: ignore}\n"});
  ASSERT_EQ(replaced.sets.sets().size(), 1u);
  EXPECT_EQ(replaced.sets.sets()[0].plugin.name, "edited");

  auto joined = load_rule_sets(
      dir.path(), EditedPlugin{"0-new-rule.yaml", "name: new\nrules:\n- {kind: ignore}\n"});
  EXPECT_EQ(ids(joined.sets), (std::vector<std::string>{"0-new-rule.yaml", "a-rule.yaml"}));

  auto broken = load_rule_sets(dir.path(), EditedPlugin{"odd name", "name: ''\n"});
  EXPECT_EQ(broken.warnings, (std::vector<std::string>{"odd name: 2 problem(s), skipped"}));
}

// Loadings are kept by their files' texts: a file edited between two loadings, by one byte and
// keeping its size, is compiled again, and putting the old text back gives the old rules.
TEST(RuleSets, AnEditedFileIsNeverServedFromAnEarlierLoading) {
  testing::TempDir dir;
  const auto write = [&](const char* category) {
    ASSERT_TRUE(
        fs::write_file(
            dir / "a-rule.yaml",
            std::string("name: A\nrules:\n- kind: expense\n  type: essential\n  category: ") +
                category + "\n")
            .ok());
  };
  const auto category = [&](const LoadedRuleSets& loaded) {
    auto found = categorise(loaded.sets, tx("anything", -5));
    return found ? found->category.value_or("") : std::string("none");
  };
  write("C1");
  EXPECT_EQ(category(load_rule_sets(dir.path())), "C1");
  write("C2");
  EXPECT_EQ(category(load_rule_sets(dir.path())), "C2");
  const std::string edited =
      "name: A\nrules:\n- kind: expense\n  type: essential\n  category: C3\n";
  EXPECT_EQ(category(load_rule_sets(dir.path(), EditedPlugin{"a-rule.yaml", edited})), "C3");
  // Writing the first text back must give its rules again, not the edited plugin's or the second
  // text's.
  write("C1");
  EXPECT_EQ(category(load_rule_sets(dir.path())), "C1");
  // A file added after earlier loadings is picked up, and its warning is the only one reported.
  ASSERT_TRUE(fs::write_file(dir / "b-rule.yaml", "name: [\n").ok());
  EXPECT_EQ(load_rule_sets(dir.path()).warnings,
            (std::vector<std::string>{"b-rule.yaml: 1 problem(s), skipped"}));
}

// Rules are tried in order and the first match wins. in needs a positive amount and out a negative
// one, so zero matches neither, and amountMin compares the amount without its sign. The day comes
// from the date's last part, where a leading plus still parses; a date with no day part fails
// every day bound. The balance row doesn't match the income rule, though the ignore rule matches a
// balance row, and a NaN amount fails amountMin.
TEST(RuleSets, RuleConditions) {
  const RuleSets sets = sets_from(
      {{"my-categories-rule.yaml",
        "name: X\nrules:\n"
        "- {kind: income, type: active, category: In, match: {direction: in, description: zero}}\n"
        "- {kind: expense, type: essential, category: Out, match: {direction: out, description: "
        "zero}}\n"
        "- {kind: expense, type: essential, category: Big, match: {amountMin: 100}}\n"
        "- {kind: expense, type: essential, category: Early, match: {dayMax: 5}}\n"
        "- {kind: expense, type: essential, category: Late, match: {dayMin: 7}}\n"
        "- {kind: income, type: active, category: Salary, match: {description: '(?i)salary'}}\n"
        "- {kind: ignore, match: {description: '^own'}}\n"}});
  struct Case {
    const char* name;
    RuleTx row;
    const char* rule;
  } cases[] = {
      {"zero amount is neither in nor out", tx("zero", 0, "2024-05-06"), "none"},
      {"money in", tx("zero", 1, "2024-05-06"), "my-categories-rule.yaml#1"},
      {"money out", tx("zero", -1, "2024-05-06"), "my-categories-rule.yaml#2"},
      {"amount without sign", tx("x", -100, "2024-05-06"), "my-categories-rule.yaml#3"},
      {"day 7 fails dayMax 5, matches dayMin 7", tx("x", -1), "my-categories-rule.yaml#5"},
      {"plus sign in the day", tx("x", -1, "2024-05-+3"), "my-categories-rule.yaml#4"},
      {"short date fails day bounds", tx("salary", 5, "2024-05"), "my-categories-rule.yaml#6"},
      {"a balance row is never income", tx("Salary", 5, "2024-05-06", RowType::kBalance), "none"},
      {"ignore matches balances too", tx("own account", 5, "2024-05-06", RowType::kBalance),
       "my-categories-rule.yaml#7"},
      {"not a number fails bounds", tx("x", std::nan(""), "2024-05-06"), "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rule_of(sets, c.row), c.rule);
  }
}

TEST(RuleSets, PatternsFollowUnicode) {
  for (const auto& c : odk::testing::unicode_pattern_cases()) {
    SCOPED_TRACE(c.name);
    std::string pattern = c.pattern;
    std::string quoted;
    // Single quotes are doubled because the pattern is placed inside a single-quoted YAML scalar.
    for (char ch : pattern) quoted += ch == '\'' ? std::string("''") : std::string(1, ch);
    auto sets = sets_from({{"u-rule.yaml",
                            "name: U\nrules:\n- kind: ignore\n  match:\n"
                            "    description: '" +
                                quoted + "'\n"}});
    EXPECT_EQ(rule_of(sets, tx(c.text, -5)), c.match ? "u-rule.yaml#1" : "none");
  }
}

// Parser names in appliesTo are compared case-sensitively. A row from a differently capitalised
// parser skips plugin A and falls through to B, which sorts after A at equal priority.
TEST(RuleSets, AppliesToComparesParserNamesExactly) {
  const RuleSets sets = sets_from(
      {{"a-rule.yaml",
        "name: A\nappliesTo: {parsers: [savings-parser.yaml]}\nrules:\n- {kind: ignore}\n"},
       {"b-rule.yaml", "name: B\nrules:\n- {kind: expense, type: essential, category: C}\n"}});
  EXPECT_EQ(rule_of(sets, tx("x", -1, "2024-01-01", RowType::kTransaction, "savings-parser.yaml")),
            "a-rule.yaml#1");
  EXPECT_EQ(rule_of(sets, tx("x", -1, "2024-01-01", RowType::kTransaction, "Savings-parser.yaml")),
            "b-rule.yaml#1");
}

// The result copies the rule's fields, with type lower-cased and month: next as a shift of 1. It
// has no tags when no tag plugin matched.
TEST(RuleSets, ClassificationCarriesTheRuleFields) {
  const RuleSets sets = sets_from(
      {{"r-rule.yaml",
        "name: R\nrules:\n- {kind: income, type: Active, category: Pay, subcategory: Main,"
        " description: Salary, month: next}\n"}});
  auto c = categorise(sets, tx("ACME PAYROLL", 10));
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->kind, Kind::kIncome);
  EXPECT_EQ(c->type, "active");
  EXPECT_EQ(c->category, "Pay");
  EXPECT_EQ(c->subcategory, "Main");
  EXPECT_EQ(c->description, "Salary");
  EXPECT_EQ(c->month_shift, 1);
  EXPECT_TRUE(c->tags.empty());
}

// Each matching tag fills only fields still unset and is listed only if it set one. The asset gets
// false from tag 1 and House from tag 2. Tag 3's goal is then skipped, tag 4 adds only the
// account, and tag 5 adds nothing. The liability gets only tag 4's account, not its goal, and the
// expense gets no tags at all.
TEST(RuleSets, TagPrecedence) {
  const RuleSets sets = sets_from(
      {{"a-rule.yaml",
        "name: A\nrules:\n- {kind: asset, category: FD, match: {description: FD}}\n"
        "- {kind: liability, category: Card, match: {description: CARD}}\n"
        "- {kind: expense, type: essential, category: E}\n"},
       {"t-rule.yaml",
        "name: T\ntags:\n- {isEmergencyFund: false, match: {category: '^FD$'}}\n"
        "- {isEmergencyFund: true, goal: House}\n- {goal: Other}\n- {goal: G, account: Acc}\n"
        "- {account: Later}\n"}});
  auto asset = categorise(sets, tx("FD 1", 500, "2024-01-31", RowType::kBalance));
  ASSERT_TRUE(asset.has_value());
  EXPECT_FALSE(asset->is_emergency_fund);
  EXPECT_EQ(asset->goal, "House");
  EXPECT_EQ(asset->account, "Acc");
  EXPECT_EQ(asset->tags, (std::vector<std::string>{"t-rule.yaml tag#1", "t-rule.yaml tag#2",
                                                   "t-rule.yaml tag#4"}));

  auto liability = categorise(sets, tx("CARD", 500, "2024-01-31", RowType::kBalance));
  ASSERT_TRUE(liability.has_value());
  EXPECT_EQ(liability->account, "Acc");
  EXPECT_FALSE(liability->goal.has_value());
  EXPECT_EQ(liability->tags, (std::vector<std::string>{"t-rule.yaml tag#4"}));

  auto expense = categorise(sets, tx("x", -5));
  ASSERT_TRUE(expense.has_value());
  EXPECT_FALSE(expense->is_emergency_fund || expense->goal || expense->account);
  EXPECT_TRUE(expense->tags.empty());
}

// The only tag plugin is limited to another parser, while the row comes from manual items. With
// the last argument false its tag is skipped; with true it applies despite appliesTo.
TEST(RuleSets, TagsOfSetsLimitedToOtherParsersApplyOnlyWhenEverySetApplies) {
  const RuleSets sets =
      sets_from({{"t-rule.yaml",
                  "name: T\nappliesTo: {parsers: [other-parser.yaml]}\ntags:\n- {account: A}\n"}});
  Categorised c;
  c.kind = Kind::kAsset;
  const RuleTx row = tx("x", 5, "2024-01-31", RowType::kBalance, "manual-items.yaml");
  apply_tags(sets, row, c, false);
  EXPECT_FALSE(c.account.has_value());
  apply_tags(sets, row, c, true);
  EXPECT_EQ(c.account, "A");
}

TEST(RuleSets, CombinedSearchFindsTheSameFirstRuleAsTryingEachRule) {
  // Many rules over overlapping words: the first matching rule must not change with the index.
  std::string yaml = "name: Many\nrules:\n";
  const char* words[] = {"shop", "food", "(?i)TAXI", "rent$", "^atm", "\\bfuel\\b", "a.c", ""};
  // The 200 rules cycle through eight patterns. Each gets the digit i % 5 appended, except the
  // empty pattern, and every third rule also needs money out. For example, rule 9 becomes food4
  // with direction out.
  for (int i = 0; i < 200; ++i) {
    // Doubled braces are fmt's escape for literal braces in the YAML flow mappings.
    yaml += fmt::format(
        "- {{kind: expense, type: essential, category: C{}, match: {{description: '{}{}'{}}}}}\n",
        i, words[i % 8], i % 8 == 7 ? "" : std::to_string(i % 5),
        i % 3 == 0 ? ", direction: out" : "");
  }
  const RuleSets sets = sets_from({{"many-rule.yaml", yaml}});
  const auto& rules = sets.sets()[0].rules;
  for (const char* description : {"shop3 food2", "Taxi4 ride", "monthly rent", "rent1", "atm0 cash",
                                  "fuel2 station", "abc1", "nothing here", "FOOD0", "x"}) {
    for (double amount : {-5.0, 5.0}) {
      SCOPED_TRACE(description);
      const RuleTx row = tx(description, amount);
      std::string expected = "none";
      for (size_t r = 0; r < rules.size(); ++r) {
        // Only out is ever generated, so a rule's direction is either any or satisfied by a
        // negative amount.
        const bool direction_ok = rules[r].direction == Direction::kAny || amount < 0;
        // The compiled pattern kept for each rule serves as the reference, tried in rule order.
        if (direction_ok && rules[r].pattern->is_match(description)) {
          expected = fmt::format("many-rule.yaml#{}", r + 1);
          break;
        }
      }
      EXPECT_EQ(rule_of(sets, row), expected);
    }
  }
}

// Generated rule folders and rows: the indexed search must give exactly what trying every rule
// in order gives, whatever the patterns, conditions and texts.
TEST(RuleSets, IndexedSearchEqualsTheInOrderLoopOnGeneratedRulesAndRows) {
  // Merchant names as rules write them, and as statements spell them.
  const std::vector<std::vector<std::string>> merchants = {
      {"swiggy", "SWIGGY", "Swiggy"},
      {"amazon pay", "AMAZON PAY", "amazon-pay", "AMAZONPAY"},
      {"big bazaar", "BIG  BAZAAR", "Big-Bazaar"},
      {"ola cabs", "OLA CABS", "olacabs"},
      {"kiosk", "KIOSK", "\xE2\x84\xAAIOSK"},  // the last with a Kelvin sign
      {"caf\xC3\xA9 lumi\xC3\xA8re", "CAF\xC3\x89 LUMI\xC3\x88RE", "cafe lumiere"},
      {"kirana", "\xE0\xA4\x95\xE0\xA4\xBF\xE0\xA4\xB0\xE0\xA4\xBE\xE0\xA4\xA8\xE0\xA4\xBE",
       "KIRANA"},
      {"istanbul", "\xC4\xB0STANBUL", "ISTANBUL"},
      {"netflix", "NETFLIX.COM", "Netflix"},
      {"shell fuel", "SHELL  FUEL",
       "shell\xC2\xA0"
       "fuel"},
      {"sushi bar", "SUSHI-BAR", "\xC5\xBFushi bar"},  // the last with a long s
  };
  // Each space in a merchant name is replaced by one of these joins, so one name yields literal,
  // optional-separator, wildcard and class-based patterns.
  const std::vector<std::string> joins = {" ", "[ -]?", ".*", "\\s+", " ?", "\\W*"};
  // Patterns that contain no merchant word, including an empty one and one that matches only the
  // empty string.
  const std::vector<std::string> literal_free = {"\\d{4}", "^UPI", "", "[a-z]{3}\\d", "X{0}"};
  // Doubles single quotes so the pattern fits inside a single-quoted YAML scalar.
  auto quote = [](const std::string& text) {
    std::string out;
    for (char ch : text) out += ch == '\'' ? std::string("''") : std::string(1, ch);
    return out;
  };

  // Fixed seeds make each run repeatable, and the trace names the seed of a failure.
  for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    // pick(n) returns 0 to n-1. Each call advances the shared generator, so reordering the calls
    // changes what every seed produces.
    auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
    // Uses only a merchant's first spelling, joins its words with one chosen join, and half the
    // time adds word boundaries.
    auto pattern_of = [&](const std::vector<std::string>& names) {
      std::string words = names[0];
      std::string pattern;
      const std::string join = joins[pick(joins.size())];
      for (char ch : words) pattern += ch == ' ' ? join : std::string(1, ch);
      if (pick(2)) pattern = "\\b" + pattern + "\\b";
      return pattern;
    };
    std::vector<std::pair<std::string, std::string>> plugins;
    // One to four plugins with priority 50, 75 or 100, about a quarter limited to the card parser,
    // so both ordering and appliesTo take part.
    const size_t plugin_count = 1 + pick(4);
    for (size_t p = 0; p < plugin_count; ++p) {
      std::string yaml = fmt::format("name: P{}\npriority: {}\n", p, 50 + pick(3) * 25);
      if (pick(4) == 0) yaml += "appliesTo: {parsers: [card-parser.yaml]}\n";
      yaml += "rules:\n";
      // Each plugin holds 5 to 64 rules.
      const size_t rule_count = 5 + pick(60);
      for (size_t r = 0; r < rule_count; ++r) {
        std::string pattern;
        // Values 2 to 5 fall to default, so two thirds of rules use one merchant, one sixth an
        // alternation of two and one sixth a pattern with no merchant word.
        switch (pick(6)) {
          case 0: pattern = literal_free[pick(literal_free.size())]; break;
          case 1:
            pattern = pattern_of(merchants[pick(merchants.size())]) + "|" +
                      pattern_of(merchants[pick(merchants.size())]);
            break;
          default: pattern = pattern_of(merchants[pick(merchants.size())]);
        }
        // Case folding is added half the time, and a leading ^.* or trailing $ an eighth of the
        // time each, chosen independently.
        if (pick(2)) pattern = "(?i)" + pattern;
        if (pick(8) == 0) pattern = "^.*" + pattern;
        if (pick(8) == 0) pattern += "$";
        // The expense and income entries carry their type line inside the string, so those
        // generated rules always have a type.
        const char* kinds[] = {"expense\n  type: essential", "income\n  type: active", "ignore",
                               "asset", "liability"};
        std::string rule = fmt::format("- kind: {}\n", kinds[pick(5)]);
        if (rule.find("ignore") == std::string::npos) rule += fmt::format("  category: C{}\n", r);
        std::string match;
        if (pick(6)) match += "    description: '" + quote(pattern) + "'\n";
        if (pick(4) == 0) match += pick(2) ? "    direction: out\n" : "    direction: in\n";
        if (pick(5) == 0) match += fmt::format("    amountMin: {}\n", pick(200));
        if (pick(6) == 0) match += fmt::format("    dayMax: {}\n", 1 + pick(31));
        // A rule with no conditions gets an explicit empty match mapping.
        yaml += rule + (match.empty() ? "  match: {}\n" : "  match:\n" + match);
      }
      plugins.emplace_back(fmt::format("gen{}-rule.yaml", p), yaml);
    }
    const RuleSets sets = sets_from(plugins);

    // 400 rows per seed. Most are a reference text around one spelling of a merchant; some are the
    // bare spelling, have a second merchant appended, or are empty. Months run 1 to 9, days 1 to
    // 28 and amounts -200 to 199. About a third are balance rows and a third come from the card
    // parser.
    for (int i = 0; i < 400; ++i) {
      const auto& names = merchants[pick(merchants.size())];
      std::string description = fmt::format("UPI/{}/{} REF {}", 100000 + pick(900000),
                                            names[pick(names.size())], pick(10000));
      if (pick(5) == 0) description = names[pick(names.size())];
      if (pick(6) == 0) description += " " + merchants[pick(merchants.size())][0];
      if (pick(10) == 0) description = "";
      const std::string date = fmt::format("2024-0{}-{:02}", 1 + pick(9), 1 + pick(28));
      const RuleTx row = tx(description, static_cast<double>(pick(400)) - 200.0, date,
                            pick(3) ? RowType::kTransaction : RowType::kBalance,
                            pick(3) ? "bank-parser.yaml" : "card-parser.yaml");
      SCOPED_TRACE(description);
      auto indexed = categorise(sets, row);
      auto plain = categorise_in_order(sets, row);
      // Both searches must agree on whether anything matched, and when something did, on the rule
      // id and its category.
      ASSERT_EQ(indexed.has_value(), plain.has_value());
      if (indexed) {
        EXPECT_EQ(indexed->rule, plain->rule);
        EXPECT_EQ(indexed->category, plain->category);
      }
    }
  }
}

}  // namespace
}  // namespace odk::rules
