// Reading rule plugins through the strict YAML reader, and their JSON form.
#include "rules/rule_plugin.h"

#include <cmath>

#include "util/json.h"
#include "util/yaml.h"

namespace odk::rules {
namespace {

constexpr auto kPlain = yaml::UnknownKeys::kRejectPlain;

// Builds a reader that turns a YAML word into the enum whose value is the word's index in the
// table, so the table order must follow the enum order: "liability" is index 3 and becomes
// Kind::kLiability. The lambda holds the table by reference, which the inline constexpr tables
// outlive.
template <typename E, size_t N>
auto word_reader(const std::string_view (&words)[N], std::string_view what) {
  return [&words, what](const yaml::Node& node) -> Result<E> {
    ODK_ASSIGN_OR_RETURN(size_t index,
                         yaml::read_variant(node, words, what, record::Quoting::kPlain));
    return static_cast<E>(index);
  };
}

// Without a parsers key the list stays empty, which means the plugin applies to rows of every
// parser plugin.
Result<AppliesTo> read_applies_to(const yaml::Node& node) {
  yaml::Record r(node, "struct AppliesTo", kAppliesToKeys, kPlain);
  AppliesTo applies;
  applies.parsers =
      r.value_or("parsers", std::vector<std::string>(), yaml::list_reader(yaml::read_text));
  // The block is returned only when finish() reports no failure for the record, such as a key
  // outside kAppliesToKeys.
  ODK_TRY(r.finish());
  return applies;
}

Result<Match> read_match(const yaml::Node& node) {
  yaml::Record r(node, "struct Match", kMatchKeys, kPlain);
  Match m;
  m.description = r.optional("description", yaml::read_text);
  // Without a direction key the rule matches both incoming and outgoing amounts.
  m.direction = r.value_or("direction", Direction::kAny,
                           word_reader<Direction>(kDirectionWords, "enum Direction"));
  // The bounds are not checked against each other here, so amountMin above amountMax is still
  // read; judging values is left to compilation.
  m.amount_min = r.optional("amountMin", yaml::read_f64);
  m.amount_max = r.optional("amountMax", yaml::read_f64);
  m.day_min = r.optional("dayMin", yaml::read_u32);
  m.day_max = r.optional("dayMax", yaml::read_u32);
  ODK_TRY(r.finish());
  return m;
}

Result<Rule> read_rule(const yaml::Node& node) {
  yaml::Record r(node, "struct Rule", kRuleKeys, kPlain);
  Rule rule;
  // kind is the only required key of a rule, so a rule without it fails the whole plugin.
  rule.kind = r.required("kind", word_reader<Kind>(kKindWords, "enum Kind"));
  rule.type = r.optional("type", yaml::read_text);
  // A missing category becomes the empty string, while a missing subcategory stays unset.
  rule.category = r.value_or("category", std::string(), yaml::read_text);
  rule.subcategory = r.optional("subcategory", yaml::read_text);
  rule.description = r.optional("description", yaml::read_text);
  rule.is_emergency_fund = r.optional("isEmergencyFund", yaml::read_bool);
  rule.goal = r.optional("goal", yaml::read_text);
  rule.month = r.optional("month", word_reader<MonthShift>(kMonthShiftWords, "enum MonthShift"));
  // Without a match block the rule has no conditions besides the default direction of any.
  rule.match = r.value_or("match", Match(), read_match);
  ODK_TRY(r.finish());
  return rule;
}

Result<TagMatch> read_tag_match(const yaml::Node& node) {
  yaml::Record r(node, "struct TagMatch", kTagMatchKeys, kPlain);
  TagMatch m;
  m.description = r.optional("description", yaml::read_text);
  m.category = r.optional("category", yaml::read_text);
  m.subcategory = r.optional("subcategory", yaml::read_text);
  m.parser = r.optional("parser", yaml::read_text);
  ODK_TRY(r.finish());
  return m;
}

Result<Tag> read_tag(const yaml::Node& node) {
  yaml::Record r(node, "struct Tag", kTagKeys, kPlain);
  Tag tag;
  tag.is_emergency_fund = r.optional("isEmergencyFund", yaml::read_bool);
  tag.goal = r.optional("goal", yaml::read_text);
  tag.account = r.optional("account", yaml::read_text);
  // Without a match block the tag has no conditions, so it fits every row it is checked against.
  tag.match = r.value_or("match", TagMatch(), read_tag_match);
  ODK_TRY(r.finish());
  return tag;
}

Json text_or_null(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// NaN and the infinities have no JSON literal, so they are written as null like an unset amount.
Json amount_or_null(const std::optional<double>& value) {
  return value && std::isfinite(*value) ? Json(*value) : Json(nullptr);
}

// Used for the day bounds and for a tag's isEmergencyFund, where a set flag is written as true or
// false.
template <typename T>
Json number_or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

// The enum value is the table index: Kind::kAsset, value 2, gives "asset".
std::string_view kind_word(Kind kind) { return kKindWords[static_cast<size_t>(kind)]; }

// Exact, case-sensitive linear search over the five words; any other word gives no kind.
std::optional<Kind> kind_from_word(std::string_view word) {
  for (size_t i = 0; i < std::size(kKindWords); ++i)
    if (kKindWords[i] == word) return static_cast<Kind>(i);
  return std::nullopt;
}

std::string_view direction_word(Direction direction) {
  return kDirectionWords[static_cast<size_t>(direction)];
}

std::string_view month_shift_word(MonthShift shift) {
  return kMonthShiftWords[static_cast<size_t>(shift)];
}

Result<RulePlugin> parse(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  ODK_ASSIGN_OR_RETURN(yaml::Node root, yaml::parse(text));
  // A root of only ~ or null is an empty mapping, which then lacks its name.
  if (root.is_null()) return yaml::error_at(root, record::missing_field("name"));
  yaml::Record r(root, "struct RulePlugin", kPluginKeys, kPlain);
  RulePlugin p;
  p.name = r.required("name", yaml::read_text);
  p.description = r.value_or("description", std::string(), yaml::read_text);
  // Version defaults to 1 and priority to 100. Rule sets are later sorted by ascending priority
  // and then by id, so a lower priority is matched earlier.
  p.version = r.value_or("version", uint32_t{1}, yaml::read_u32);
  p.priority = r.value_or("priority", int64_t{100}, yaml::read_i64);
  p.applies_to = r.value_or("appliesTo", AppliesTo(), read_applies_to);
  p.rules = r.value_or("rules", std::vector<Rule>(), yaml::list_reader(read_rule));
  p.tags = r.value_or("tags", std::vector<Tag>(), yaml::list_reader(read_tag));
  // The library block stays unset when absent; it is read and written by the plugin helpers, not
  // here.
  p.library = r.optional("library", plugin::read_yaml_block);
  ODK_TRY(r.finish());
  return p;
}

Json to_json(const RulePlugin& plugin) {
  Json out = Json::object();
  out["name"] = plugin.name;
  out["description"] = plugin.description;
  out["version"] = plugin.version;
  out["priority"] = plugin.priority;
  // appliesTo is always written with its parsers list, even when empty.
  out["appliesTo"] = Json{{"parsers", plugin.applies_to.parsers}};
  Json rules = Json::array();
  for (const Rule& rule : plugin.rules) {
    Json r = Json::object();
    r["kind"] = kind_word(rule.kind);
    r["type"] = text_or_null(rule.type);
    r["category"] = rule.category;
    r["subcategory"] = text_or_null(rule.subcategory);
    r["description"] = text_or_null(rule.description);
    if (rule.is_emergency_fund) r["isEmergencyFund"] = *rule.is_emergency_fund;
    if (rule.goal) r["goal"] = *rule.goal;
    // An unset month shift is written as null rather than left out.
    r["month"] = rule.month ? Json(month_shift_word(*rule.month)) : Json(nullptr);
    Json m = Json::object();
    m["description"] = text_or_null(rule.match.description);
    // The direction word is always written, since the field defaults to any.
    m["direction"] = direction_word(rule.match.direction);
    m["amountMin"] = amount_or_null(rule.match.amount_min);
    m["amountMax"] = amount_or_null(rule.match.amount_max);
    m["dayMin"] = number_or_null(rule.match.day_min);
    m["dayMax"] = number_or_null(rule.match.day_max);
    r["match"] = std::move(m);
    rules.push_back(std::move(r));
  }
  out["rules"] = std::move(rules);
  Json tags = Json::array();
  for (const Tag& tag : plugin.tags) {
    Json t = Json::object();
    t["isEmergencyFund"] = number_or_null(tag.is_emergency_fund);
    t["goal"] = text_or_null(tag.goal);
    t["account"] = text_or_null(tag.account);
    t["match"] = Json{{"description", text_or_null(tag.match.description)},
                      {"category", text_or_null(tag.match.category)},
                      {"subcategory", text_or_null(tag.match.subcategory)},
                      {"parser", text_or_null(tag.match.parser)}};
    tags.push_back(std::move(t));
  }
  out["tags"] = std::move(tags);
  // The library block, set or not, is handed to plugin::write_json, which decides what it adds to
  // the object.
  plugin::write_json(out, plugin.library);
  return out;
}

}  // namespace odk::rules
