/*
 * Tests compile_yaml, which turns a rule plugin's YAML into either a list of problems or a
 * CompiledRules set with trimmed and normalised values. problems_of and compiled each take one
 * side of that variant. The cases fix the wording and order of each problem, and its place written
 * as rules[n] or tags[n] counted from one. They also show that library problems come before the
 * rest and that a syntax error is a single problem.
 */
#include "rules/rule_compile.h"

#include <gtest/gtest.h>

namespace odk::rules {
namespace {

// Returns an empty list when compilation succeeds, so here a clean compile looks the same as no
// problems.
Problems problems_of(const std::string& yaml) {
  auto result = compile_yaml("test-rule.yaml", yaml);
  if (auto* p = std::get_if<Problems>(&result)) return *p;
  return {};
}

// ASSERT_* can only be used in functions returning void, so this helper uses EXPECT_TRUE; std::get
// still throws bad_variant_access on a Problems result.
const CompiledRules& compiled(const RuleCompilation& result) {
  EXPECT_TRUE(std::holds_alternative<CompiledRules>(result));
  return std::get<CompiledRules>(result);
}

// Every problem found is reported, not just the first. Expense types are essential or
// non-essential and income types active or passive, compared after lower-casing. An asset takes no
// type but needs a category, and ignore takes no description. Flags and goals belong in tags. Days
// run from 1 to 31, and a minimum above its maximum is refused. month is allowed only on income
// and expense rules.
TEST(RuleCompile, ProblemsAreCollectedWithTheirPlace) {
  struct Case {
    const char* name;
    const char* yaml;
    Problems problems;
  } cases[] = {
      {"blank name, nothing else",
       "name: ' '\n",
       {"name: required", "rules: add at least one rule (or a tag under tags:)"}},
      {"expense with a wrong type",
       "name: X\nrules:\n- {kind: expense, type: Fun, category: A}\n",
       {"rules[1].type: 'fun' isn't valid for kind: expense (essential | non-essential)"}},
      {"income without type",
       "name: X\nrules:\n- {kind: income, category: A}\n",
       {"rules[1].type: required for kind: income (active | passive)"}},
      {"asset with a type and no category",
       "name: X\nrules:\n- {kind: asset, type: x, category: ' '}\n",
       {"rules[1].type: not used with kind: asset; remove it",
        "rules[1].category: required for kind: asset"}},
      {"ignore with a description",
       "name: X\nrules:\n- {kind: ignore, description: Transfers}\n",
       {"rules[1].description: not used with kind: ignore; remove it"}},
      {"blank description",
       "name: X\nrules:\n- {kind: expense, type: essential, category: A, description: ' '}\n",
       {"rules[1].description: empty; write the text to show or remove it"}},
      {"flag and goal in a rule",
       "name: X\nrules:\n- {kind: asset, category: A, isEmergencyFund: false, goal: ''}\n",
       {"rules[1].isEmergencyFund: set it in a tag (tags:), not in a rule",
        "rules[1].goal: set it in a tag (tags:), not in a rule"}},
      {"day zero",
       "name: X\nrules:\n- {kind: ignore, match: {dayMin: 0}}\n",
       {"rules[1].match.dayMin: a day of the month, 1 to 31"}},
      {"day range and order",
       "name: X\nrules:\n- {kind: ignore, match: {dayMin: 40, dayMax: 5}}\n",
       {"rules[1].match.dayMin: a day of the month, 1 to 31",
        "rules[1].match: dayMin is larger than dayMax"}},
      {"amount order",
       "name: X\nrules:\n- {kind: ignore, match: {amountMin: 101, amountMax: 100}}\n",
       {"rules[1].match: amountMin is larger than amountMax"}},
      {"month on a liability",
       "name: X\nrules:\n- {kind: liability, category: A, month: next}\n",
       {"rules[1].month: only for kind: income or expense; remove it"}},
      {"blank goal in a tag",
       "name: X\ntags:\n- {goal: ' '}\n",
       {"tags[1].goal: empty; give the Ondrake goal's name or remove it"}},
      {"tag that sets nothing",
       "name: X\ntags:\n- {match: {category: A}}\n",
       {"tags[1]: set isEmergencyFund, goal and/or account"}},
      {"blank account",
       "name: X\ntags:\n- {account: ''}\n",
       {"tags[1].account: empty; give the Ondrake account's name or remove it"}},
      {"library problems come first",
       "name: ' '\nrules:\n- {kind: ignore}\nlibrary: {updated: 2026-13-01}\n",
       {"library.updated: \"2026-13-01\" isn't a date like 2026-10-04", "name: required"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(problems_of(c.yaml), c.problems);
  }
}

// Each bad pattern gives one problem prefixed with its place. rfind from position 0 can only match
// at the start, so it tests that prefix. Only the engine's text after the prefix is required to be
// non-empty, since its wording comes from the engine.
TEST(RuleCompile, InvalidRegexNamesTheFieldAndTheEngineError) {
  const Problems p = problems_of(
      "name: X\nrules:\n- {kind: ignore}\n- {kind: ignore, match: {description: '(a'}}\n"
      "tags:\n- {account: A, match: {subcategory: '[z'}}\n");
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].rfind("rules[2].match.description: invalid regex: ", 0), 0u) << p[0];
  EXPECT_GT(p[0].size(), std::string("rules[2].match.description: invalid regex: ").size());
  EXPECT_EQ(p[1].rfind("tags[1].match.subcategory: invalid regex: ", 0), 0u) << p[1];
}

// Texts are trimmed and type is lower-cased. Blank optional texts become absent, and month:
// previous becomes a shift of -1. Equal minimum and maximum bounds are accepted, and the set's id
// is the file name passed in.
TEST(RuleCompile, ValidPluginsCompileNormalised) {
  auto result = compile_yaml(
      "my-categories-rule.yaml",
      "name: X\nrules:\n- {kind: expense, type: ' Essential ', category: ' Food ', subcategory: ' "
      "'}\n"
      "- {kind: ignore}\n- {kind: income, type: active, category: S, month: previous,"
      " match: {amountMin: 100, amountMax: 100, dayMin: 31, dayMax: 31}}\n"
      "tags:\n- {isEmergencyFund: false}\n- {goal: ' House ', match: {parser: ' '}}\n");
  const CompiledRules& set = compiled(result);
  EXPECT_EQ(set.id, "my-categories-rule.yaml");
  ASSERT_EQ(set.rules.size(), 3u);
  EXPECT_EQ(set.rules[0].type, "essential");
  EXPECT_EQ(set.rules[0].category, "Food");
  EXPECT_FALSE(set.rules[0].subcategory.has_value());
  EXPECT_FALSE(set.rules[1].category.has_value());
  EXPECT_EQ(set.rules[2].month_shift, -1);
  EXPECT_EQ(set.tags[1].goal, "House");
  EXPECT_FALSE(set.tags[1].parser.has_value());

  // A plugin of tags only is a rule set without rules.
  EXPECT_TRUE(
      compiled(compile_yaml("t-rule.yaml", "name: T\ntags:\n- {account: A}\n")).rules.empty());
}

// A YAML syntax error stops compilation with a single problem whose text mentions a line.
TEST(RuleCompile, UnreadableTextIsOneProblem) {
  const Problems p = problems_of("name: [unclosed\n");
  ASSERT_EQ(p.size(), 1u);
  EXPECT_NE(p[0].find("line"), std::string::npos);
}

}  // namespace
}  // namespace odk::rules
