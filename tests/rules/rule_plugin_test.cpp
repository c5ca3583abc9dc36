/*
 * Tests parse, the strict YAML reader for rule plugins, and to_json, its JSON form. read returns
 * the parsed plugin, or a default one after recording a failure. failure returns the reader's
 * message with its position cut off, or a fixed marker on success, so cases can compare messages
 * exactly. The cases fix the defaults, which values and spellings are refused and with what
 * message, and the JSON shape of rules and tags.
 */
#include "rules/rule_plugin.h"

#include <gtest/gtest.h>

#include "util/json.h"

namespace odk::rules {
namespace {

RulePlugin read(const std::string& text) {
  auto plugin = parse(text);
  EXPECT_TRUE(plugin.ok()) << (plugin.ok() ? "" : plugin.error().detail());
  // Falling back to a default RulePlugin keeps the calling test running after the recorded
  // failure; its own field checks then fail as well.
  return plugin.ok() ? *plugin : RulePlugin();
}

// The reader's message without its position.
std::string failure(const std::string& text) {
  auto plugin = parse(text);
  if (plugin.ok()) return "(read cleanly)";
  std::string message = plugin.error().detail();
  // When the message has no position, find gives npos, and substr with npos keeps the whole
  // message.
  return message.substr(0, message.find(" at line "));
}

// A plugin with only a name gets version 1, priority 100 and empty lists. to_json writes every
// top-level key, including an empty description and a null library.
TEST(RulePlugin, DefaultsOfAMinimalPlugin) {
  const RulePlugin p = read("name: X\n");
  EXPECT_EQ(p.name, "X");
  EXPECT_EQ(p.description, "");
  EXPECT_EQ(p.version, 1u);
  EXPECT_EQ(p.priority, 100);
  EXPECT_TRUE(p.applies_to.parsers.empty());
  EXPECT_TRUE(p.rules.empty());
  EXPECT_TRUE(p.tags.empty());
  EXPECT_FALSE(p.library.has_value());
  EXPECT_EQ(json::dump(to_json(p)),
            R"({"name":"X","description":"","version":1,"priority":100,"appliesTo":{"parsers":[]},)"
            R"("rules":[],"tags":[],"library":null})");
}

// An ignore rule's category defaults to an empty string rather than being absent. Every other
// optional field and match bound is unset, and direction is any.
TEST(RulePlugin, DefaultsOfAnIgnoreRule) {
  const RulePlugin p = read("name: X\nrules:\n  - kind: ignore\n");
  ASSERT_EQ(p.rules.size(), 1u);
  const Rule& r = p.rules[0];
  EXPECT_EQ(r.kind, Kind::kIgnore);
  EXPECT_FALSE(r.type || r.subcategory || r.description || r.is_emergency_fund || r.goal ||
               r.month);
  EXPECT_EQ(r.category, "");
  EXPECT_FALSE(r.match.description || r.match.amount_min || r.match.amount_max || r.match.day_min ||
               r.match.day_max);
  EXPECT_EQ(r.match.direction, Direction::kAny);
}

// Priority is a signed integer, while version and days are unsigned 32-bit. 4294967296 is one
// above the largest u32, so it is refused. A leading zero makes the value a string, while a 0x
// prefix reads as a number. Day bounds are only type-checked here; their range is left to
// compile_yaml. Enum values are case-sensitive, a YAML tag on one is accepted, and a key with no
// value is null, which a string field refuses.
TEST(RulePlugin, ValuesThatReadAndValuesThatFail) {
  struct Case {
    const char* name;
    const char* yaml;
    const char* error;  // nullptr: reads cleanly
  } cases[] = {
      {"negative priority", "name: X\npriority: -5\n", nullptr},
      {"fractional priority", "name: X\npriority: 1.5\n",
       "invalid type: floating point `1.5`, expected i64"},
      {"negative version", "name: X\nversion: -1\n", "invalid value: integer `-1`, expected u32"},
      {"version too large", "name: X\nversion: 4294967296\n",
       "invalid value: integer `4294967296`, expected u32"},
      {"octal-looking version", "name: X\nversion: 010\n",
       "invalid type: string \"010\", expected u32"},
      {"day bounds are checked later",
       "name: X\nrules:\n- kind: ignore\n  match: {dayMin: 0, dayMax: 40}\n", nullptr},
      {"negative day", "name: X\nrules:\n- kind: ignore\n  match: {dayMin: -1}\n",
       "invalid value: integer `-1`, expected u32"},
      {"kind with capital", "name: X\nrules:\n- kind: Income\n",
       "unknown variant `Income`, expected one of income, expense, asset, liability, ignore"},
      {"direction both", "name: X\nrules:\n- kind: ignore\n  match: {direction: both}\n",
       "unknown variant `both`, expected one of any, in, out"},
      {"month later", "name: X\nrules:\n- kind: income\n  month: later\n",
       "unknown variant `later`, expected one of next, previous"},
      {"misspelt root key", "name: X\nappliesto: {}\n",
       "unknown field `appliesto`, expected one of name, description, version, priority, "
       "appliesTo, "
       "rules, tags, library"},
      {"misspelt rule key", "name: X\nrules:\n- kind: ignore\n  catgory: A\n",
       "unknown field `catgory`, expected one of kind, type, category, subcategory, description, "
       "isEmergencyFund, goal, month, match"},
      {"misspelt match key", "name: X\nrules:\n- kind: ignore\n  match: {amountmin: 1}\n",
       "unknown field `amountmin`, expected one of description, direction, amountMin, amountMax, "
       "dayMin, dayMax"},
      {"misspelt tag key", "name: X\ntags:\n- accounts: A\n",
       "unknown field `accounts`, expected one of isEmergencyFund, goal, account, match"},
      {"misspelt tag match key", "name: X\ntags:\n- account: A\n  match: {parsers: x}\n",
       "unknown field `parsers`, expected one of description, category, subcategory, parser"},
      {"empty category", "name: X\nrules:\n- kind: ignore\n  category:\n",
       "invalid type: null, expected a string"},
      {"missing name", "description: d\n", "missing field `name`"},
      {"missing kind", "name: X\nrules:\n- category: A\n", "missing field `kind`"},
      {"rule not a mapping", "name: X\nrules:\n- just text\n",
       "invalid type: string \"just text\", expected struct Rule"},
      {"hex version", "name: X\nversion: 0x10\n", nullptr},
      {"tagged month", "name: X\nrules:\n- kind: income\n  month: !next\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.error == nullptr) {
      EXPECT_EQ(failure(c.yaml), "(read cleanly)");
    } else {
      EXPECT_EQ(failure(c.yaml), c.error);
    }
  }
}

TEST(RulePlugin, RepeatedKeysEmptyTextsAndExtraDocumentsFail) {
  EXPECT_NE(failure("name: X\nname: Y\n").find("name"), std::string::npos);
  EXPECT_NE(
      failure("name: X\nrules:\n- kind: ignore\n  match:\n    description: a\n    description: b\n")
          .find("description"),
      std::string::npos);
  EXPECT_NE(failure(""), "(read cleanly)");
  EXPECT_NE(failure("name: X\n---\nname: Y\n"), "(read cleanly)");
  // The position is part of every message.
  auto plugin = parse("name: X\nrules:\n- kind: Income\n");
  ASSERT_FALSE(plugin.ok());
  EXPECT_NE(plugin.error().detail().find("line 3"), std::string::npos);
}

// The three leading bytes, which the test name calls a byte order mark, are skipped before the
// first key. An explicit '' stays an empty category, while a type key with no value is absent.
// YAML 1.1 words such as yes and Off read as booleans, and goal: null is absent.
TEST(RulePlugin, TextsBooleansAndTheByteOrderMark) {
  const RulePlugin p = read(
      "\xEF\xBB\xBFname: X\nrules:\n- kind: ignore\n  category: ''\n  type:\n"
      "tags:\n- isEmergencyFund: yes\n  goal: null\n- isEmergencyFund: Off\n  match: {}\n");
  EXPECT_EQ(p.name, "X");
  EXPECT_EQ(p.rules[0].category, "");
  EXPECT_FALSE(p.rules[0].type.has_value());
  EXPECT_EQ(p.tags[0].is_emergency_fund, true);
  EXPECT_FALSE(p.tags[0].goal.has_value());
  EXPECT_EQ(p.tags[1].is_emergency_fund, false);
}

// Every rule field is written, with null when unset, except isEmergencyFund and goal, which appear
// only when set; compare the two rules. The .inf minimum comes out as null, since JSON has no
// value for infinity. Every tag field is always written.
TEST(RulePlugin, JsonFormOfRulesAndTags) {
  const RulePlugin p = read(
      "name: X\nrules:\n- kind: expense\n  type: essential\n  category: Food\n"
      "  match: {amountMin: .inf, amountMax: 12.5, dayMin: 3}\n"
      "- kind: asset\n  category: FD\n  isEmergencyFund: false\n  goal: G\n  month: next\n"
      "tags:\n- account: A\n");
  EXPECT_EQ(
      json::dump(to_json(p)["rules"]),
      R"([{"kind":"expense","type":"essential","category":"Food","subcategory":null,)"
      R"("description":null,"month":null,"match":{"description":null,"direction":"any",)"
      R"("amountMin":null,"amountMax":12.5,"dayMin":3,"dayMax":null}},)"
      R"({"kind":"asset","type":null,"category":"FD","subcategory":null,"description":null,)"
      R"("isEmergencyFund":false,"goal":"G","month":"next","match":{"description":null,)"
      R"("direction":"any","amountMin":null,"amountMax":null,"dayMin":null,"dayMax":null}}])");
  EXPECT_EQ(json::dump(to_json(p)["tags"]),
            R"([{"isEmergencyFund":null,"goal":null,"account":"A","match":{"description":null,)"
            R"("category":null,"subcategory":null,"parser":null}}])");
}

}  // namespace
}  // namespace odk::rules
